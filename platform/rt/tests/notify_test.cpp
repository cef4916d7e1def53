/*
 * Pins down the permit rules of Notify: notifications merge, a successful wait uses up the permit,
 * and a permit stored early ends a later wait.
 */
#include "platform/rt/notify.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;

TEST(Notify, PermitsDoNotAddUp) {
  vs::rt::Notify n;
  n.notify_one();
  n.notify_one();
  n.notify_one();
  // A zero timeout still succeeds, because the predicate is tested before any waiting.
  EXPECT_TRUE(n.wait_for(0ms));
  EXPECT_FALSE(n.wait_for(20ms)) << "three notifications before a wait must count once";
}

TEST(Notify, WaitTimesOutWithoutPermit) {
  vs::rt::Notify n;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(n.wait_for(30ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  EXPECT_FALSE(n.try_take());
}

TEST(Notify, WakesAWaiterOnAnotherThread) {
  vs::rt::Notify n;
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    n.wait();
    woke = true;
  });
  // Gives the waiter time to block; if it starts late, the check below still holds.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(woke.load());
  n.notify_one();
  waiter.join();
  EXPECT_TRUE(woke.load());
  EXPECT_FALSE(n.try_take()) << "the waiter took the permit";
}

TEST(Notify, PermitStoredWhileNobodyWaitsEndsTheNextWaitAtOnce) {
  vs::rt::Notify n;
  n.notify_one();
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(n.wait_for(10s));
  // One second is far below the timeout, so a wait that slept through it would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}
