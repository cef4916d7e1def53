// The kept statements: one preparation per text, a reset statement at every use, errors
// kept, pointers that survive a move of the cache.
#include "platform/sqlite/statement_cache.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vs::sqlite {
namespace {

Connection memory_db() {
  auto conn = Connection::open(":memory:", kOpenReadWrite | kOpenCreate);
  EXPECT_TRUE(conn) << conn.error().message;
  EXPECT_TRUE(conn->exec("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1), (2), (3)"));
  return std::move(*conn);
}

TEST(StatementCache, OnePreparationPerTextAndEachUseStartsAtTheFirstRow) {
  Connection conn = memory_db();
  StatementCache cache;
  auto first = cache.get(conn, "SELECT v FROM t ORDER BY v");
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE((*first)->step().value());
  EXPECT_EQ((*first)->int64(0), 1);
  // Left on a row: the next use starts over rather than going on from there.
  auto again = cache.get(conn, std::string("SELECT v FROM t ORDER BY v"));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  ASSERT_TRUE((*again)->step().value());
  EXPECT_EQ((*again)->int64(0), 1);
  EXPECT_EQ(cache.size(), 1u);
  auto other = cache.get(conn, "SELECT COUNT(*) FROM t");
  ASSERT_TRUE(other);
  EXPECT_NE(*other, *first);
  EXPECT_EQ(cache.size(), 2u);
}

TEST(StatementCache, AResetStatementHoldsNoReadOpen) {
  Connection conn = memory_db();
  StatementCache cache;
  auto read = cache.get(conn, "SELECT v FROM t");
  ASSERT_TRUE(read);
  ASSERT_TRUE((*read)->step().value());
  // Fetching it again resets it, so the table can be dropped (a pending read would lock it).
  ASSERT_TRUE(cache.get(conn, "SELECT v FROM t"));
  EXPECT_TRUE(conn.exec("DROP TABLE t")) << "a kept statement still reads";
}

TEST(StatementCache, AFailedPreparationIsTheErrorAndKeepsNothing) {
  Connection conn = memory_db();
  StatementCache cache;
  auto bad = cache.get(conn, "SELECT nope FROM t");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("no such column: nope"), std::string::npos) << bad.error().message;
  EXPECT_EQ(cache.size(), 0u);
}

TEST(StatementCache, PointersSurviveAMoveAndClearFinalizes) {
  Connection conn = memory_db();
  StatementCache cache;
  auto kept = cache.get(conn, "SELECT v FROM t");
  ASSERT_TRUE(kept);
  StatementCache moved = std::move(cache);
  auto same = moved.get(conn, "SELECT v FROM t");
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, *kept);
  moved.clear();
  EXPECT_EQ(moved.size(), 0u);
}

}  // namespace
}  // namespace vs::sqlite
