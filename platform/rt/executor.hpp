#pragma once
// Somewhere to post work. The GTK main loop is one (platform/app/main_loop.hpp): every
// GTK/WebKit call is posted there from other threads. Tests use QueueExecutor.
#include <deque>
#include <functional>
#include <mutex>

namespace vs::rt {

class Executor {
 public:
  virtual ~Executor() = default;
  // Runs `task` later on the executor's thread; never inline, so a caller holding a lock
  // cannot deadlock against the task. Safe to call from any thread.
  virtual void post(std::function<void()> task) = 0;
};

// Collects posted tasks; the test runs them with run_all() on its own thread.
class QueueExecutor final : public Executor {
 public:
  void post(std::function<void()> task) override {
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(task));
  }
  // Runs tasks until the queue is empty (tasks posted meanwhile included); returns how many ran.
  int run_all() {
    int n = 0;
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mu_);
        if (tasks_.empty()) return n;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
      ++n;
    }
  }

 private:
  std::mutex mu_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace vs::rt
