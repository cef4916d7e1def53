/*
 * Exercises the worker pool, the blocking pool, the timers and shutdown of Runtime with real
 * threads. Results travel back to the test thread through promises, latches and mutex-guarded
 * containers. Small pool sizes make the interesting cases certain: one worker shows that a thread
 * survives a throw, and one blocking thread forces a second job to queue.
 */
#include "platform/rt/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <set>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;
using vs::rt::JobOutcome;
using vs::rt::Runtime;

namespace {

// Turns the callback interface into a plain call by waiting on a promise that the continuation
// fills. It must not run on a runtime's only worker, as the continuation needs that thread and the
// wait would never end.
template <class T>
JobOutcome<T> run_blocking(Runtime& rt, std::function<T()> job) {
  std::promise<JobOutcome<T>> p;
  auto f = p.get_future();
  rt.spawn_blocking<T>(std::move(job), [&p](JobOutcome<T> o) { p.set_value(std::move(o)); });
  return f.get();
}

}  // namespace

TEST(Runtime, SpawnRunsTasksOffTheCallingThread) {
  Runtime rt(Runtime::Options{.workers = 3});
  EXPECT_EQ(rt.worker_count(), 3u);
  std::latch all(30);
  std::mutex mu;
  std::set<std::thread::id> ids;
  for (int i = 0; i < 30; ++i) {
    rt.spawn([&] {
      {
        std::lock_guard lock(mu);
        ids.insert(std::this_thread::get_id());
      }
      all.count_down();
    });
  }
  // Returns only after all 30 tasks have recorded their thread, so the set is complete when it is
  // read.
  all.wait();
  EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);
  EXPECT_LE(ids.size(), 3u);
}

TEST(Runtime, ThrowingTaskDoesNotKillTheWorker) {
  // With a single worker the second task has no other thread to run on, so its answer proves that
  // the first exception was contained.
  Runtime rt(Runtime::Options{.workers = 1});
  rt.spawn([] { throw std::runtime_error("boom"); });
  std::promise<int> p;
  rt.spawn([&] { p.set_value(7); });
  EXPECT_EQ(p.get_future().get(), 7);
}

TEST(Runtime, BlockingJobOutcomes) {
  Runtime rt;
  auto ok = run_blocking<int>(rt, [] { return 42; });
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, 42);

  auto panicked = run_blocking<int>(rt, []() -> int { throw std::runtime_error("disk on fire"); });
  ASSERT_FALSE(panicked.has_value());
  EXPECT_FALSE(panicked.error().cancelled);
  EXPECT_EQ(panicked.error().describe(),
            "task " + std::to_string(panicked.error().task_id) + " panicked with message \"disk on fire\"");

  // An int is not a std::exception, so it reaches the catch-all branch and describe() has no text
  // to quote.
  auto silent = run_blocking<int>(rt, []() -> int { throw 5; });
  ASSERT_FALSE(silent.has_value());
  EXPECT_EQ(silent.error().describe(), "task " + std::to_string(silent.error().task_id) + " panicked");
}

