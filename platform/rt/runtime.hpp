#pragma once
// The async runtime: a fixed pool of worker threads for short tasks, a growing pool of
// blocking threads for long jobs, and timers. Nothing here touches GLib; work that must
// run on the GTK main thread goes through an Executor (executor.hpp).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vs::rt {

// Why a blocking job produced no value: it threw (a "panic") or never ran because the
// runtime shut down first.
struct JoinError {
  std::uint64_t task_id = 0;
  bool cancelled = false;
  std::optional<std::string> panic_message;  // the exception's text, when it carried one

  // "task 7 panicked with message \"boom\"", "task 7 panicked" or "task 7 was cancelled".
  std::string describe() const;
};

template <class T>
using JobOutcome = std::expected<T, JoinError>;

class Runtime {
 public:
  struct Options {
    std::size_t workers = 0;             // 0: one per hardware thread, 2 to 4
    std::size_t max_blocking = 64;       // upper bound of blocking threads alive at once
    std::chrono::milliseconds blocking_keep_alive{10'000};  // idle blocking threads end after this
  };

  Runtime();
  explicit Runtime(Options options);
  ~Runtime();  // runs the queued worker tasks, cancels queued blocking jobs, joins every thread
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a worker thread. An exception that escapes it is logged and dropped.
  void spawn(std::function<void()> task);

  // Runs `job` on a blocking thread, then hands its outcome to `then` on a worker thread
  // (so the waiting side holds no thread meanwhile). Returns the job's task id.
  template <class T>
  std::uint64_t spawn_blocking(std::function<T()> job, std::function<void(JobOutcome<T>)> then);

  using TimerId = std::uint64_t;
  // Runs `task` on a worker thread once `delay` has passed.
  TimerId after(std::chrono::milliseconds delay, std::function<void()> task);
  // True when the timer was still pending and will now never run.
  bool cancel(TimerId id);

  std::size_t worker_count() const { return workers_.size(); }
  std::size_t blocking_threads_alive() const;

 private:
  struct BlockingJob {
    std::uint64_t id;
    std::function<void()> run;     // runs the job and schedules its continuation
    std::function<void()> cancel;  // hands "cancelled" to the continuation
  };
  struct Timer {
    std::chrono::steady_clock::time_point due;
    TimerId id;
    std::function<void()> task;
  };

  void worker_loop();
  void blocking_loop();
  void timer_loop();
  std::uint64_t submit_blocking(std::function<void(std::uint64_t)> run, std::function<void(std::uint64_t)> cancel);

  // worker pool
  std::mutex work_mu_;
  std::condition_variable work_cv_;
  std::deque<std::function<void()>> work_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;

  // blocking pool
  mutable std::mutex block_mu_;
  std::condition_variable block_cv_;
  std::deque<BlockingJob> blocking_;
  std::size_t blocking_alive_ = 0;
  std::size_t blocking_idle_ = 0;
  bool blocking_stopping_ = false;
  std::condition_variable blocking_done_cv_;
  std::size_t max_blocking_;
  std::chrono::milliseconds keep_alive_;
  std::uint64_t next_task_id_ = 1;

  // timers
  std::mutex timer_mu_;
  std::condition_variable timer_cv_;
  std::vector<Timer> timers_;  // a heap ordered by due time
  TimerId next_timer_id_ = 1;
  bool timer_stopping_ = false;
  std::thread timer_thread_;
};

template <class T>
std::uint64_t Runtime::spawn_blocking(std::function<T()> job, std::function<void(JobOutcome<T>)> then) {
  auto shared_then = std::make_shared<std::function<void(JobOutcome<T>)>>(std::move(then));
  auto shared_job = std::make_shared<std::function<T()>>(std::move(job));
  return submit_blocking(
      [this, shared_job, shared_then](std::uint64_t id) mutable {
        std::optional<JobOutcome<T>> outcome;
        try {
          outcome.emplace((*shared_job)());
        } catch (const std::exception& e) {
          outcome.emplace(std::unexpected(JoinError{id, false, std::string(e.what())}));
        } catch (...) {
          outcome.emplace(std::unexpected(JoinError{id, false, std::nullopt}));
        }
        shared_job.reset();  // the job's captures (a connection, say) go with it, before the answer
        auto boxed = std::make_shared<JobOutcome<T>>(std::move(*outcome));
        spawn([shared_then, boxed] { (*shared_then)(std::move(*boxed)); });
      },
      [shared_then](std::uint64_t id) { (*shared_then)(std::unexpected(JoinError{id, true, std::nullopt})); });
}

}  // namespace vs::rt
