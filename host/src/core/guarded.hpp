// A value that is only reached under its own mutex. A holder that fails by an exception releases the lock like any
// other holder (no poisoning): a failed operation must never leave publications claimed or a window's state stuck.
#pragma once

#include <mutex>

namespace brelm {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  class Lock {
   public:
    explicit Lock(Guarded& owner) : owner_(&owner), lock_(owner.mutex_) {}
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
  };

  Lock lock() { return Lock(*this); }

 private:
  std::mutex mutex_;
  T value_;  // guarded by mutex_
};

}  // namespace brelm
