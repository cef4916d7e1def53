/*
 * Checks the length and alphabet of generated ids, their uniqueness across threads, and the
 * refusal of text with another shape.
 */
#include "platform/ids/cuid2.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

TEST(Cuid2, HasTheShapeOfAnId) {
  for (int i = 0; i < 200; ++i) {
    std::string id = vs::ids::cuid2();
    ASSERT_EQ(id.size(), vs::ids::kCuid2Length) << id;
    EXPECT_TRUE(vs::ids::looks_like_cuid2(id)) << id;
  }
  EXPECT_EQ(vs::ids::cuid2(10).size(), 10u);
  EXPECT_EQ(vs::ids::cuid2(32).size(), 32u);
}

TEST(Cuid2, IdsFromManyThreadsNeverCollide) {
  constexpr int kThreads = 8, kPerThread = 1500;
  // Sized before the threads start and never resized, so each thread appends to its own inner
  // vector without a lock.
  std::vector<std::vector<std::string>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) ids[t].push_back(vs::ids::cuid2());
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (auto& v : ids) all.insert(v.begin(), v.end());
  // A set drops duplicates, so one collision among the 12000 ids lowers the count.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
}

TEST(Cuid2, RecognisesForeignShapes) {
  // The first two fail on length, "1abc" and "Abc" on the first character, the rest on a later
  // one.
  for (const char* bad : {"", "a", "1abc", "Abc", "ab-c", "abc def", "ab_c"}) {
    EXPECT_FALSE(vs::ids::looks_like_cuid2(bad)) << bad;
  }
}
