/*
 * Runs the SQLite wrapper against the real library: binding and reading values, error texts and
 * codes, transactions, row walks and opening files. Tests that need only one connection mostly use
 * a private in-memory database, while lock contention needs a file that two connections share.
 * Results are checked in two layers, first whether the call succeeded and then whether it gave a
 * row or value. The fault explainer is set for the whole process rather than on a connection, so
 * its test has to remove it again.
 */
#include "platform/sqlite/sqlite.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace sql = vs::sqlite;

namespace {

constexpr int kRwCreate = sql::kOpenReadWrite | sql::kOpenCreate;
// An extended code, the primary code 19 plus 1 * 256. Comparing with it shows that the wrapper
// reports more than the low byte.
constexpr int kSqliteConstraintCheck = 275;  // SQLITE_CONSTRAINT_CHECK
// A primary code, so compare it with the low byte of an error's code.
constexpr int kSqliteBusy = 5;

// Each call opens a separate empty database, because ":memory:" is not shared between connections
// opened this way.
sql::Connection memory() {
  auto c = sql::Connection::open(":memory:", kRwCreate);
  EXPECT_TRUE(c) << c.error().message;
  return std::move(*c);
}

// The process id keeps test runs at the same time apart. A file left at the path is removed, so
// the returned path names nothing yet.
std::filesystem::path temp_file(const char* name) {
  auto dir = std::filesystem::temp_directory_path() / ("vs-sqlite-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto p = dir / name;
  std::filesystem::remove(p);
  return p;
}

}  // namespace

TEST(Sqlite, BindsAndReadsEveryKind) {
  auto db = memory();
  ASSERT_TRUE(db.exec("CREATE TABLE t (i INTEGER, r REAL, s TEXT, n TEXT); CREATE TABLE u (x);"));
  // An empty optional is bound as NULL.
  std::optional<std::string> none;
  // 1 << 40 does not fit in 32 bits, so a narrowed integer would show. The string gets its length
  // explicitly, since a plain literal would end at the NUL.
  auto changed = db.execute("INSERT INTO t VALUES (?, ?, ?, ?)", int64_t{1} << 40, 2.5, std::string("a\0b", 3), none);
  ASSERT_TRUE(changed) << changed.error().message;
  EXPECT_EQ(*changed, 1);
  auto stmt = db.prepare("SELECT i, r, s, n FROM t");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(stmt->int64(0), int64_t{1} << 40);
  EXPECT_DOUBLE_EQ(stmt->real(1), 2.5);
  EXPECT_EQ(stmt->text(2), std::string("a\0b", 3));  // embedded NUL survives
  EXPECT_EQ(stmt->text_view(2), std::string_view("a\0b", 3));
  // A NULL column reads as empty text here. opt_text and column_kind are what tell it from a real
  // empty string.
  EXPECT_EQ(stmt->text_view(3), std::string_view());
  EXPECT_EQ(stmt->text_view(0), "1099511627776");  // a number reads as its text form
  EXPECT_EQ(stmt->opt_text(3), std::nullopt);
  EXPECT_EQ(stmt->column_kind(3), sql::Kind::Null);
  EXPECT_EQ(stmt->column_name(1), "r");
  // Running out of rows is a success with the value false, not an error.
  EXPECT_FALSE(*stmt->step());
  // An empty string binds as text, not NULL.
  ASSERT_TRUE(db.execute("INSERT INTO u VALUES (?)", std::string_view()));
  // Had NULL been bound, x = '' would not be true for the row and the count would be 0.
  EXPECT_EQ(*db.query_int64("SELECT COUNT(*) FROM u WHERE x = ''"), 1);
}

TEST(Sqlite, ErrorsKeepMessageAndCode) {
  auto db = memory();
  ASSERT_TRUE(db.exec("CREATE TABLE t (s TEXT CHECK (s IN ('a','b')))"));
  auto bad = db.execute("INSERT INTO t VALUES (?)", "c");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().sqlite_code, kSqliteConstraintCheck);
  EXPECT_NE(bad.error().message.find("CHECK constraint failed"), std::string::npos);
  auto syntax = db.prepare("SELEC 1");
  ASSERT_FALSE(syntax);
  EXPECT_NE(syntax.error().message.find("syntax error"), std::string::npos);
  // Text after the first statement is refused, while trailing blanks are accepted.
  EXPECT_FALSE(db.prepare("SELECT 1; SELECT 2"));  // one statement only
  EXPECT_TRUE(db.prepare("SELECT 1; "));
  // exec stops at the first failure and keeps what ran before it.
  auto partial = db.exec("INSERT INTO t VALUES ('a'); INSERT INTO t VALUES ('z'); INSERT INTO t VALUES ('b');");
  EXPECT_FALSE(partial);
  // Only 'a' is there: 'z' breaks the CHECK and 'b' is not reached. The refused 'c' above left no
  // row either.
  EXPECT_EQ(*db.query_int64("SELECT COUNT(*) FROM t"), 1);
}

