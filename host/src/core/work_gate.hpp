// One piece of work begun at most once, whose outcome others read only after it ended: the start-up's check of the
// library's files runs on the blocking pool, and the listing and the clean-up notice must see what it marked.
// `wait` returns at once when nothing was begun, so a state that never runs the work never blocks its readers.
#pragma once

#include <condition_variable>
#include <mutex>

namespace brelm {

class WorkGate {
 public:
  // Before the work is handed to another thread.
  void begin() {
    std::lock_guard lock(mutex_);
    pending_ = true;
  }
  // When the work has ended, on every path out of it.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      pending_ = false;
    }
    done_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return !pending_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool pending_ = false;
};

}  // namespace brelm
