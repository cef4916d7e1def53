// The database file's place and the settings of every connection.
#include "desktop/db/core/connection.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "desktop/db/core/tests/db_test_support.hpp"

namespace fs = std::filesystem;

namespace {

using dbtest::int_of;
using dbtest::text_of;

// Sets an environment variable for the scope of a test.
class EnvVar {
 public:
  EnvVar(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~EnvVar() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DbState, CreatesTheDataDirectoryWithItsParents) {
  vs::testing::TempDb scratch{vs::testing::TempDb::NoSchema{}};
  const fs::path home = scratch.dir() / "deep" / "er";
  EnvVar xdg("XDG_DATA_HOME", home.string());
  const mode_t old_mask = umask(027);
  auto state = DbState::create();
  umask(old_mask);
  ASSERT_TRUE(state) << state.error().message;
  const fs::path dir = home / "com.vornsorvel.app";
  EXPECT_EQ(state->path, (dir / "vorn-sorvel.db").string());
  ASSERT_TRUE(fs::is_directory(dir));
  EXPECT_FALSE(fs::exists(state->path));  // created by the first open, not here
  struct stat st{};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);

  // The first open creates the file, in WAL mode from then on.
  {
    auto conn = db::open(state->path);
    ASSERT_TRUE(conn) << conn.error().message;
  }
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(state->path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw, "PRAGMA journal_mode", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal");
  sqlite3_finalize(stmt);
  sqlite3_close(raw);
}

TEST(DbState, UsesAnExistingDirectoryUnchanged) {
  vs::testing::TempDb scratch{vs::testing::TempDb::NoSchema{}};
  const fs::path dir = scratch.dir() / "com.vornsorvel.app";
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms(0700));
  std::ofstream(dir / "other.txt") << "kept";
  EnvVar xdg("XDG_DATA_HOME", scratch.dir().string());
  auto state = DbState::create();
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_EQ(state->path, (dir / "vorn-sorvel.db").string());
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms(0700));
  EXPECT_EQ(vs::testing::read_text_file(dir / "other.txt"), "kept");
}

TEST(DbState, RelativeXdgDataHomeFallsBackToHome) {
  vs::testing::TempDb scratch{vs::testing::TempDb::NoSchema{}};
  EnvVar xdg("XDG_DATA_HOME", "relative/path");
  EnvVar home("HOME", scratch.dir().string());
  auto state = DbState::create();
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_EQ(state->path, (scratch.dir() / ".local/share/com.vornsorvel.app/vorn-sorvel.db").string());
  EXPECT_TRUE(fs::is_directory(scratch.dir() / ".local/share/com.vornsorvel.app"));
}

TEST(DbState, ReportsADirectoryThatCannotBeCreated) {
  vs::testing::TempDb scratch{vs::testing::TempDb::NoSchema{}};
  std::ofstream(scratch.dir() / "file") << "not a directory";
  EnvVar xdg("XDG_DATA_HOME", (scratch.dir() / "file").string());
  auto state = DbState::create();
  ASSERT_FALSE(state);
  EXPECT_NE(state.error().message.find("com.vornsorvel.app"), std::string::npos) << state.error().message;
}

