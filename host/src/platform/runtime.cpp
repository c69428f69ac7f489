// The task runtime's pools, the interface-thread hop, timers, the awaitable wake-up wait and the counting semaphore.
#include "platform/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <cstdio>
#include <thread>

namespace brelm {

namespace asio = boost::asio;

std::string abnormal_end_text(std::string_view what) {
  std::string text = "后台任务异常结束：";
  text += what;
  return text;
}

namespace {

std::size_t at_least_one(std::size_t n) { return std::max<std::size_t>(n, 1); }

}  // namespace

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options)
    : workers_(at_least_one(options.worker_threads)),
      blocking_(at_least_one(options.blocking_threads)),
      transfers_(at_least_one(options.transfer_threads)) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  {
    std::lock_guard g(interface_mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  stop_.request_stop();
  transfers_.stop();
  blocking_.stop();
  workers_.stop();
  transfers_.join();
  blocking_.join();
  workers_.join();
}

void Runtime::report_escaped(std::exception_ptr error) {
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "brelm: a background task ended with an exception: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "brelm: a background task ended with an unknown exception\n");
  }
}

namespace {

// A job nobody awaits: what it throws can only be written down.
void post_unawaited(asio::thread_pool& pool, std::function<void()> job) {
  asio::post(pool, [job = std::move(job)]() mutable {
    auto outcome = runtime_detail::run_guarded(job);
    if (!outcome) std::fprintf(stderr, "brelm: %s\n", outcome.error().c_str());
  });
}

}  // namespace

void Runtime::post_blocking(std::function<void()> job) { post_unawaited(blocking_, std::move(job)); }

void Runtime::post_transfer(std::function<void()> job) { post_unawaited(transfers_, std::move(job)); }

void Runtime::set_interface_poster(InterfacePoster poster) {
  std::deque<std::function<void()>> waiting;
  {
    std::lock_guard g(interface_mutex_);
    interface_poster_ = std::move(poster);
    waiting.swap(interface_queue_);
  }
  for (auto& step : waiting) interface_poster_(std::move(step));
}

void Runtime::post_to_interface(std::function<void()> step) {
  InterfacePoster poster;
  {
    std::lock_guard g(interface_mutex_);
    if (!interface_poster_) {
      interface_queue_.push_back(std::move(step));
      return;
    }
    poster = interface_poster_;
  }
  poster(std::move(step));
}

Task<void> Runtime::sleep_for(std::chrono::steady_clock::duration duration) {
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

Task<bool> Runtime::wait_for(WakeSignal& signal, std::chrono::milliseconds timeout) {
  // The notify may come from any thread: the timer is started and cancelled only under the wait's own mutex.
  struct Wait {
    Wait(const asio::any_io_executor& ex, std::chrono::milliseconds t) : timer(ex, t) {}
    std::mutex mutex;
    asio::steady_timer timer;
    bool notified = false;
  };
  // Kept out of the make_shared call: GCC 12 mishandles a co_await inside a call's argument list.
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto wait = std::make_shared<Wait>(executor, timeout);
  std::uint64_t id = 0;
  bool taken = signal.take_or_enqueue(id, [wait] {
    std::lock_guard g(wait->mutex);
    wait->notified = true;
    wait->timer.cancel();
  });
  if (taken) co_return true;
  // Only a raw pointer goes into the awaited expression (GCC 12 miscounts captured shared_ptrs of temporaries
  // there); the local `wait` keeps the state alive until the await is over.
  Wait* w = wait.get();
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [w](auto handler) {
        std::lock_guard g(w->mutex);
        if (w->notified) {
          auto ex = asio::get_associated_executor(handler);
          asio::post(ex, std::move(handler));
          return;
        }
        w->timer.async_wait(
            [handler = std::move(handler)](boost::system::error_code) mutable { std::move(handler)(); });
      },
      asio::use_awaitable);
  bool notified = false;
  {
    std::lock_guard g(wait->mutex);
    notified = wait->notified;
  }
  // The time ran out; a notify that took this waiter in the meantime still counts as a wake-up.
  co_return notified || !signal.withdraw(id);
}

std::optional<CountingSemaphore::Permit> CountingSemaphore::try_acquire() {
  std::lock_guard g(mutex_);
  if (available_ == 0) return std::nullopt;
  --available_;
  return Permit(this);
}

std::size_t CountingSemaphore::available() {
  std::lock_guard g(mutex_);
  return available_;
}

Task<CountingSemaphore::Permit> CountingSemaphore::acquire() {
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [this](auto handler) {
        using Handler = decltype(handler);
        auto shared = std::make_shared<Handler>(std::move(handler));
        auto resume = [shared] {
          auto ex = asio::get_associated_executor(*shared);
          asio::post(ex, std::move(*shared));
        };
        {
          std::lock_guard g(mutex_);
          if (available_ == 0) {
            waiters_.push_back(std::move(resume));
            return;
          }
          --available_;
        }
        resume();
      },
      asio::use_awaitable);
  co_return Permit(this);
}

void CountingSemaphore::release() {
  std::function<void()> next;
  {
    std::lock_guard g(mutex_);
    if (waiters_.empty()) {
      ++available_;
      return;
    }
    // The permit passes to the oldest waiter without ever becoming free, so a late try_acquire cannot jump it.
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next();
}

}  // namespace brelm
