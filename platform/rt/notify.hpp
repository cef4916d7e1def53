#pragma once
// A notification with at most one stored permit. notify_one() wakes a waiter, or, when
// nobody waits, stores a permit that ends the next wait at once. Permits do not add up:
// any number of notifications between two waits count once.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vs::rt {

class Notify {
 public:
  void notify_one() {
    {
      std::lock_guard lock(mu_);
      permit_ = true;
    }
    cv_.notify_one();
  }

  // Waits for a permit and takes it.
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return permit_; });
    permit_ = false;
  }

  // Waits at most `timeout`; true when a permit was taken, false when the time ran out.
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, timeout, [this] { return permit_; })) return false;
    permit_ = false;
    return true;
  }

  // Takes a stored permit without waiting; true when there was one.
  bool try_take() {
    std::lock_guard lock(mu_);
    bool had = permit_;
    permit_ = false;
    return had;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool permit_ = false;
};

}  // namespace vs::rt
