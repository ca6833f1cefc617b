// zembo: runs a script or command on one host over ssh, with its directory.
#include <string>
#include <vector>

#include "base/process.h"
#include "zembo/cli.h"

int main(int argc, char** argv) {
  base::ignoreSigpipe();
  return zembo::zemboMain(std::vector<std::string>(argv + 1, argv + argc));
}
