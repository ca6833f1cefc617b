// Actions that undo what a run created, run last-registered-first when the
// stack goes out of scope, on every way out. Their failures are ignored.
#pragma once

#include <functional>
#include <vector>

namespace zembo {

class cleanupStack {
 public:
  cleanupStack() = default;
  cleanupStack(const cleanupStack&) = delete;
  cleanupStack& operator=(const cleanupStack&) = delete;
  ~cleanupStack() {
    for (auto it = actions_.rbegin(); it != actions_.rend(); ++it) (*it)();
  }

  void push(std::function<void()> action) { actions_.push_back(std::move(action)); }

 private:
  std::vector<std::function<void()>> actions_;
};

}  // namespace zembo
