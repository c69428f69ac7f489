// A value under a poisoning mutex: when a holder's scope is left by an exception while it holds the lock, the lock is
// marked poisoned for good. Later holders still get the value and see the mark; each caller decides what a poisoned
// lock means for it (the claims refuse, the release leaves its ids in place).
#pragma once

#include <exception>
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
    explicit Lock(Guarded& owner) : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    ~Lock() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    Lock(Lock&&) = default;
    Lock& operator=(Lock&&) = delete;

    bool poisoned() const { return owner_->poisoned_; }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    // Releases early; the poison check applies only while the lock is held.
    void unlock() { lock_.unlock(); }

   private:
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Lock lock() { return Lock(*this); }
  // Test hook and last-resort: marks the lock poisoned as a holder that unwound would.
  void poison() {
    std::lock_guard g(mutex_);
    poisoned_ = true;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
  T value_;
};

}  // namespace brelm
