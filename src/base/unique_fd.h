// Owns one file descriptor and closes it once.
#pragma once

#include <unistd.h>

#include <utility>

namespace base {

class uniqueFd {
 public:
  uniqueFd() = default;
  explicit uniqueFd(int fd) : fd_(fd) {}
  uniqueFd(uniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  uniqueFd& operator=(uniqueFd&& other) noexcept {
    // The source is emptied before the descriptor held here is closed, so the moved one has a
    // single owner throughout.
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  uniqueFd(const uniqueFd&) = delete;
  uniqueFd& operator=(const uniqueFd&) = delete;
  ~uniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Ownership passes to the caller, who must close the descriptor; the destructor then finds -1
  // and closes nothing.
  int release() { return std::exchange(fd_, -1); }
  // Closes the held descriptor before taking fd, so fd must not be the one already held.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace base
