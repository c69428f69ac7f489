// The task runtime: blocking jobs and their abnormal end, the interface-thread hop, the awaitable wake-up and the
// counting semaphore, each driven with real threads.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/runtime.hpp"

namespace brelm {
namespace {

using namespace std::chrono_literals;

// Checks the runtime, the wake signal and the semaphore with coroutines on real threads. A test
// either blocks in run_task, which spawns a task on the workers and waits for its result, or
// spawns many and polls a counter until the last has finished. Task lambdas capture the test's
// locals by reference, so a test must not return while one still runs. Calling run_task from a
// worker would block that thread, so it belongs on the test's own thread.
template <class F>
auto run_task(Runtime& rt, F make_task) {
  return boost::asio::co_spawn(rt.workers(), std::move(make_task), boost::asio::use_future).get();
}

TEST(runtime_blocking, job_runs_on_the_pool_and_the_task_resumes_on_a_worker) {
  Runtime rt({2, 2});
  auto outcome = run_task(rt, [&]() -> Task<std::pair<bool, bool>> {
    // Taken before the await, since the task may resume on a different worker.
    auto task_thread = std::this_thread::get_id();
    auto job = co_await rt.run_blocking([&] { return std::this_thread::get_id(); });
    bool job_elsewhere = job && *job != task_thread;
    bool resumed_on_worker = rt.workers().running_in_this_thread();
    co_return std::pair{job_elsewhere, resumed_on_worker};
  });
  EXPECT_TRUE(outcome.first);
  EXPECT_TRUE(outcome.second);
}

TEST(runtime_blocking, a_job_that_throws_still_resumes_its_task_with_the_runtime_text) {
  Runtime rt({1, 1});
  auto thrown = run_task(rt, [&]() -> Task<JobResult<int>> {
    co_return co_await rt.run_blocking([]() -> int { throw std::runtime_error("disk vanished"); });
  });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), "后台任务异常结束：disk vanished");
  // Throwing an int leaves no message to read, so the error falls back to a fixed wording.
  auto odd = run_task(rt, [&]() -> Task<JobResult<void>> { co_return co_await rt.run_blocking([] { throw 7; }); });
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(), abnormal_end_text("unknown exception"));
  // The pool is still usable afterwards.
  auto fine = run_task(rt, [&]() -> Task<JobResult<int>> { co_return co_await rt.run_blocking([] { return 5; }); });
  ASSERT_TRUE(fine);
  EXPECT_EQ(*fine, 5);
}

