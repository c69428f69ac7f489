// The threads the listing command reads and writes its answer on: each job on a thread of its own, or each in turn
// on the caller's thread for a listing in one scan.
#pragma once

#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace brelm::listing {

// Runs the listing's jobs, each on a thread of its own, or each in turn on the caller's thread for a listing in one
// scan. An exception on a thread is handed to the caller by `join`; threads still running when the jobs are
// dropped are waited for.
class Jobs {
 public:
  explicit Jobs(bool threads) : threads_(threads) {}
  Jobs(const Jobs&) = delete;
  Jobs& operator=(const Jobs&) = delete;

  template <class Job>
  void start(Job job) {
    if (!threads_) {
      job();
      return;
    }
    workers_.emplace_back([this, job = std::move(job)]() mutable {
      try {
        job();
      } catch (...) {
        const std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
      }
    });
  }

  void join() {
    for (auto& worker : workers_) worker.join();
    workers_.clear();
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

 private:
  bool threads_;
  std::mutex mutex_;
  std::exception_ptr failure_;
  std::vector<std::jthread> workers_;
};

}  // namespace brelm::listing
