/*
 * Turns SQLite failures into messages a user can act on, and removes empty files that an open
 * attempt left on disk. An error's code picks the text: explain_open handles a file that isn't a
 * database itself and passes the rest to explain_disk, which asks the file system for free space
 * before blaming the disk. Finished texts are recognised later by their fixed wording, not by a
 * flag. LeftBehind is separate: it records which files exist when constructed, so construct it
 * before opening the database and call remove_made afterwards.
 */
#include "ledger/db_faults.hpp"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/sqlite/sqlite.hpp"

namespace db_faults {

namespace {

// These pieces both build the messages and let is_explained recognise them, so text added after an
// ending would stop the match.
constexpr std::string_view kDiskFullStart = "The disk holding ";
constexpr std::string_view kDiskFullEnd = " free). Free some space and start Vorn Sorvel again.";
constexpr std::string_view kNotADatabaseEnd =
    " is not a Vorn Sorvel database (it may be damaged). Move it aside to start with an empty one; nothing was changed.";

bool disk_can_explain(int sqlite_code) {
  // The low byte of an extended code is its primary code: 778 (SQLITE_IOERR_WRITE) & 0xff gives
  // 10, SQLITE_IOERR.
  const int primary = sqlite_code & 0xff;
  return primary == SQLITE_FULL || primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN;
}

std::optional<std::string> explain_for_sqlite(std::string_view db_file, const vs::Error& error) {
  return explain_disk(db_file, error);
}

}  // namespace

std::string format_bytes(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024;
  constexpr std::uint64_t kMiB = kKiB * 1024;
  constexpr std::uint64_t kGiB = kMiB * 1024;
  if (bytes == 1) return "1 byte";
  if (bytes < kKiB) return fmt::format("{} bytes", bytes);
  // Integer division drops the fraction, so 1536 bytes gives "1 KiB", while 1572864 gives "1.5
  // MiB" below.
  if (bytes < kMiB) return fmt::format("{} KiB", bytes / kKiB);
  if (bytes < kGiB) return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / kMiB);
  return fmt::format("{:.1f} GiB", static_cast<double>(bytes) / kGiB);
}

std::optional<std::uint64_t> free_bytes(const std::string& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  // f_bavail leaves out blocks reserved for privileged processes and is counted in f_frsize units;
  // widening first keeps the product in 64 bits.
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

std::string folder_of(std::string_view db_path) {
  auto slash = db_path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // Without this case "/x.db" would yield an empty folder instead of the root.
  if (slash == 0) return "/";
  return std::string(db_path.substr(0, slash));
}

std::string disk_full_text(std::string_view folder, std::uint64_t free) {
  return fmt::format("{}{} is full ({}{}", kDiskFullStart, folder, format_bytes(free), kDiskFullEnd);
}

std::string not_a_database_text(std::string_view path) { return fmt::format("{}{}", path, kNotADatabaseEnd); }

std::optional<std::string> explain_disk(std::string_view db_path, const vs::Error& error) {
  if (!disk_can_explain(error.sqlite_code) || db_path.empty()) return std::nullopt;
  const std::string folder = folder_of(db_path);
  auto free = free_bytes(folder);
  if (!free) return std::nullopt;
  // SQLITE_FULL is the disk's word itself; an I/O error only when the space is gone.
  if ((error.sqlite_code & 0xff) != SQLITE_FULL && *free >= kNearlyFullBytes) return std::nullopt;
  return disk_full_text(folder, *free);
}

vs::Error explain_open(std::string_view db_path, vs::Error error) {
  // Keeps a finished text, with any prefix a caller put before it, from being rewritten.
  if (is_explained(error)) return error;
  if ((error.sqlite_code & 0xff) == SQLITE_NOTADB) {
    error.message = not_a_database_text(db_path);
    return error;
  }
  if (auto text = explain_disk(db_path, error)) error.message = std::move(*text);
  return error;
}

bool is_explained(const vs::Error& error) {
  const std::string_view m = error.message;
  // Also behind a prefix of the caller's ("Failed to open DB: ...").
  return (m.find(kDiskFullStart) != std::string_view::npos && m.ends_with(kDiskFullEnd)) ||
         m.ends_with(kNotADatabaseEnd);
}

namespace {

bool exists(const std::string& path) {
  struct stat st {};
  // lstat doesn't follow links, so even a dangling symlink counts as present and is later kept.
  return ::lstat(path.c_str(), &st) == 0;
}

// A regular file smaller than `limit` bytes.
bool smaller_than(const std::string& path, off_t limit) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size < limit;
}

// The first region of a shared-memory index; one another connection made is never shorter.
constexpr off_t kShmRegionBytes = 32 * 1024;

}  // namespace

LeftBehind::LeftBehind(std::string db_path) : db_path_(std::move(db_path)) {
  had_db_ = exists(db_path_);
  had_wal_ = exists(db_path_ + "-wal");
  had_shm_ = exists(db_path_ + "-shm");
}

void LeftBehind::remove_made() const {
  // Only what holds nothing: a log with a frame in it or a whole index would be another
  // connection's, made meanwhile, and is left alone.
  const std::string wal = db_path_ + "-wal";
  const std::string shm = db_path_ + "-shm";
  // A limit of 1 matches only a zero-length file.
  if (!had_wal_ && smaller_than(wal, 1)) ::unlink(wal.c_str());
  if (!had_shm_ && smaller_than(shm, kShmRegionBytes)) ::unlink(shm.c_str());
  if (!had_db_ && smaller_than(db_path_, 1)) ::unlink(db_path_.c_str());
}

void install_sqlite_explainer() { vs::sqlite::set_fault_explainer(&explain_for_sqlite); }

}  // namespace db_faults