TEST(Open, SetsEveryConnectionSetting) {
  vs::testing::TempDb db;
  auto conn = db::open(db.path());
  ASSERT_TRUE(conn) << conn.error().message;
  EXPECT_EQ(text_of(*conn, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(int_of(*conn, "PRAGMA synchronous"), 1);  // NORMAL
  EXPECT_EQ(int_of(*conn, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(int_of(*conn, "PRAGMA busy_timeout"), 5000);
  // Opening again leaves the file as it is.
  const auto before = dbtest::snapshot(*conn);
  auto second = db::open(db.path());
  ASSERT_TRUE(second);
  EXPECT_EQ(dbtest::snapshot(*second), before);
}

// Only the connections that read the long lists hold the big page cache, and while
// pooling at most kListReadersKept of them stay idle: four idle ordinary connections must
// not hold 32 MiB each.
TEST(Open, OnlyListReadersHoldTheBigPageCacheAndFewOfThemStayIdle) {
  vs::testing::TempDb db;
  auto plain = vs::sqlite::Connection::open(db.path(), vs::sqlite::kOpenReadWrite);
  ASSERT_TRUE(plain) << plain.error().message;
  const int64_t sqlite_default = int_of(*plain, "PRAGMA cache_size");
  const int64_t big = -int64_t{db::kListCacheKiB};
  ASSERT_NE(sqlite_default, big);

  auto cache_of = [](vs::Result<vs::sqlite::Connection>& c) {
    EXPECT_TRUE(c) << c.error().message;
    return c ? int_of(*c, "PRAGMA cache_size") : 0;
  };
  for (bool pooled : {false, true}) {
    SCOPED_TRACE(pooled ? "pooled" : "one connection per call");
    if (pooled) db::pool_connections(db.path());
    {
      auto ordinary = db::open(db.path());
      auto unpooled = db::open_unpooled(db.path());
      auto list = db::open_list_reader(db.path());
      EXPECT_EQ(cache_of(ordinary), sqlite_default);
      EXPECT_EQ(cache_of(unpooled), sqlite_default);
      EXPECT_EQ(cache_of(list), big);
    }
    // Handed from call to call, an ordinary connection never gets the list's cache.
    auto again = db::open(db.path());
    EXPECT_EQ(cache_of(again), sqlite_default);
    if (pooled) db::stop_pooling();
  }

  // Three list reads at once, then two: only one of the first three was kept.
  db::pool_connections(db.path());
  std::vector<uint64_t> first;
  {
    std::vector<vs::sqlite::Connection> readers;
    for (int i = 0; i < 3; ++i) {
      auto c = db::open_list_reader(db.path());
      ASSERT_TRUE(c) << c.error().message;
      first.push_back(c->serial());
      readers.push_back(std::move(*c));
    }
  }
  auto a = db::open_list_reader(db.path());
  auto b = db::open_list_reader(db.path());
  ASSERT_TRUE(a && b);
  const int reused = std::ranges::count(first, a->serial()) + std::ranges::count(first, b->serial());
  EXPECT_EQ(reused, static_cast<int>(db::kListReadersKept));
  EXPECT_EQ(cache_of(a), big);
  EXPECT_EQ(cache_of(b), big);
  db::stop_pooling();
}

TEST(Open, AcceptsFileUris) {
  vs::testing::TempDb db;
  auto conn = db::open("file:" + db.path() + "?cache=private");
  ASSERT_TRUE(conn) << conn.error().message;
  EXPECT_EQ(int_of(*conn, "SELECT COUNT(*) FROM app_settings"), 1);
}

TEST(Open, ReportsFailures) {
  vs::testing::TempDb scratch{vs::testing::TempDb::NoSchema{}};
  auto missing_dir = db::open((scratch.dir() / "no" / "such" / "x.db").string());
  ASSERT_FALSE(missing_dir);
  EXPECT_EQ(missing_dir.error().message,
            "unable to open database file: " + (scratch.dir() / "no" / "such" / "x.db").string());

  // A folder opens lazily too; its failure names it as well.
  auto folder = db::open(scratch.dir().string());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, "unable to open database file: " + scratch.dir().string());

  auto nul = db::open(std::string("bad\0name.db", 11));
  EXPECT_FALSE(nul);

  // Opening is lazy; the first setting that reads the file fails, and nothing is left open.
  const fs::path garbage = scratch.dir() / "garbage.db";
  std::ofstream(garbage) << std::string(4096, 'x');
  auto bad = db::open(garbage.string());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, garbage.string() +
                                     " is not a Vorn Sorvel database (it may be damaged). Move it aside to start "
                                     "with an empty one; nothing was changed.");
  EXPECT_EQ(vs::testing::read_text_file(garbage), std::string(4096, 'x'));
}

TEST(Open, AWriteWaitsForAShortLockAndIsMappedAfterALongOne) {
  vs::testing::TempDb db;
  ASSERT_TRUE(db.open().exec("INSERT INTO workspaces (id, name, slug) VALUES ('w1', 'One', 'one')"));

  auto hold_lock = [&](std::chrono::milliseconds how_long, std::promise<void>& locked) {
    auto other = db.open();
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
    locked.set_value();
    std::this_thread::sleep_for(how_long);
    ASSERT_TRUE(other.exec("COMMIT"));
  };

  {  // Short lock: the write waits and succeeds.
    std::promise<void> locked;
    std::thread holder(hold_lock, std::chrono::milliseconds(300), std::ref(locked));
    locked.get_future().wait();
    auto conn = db.open();
    auto status = conn.exec("UPDATE workspaces SET name = 'Waited' WHERE id = 'w1'");
    holder.join();
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(text_of(conn, "SELECT name FROM workspaces"), "Waited");
  }
  {  // Longer than the busy timeout: "database is locked", shown as the busy text.
    std::promise<void> locked;
    std::thread holder(hold_lock, std::chrono::milliseconds(6000), std::ref(locked));
    locked.get_future().wait();
    auto conn = db.open();
    auto status = conn.exec("UPDATE workspaces SET name = 'Late' WHERE id = 'w1'");
    holder.join();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message, "database is locked");
    EXPECT_EQ(db::map_write_error(status.error()), "SQLite is busy. Please retry in a moment.");
  }
}

// Rows of workspaces as the main file alone holds them, read from a copy without the log.
int64_t rows_in_main_file(const vs::testing::TempDb& db) {
  const fs::path copy = db.dir() / "main-only.db";
  fs::copy_file(db.path(), copy, fs::copy_options::overwrite_existing);
  auto conn = vs::sqlite::Connection::open(copy.string(), vs::sqlite::kOpenReadOnly);
  EXPECT_TRUE(conn);
  const int64_t n = int_of(*conn, "SELECT COUNT(*) FROM workspaces");
  fs::remove(copy);
  return n;
}

void add_workspace(const std::string& path, int i) {
  auto conn = db::open(path);
  ASSERT_TRUE(conn) << conn.error().message;
  const std::string id = "w" + std::to_string(i);
  ASSERT_TRUE(conn->execute("INSERT INTO workspaces (id, name, slug) VALUES (?, ?, ?)", id, id, id));
}

TEST(KeptConnection, PerCallClosesSkipTheCheckpointAndTheKeeperDoesItAtTheEnd) {
  vs::testing::TempDb db;
  const std::string wal = db.path() + "-wal";
  ASSERT_FALSE(fs::exists(wal));
  auto kept = db::KeptConnection::open(db.path());
  ASSERT_TRUE(kept) << kept.error().message;
  for (int i = 0; i < 5; ++i) add_workspace(db.path(), i);
  // Every per-call close left the log as it was: the rows live in it alone.
  ASSERT_TRUE(fs::exists(wal));
  EXPECT_GT(fs::file_size(wal), 0u);
  EXPECT_EQ(rows_in_main_file(db), 0);

  kept->close();
  EXPECT_FALSE(kept->is_open());
  EXPECT_FALSE(fs::exists(wal));
  EXPECT_EQ(rows_in_main_file(db), 5);
  kept->close();  // a second close is harmless
}

TEST(KeptConnection, ClosingBesideAnotherOpenConnectionStillFoldsTheLogBack) {
  vs::testing::TempDb db;
  auto kept = db::KeptConnection::open(db.path());
  ASSERT_TRUE(kept);
  auto other = db.open();  // another thread's connection, idle at exit
  ASSERT_TRUE(other.exec("SELECT 1 FROM workspaces"));
  for (int i = 0; i < 3; ++i) add_workspace(db.path(), i);
  kept->close();
  EXPECT_EQ(rows_in_main_file(db), 3);
}

TEST(KeptConnection, ReportsAFileThatIsNoDatabase) {
  vs::testing::TempDb scratch{vs::testing::TempDb::NoSchema{}};
  const fs::path garbage = scratch.dir() / "garbage.db";
  std::ofstream(garbage) << std::string(4096, 'x');
  auto kept = db::KeptConnection::open(garbage.string());
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().message, garbage.string() +
                                      " is not a Vorn Sorvel database (it may be damaged). Move it aside to start "
                                      "with an empty one; nothing was changed.");
}

