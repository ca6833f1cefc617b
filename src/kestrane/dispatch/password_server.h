// The become passwords of a run, handed to each job through a socket while
// the run goes, so that none is ever written to a file: a run that is killed
// leaves no password behind.
//
// The socket has an abstract name (no file stands for it) of the run's own,
// "kestrane-PID-RANDOM"; only a process of our own user is answered, and each
// job's password is given once. A job asks for its own by its position and
// runs zembo with it in ZEMBO_VAL_SUDO_PASS:
//
//   kestrane --internal-become-pass NAME INDEX zembo ARGS...
//
// When no password comes (the run has ended, or it was asked for already)
// the job says so and ends with status 1, without starting zembo.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"

namespace kestrane {

inline constexpr const char* kBecomePassMode = "--internal-become-pass";

// A fresh socket name for a run.
std::string newPasswordSocketName();

class passwordServer {
 public:
  // Listens at `name` and answers until the object goes.
  static base::result<std::unique_ptr<passwordServer>> start(
      const std::string& name, std::map<size_t, std::string> passwords);
  ~passwordServer();
  passwordServer(const passwordServer&) = delete;
  passwordServer& operator=(const passwordServer&) = delete;

 private:
  passwordServer(base::uniqueFd listener, base::uniqueFd stopRead, base::uniqueFd stopWrite,
                 std::map<size_t, std::string> passwords);
  void serve();
  void answer(int client);

  base::uniqueFd listener_, stopRead_, stopWrite_;
  std::map<size_t, std::string> passwords_;
  std::thread thread_;
};

// The password of job `index` from the server at `name`; empty when none came.
std::string askPassword(const std::string& name, size_t index);

// The mode's entry: NAME INDEX PROGRAM ARGS... after the mode's name.
int becomePassMain(const std::vector<std::string>& args);

}  // namespace kestrane
