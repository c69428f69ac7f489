// The task runtime of the host, on Boost.Asio with C++20 coroutines: worker threads for asynchronous commands and
// background loops, a blocking pool for file and database work, the hop to the interface (GTK) thread, timers, the
// awaitable side of the sync loop's wake-up signal, and counting semaphores. One `Runtime` lives for the process.
//
// Invariants:
//  1. A task (a coroutine spawned with `spawn`) always resumes on the worker threads, also after `run_blocking` and
//     `on_interface`; only the job or step given to those runs elsewhere.
//  2. Every job handed to `run_blocking` runs exactly once and its task is resumed exactly once, with the job's value
//     or, when the job threw, with `abnormal_end_text`; a job that throws never leaves its task hanging.
//  3. Steps posted for the interface thread before the shell installs its poster are kept, in order, and handed to
//     the poster when it arrives.
//
// GCC 12 destroys a capturing lambda written inside a `co_await` expression twice (a shared_ptr it captured is then
// released one time too many). Make the job in its own statement and await it in the next:
//     auto pending = runtime.run_blocking([state, id] { return load(state, id); });
//     auto outcome = co_await std::move(pending);
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/result.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <stop_token>
#include <utility>

#include "platform/wake_signal.hpp"

namespace brelm {

template <class T>
using Task = boost::asio::awaitable<T>;

// A job's value, or the runtime's text for a job that ended by an exception instead of returning.
template <class T>
using JobResult = boost::system::result<T, std::string>;

// "后台任务异常结束：" followed by what the job threw; what a command answers when its job ended abnormally.
std::string abnormal_end_text(std::string_view what);

namespace runtime_detail {

template <class F>
auto run_guarded(F& job) -> JobResult<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  using Out = JobResult<R>;
  // Built with in_place tags: a job that returns a string must not have its value taken for the error.
  try {
    if constexpr (std::is_void_v<R>) {
      job();
      return Out();
    } else {
      return Out(boost::system::in_place_value, job());
    }
  } catch (const std::exception& e) {
    return Out(boost::system::in_place_error, abnormal_end_text(e.what()));
  } catch (...) {
    return Out(boost::system::in_place_error, abnormal_end_text("unknown exception"));
  }
}

// Hands `out` back to the awaiting coroutine on the coroutine's own executor.
template <class Handler, class Out>
void resume_with(Handler handler, Out out) {
  auto ex = boost::asio::get_associated_executor(handler);
  boost::asio::dispatch(
      ex, [handler = std::move(handler), out = std::move(out)]() mutable { std::move(handler)(std::move(out)); });
}

}  // namespace runtime_detail

class Runtime {
 public:
  struct Options {
    std::size_t worker_threads = 4;
    std::size_t blocking_threads = 8;
    // Cloud transfers hold a thread for their whole run (minutes of network); more of them than this wait in the
    // pool's queue, and none ever takes a thread the commands and the sync pass need.
    std::size_t transfer_threads = 3;
  };
  using Executor = boost::asio::thread_pool::executor_type;
  // Called with a step that must run on the interface thread; the shell hands it to the GTK main context.
  using InterfacePoster = std::function<void(std::function<void()>)>;

  Runtime();
  explicit Runtime(Options options);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Executor workers() { return workers_.get_executor(); }

  // Starts a detached task on the worker threads. An exception escaping it is written to the standard error stream;
  // it never ends the process.
  template <class F>
  void spawn(F make_task) {
    boost::asio::co_spawn(workers_, std::move(make_task), [](std::exception_ptr error) { report_escaped(error); });
  }

