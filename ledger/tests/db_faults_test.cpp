// The words for a database file that cannot be used. The full disk itself is shown by the
// whole-program test on a small tmpfs (e2e/disk_faults.test.mjs); here the texts, the
// sizes and what counts as explained.
#include "ledger/db_faults.hpp"

#include <sqlite3.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

// Pins the unit steps and the rounding. 1023 stays in bytes while 1024 becomes KiB, and 36 * 1024
// + 5 bytes reads "36 KiB" because KiB are shown whole. From MiB up one decimal is kept, so 1536
// KiB is "1.5 MiB" and an even 3 GiB is "3.0 GiB". The ull suffix matters: 3 << 30 does not fit a
// 32-bit int.
TEST(DbFaults, SizesReadAsPeopleSayThem) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 bytes"},        {1, "1 byte"},          {1023, "1023 bytes"},  {1024, "1 KiB"},
      {36 * 1024 + 5, "36 KiB"}, {1536 * 1024, "1.5 MiB"}, {3ull << 30, "3.0 GiB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(db_faults::format_bytes(bytes), text) << bytes;
}

TEST(DbFaults, TheTextsSayWhatToDo) {
  EXPECT_EQ(db_faults::disk_full_text("/data/com.vornsorvel.app", 4096),
            "The disk holding /data/com.vornsorvel.app is full (4 KiB free). Free some space and start Vorn Sorvel again.");
  EXPECT_EQ(db_faults::not_a_database_text("/data/vorn-sorvel.db"),
            "/data/vorn-sorvel.db is not a Vorn Sorvel database (it may be damaged). Move it aside to start with an "
            "empty one; nothing was changed.");
  EXPECT_EQ(db_faults::folder_of("/data/x/vorn-sorvel.db"), "/data/x");
  EXPECT_EQ(db_faults::folder_of("vorn-sorvel.db"), ".");
  // A file directly under the root must give "/", not the empty text before its only slash.
  EXPECT_EQ(db_faults::folder_of("/vorn-sorvel.db"), "/");
  EXPECT_TRUE(db_faults::is_explained({db_faults::disk_full_text("/d", 0), SQLITE_FULL}));
  EXPECT_TRUE(db_faults::is_explained({db_faults::not_a_database_text("/d/x.db"), SQLITE_NOTADB}));
  // SQLite's own wording does not count as explained, even with a code that a full disk can cause.
  EXPECT_FALSE(db_faults::is_explained({"disk I/O error", SQLITE_IOERR}));
}

// Assumes that the temp folder has well over kNearlyFullBytes free; on an almost full disk the
// first two expectations would fail. The database file is never created here, as only its path and
// folder matter.
TEST(DbFaults, OnlyAFullDiskOrAFileThatIsNoDatabaseIsReworded) {
  const std::string tmp = std::filesystem::temp_directory_path().string();
  const std::string db = tmp + "/vs-db-faults.db";
  // With room on the disk an I/O error is SQLite's to tell; SQLITE_FULL is the disk's word.
  EXPECT_EQ(db_faults::explain_open(db, {"disk I/O error", SQLITE_IOERR_SHMSIZE}).message, "disk I/O error");
  EXPECT_EQ(db_faults::explain_open(db, {"unable to open database file", SQLITE_CANTOPEN}).message,
            "unable to open database file");
  auto full = db_faults::explain_open(db, {"database or disk is full", SQLITE_FULL});
  // Only the start is compared, because the free amount differs from machine to machine.
  EXPECT_TRUE(full.message.starts_with("The disk holding " + tmp + " is full (")) << full.message;
  // The code must survive the rewording so that callers can still tell errors apart by it.
  EXPECT_EQ(full.sqlite_code, SQLITE_FULL);
  auto garbage = db_faults::explain_open(db, {"file is not a database", SQLITE_NOTADB});
  EXPECT_EQ(garbage.message, db_faults::not_a_database_text(db));
  EXPECT_EQ(garbage.sqlite_code, SQLITE_NOTADB);
  // A locked database has nothing to do with the disk or the file's content, so its text passes
  // through.
  EXPECT_EQ(db_faults::explain_open(db, {"database is locked", SQLITE_BUSY}).message, "database is locked");
  // A folder that cannot be examined leaves the error as it is.
  EXPECT_EQ(db_faults::explain_open("/no/such/folder/x.db", {"disk I/O error", SQLITE_IOERR}).message,
            "disk I/O error");
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// The stream is a temporary that closes at the end of the statement, so the full size is on disk
// on return. An existing file is truncated first, and n = 0 leaves an empty file.
void write_bytes(const fs::path& p, std::size_t n) { std::ofstream(p, std::ios::binary) << std::string(n, 'x'); }

TEST(DbFaults, AFailedOpenTakesBackOnlyTheEmptyFilesItMade) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("vs-left-behind-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  struct Case {
    const char* what;
    bool db_before, wal_before, shm_before;
    std::size_t db_after, wal_after, shm_after;  // sizes written after the note is taken
    bool db_stays, wal_stays, shm_stays;
  };
  // The sizes decide each case: a 0-byte database or log and a 3-byte index hold nothing, while
  // 4096, 32 and 32 * 1024 bytes count as content. In the first row the database was there before,
  // so only the new log and index go. In the third all three existed, so even the empty log stays.
  const Case cases[] = {
      {"a half-made index and an empty log go", true, false, false, 8192, 0, 3, true, false, false},
      {"an empty new database goes with them", false, false, false, 0, 0, 3, false, false, false},
      {"files there before stay, empty or not", true, true, true, 8192, 0, 3, true, true, true},
      {"a log with a frame or a whole index stays", false, false, false, 4096, 32, 32 * 1024, true, true, true},
  };
  for (const Case& c : cases) {
    const fs::path db = dir / "vorn-sorvel.db";
    // Clears what the last case left, since a file that stayed would otherwise count as existing
    // before.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db.string() + suffix);
    if (c.db_before) write_bytes(db, c.db_after);
    if (c.wal_before) write_bytes(db.string() + "-wal", c.wal_after);
    if (c.shm_before) write_bytes(db.string() + "-shm", c.shm_after);
    // The note must be taken between the two rounds of writes: files written above count as
    // existing before, those first written below as made by the open.
    const db_faults::LeftBehind note(db.string());
    write_bytes(db, c.db_after);
    write_bytes(db.string() + "-wal", c.wal_after);
    write_bytes(db.string() + "-shm", c.shm_after);
    note.remove_made();
    EXPECT_EQ(fs::exists(db), c.db_stays) << c.what;
    EXPECT_EQ(fs::exists(db.string() + "-wal"), c.wal_stays) << c.what;
    EXPECT_EQ(fs::exists(db.string() + "-shm"), c.shm_stays) << c.what;
  }
  fs::remove_all(dir);
}

}  // namespace
