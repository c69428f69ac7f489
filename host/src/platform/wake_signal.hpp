// A notify-one wake-up: `notify` leaves one permit (further notifies before a wait add nothing); a waiter takes it
// or waits until one arrives or the time runs out. Commands that change synced data wake the sync loop with it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace brelm {

class WakeSignal {
 public:
  void notify() {
    {
      std::lock_guard g(mutex_);
      permit_ = true;
    }
    cv_.notify_one();
  }
  // True when woken by a permit, false when the time ran out.
  bool wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock l(mutex_);
    bool woken = cv_.wait_for(l, timeout, [this] { return permit_; });
    permit_ = false;
    return woken;
  }
  bool pending() {
    std::lock_guard g(mutex_);
    return permit_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool permit_ = false;
};

}  // namespace brelm
