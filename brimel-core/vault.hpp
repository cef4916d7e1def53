#pragma once
// A vault: a folder with the note files under notes/ and the marker folder
// .vorn-brimel holding meta.json and the rebuildable index database index.db.
// One Vault value serves one thread for one operation; several processes may
// open the same folder, coordinated only by SQLite on the index.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brimel-core/error.hpp"
#include "brimel-core/index.hpp"
#include "brimel-core/note.hpp"
#include "platform/sqlite/sqlite.hpp"
#include "platform/sqlite/statement_cache.hpp"
#include "platform/time/time.hpp"

namespace brimel {

struct VaultMeta {
  uint32_t vault_version = 1;
  std::string created_at;
  std::optional<std::string> last_opened_note_id;
};

struct RebuildReport {
  size_t indexed = 0;
  size_t removed = 0;               // live rows whose file is gone, marked deleted
  std::vector<std::string> errors;  // "{path}: {error}"
};

class Vault {
 public:
  static constexpr std::string_view kMarkerDir = ".vorn-brimel";
  static constexpr std::string_view kNotesDir = "notes";

  // Creates notes/, .vorn-brimel/ and meta.json when missing, then opens.
  static Result<Vault> create(const std::filesystem::path& root);
  // Fails with "not a vault: {root}" without the marker folder; creates nothing then.
  // The layout is kFtsLayout but for benchmarks and tests that compare the two.
  static Result<Vault> open(const std::filesystem::path& root, FtsLayout layout = kFtsLayout);

  Vault(Vault&&) noexcept = default;
  // The cached statements must go before the connection they belong to.
  Vault& operator=(Vault&& other) noexcept {
    if (this != &other) {
      statements_.clear();
      root_ = std::move(other.root_);
      conn_ = std::move(other.conn_);
      statements_ = std::move(other.statements_);
      clock_ = other.clock_;
    }
    return *this;
  }

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path notes_dir() const { return root_ / kNotesDir; }
  vs::sqlite::Connection& conn() { return conn_; }

  Result<VaultMeta> meta() const;

  // The file that holds or will hold the note; never fails (a failed search of the
  // folders gives the default file).
  std::filesystem::path note_path(std::string_view id);
  // As note_path, but a folder that cannot be searched is an error: the note may lie
  // there, so taking it for missing would let a write make a second file of it.
  Result<std::filesystem::path> locate_note(std::string_view id);
  // root/notes/{sanitized id}.md
  std::filesystem::path note_path_root(std::string_view id) const;

  // "note not found: {id}" (BrimelError::is_not_found) only when no file is there;
  // a file that cannot be read or parsed, or a folder that cannot be searched, gives
  // its own error.
  Result<Note> read_note(std::string_view id);

  // Writes and indexes the note (its path, `updated` and, on a rename, its body are
  // set here); returns the number of links rewritten in other notes.
  Result<size_t> write_note(Note& note) { return write_note_inner(note, true); }
  Result<size_t> write_note_inner(Note& note, bool retarget);
  Result<size_t> retarget_wiki_titles_after_rename(std::string_view id, std::string_view old_title,
                                                   std::string_view new_title);

  // Indexes every note file under notes/ (in batches of one transaction each) and
  // marks deleted the live rows whose file is gone.
  Result<RebuildReport> rebuild_index();

  // Every write records itself in pending_writes (committed) before its file is
  // replaced and removes the row with its index change. Rows of writers that died
  // meanwhile are re-indexed from their files; once a row is this many seconds old
  // the write's own leftover temporary files in its folder are deleted with it.
  static constexpr int64_t kStaleWriteSeconds = 600;
  // Runs at every open; returns how many notes were re-indexed.
  Result<size_t> reconcile_pending_writes();
  // A write of many notes whose index changes commit in batches (the import) records
  // itself as a whole: should its process die, the next open rebuilds the index.
  Result<std::string> begin_bulk_write();
  void end_bulk_write(const std::string& token);

  // Fails unless the file lies in notes/ or below once symbolic links are resolved.
  Status check_note_path(const std::filesystem::path& file) const { return check_inside_notes(file); }

  // A statement of the hot paths, prepared once per connection and reset for reuse.
  Result<vs::sqlite::Statement*> cached(std::string_view sql);

  // Tests set a fixed clock; the vault keeps a reference.
  void set_clock(const vs::time::Clock& clock) { clock_ = &clock; }
  const vs::time::Clock& clock() const { return *clock_; }

 private:
  Vault(std::filesystem::path root, vs::sqlite::Connection conn) : root_(std::move(root)), conn_(std::move(conn)) {}

  // A stored index path is used only when it is relative, free of "..", under notes/
  // and names an existing file.
  std::optional<std::filesystem::path> trusted_stored_path(std::string_view id);
  // root/rel when rel is a relative path under notes/ without "." or ".." parts.
  std::optional<std::filesystem::path> notes_relative(std::string_view rel) const;
  Status check_inside_notes(const std::filesystem::path& file) const;

  struct PendingWrite;
  Result<std::string> begin_pending_write(const Note& note, const std::optional<std::filesystem::path>& older);
  Status reindex_pending_write(const PendingWrite& row);

  std::filesystem::path root_;
  vs::sqlite::Connection conn_;
  // Declared after the connection so the statements are finalized first.
  vs::sqlite::StatementCache statements_;
  const vs::time::Clock* clock_ = &vs::time::system_clock();
};

namespace vault {

// The id trimmed, or "invalid note id: {quoted id}".
Result<std::string> validate_note_id(std::string_view id);
std::string sanitize_note_id_for_path(std::string_view id);
// Depth-first search for "{id}.md" in the folder and below (symbolic links to
// folders are not followed, so the walk ends on any tree).
Result<std::optional<std::filesystem::path>> find_note_file(const std::filesystem::path& dir, std::string_view id);

// Test seam: called by a write once the note file is in place, before the index
// changes. Unset in production.
using BeforeIndexHook = void (*)(const std::filesystem::path& file);
void set_before_index_hook(BeforeIndexHook hook);

}  // namespace vault

}  // namespace brimel
