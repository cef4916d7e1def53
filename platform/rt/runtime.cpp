#include "platform/rt/runtime.hpp"

#include <algorithm>
#include <exception>

#include "platform/log/log.hpp"

namespace vs::rt {

namespace {

bool timer_later(const auto& a, const auto& b) { return a.due > b.due; }

void run_guarded(std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    vs::log::linef("[rt] task failed: {}", e.what());
  } catch (...) {
    vs::log::line("[rt] task failed");
  }
}

}  // namespace

std::string JoinError::describe() const {
  std::string id = "task " + std::to_string(task_id);
  if (cancelled) return id + " was cancelled";
  if (panic_message) return id + " panicked with message \"" + *panic_message + "\"";
  return id + " panicked";
}

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options)
    : max_blocking_(std::max<std::size_t>(1, options.max_blocking)), keep_alive_(options.blocking_keep_alive) {
  std::size_t n = options.workers;
  // IPC and sync work waits on the network or SQLite far more than on a CPU.
  if (n == 0) n = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  workers_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) workers_.emplace_back([this] { worker_loop(); });
  timer_thread_ = std::thread([this] { timer_loop(); });
}

Runtime::~Runtime() {
  {
    std::lock_guard lock(timer_mu_);
    timer_stopping_ = true;
  }
  timer_cv_.notify_all();
  timer_thread_.join();

  // Queued blocking jobs never start; running ones finish and hand their outcome to the
  // workers, which are still alive.
  std::deque<BlockingJob> never_started;
  {
    std::unique_lock lock(block_mu_);
    blocking_stopping_ = true;
    never_started.swap(blocking_);
    block_cv_.notify_all();
  }
  for (auto& job : never_started) job.cancel();
  {
    std::unique_lock lock(block_mu_);
    blocking_done_cv_.wait(lock, [this] { return blocking_alive_ == 0; });
  }

  {
    std::lock_guard lock(work_mu_);
    stopping_ = true;
  }
  work_cv_.notify_all();
  for (auto& t : workers_) t.join();
}

void Runtime::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(work_mu_);
    if (!stopping_) {
      work_.push_back(std::move(task));
      work_cv_.notify_one();
      return;
    }
  }
  // The pool is gone (shutdown): run it here rather than lose it.
  run_guarded(task);
}

void Runtime::worker_loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(work_mu_);
      work_cv_.wait(lock, [this] { return stopping_ || !work_.empty(); });
      if (work_.empty()) return;  // stopping, and nothing left to run
      task = std::move(work_.front());
      work_.pop_front();
    }
    run_guarded(task);
  }
}

std::uint64_t Runtime::submit_blocking(std::function<void(std::uint64_t)> run,
                                       std::function<void(std::uint64_t)> cancel) {
  std::uint64_t id;
  bool cancelled = false;
  {
    std::lock_guard lock(block_mu_);
    id = next_task_id_++;
    if (blocking_stopping_) {
      cancelled = true;
    } else {
      blocking_.push_back(BlockingJob{id, [run = std::move(run), id] { run(id); },
                                      [cancel, id] { cancel(id); }});
      if (blocking_idle_ > 0) {
        block_cv_.notify_one();
      } else if (blocking_alive_ < max_blocking_) {
        ++blocking_alive_;
        std::thread([this] { blocking_loop(); }).detach();
      }
      // else: every thread is busy and the pool is at its bound; the job waits its turn.
    }
  }
  if (cancelled) cancel(id);
  return id;
}

void Runtime::blocking_loop() {
  std::unique_lock lock(block_mu_);
  for (;;) {
    if (blocking_.empty()) {
      if (blocking_stopping_) break;
      ++blocking_idle_;
      bool woke = block_cv_.wait_for(lock, keep_alive_, [this] { return blocking_stopping_ || !blocking_.empty(); });
      --blocking_idle_;
      if (!woke) break;  // idle long enough
      continue;
    }
    BlockingJob job = std::move(blocking_.front());
    blocking_.pop_front();
    lock.unlock();
    job.run();  // exceptions are caught inside run (spawn_blocking)
    lock.lock();
  }
  --blocking_alive_;
  // Notify under the lock: the destructor may destroy the condition variable once it sees zero.
  blocking_done_cv_.notify_all();
}

std::size_t Runtime::blocking_threads_alive() const {
  std::lock_guard lock(block_mu_);
  return blocking_alive_;
}

Runtime::TimerId Runtime::after(std::chrono::milliseconds delay, std::function<void()> task) {
  std::lock_guard lock(timer_mu_);
  TimerId id = next_timer_id_++;
  timers_.push_back(Timer{std::chrono::steady_clock::now() + delay, id, std::move(task)});
  std::push_heap(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) { return timer_later(a, b); });
  timer_cv_.notify_one();
  return id;
}

bool Runtime::cancel(TimerId id) {
  std::lock_guard lock(timer_mu_);
  auto it = std::find_if(timers_.begin(), timers_.end(), [id](const Timer& t) { return t.id == id; });
  if (it == timers_.end()) return false;
  timers_.erase(it);
  std::make_heap(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) { return timer_later(a, b); });
  return true;
}

void Runtime::timer_loop() {
  auto later = [](const Timer& a, const Timer& b) { return timer_later(a, b); };
  std::unique_lock lock(timer_mu_);
  for (;;) {
    if (timer_stopping_) return;
    if (timers_.empty()) {
      timer_cv_.wait(lock);
      continue;
    }
    auto due = timers_.front().due;
    if (std::chrono::steady_clock::now() < due) {
      timer_cv_.wait_until(lock, due);
      continue;  // re-check: a nearer timer, a cancel or the stop may have come in
    }
    std::pop_heap(timers_.begin(), timers_.end(), later);
    Timer fired = std::move(timers_.back());
    timers_.pop_back();
    lock.unlock();
    spawn(std::move(fired.task));
    lock.lock();
  }
}

}  // namespace vs::rt