TEST(Runtime, BlockingJobsRunAtTheSameTime) {
  Runtime rt(Runtime::Options{.workers = 1});
  // Each job waits for the other: only two threads at once let both finish.
  std::latch both(2);
  std::promise<void> done_a, done_b;
  rt.spawn_blocking<int>([&] { both.arrive_and_wait(); return 1; }, [&](JobOutcome<int>) { done_a.set_value(); });
  rt.spawn_blocking<int>([&] { both.arrive_and_wait(); return 2; }, [&](JobOutcome<int>) { done_b.set_value(); });
  EXPECT_EQ(done_a.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(done_b.get_future().wait_for(5s), std::future_status::ready);
}

TEST(Runtime, ContinuationRunsOnAWorkerNotOnTheBlockingThread) {
  Runtime rt(Runtime::Options{.workers = 2});
  std::promise<std::pair<std::thread::id, std::thread::id>> p;
  // Shared by both lambdas: the job writes the id and the continuation reads it later. Passing
  // through the worker queue's mutex orders the write before the read.
  auto job_thread = std::make_shared<std::thread::id>();
  rt.spawn_blocking<int>([job_thread] { *job_thread = std::this_thread::get_id(); return 0; },
                         [&, job_thread](JobOutcome<int>) { p.set_value({*job_thread, std::this_thread::get_id()}); });
  auto [job, cont] = p.get_future().get();
  EXPECT_NE(job, cont);
}

TEST(Runtime, ShutdownCancelsQueuedBlockingJobsAndFinishesRunningOnes) {
  // The bound of one blocking thread keeps the second job queued while the first runs. Holding the
  // runtime by pointer lets the test choose when its destructor starts.
  auto rt = std::make_unique<Runtime>(Runtime::Options{.workers = 1, .max_blocking = 1});
  std::promise<void> started;
  std::promise<void> release;
  auto release_f = release.get_future().share();
  std::promise<JobOutcome<int>> first, second;
  rt->spawn_blocking<int>([&, release_f] { started.set_value(); release_f.wait(); return 1; },
                          [&](JobOutcome<int> o) { first.set_value(std::move(o)); });
  // Without this wait the shutdown could find the first job still queued and cancel it too.
  started.get_future().wait();
  rt->spawn_blocking<int>([] { return 2; }, [&](JobOutcome<int> o) { second.set_value(std::move(o)); });
  // The destructor blocks until the running job ends, so it needs its own thread while this one
  // releases that job.
  std::thread closer([&] { rt.reset(); });
  auto second_outcome = second.get_future().get();  // cancelled before the running job ends
  ASSERT_FALSE(second_outcome.has_value());
  EXPECT_TRUE(second_outcome.error().cancelled);
  EXPECT_NE(second_outcome.error().describe().find("was cancelled"), std::string::npos);
  release.set_value();
  closer.join();
  // Workers are stopped last and drain their queue first, so this outcome has been delivered by
  // the time the destructor returns.
  auto first_outcome = first.get_future().get();
  ASSERT_TRUE(first_outcome.has_value());
  EXPECT_EQ(*first_outcome, 1);
}

TEST(Runtime, IdleBlockingThreadsEnd) {
  Runtime rt(Runtime::Options{.workers = 1, .blocking_keep_alive = 20ms});
  EXPECT_TRUE(run_blocking<int>(rt, [] { return 1; }).has_value());
  // Polls for about a second at least (200 steps of 5 ms) before giving up, against a keep-alive
  // of 20 ms.
  for (int i = 0; i < 200 && rt.blocking_threads_alive() > 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(rt.blocking_threads_alive(), 0u);
  EXPECT_TRUE(run_blocking<int>(rt, [] { return 2; }).has_value()) << "the pool grows again";
}

TEST(Runtime, TimersFireInDueOrderAndCancelledOnesNever) {
  Runtime rt(Runtime::Options{.workers = 1});
  std::mutex mu;
  std::vector<int> order;
  std::latch fired(2);
  auto record = [&](int v) {
    return [&, v] {
      {
        std::lock_guard lock(mu);
        order.push_back(v);
      }
      fired.count_down();
    };
  };
  auto start = std::chrono::steady_clock::now();
  // Added out of due order on purpose: the 60 ms timer goes in first but must run last. The single
  // worker then keeps the order in which the timers fired.
  rt.after(60ms, record(3));
  auto cancelled = rt.after(30ms, record(99));
  rt.after(10ms, record(1));
  EXPECT_TRUE(rt.cancel(cancelled));
  EXPECT_FALSE(rt.cancel(cancelled));
  fired.wait();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
  // Leaves room for a stray run of the cancelled timer to show up in `order`.
  std::this_thread::sleep_for(30ms);
  std::lock_guard lock(mu);
  EXPECT_EQ(order, (std::vector<int>{1, 3}));
}
