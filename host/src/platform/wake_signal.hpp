// A notify-one wake-up: `notify` leaves one permit (further notifies before a wait add nothing); a waiter takes it
// or waits until one arrives or the time runs out. Commands that change synced data wake the sync loop with it.
// Waiters are either blocking threads (`wait_for`) or tasks of the runtime (`Runtime::wait_for`, which queues itself
// through `take_or_enqueue`); a notify goes to one queued task first, otherwise it leaves the permit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace brelm {

class WakeSignal {
 public:
  void notify() {
    std::function<void()> wake_task;
    {
      std::lock_guard g(mutex_);
      if (!waiters_.empty()) {
        wake_task = std::move(waiters_.front().second);
        waiters_.pop_front();
      } else {
        permit_ = true;
      }
    }
    if (wake_task) {
      wake_task();
    } else {
      cv_.notify_one();
    }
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

  // For awaitable waits: takes a pending permit (true), or queues `on_notify` under a new `id` (false); the notify
  // that reaches the waiter calls `on_notify` once, outside the lock.
  bool take_or_enqueue(std::uint64_t& id, std::function<void()> on_notify) {
    std::lock_guard g(mutex_);
    if (permit_) {
      permit_ = false;
      return true;
    }
    id = ++last_id_;
    waiters_.emplace_back(id, std::move(on_notify));
    return false;
  }
  // Removes a queued waiter whose time ran out. False when a notify has already taken it, so that wake-up counts.
  bool withdraw(std::uint64_t id) {
    std::lock_guard g(mutex_);
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
      if (it->first == id) {
        waiters_.erase(it);
        return true;
      }
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool permit_ = false;                                                  // guarded by mutex_
  std::uint64_t last_id_ = 0;                                            // guarded by mutex_
  std::deque<std::pair<std::uint64_t, std::function<void()>>> waiters_;  // guarded by mutex_, oldest first
};

}  // namespace brelm
