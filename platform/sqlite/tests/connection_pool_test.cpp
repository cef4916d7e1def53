// Connections handed from caller to caller: a clean one is used again with its kept
// statements, anything a caller left behind ends with its connection, a replaced file is
// never read through a connection to the old one.
#include "platform/sqlite/connection_pool.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vs::sqlite {
namespace {

// Gives each test a new directory with a one-row database and a pool over it. The tests tell reuse
// from replacement by two numbers: opens_, how often the opener ran, and idle(), how many
// connections wait in the pool.
class ConnectionPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vs-pool-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/app.db";
    write_db(path_, 1);
    // The opener captures this, so the fixture has to outlive the pool. It counts before it opens,
    // so a failed open counts as well.
    pool_ = ConnectionPool::create(path_, [this](const std::string& p) -> Result<Connection> {
      ++opens_;
      VS_TRY_DECL(auto conn, Connection::open(p, kOpenReadWrite | kOpenCreate | kOpenNoMutex));
      VS_TRY(conn.set_busy_timeout(5000));
      VS_TRY(conn.exec("PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON"));
      return conn;
    });
  }
  // Lets go of the pool before the directory is deleted, so the files are not removed under its
  // idle connections.
  void TearDown() override {
    pool_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Leaves exactly one row holding marker, also when the table already exists. It does not switch
  // to WAL, so the result is one self-contained file that a test can rename into place.
  static void write_db(const std::string& path, int marker) {
    auto conn = Connection::open(path, kOpenReadWrite | kOpenCreate);
    ASSERT_TRUE(conn) << conn.error().message;
    ASSERT_TRUE(conn->exec("CREATE TABLE IF NOT EXISTS marker (v INTEGER); DELETE FROM marker"));
    ASSERT_TRUE(conn->execute("INSERT INTO marker VALUES (?1)", marker));
  }

  // Moves the connection out of the result, so the caller's variable owns it and the end of that
  // variable's scope is what hands it back.
  Connection take() {
    auto conn = pool_->take();
    EXPECT_TRUE(conn) << conn.error().message;
    return std::move(*conn);
  }

  std::string dir_, path_;
  // Atomic because the opener can run on several threads at once in the threaded test.
  std::atomic<int> opens_{0};
  std::shared_ptr<ConnectionPool> pool_;
};

TEST_F(ConnectionPoolTest, AConnectionGivenBackCleanServesTheNextCallerWithItsKeptStatements) {
  // Outlives the inner scope so that the addresses of the two statements can be compared.
  Statement* kept = nullptr;
  {
    Connection conn = take();
    auto stmt = conn.kept("SELECT v FROM marker");
    ASSERT_TRUE(stmt);
    kept = *stmt;
    ASSERT_TRUE(kept->step().value());  // left on its row
  }
  EXPECT_EQ(pool_->idle(), 1u);
  Connection again = take();
  EXPECT_EQ(opens_, 1);
  auto stmt = again.kept("SELECT v FROM marker");
  ASSERT_TRUE(stmt);
  // The same address means the statement came back with its connection and was not prepared a
  // second time.
  EXPECT_EQ(*stmt, kept);
  // The row it was left on held no read open: another connection's write and a full
  // checkpoint go through.
  auto other = Connection::open(path_, kOpenReadWrite);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->exec("INSERT INTO marker VALUES (2)"));
  // The first column of the checkpoint's row is its busy flag: 1 when a reader or writer kept it
  // from finishing, 0 when it went through.
  auto busy = other->query_int64("PRAGMA wal_checkpoint(TRUNCATE)");
  ASSERT_TRUE(busy) << busy.error().message;
  EXPECT_EQ(**busy, 0);
}

// What a caller may leave on its connection, and what the next caller must see instead.
struct LeftBehind {
  const char* name;
  std::function<void(Connection&)> leave;
  const char* probe;  // answers 0 on a connection as the opener makes it
};