// Two programs, each keeping its connection and writing through per-call ones at the same
// time: every write lands, and once both have closed theirs the log is folded back. The
// closes come one after the other: two closing at the same instant each still see the
// other, so neither folds the log (nothing is lost; the next start folds it).
TEST(KeptConnection, TwoProgramsWritingLoseNothing) {
  vs::testing::TempDb db;
  constexpr int kRows = 150;
  pid_t children[2];
  int go[2][2];
  for (int p = 0; p < 2; ++p) {
    ASSERT_EQ(pipe(go[p]), 0);
    children[p] = fork();
    ASSERT_GE(children[p], 0);
    if (children[p] == 0) {
      auto kept = db::KeptConnection::open(db.path());
      if (!kept) _exit(2);
      for (int i = 0; i < kRows; ++i) {
        auto conn = db::open(db.path());
        if (!conn) _exit(3);
        const std::string id = "p" + std::to_string(p) + "-" + std::to_string(i);
        if (!conn->execute("INSERT INTO workspaces (id, name, slug) VALUES (?, ?, ?)", id, id, id)) _exit(4);
      }
      char byte = 0;
      if (read(go[p][0], &byte, 1) != 1) _exit(5);  // the parent's turn to close
      kept->close();
      _exit(0);
    }
    close(go[p][0]);
  }
  for (int p = 0; p < 2; ++p) {
    ASSERT_EQ(write(go[p][1], "x", 1), 1);
    close(go[p][1]);
    int status = 0;
    ASSERT_EQ(waitpid(children[p], &status, 0), children[p]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_FALSE(fs::exists(db.path() + "-wal"));
  EXPECT_EQ(rows_in_main_file(db), 2 * kRows);
}

// A program killed while it keeps its connection loses no write it had finished.
TEST(KeptConnection, AKillLeavesEveryFinishedWrite) {
  vs::testing::TempDb db;
  int acks[2];
  ASSERT_EQ(pipe(acks), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(acks[0]);
    auto kept = db::KeptConnection::open(db.path());
    if (!kept) _exit(2);
    for (int i = 0;; ++i) {
      auto conn = db::open(db.path());
      if (!conn) _exit(3);
      const std::string id = "w" + std::to_string(i);
      if (!conn->execute("INSERT INTO workspaces (id, name, slug) VALUES (?, ?, ?)", id, id, id)) _exit(4);
      if (write(acks[1], &i, sizeof i) != sizeof i) _exit(5);
    }
  }
  close(acks[1]);
  int last = -1;
  for (int got = 0; got < 200;) {
    int i = 0;
    ASSERT_EQ(read(acks[0], &i, sizeof i), static_cast<ssize_t>(sizeof i));
    last = i;
    ++got;
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  // Whatever arrived after the kill was finished too.
  int i = 0;
  while (read(acks[0], &i, sizeof i) == static_cast<ssize_t>(sizeof i)) last = i;
  close(acks[0]);
  ASSERT_TRUE(WIFSIGNALED(status));

  auto conn = db.open();
  EXPECT_EQ(text_of(conn, "PRAGMA integrity_check"), "ok");
  const int64_t stored = int_of(conn, "SELECT COUNT(*) FROM workspaces");
  EXPECT_GE(stored, last + 1);
  EXPECT_LE(stored, last + 2);  // at most the one committed as the kill landed
}

TEST(MapWriteError, TurnsOnlyLockAndBusyMessagesIntoTheBusyText) {
  const std::string busy = "SQLite is busy. Please retry in a moment.";
  struct Case {
    std::string message;
    std::string shown;
  };
  const Case cases[] = {
      {"database is locked", busy},
      {"DATABASE IS LOCKED", busy},
      {"error: Database Busy (code 5)", busy},
      {"database table is locked", "database table is locked"},
      {"UNIQUE constraint failed: workspaces.slug", "UNIQUE constraint failed: workspaces.slug"},
      {"", ""},
      {"databasebusy", "databasebusy"},
  };
  for (const auto& c : cases) EXPECT_EQ(db::map_write_error(vs::Error{c.message, 5}), c.shown) << c.message;
}

}  // namespace