  // Runs `job` once on the blocking pool; the task resumes on the worker threads with its outcome. The job, and
  // everything it captured (a publication claim, a state copy), is destroyed before the task resumes.
  template <class F>
  auto run_blocking(F job) -> Task<JobResult<std::invoke_result_t<F&>>> {
    using Out = JobResult<std::invoke_result_t<F&>>;
    auto* pool = &blocking_;
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Out)>(
        [pool, job = std::optional<F>(std::move(job))](auto handler) mutable {
          boost::asio::post(*pool, [job = std::move(job), handler = std::move(handler)]() mutable {
            Out out = runtime_detail::run_guarded(*job);
            job.reset();
            runtime_detail::resume_with(std::move(handler), std::move(out));
          });
        },
        boost::asio::use_awaitable);
  }

  // A job nobody awaits (the start-up cover refresh). An exception it throws is written to standard error.
  void post_blocking(std::function<void()> job);
  // A transfer's whole run, on the transfer pool (first come, first served), never on the blocking pool. An
  // exception it throws is written to standard error.
  void post_transfer(std::function<void()> job);

  // Runs `step` on the interface thread and resumes the task with its outcome; the step is destroyed first.
  template <class F>
  auto on_interface(F step) -> Task<JobResult<std::invoke_result_t<F&>>> {
    using Out = JobResult<std::invoke_result_t<F&>>;
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Out)>(
        [this, step = std::optional<F>(std::move(step))](auto handler) mutable {
          using Handler = decltype(handler);
          auto shared = std::make_shared<std::pair<std::optional<F>, Handler>>(std::move(step), std::move(handler));
          post_to_interface([shared] {
            Out out = runtime_detail::run_guarded(*shared->first);
            shared->first.reset();
            runtime_detail::resume_with(std::move(shared->second), std::move(out));
          });
        },
        boost::asio::use_awaitable);
  }

  void set_interface_poster(InterfacePoster poster);
  void post_to_interface(std::function<void()> step);

  Task<void> sleep_for(std::chrono::steady_clock::duration duration);
  // Waits for a notify of `signal` (true) or until `timeout` has passed (false). A pending permit is taken at once.
  Task<bool> wait_for(WakeSignal& signal, std::chrono::milliseconds timeout);

  // Asked to stop when `shutdown` begins: a long job nobody awaits checks it between its steps, so that the
  // process does not wait at exit for work that would be thrown away with it.
  std::stop_token stop_token() const { return stop_.get_token(); }

  // Stops the pools and joins their threads; tasks still suspended and queued jobs are dropped. Idempotent.
  void shutdown();

 private:
  static void report_escaped(std::exception_ptr error);

  boost::asio::thread_pool workers_;  // destroyed last: dropped jobs may still post their task's end here
  boost::asio::thread_pool blocking_;
  boost::asio::thread_pool transfers_;
  std::mutex interface_mutex_;
  InterfacePoster interface_poster_;                   // guarded by interface_mutex_
  std::deque<std::function<void()>> interface_queue_;  // guarded by interface_mutex_; steps before the poster
  bool stopped_ = false;
  std::stop_source stop_;
};

// A counting semaphore for tasks: at most `permits` holders at once (two downloads per account, two online-import
// runners, one export). A permit is released when its `Permit` is dropped and goes straight to the oldest waiter.
// The semaphore must outlive every permit and waiter.
class CountingSemaphore {
 public:
  class Permit {
   public:
    Permit() = default;
    explicit Permit(CountingSemaphore* owner) : owner_(owner) {}
    Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Permit& operator=(Permit&& other) noexcept {
      if (this != &other) {
        reset();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { reset(); }
    explicit operator bool() const { return owner_ != nullptr; }
    void reset() {
      if (owner_) std::exchange(owner_, nullptr)->release();
    }

   private:
    CountingSemaphore* owner_ = nullptr;
  };

  explicit CountingSemaphore(std::size_t permits) : available_(permits) {}
  CountingSemaphore(const CountingSemaphore&) = delete;
  CountingSemaphore& operator=(const CountingSemaphore&) = delete;

  std::optional<Permit> try_acquire();
  // Waits, in arrival order, until a permit is free.
  Task<Permit> acquire();
  std::size_t available();

 private:
  void release();

  std::mutex mutex_;
  std::size_t available_;                      // guarded by mutex_
  std::deque<std::function<void()>> waiters_;  // guarded by mutex_; each resumes one waiting task
};

}  // namespace brelm
