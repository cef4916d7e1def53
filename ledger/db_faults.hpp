#pragma once
// What the user can do about a database file that cannot be used. Both programs work on
// the same file, so they say the same about a full disk and about a file that is no
// database, instead of SQLite's "disk I/O error" or "file is not a database".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error/error.hpp"

namespace db_faults {

// Below this much free space an I/O failure is taken to be the full disk's doing: SQLite
// needs room for its shared-memory index (32 KiB) and a few pages before it can start.
inline constexpr std::uint64_t kNearlyFullBytes = 1024 * 1024;

// "0 bytes", "12 KiB", "3.4 MiB", "1.2 GiB".
std::string format_bytes(std::uint64_t bytes);

// Space an ordinary writer may still use in `folder` (statvfs: f_bavail * f_frsize);
// none when the folder cannot be examined.
std::optional<std::uint64_t> free_bytes(const std::string& folder);

// The folder that holds `db_path` ("." for a bare file name).
std::string folder_of(std::string_view db_path);

// "The disk holding {folder} is full ({free} free). Free some space and start Vorn Sorvel again."
std::string disk_full_text(std::string_view folder, std::uint64_t free);
// "{path} is not a Vorn Sorvel database (it may be damaged). Move it aside to start with an
// empty one; nothing was changed."
std::string not_a_database_text(std::string_view path);

// The disk text when `error` is one a full disk causes (SQLite's FULL, any IOERR, CANTOPEN;
// or a file-system ENOSPC/EDQUOT) and the folder of `db_path` is full or nearly so.
std::optional<std::string> explain_disk(std::string_view db_path, const vs::Error& error);

// For the openers of the shared database: a full disk or a file that is no database
// reworded (the SQLite code is kept); any other error unchanged.
vs::Error explain_open(std::string_view db_path, vs::Error error);

// True for the two texts above, also behind a prefix: start-up shows them in a dialog,
// not only on stderr.
bool is_explained(const vs::Error& error);

// An open that fails on a full disk leaves what SQLite began beside the database: an empty
// "-wal", a half-made "-shm", an empty file where none was. This notes which of them exist
// before an open; remove_made() (called once the failed connection is closed) removes the
// ones made since that hold nothing, so the folder is as it was. Only for an open that
// wrote nothing: a file that existed before is never touched, nor a log with a frame or a
// whole index (another connection's).
class LeftBehind {
 public:
  explicit LeftBehind(std::string db_path);
  void remove_made() const;

 private:
  std::string db_path_;
  bool had_db_ = false;
  bool had_wal_ = false;
  bool had_shm_ = false;
};

// Makes every SQLite error of this process that a full disk explains carry the disk text
// (writes of commands, tools and the sync engine alike). Idempotent.
void install_sqlite_explainer();

}  // namespace db_faults
