// kestrane: runs zembo on the hosts of Ansible host patterns through GNU parallel.
#include <string>
#include <vector>

#include "base/process.h"
#include "kestrane/cli.h"

int main(int argc, char** argv) {
  base::ignoreSigpipe();
  return kestrane::kestraneMain(std::vector<std::string>(argv + 1, argv + argc));
}