TEST(runtime_blocking, what_a_job_captured_is_released_once_and_before_its_task_resumes) {
  // The pattern runtime.hpp asks for: the job is made in its own statement, then awaited.
  Runtime rt({2, 2});
  auto shared = std::make_shared<int>(3);
  for (int i = 0; i < 20; ++i) {
    auto seen = run_task(rt, [&rt, shared]() -> Task<std::pair<int, bool>> {
      // The job's capture ends up as the sole owner, so an expired watch proves that the capture
      // is gone by the time the task resumes.
      auto only_the_job = std::make_shared<int>(4);
      std::weak_ptr<int> watch = only_the_job;
      auto pending =
          rt.run_blocking([shared, only_the_job = std::move(only_the_job)] { return *shared + *only_the_job; });
      auto value = co_await std::move(pending);
      co_return std::pair{value ? *value : -1, watch.expired()};
    });
    EXPECT_EQ(seen.first, 7);
    EXPECT_TRUE(seen.second) << "a claim held by a job must be gone when the command answers";
  }
  // The spawned task's own copy may still be on its way out; no copy may be lost or kept for good.
  for (int i = 0; i < 100 && shared.use_count() > 1; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(shared.use_count(), 1);
}

TEST(runtime_interface, steps_wait_for_the_poster_and_then_run_on_the_interface_thread) {
  Runtime rt({2, 1});
  boost::asio::io_context ui;
  // Keeps run() from returning while nothing is queued yet; without it the thread could end before
  // the poster is set.
  auto guard = boost::asio::make_work_guard(ui);
  std::vector<int> order;
  // Posted while no poster is set, so the runtime has to hold these two steps, and keep their
  // order, until one arrives.
  rt.post_to_interface([&] { order.push_back(1); });
  rt.post_to_interface([&] { order.push_back(2); });
  std::thread ui_thread([&] { ui.run(); });
  rt.set_interface_poster([&](std::function<void()> step) { boost::asio::post(ui, std::move(step)); });
  auto on_ui = run_task(rt, [&]() -> Task<bool> {
    auto r = co_await rt.on_interface([&] {
      order.push_back(3);
      return ui.get_executor().running_in_this_thread();
    });
    co_return r&&* r&& rt.workers().running_in_this_thread();
  });
  EXPECT_TRUE(on_ui);
  guard.reset();
  ui_thread.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(runtime_wake, permit_timeout_and_wake_during_the_wait) {
  Runtime rt({2, 1});
  WakeSignal signal;
  signal.notify();
  signal.notify();  // a second notify before the wait adds nothing
  EXPECT_TRUE(run_task(rt, [&]() -> Task<bool> { co_return co_await rt.wait_for(signal, 10s); }));
  // Had the two notifies above stored two permits, this wait would succeed too instead of timing
  // out.
  EXPECT_FALSE(run_task(rt, [&]() -> Task<bool> { co_return co_await rt.wait_for(signal, 20ms); }));
  auto woken = boost::asio::co_spawn(
      rt.workers(), [&]() -> Task<bool> { co_return co_await rt.wait_for(signal, 30s); }, boost::asio::use_future);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(woken.wait_for(0ms), std::future_status::timeout);
  signal.notify();
  EXPECT_TRUE(woken.get());
}

TEST(runtime_wake, concurrent_notifies_each_wake_one_waiter_and_none_is_lost) {
  Runtime rt({4, 1});
  WakeSignal signal;
  constexpr int N = 16;
  std::atomic<int> woken{0};
  std::atomic<int> done{0};
  for (int i = 0; i < N; ++i) {
    rt.spawn([&]() -> Task<void> {
      // The time limit turns a lost wake-up into a missing count instead of a hang, and done rises
      // either way so the loop below ends.
      if (co_await rt.wait_for(signal, 3s)) woken.fetch_add(1);
      done.fetch_add(1);
    });
  }
  std::this_thread::sleep_for(100ms);  // every waiter has queued itself by now
  std::vector<std::thread> notifiers;
  for (int t = 0; t < 4; ++t) {
    notifiers.emplace_back([&] {
      // 4 threads with 16 / 4 = 4 notifies each make 16, one for each waiter.
      for (int i = 0; i < N / 4; ++i) signal.notify();
    });
  }
  for (auto& th : notifiers) th.join();
  while (done.load() < N) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(woken.load(), N);
}

TEST(runtime_semaphore, at_most_the_permits_run_at_once_and_waiters_get_released_permits) {
  Runtime rt({4, 1});
  CountingSemaphore sem(2);
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<int> finished{0};
  constexpr int N = 8;
  for (int i = 0; i < N; ++i) {
    rt.spawn([&]() -> Task<void> {
      auto permit = co_await sem.acquire();
      int now = inside.fetch_add(1) + 1;
      int seen = most.load();
      // Raises the recorded maximum without a lock: a failed exchange reloads seen, and the loop
      // stops once another task has stored a value at least as high. With now = 2 and seen = 1 it
      // stores 2.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      // Holding the permit for a while makes the tasks overlap; otherwise the maximum might stay
      // at 1.
      co_await rt.sleep_for(5ms);
      inside.fetch_sub(1);
      finished.fetch_add(1);
    });
  }
  while (finished.load() < N) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(most.load(), 2);
  EXPECT_EQ(sem.available(), 2u);
  auto a = sem.try_acquire();
  auto b = sem.try_acquire();
  EXPECT_TRUE(a && b);
  EXPECT_FALSE(sem.try_acquire());
  // Giving back one permit while b keeps the other leaves 1 of 2.
  a.reset();
  EXPECT_EQ(sem.available(), 1u);
}

}  // namespace
}  // namespace brelm
