// Actions that undo what a run created, run last-registered-first when the
// stack goes out of scope, on every way out. Their failures are ignored. A
// stopped run still runs them: their children are shielded from the stop.
#pragma once

#include <functional>
#include <vector>

#include "base/child_registry.h"

namespace zembo {

class cleanupStack {
 public:
  cleanupStack() = default;
  cleanupStack(const cleanupStack&) = delete;
  cleanupStack& operator=(const cleanupStack&) = delete;
  ~cleanupStack() {
    base::stopShield shield;
    for (auto it = actions_.rbegin(); it != actions_.rend(); ++it) (*it)();
  }

  void push(std::function<void()> action) { actions_.push_back(std::move(action)); }

 private:
  std::vector<std::function<void()>> actions_;
};

}  // namespace zembo