TEST(Sqlite, TransactionRollsBackUnlessCommitted) {
  auto db = memory();
  ASSERT_TRUE(db.exec("CREATE TABLE t (x)"));
  {
    // The scope ends without a commit, so the transaction's end must undo the insert.
    auto tx = sql::Transaction::immediate(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (1)"));
  }
  EXPECT_EQ(*db.query_int64("SELECT COUNT(*) FROM t"), 0);
  EXPECT_FALSE(db.in_transaction());
  {
    auto tx = sql::Transaction::immediate(db);
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(tx->commit());
    // A second commit is an error rather than a silent success. The end of the scope must then
    // leave the committed row alone.
    EXPECT_FALSE(tx->commit());
  }
  EXPECT_EQ(*db.query_int64("SELECT x FROM t"), 2);
}

TEST(Sqlite, ImmediateTransactionWaitsForTheWriterThenFailsBusy) {
  auto path = temp_file("busy.db");
  auto a = sql::Connection::open(path.string(), kRwCreate);
  auto b = sql::Connection::open(path.string(), kRwCreate);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->exec("PRAGMA journal_mode=WAL; CREATE TABLE t (x)"));
  // An immediate transaction takes the write lock at its start, before any write. WAL still allows
  // only one writer at a time.
  auto held = sql::Transaction::immediate(*a);
  ASSERT_TRUE(held);
  // Short, so that the wait for the lock that a holds ends quickly.
  ASSERT_TRUE(b->set_busy_timeout(50));
  auto second = sql::Transaction::immediate(*b);
  ASSERT_FALSE(second);
  // The mask drops the extended part: 261 & 0xff, for example, is 5.
  EXPECT_EQ(second.error().sqlite_code & 0xff, kSqliteBusy);
  EXPECT_NE(second.error().message.find("database is locked"), std::string::npos);
  held->rollback();
  // Shows both that the rollback freed the lock and that the failed attempt left b usable.
  EXPECT_TRUE(sql::Transaction::immediate(*b));
}

TEST(Sqlite, EachWalksRowsAndStopsOnError) {
  auto db = memory();
  ASSERT_TRUE(db.exec("CREATE TABLE t (x); INSERT INTO t VALUES (1),(2),(3);"));
  auto stmt = db.prepare("SELECT x FROM t ORDER BY x");
  int64_t sum = 0;
  // A callback that returns nothing sees all the rows, 1 + 2 + 3.
  ASSERT_TRUE(stmt->each([&](const sql::Statement& row) { sum += row.int64(0); }));
  EXPECT_EQ(sum, 6);
  // Rewinds the statement for the second walk.
  stmt->reset();
  int seen = 0;
  // A callback that returns a Status can end the walk. Its own error comes back from each, and the
  // third row is not visited.
  auto stopped = stmt->each([&](const sql::Statement&) -> vs::Status {
    if (++seen == 2) return vs::fail("stop");
    return {};
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "stop");
  EXPECT_EQ(seen, 2);
}

TEST(Sqlite, OpenRefusesBadPaths) {
  // Passed on as a C string, this path would end at the NUL and open a file named "a".
  EXPECT_FALSE(sql::Connection::open(std::string("a\0b", 3), kRwCreate));
  auto missing = sql::Connection::open("/nonexistent-dir/x/y.db", kRwCreate);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "unable to open database file: /nonexistent-dir/x/y.db");
}

TEST(Sqlite, QueryRowGivesTheFirstRowOrNone) {
  auto db = memory();
  ASSERT_TRUE(db.exec("CREATE TABLE t (k TEXT, v TEXT); INSERT INTO t VALUES ('a', 'x'), ('a', 'y');"));
  // Two rows match, so the ORDER BY is what makes "x" the first.
  auto hit = db.query_row("SELECT v FROM t WHERE k = ?1 ORDER BY v", "a");
  ASSERT_TRUE(hit && *hit);
  EXPECT_EQ((*hit)->text(0), "x");
  auto miss = db.query_row("SELECT v FROM t WHERE k = ?1", "b");
  ASSERT_TRUE(miss);
  // No matching row is a success with an empty optional, whereas the unknown column below is an
  // error.
  EXPECT_FALSE(*miss);
  EXPECT_FALSE(db.query_row("SELECT nope FROM t"));
}

// The fault explainer sees the errors a full disk can cause, with the database's file,
// and only those; its text replaces SQLite's and the code stays.
TEST(Sqlite, TheFaultExplainerRewordsOnlyTheErrorsItIsGiven) {
  // Static, so that the lambda can write to it without a capture.
  static std::string seen_file;
  sql::set_fault_explainer([](std::string_view file, const vs::Error& e) -> std::optional<std::string> {
    seen_file = std::string(file);
    return "explained " + std::to_string(e.sqlite_code & 0xff);
  });
  // temp_file has removed the name used here as a folder, so opening a file below it fails.
  const auto missing = temp_file("no-such-folder") / "x.db";
  auto cantopen = sql::Connection::open(missing.string(), sql::kOpenReadWrite | sql::kOpenCreate);
  ASSERT_FALSE(cantopen);
  EXPECT_EQ(cantopen.error().message, "explained 14");  // SQLITE_CANTOPEN
  EXPECT_EQ(cantopen.error().sqlite_code & 0xff, 14);
  EXPECT_EQ(seen_file, missing.string());

  auto db = memory();
  // The explainer is still installed, so SQLite's own text shows that a syntax error is not passed
  // through it.
  auto busy_or_syntax = db.exec("SELEC 1");
  ASSERT_FALSE(busy_or_syntax);
  EXPECT_NE(busy_or_syntax.error().message.find("syntax error"), std::string::npos) << "other errors stay SQLite's";
  // Without this, later tests in the same process would get reworded errors.
  sql::set_fault_explainer(nullptr);
  auto again = sql::Connection::open(missing.string(), sql::kOpenReadWrite | sql::kOpenCreate);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "unable to open database file: " + missing.string());
}