TEST_F(ConnectionPoolTest, WhatACallerLeftOnItsConnectionNeverReachesTheNext) {
  // Each probe turns the leftover into a non-zero answer: with foreign keys on, 1 - 1 gives 0,
  // with them off 1 - 0 gives 1. The busy timeout has a constant probe, so only the idle and open
  // counts decide that case.
  const std::vector<LeftBehind> cases = {
      {"open transaction", [](Connection& c) { ASSERT_TRUE(c.exec("BEGIN; INSERT INTO marker VALUES (9)")); },
       "SELECT COUNT(*) FROM marker WHERE v = 9"},
      {"changed pragma", [](Connection& c) { ASSERT_TRUE(c.exec("PRAGMA cache_size = 7")); },
       "SELECT COUNT(*) FROM pragma_cache_size WHERE cache_size = 7"},
      {"foreign keys off", [](Connection& c) { ASSERT_TRUE(c.exec("PRAGMA foreign_keys = OFF")); },
       "SELECT 1 - foreign_keys FROM pragma_foreign_keys"},
      {"attached database", [](Connection& c) { ASSERT_TRUE(c.exec("ATTACH ':memory:' AS other")); },
       "SELECT COUNT(*) FROM pragma_database_list WHERE name = 'other'"},
      {"temporary table", [](Connection& c) { ASSERT_TRUE(c.exec("CREATE TEMP TABLE scratch (x)")); },
       "SELECT COUNT(*) FROM temp.sqlite_master WHERE name = 'scratch'"},
      {"busy timeout", [](Connection& c) { ASSERT_TRUE(c.set_busy_timeout(1)); }, "SELECT 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops what the previous case left idle, so the first take below must open a connection and
    // the count of two per case holds.
    pool_->clear();
    const int before = opens_;
    {
      Connection conn = take();
      c.leave(conn);
    }
    EXPECT_EQ(pool_->idle(), 0u);
    Connection next = take();
    EXPECT_EQ(opens_, before + 2);  // a new connection, not the one left so
    auto v = next.query_int64(c.probe);
    ASSERT_TRUE(v) << v.error().message;
    // An empty result becomes -1 and fails, rather than passing as 0.
    EXPECT_EQ(v->value_or(-1), 0);
  }
}

TEST_F(ConnectionPoolTest, ReadingPragmasAndTableShapesKeepsTheConnection) {
  {
    Connection conn = take();
    ASSERT_TRUE(conn.query_int64("PRAGMA data_version"));
    ASSERT_TRUE(conn.exec("PRAGMA table_info(marker)"));
    ASSERT_TRUE(conn.exec("PRAGMA foreign_key_check"));
  }
  EXPECT_EQ(pool_->idle(), 1u);
}

TEST_F(ConnectionPoolTest, AtMostFourStayIdle) {
  {
    // All six are held at the same time, so none can serve a later take. When the vector ends,
    // four stay and two close.
    std::vector<Connection> held;
    for (int i = 0; i < 6; ++i) held.push_back(take());
  }
  EXPECT_EQ(pool_->idle(), ConnectionPool::kKeepIdle);
  EXPECT_EQ(ConnectionPool::kKeepIdle, 4u);
}

// The idle connection still has the old file open after the rename, so reading through it would
// give 1. The new file holds 7.
TEST_F(ConnectionPoolTest, AReplacedFileIsReadThroughANewConnection) {
  { Connection conn = take(); }
  ASSERT_EQ(pool_->idle(), 1u);
  const std::string other = dir_ + "/other.db";
  write_db(other, 7);
  std::filesystem::rename(other, path_);
  // The -wal and -shm files belong to the old database and must not be paired with the new one.
  std::filesystem::remove(path_ + "-wal");
  std::filesystem::remove(path_ + "-shm");
  Connection conn = take();
  EXPECT_EQ(opens_, 2);
  auto v = conn.query_int64("SELECT v FROM marker");
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ(v->value_or(-1), 7);
}

TEST_F(ConnectionPoolTest, AConnectionOutlivingItsPoolClosesAndThreadsEachHoldTheirOwn) {
  {
    Connection conn = take();
    // The pool's owner lets go while a connection is out. The connection must go on working, and
    // its end must cope without the pool.
    pool_.reset();
    ASSERT_TRUE(conn.exec("SELECT 1"));
  }
  // Starts over with a fresh pool and a database that again holds one marker row.
  SetUp();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        auto conn = pool_->take();
        if (!conn || !conn->execute("INSERT INTO marker VALUES (?1)", t * 1000 + i)) ++failures;
      }
    });
  }
  // Every thread must be done before the idle count and the row count are read.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  EXPECT_LE(pool_->idle(), ConnectionPool::kKeepIdle);
  auto n = take().query_int64("SELECT COUNT(*) FROM marker");
  ASSERT_TRUE(n);
  // The row from the set-up plus 6 threads times 200 inserts.
  EXPECT_EQ(**n, 1 + 1200);
}

}  // namespace
}  // namespace vs::sqlite
