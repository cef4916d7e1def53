#include "brimel-core/vault.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <future>
#include <set>
#include <thread>
#include <system_error>

#include "brimel-core/fsio.hpp"
#include "brimel-core/index.hpp"
#include "brimel-core/links.hpp"
#include "brimel-core/rank.hpp"
#include "platform/ids/cuid2.hpp"
#include "platform/json/json.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

namespace brimel {

namespace fs = std::filesystem;

namespace vault {


Result<std::string> validate_note_id(std::string_view id) {
  std::string_view t = vs::text::trim(id);
  bool bad = t.empty() || t == "." || t.find('/') != std::string_view::npos ||
             t.find('\\') != std::string_view::npos || t.find("..") != std::string_view::npos ||
             t.find('\0') != std::string_view::npos || t.find(':') != std::string_view::npos;
  if (bad) return fail(BrimelError::message("invalid note id: " + vs::text::quote_debug(id)));
  return std::string(t);
}

std::string sanitize_note_id_for_path(std::string_view id) {
  std::string s(vs::text::trim(id));
  for (char& c : s) {
    if (c == '/' || c == '\\' || c == ':' || c == '\0') c = '_';
  }
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '.' && i + 1 < s.size() && s[i + 1] == '.') {
      out += '_';
      i += 2;
    } else {
      out += s[i++];
    }
  }
  if (out.empty() || out == ".") return "invalid_note_id";
  return out;
}

namespace {

bool absent(const std::error_code& ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

std::atomic<BeforeIndexHook> g_before_index{nullptr};

}  // namespace

void set_before_index_hook(BeforeIndexHook hook) { g_before_index.store(hook); }

Result<std::optional<fs::path>> find_note_file(const fs::path& dir, std::string_view id) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(dir, ec))) return std::optional<fs::path>{};
  fs::path direct = dir / (std::string(id) + ".md");
  auto direct_status = fs::symlink_status(direct, ec);
  if (ec && !absent(ec)) return fail(BrimelError::io(ec.message() + ": " + direct.string(), ec.value()));
  if (fs::exists(direct_status)) return std::optional<fs::path>(direct);
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(BrimelError::io(ec.message() + ": " + dir.string(), ec.value()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(BrimelError::io(ec.message() + ": " + dir.string(), ec.value()));
    std::error_code sec;
    if (!it->is_directory(sec) || it->is_symlink(sec)) continue;
    auto found = find_note_file(it->path(), id);
    if (!found) return found;
    if (*found) return found;
  }
  if (ec) return fail(BrimelError::io(ec.message() + ": " + dir.string(), ec.value()));
  return std::optional<fs::path>{};
}

}  // namespace vault

namespace {

BrimelError io_error(const std::error_code& ec, const fs::path& path) {
  return BrimelError::io(ec.message() + " (os error " + std::to_string(ec.value()) + "): " + path.string(),
                         ec.value());
}

int64_t unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool process_alive(int64_t pid) {
  if (pid <= 0 || pid != static_cast<pid_t>(pid)) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Deletes the write's own temporary files in the folder (not below) last changed
// longer ago than the given age; a younger one may belong to a write in progress.
void remove_stale_temp_files(const fs::path& dir, int64_t age_seconds) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  const auto cutoff = fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!fsio::is_temp_name(it->path().filename().string())) continue;
    std::error_code sec;
    if (!it->is_regular_file(sec) || it->is_symlink(sec)) continue;
    auto changed = it->last_write_time(sec);
    if (sec || changed > cutoff) continue;
    if (fs::remove(it->path(), sec)) vs::log::linef("[brimel] removed abandoned temporary file {}", it->path().string());
  }
}

bool has_note_files(const fs::path& notes) {
  std::error_code ec;
  fs::recursive_directory_iterator it(notes, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().extension() == ".md" && it->is_regular_file(ec)) return true;
  }
  return false;
}

// Canonical form of a path whose tail may not exist yet.
fs::path canonical_prefix(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(fs::absolute(p, ec), ec);
  return ec ? fs::absolute(p).lexically_normal() : c;
}

bool is_within(const fs::path& inner, const fs::path& outer) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace

Result<Vault> Vault::create(const fs::path& root) {
  BRIMEL_TRY(fsio::create_folders(root / kNotesDir));
  BRIMEL_TRY(fsio::create_folders(root / kMarkerDir));
  fs::path meta_file = root / kMarkerDir / "meta.json";
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(meta_file, ec))) {
    vs::json::Value meta = vs::json::Value::object();
    meta["vault_version"] = 1;
    meta["created_at"] = vs::time::format_rfc3339_utc(vs::time::system_clock().now());
    BRIMEL_TRY(fsio::write_file_atomic(meta_file, vs::json::dump_pretty(meta, 2)));
  }
  return open(root);
}

Result<Vault> Vault::open(const fs::path& root, FtsLayout layout) {
  std::error_code ec;
  if (!fs::exists(root / kMarkerDir, ec)) return fail(BrimelError::message("not a vault: " + root.string()));
  fs::path db_path = root / kMarkerDir / "index.db";
  auto conn = vs::sqlite::Connection::open(
      db_path.string(), vs::sqlite::kOpenReadWrite | vs::sqlite::kOpenCreate | vs::sqlite::kOpenUri |
                            vs::sqlite::kOpenNoMutex);
  if (!conn) return fail(BrimelError::database(conn.error()));
  // The index can be rebuilt from the files, so NORMAL durability is enough.
  BRIMEL_TRY_DB(conn->exec(
      "PRAGMA busy_timeout = 5000; PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON; "
      "PRAGMA synchronous = NORMAL; PRAGMA cache_size = -16384;"));
  BRIMEL_TRY(index::ensure_fts_layout(*conn, layout));
  BRIMEL_TRY_DB(conn->exec(index::kSchemaSql));
  BRIMEL_TRY(query::register_notes_rank(*conn));
  Vault vault(root, std::move(*conn));

  // A fresh index beside existing note files (a deleted or lost index.db) is filled
  // from the files, which stay the truth.
  auto live = vault.conn_.query_int64("SELECT COUNT(*) FROM note_files");
  if (!live) return fail(BrimelError::database(live.error()));
  if (live->value_or(0) == 0 && has_note_files(vault.notes_dir())) {
    VS_TRY_DECL(auto report, vault.rebuild_index());
    for (const std::string& e : report.errors) vs::log::linef("[brimel] index rebuild: {}", e);
  }
  // The repair of an earlier crash must not keep the vault from opening: what it
  // could not do now it tries again at the next open.
  if (auto repaired = vault.reconcile_pending_writes(); !repaired) {
    vs::log::linef("[brimel] index repair: {}", repaired.error().display());
  }
  return vault;
}

struct Vault::PendingWrite {
  std::string token;
  std::string note_id;
  std::string path;
  std::optional<std::string> old_path;
  int64_t pid = 0;
  int64_t started_at = 0;
  bool reindexed = false;
};

Result<std::string> Vault::begin_pending_write(const Note& note, const std::optional<fs::path>& older) {
  std::string token = vs::ids::cuid2();
  std::optional<std::string> old_rel;
  if (older) old_rel = index::relative_note_path(root_, *older);
  BRIMEL_TRY_DB(conn_.execute(
      "INSERT INTO pending_writes (token, note_id, path, old_path, pid, started_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      token, note.frontmatter.id, index::relative_note_path(root_, note.path), old_rel,
      static_cast<int64_t>(::getpid()), unix_seconds()));
  return token;
}

// A bulk write's row names no note and the whole notes folder.
Result<std::string> Vault::begin_bulk_write() {
  std::string token = vs::ids::cuid2();
  BRIMEL_TRY_DB(conn_.execute(
      "INSERT INTO pending_writes (token, note_id, path, pid, started_at) VALUES (?1, '', ?2, ?3, ?4)", token,
      std::string(kNotesDir), static_cast<int64_t>(::getpid()), unix_seconds()));
  return token;
}

void Vault::end_bulk_write(const std::string& token) {
  if (auto done = conn_.execute("DELETE FROM pending_writes WHERE token = ?1", token); !done) {
    vs::log::linef("[brimel] index repair record: {}", done.error().message);
  }
}

Result<size_t> Vault::reconcile_pending_writes() {
  std::vector<PendingWrite> rows;
  {
    auto stmt = conn_.prepare(
        "SELECT token, note_id, path, old_path, pid, started_at, reindexed FROM pending_writes ORDER BY started_at");
    if (!stmt) return fail(BrimelError::database(stmt.error()));
    BRIMEL_TRY_DB(stmt->each([&](const vs::sqlite::Statement& row) {
      rows.push_back(PendingWrite{row.text(0), row.text(1), row.text(2), row.opt_text(3), row.int64(4), row.int64(5),
                                  row.int64(6) != 0});
    }));
  }
  size_t reindexed = 0;
  const int64_t now = unix_seconds();
  for (const PendingWrite& row : rows) {
    // A clock set back makes a row look young for as long; either way it is stale.
    const bool stale = now - row.started_at >= kStaleWriteSeconds || row.started_at - now >= kStaleWriteSeconds;
    if (!row.reindexed && !stale && process_alive(row.pid)) continue;  // still writing
    if (!row.reindexed && row.note_id.empty()) {
      VS_TRY_DECL(auto report, rebuild_index());
      for (const std::string& e : report.errors) vs::log::linef("[brimel] index rebuild: {}", e);
      reindexed += report.indexed;
      BRIMEL_TRY_DB(conn_.execute("UPDATE pending_writes SET reindexed = 1 WHERE token = ?1", row.token));
    } else if (!row.reindexed) {
      auto tx = vs::sqlite::Transaction::immediate(conn_);
      if (!tx) return fail(BrimelError::database(tx.error()));
      // Another process may have repaired it meanwhile.
      auto still = conn_.query_int64("SELECT reindexed FROM pending_writes WHERE token = ?1", row.token);
      if (!still) return fail(BrimelError::database(still.error()));
      if (!*still) continue;
      if (**still == 0) {
        if (auto repaired = reindex_pending_write(row); !repaired) {
          // A busy or failing index is tried again at the next open; a file that
          // cannot be read stays as it is, like at a rebuild.
          if (repaired.error().kind() == BrimelError::Kind::Database) return fail(repaired.error());
          vs::log::linef("[brimel] index repair: {}: {}", row.path, repaired.error().display());
        } else {
          ++reindexed;
        }
        BRIMEL_TRY_DB(conn_.execute("UPDATE pending_writes SET reindexed = 1 WHERE token = ?1", row.token));
      }
      auto c = tx->commit();
      if (!c) return fail(BrimelError::database(c.error()));
    }
    if (!stale) continue;
    if (auto file = notes_relative(row.path)) remove_stale_temp_files(file->parent_path(), kStaleWriteSeconds);
    BRIMEL_TRY_DB(conn_.execute("DELETE FROM pending_writes WHERE token = ?1", row.token));
  }
  return reindexed;
}

// The writer died somewhere between recording the write and indexing it: its file is
// the old one (nothing to repair) or the new one (the index may still describe the
// old), so the file as it is now is indexed again.
Status Vault::reindex_pending_write(const PendingWrite& row) {
  auto file = notes_relative(row.path);
  if (!file) return {};
  std::error_code ec;
  auto st = fs::symlink_status(*file, ec);
  if (!fs::is_regular_file(st)) return {};
  VS_TRY_DECL(auto note, Note::read(*file, *clock_));
  if (note.frontmatter.id != row.note_id || !vault::validate_note_id(note.frontmatter.id)) return {};
  // A move got as far as the new file: finish it as the write would have.
  if (row.old_path && *row.old_path != row.path) {
    if (auto older = notes_relative(*row.old_path); older && fs::is_regular_file(fs::symlink_status(*older, ec))) {
      auto old_note = Note::read(*older, *clock_);
      if (old_note && old_note->frontmatter.id == row.note_id) fs::remove(*older, ec);
    }
  }
  return index::index_note(*this, note);
}

Result<VaultMeta> Vault::meta() const {
  VS_TRY_DECL(auto text, fsio::read_file(root_ / kMarkerDir / "meta.json"));
  auto value = vs::json::parse(text);
  if (!value) return fail(BrimelError::json(value.error().message));
  if (!value->is_object()) return fail(BrimelError::json("meta.json is not a JSON object"));
  auto version = vs::json::integer<uint32_t>(*value, "vault_version");
  if (!version) return fail(BrimelError::json(version.error().message));
  auto created = vs::json::text(*value, "created_at");
  if (!created) return fail(BrimelError::json(created.error().message));
  auto last = vs::json::opt_text(*value, "last_opened_note_id");
  if (!last) return fail(BrimelError::json(last.error().message));
  return VaultMeta{*version, std::move(*created), std::move(*last)};
}

Result<vs::sqlite::Statement*> Vault::cached(std::string_view sql) {
  auto stmt = statements_.get(conn_, sql);
  if (!stmt) return fail(BrimelError::database(stmt.error()));
  return *stmt;
}

fs::path Vault::note_path_root(std::string_view id) const {
  return notes_dir() / (vault::sanitize_note_id_for_path(id) + ".md");
}

std::optional<fs::path> Vault::trusted_stored_path(std::string_view id) {
  auto stored = index::path_for_id(conn_, id);
  if (!stored || !*stored) return std::nullopt;
  auto full = notes_relative(**stored);
  if (!full) return std::nullopt;
  std::error_code ec;
  if (!fs::exists(*full, ec)) return std::nullopt;
  if (!check_inside_notes(*full)) return std::nullopt;
  return full;
}

std::optional<fs::path> Vault::notes_relative(std::string_view stored) const {
  fs::path rel(stored);
  if (rel.empty() || rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) return std::nullopt;
  auto it = rel.begin();
  if (it == rel.end() || *it != kNotesDir) return std::nullopt;
  size_t parts = 0;
  for (const auto& part : rel) {
    if (part == ".." || part == ".") return std::nullopt;
    ++parts;
  }
  if (parts < 2) return std::nullopt;
  return root_ / rel;
}

Result<fs::path> Vault::locate_note(std::string_view id) {
  if (!vault::validate_note_id(id)) return note_path_root(id);
  if (auto stored = trusted_stored_path(id)) return *stored;
  VS_TRY_DECL(auto found, vault::find_note_file(notes_dir(), id));
  if (found) return *found;
  return note_path_root(id);
}

fs::path Vault::note_path(std::string_view id) {
  auto located = locate_note(id);
  return located ? *located : note_path_root(id);
}

Status Vault::check_inside_notes(const fs::path& file) const {
  fs::path notes = canonical_prefix(notes_dir());
  fs::path target = canonical_prefix(file.parent_path().empty() ? fs::path(".") : file.parent_path());
  if (!is_within(target, notes) || file.filename().empty()) {
    return fail(BrimelError::message("note path lies outside the vault's notes folder: " + file.string()));
  }
  return {};
}

Result<Note> Vault::read_note(std::string_view id) {
  VS_TRY_DECL(auto valid, vault::validate_note_id(id));
  VS_TRY_DECL(auto located, locate_note(valid));
  const fs::path& file = located;
  std::error_code ec;
  auto status = fs::symlink_status(file, ec);
  if (ec && !vault::absent(ec)) return fail(io_error(ec, file));
  if (!fs::exists(status)) return fail(BrimelError::not_found(valid));
  // A link planted in notes/ must not expose a file from elsewhere.
  if (fs::is_symlink(fs::symlink_status(file, ec))) {
    fs::path target = canonical_prefix(file);
    if (!is_within(target, canonical_prefix(root_))) {
      return fail(BrimelError::io("note file lies outside the vault: " + file.string()));
    }
  }
  auto note = Note::read(file, *clock_);
  if (!note && note.error().sys_errno() == ENOENT) return fail(BrimelError::not_found(valid));
  return note;
}

Result<size_t> Vault::write_note_inner(Note& note, bool retarget) {
  VS_TRY(vault::validate_note_id(note.frontmatter.id));
  const std::string& id = note.frontmatter.id;

  std::optional<std::string> old_title;
  if (retarget) {
    VS_TRY_DECL(auto t, index::indexed_title(conn_, id));
    old_title = std::move(t);
  }
  bool title_changed = old_title && !vs::text::equals_ascii_ci(vs::text::trim(*old_title),
                                                              vs::text::trim(note.frontmatter.title));
  if (title_changed) {
    auto rewrite = links::rewrite_wiki_titles(note.body, *old_title, note.frontmatter.title);
    if (rewrite.count > 0) note.body = std::move(rewrite.body);
  }

  if (note.path.empty()) {
    VS_TRY_DECL(auto located, locate_note(id));
    note.path = std::move(located);
  }
  BRIMEL_TRY(check_inside_notes(note.path));

  std::optional<fs::path> older;
  if (auto stored = trusted_stored_path(id)) {
    std::error_code ec;
    if (fs::is_regular_file(*stored, ec) && canonical_prefix(*stored) != canonical_prefix(note.path)) older = *stored;
  }

  note.frontmatter.updated = vs::time::format_rfc3339_utc(clock_->now());
  VS_TRY_DECL(auto token, begin_pending_write(note, older));
  if (auto written = note.write(); !written) {
    (void)conn_.execute("DELETE FROM pending_writes WHERE token = ?1", token);
    return fail(written.error());
  }
  if (older) {
    std::error_code ec;
    fs::remove(*older, ec);
  }
  if (vault::BeforeIndexHook hook = vault::g_before_index.load()) hook(note.path);
  // The record of the write goes with the index change it was waiting for; should
  // indexing fail, it stays for the next open to repair.
  BRIMEL_TRY(index::in_write_transaction(conn_, [&]() -> Status {
    BRIMEL_TRY(index::index_note(*this, note));
    BRIMEL_TRY_DB(conn_.execute("DELETE FROM pending_writes WHERE token = ?1", token));
    return {};
  }));
  if (title_changed) return retarget_wiki_titles_after_rename(id, *old_title, note.frontmatter.title);
  return size_t{0};
}

Result<size_t> Vault::retarget_wiki_titles_after_rename(std::string_view id, std::string_view old_title,
                                                        std::string_view new_title) {
  VS_TRY_DECL(auto sources, index::source_ids_linking_to(conn_, id, old_title));
  size_t total = 0;
  for (const std::string& source : sources) {
    VS_TRY_DECL(auto note, read_note(source));
    auto rewrite = links::rewrite_wiki_titles(note.body, old_title, new_title);
    if (rewrite.count == 0) continue;
    note.body = std::move(rewrite.body);
    VS_TRY(write_note_inner(note, false));
    total += rewrite.count;
  }
  return total;
}

namespace {

// One note file of a rebuild, read and worked out ahead of the writing thread.
struct ReadNote {
  fs::path path;
  std::optional<Note> note;  // none: `error` says why the file is left out
  std::string error;
  index::PreparedNote prepared;
};

// Files are read this many at a time, one step ahead of the writing; a batch (one
// transaction) takes whole steps until it holds kBatchNotes notes or has run for
// kBatchTime. Every batch rewrites the pages its rows land on in each index, and with
// rows spread evenly over ever larger indexes that is nearly every page once the
// vault is large: the fewer batches, the less is written again. The time bound (the
// full-text rows and the commit come on top of it) keeps other writers' waits short
// of their 5 s busy timeout on a slow or busy machine. A batch's bodies are held twice
// until it commits (the notes read and the queued full-text rows), so its text is
// bounded too: a vault of large notes does not hold thousands of them at once.
constexpr size_t kReadStep = 250;
constexpr size_t kBatchNotes = 2500;
constexpr size_t kBatchBodyBytes = 64 * 1024 * 1024;
constexpr auto kBatchTime = std::chrono::milliseconds(1000);

std::vector<ReadNote> read_notes(const std::vector<fs::path>& files, size_t from, size_t to, const fs::path& root,
                                 const vs::time::Clock& clock) {
  std::vector<ReadNote> out(to - from);
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t k = next++; k < out.size(); k = next++) {
      ReadNote& r = out[k];
      r.path = files[from + k];
      auto note = Note::read(r.path, clock);
      if (!note) {
        r.error = r.path.string() + ": " + note.error().display();
        continue;
      }
      if (!vault::validate_note_id(note->frontmatter.id)) {
        r.error = r.path.string() + ": invalid note id: " + vs::text::quote_debug(note->frontmatter.id);
        continue;
      }
      r.prepared = index::prepare_note(root, *note);
      r.note = std::move(*note);
    }
  };
  std::vector<std::thread> helpers;
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  try {
    for (unsigned i = 1; i < threads; ++i) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads read the same files, only slower.
  }
  work();
  for (std::thread& t : helpers) t.join();
  return out;
}

// The step read on another thread while the writing thread indexes the one before.
std::future<std::vector<ReadNote>> read_ahead(const std::vector<fs::path>& files, size_t from, size_t to,
                                              const fs::path& root, const vs::time::Clock& clock) {
  try {
    return std::async(std::launch::async, read_notes, std::cref(files), from, to, std::cref(root), std::cref(clock));
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, read_notes, std::cref(files), from, to, std::cref(root),
                      std::cref(clock));
  }
}

}  // namespace

Result<RebuildReport> Vault::rebuild_index() {
  RebuildReport report;
  std::vector<fs::path> files;
  std::set<fs::path> temp_folders;  // where writes left temporary files
  bool listing_complete = true;
  {
    std::error_code ec;
    fs::path notes = notes_dir();
    if (fs::is_directory(notes, ec)) {
      fs::recursive_directory_iterator it(notes, fs::directory_options::skip_permission_denied, ec);
      if (ec) {
        listing_complete = false;
        report.errors.push_back(notes.string() + ": " + io_error(ec, notes).display());
      }
      for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code sec;
        if (it->is_symlink(sec)) {
          continue;  // neither followed into folders nor read as notes
        }
        if (!it->is_regular_file(sec)) continue;
        if (it->path().extension() == ".md") {
          files.push_back(it->path());
        } else if (fsio::is_temp_name(it->path().filename().string())) {
          temp_folders.insert(it->path().parent_path());
        }
      }
      if (ec) {
        listing_complete = false;
        report.errors.push_back(notes.string() + ": " + io_error(ec, notes).display());
      }
    }
  }

  for (const fs::path& folder : temp_folders) remove_stale_temp_files(folder, kStaleWriteSeconds);

  auto rows_before = conn_.query_int64("SELECT COUNT(*) FROM note_files");
  if (!rows_before) return fail(BrimelError::database(rows_before.error()));
  const bool fresh = !files.empty() && rows_before->value_or(0) == 0;

  // Full-text merges reread their pages and run often while many rows arrive; a
  // larger cache and fewer, larger merges while building save most of that work.
  (void)conn_.exec("PRAGMA cache_size = -65536");
  // Statement journals of a batch stay in memory instead of a temporary file.
  (void)conn_.exec("PRAGMA temp_store = MEMORY");
  (void)conn_.exec("INSERT INTO notes_fts (notes_fts, rank) VALUES ('automerge', 8)");
  // The terms a batch gathers in memory go out in one or two segments instead of one
  // per megabyte, which the merges would then have to read and write again.
  (void)conn_.exec("INSERT INTO notes_fts (notes_fts, rank) VALUES ('hashsize', 33554432)");
  struct Restore {
    vs::sqlite::Connection& conn;
    bool remake_indexes;
    ~Restore() {
      // A build that failed on the way still leaves every index in place.
      if (remake_indexes) (void)conn.exec(index::kSchemaSql);
      (void)conn.exec("INSERT INTO notes_fts (notes_fts, rank) VALUES ('automerge', 4)");
      (void)conn.exec("INSERT INTO notes_fts (notes_fts, rank) VALUES ('hashsize', 1048576)");
      (void)conn.exec("PRAGMA cache_size = -16384");
      (void)conn.exec("PRAGMA temp_store = DEFAULT");
    }
  } restore{conn_, fresh};
  if (fresh) BRIMEL_TRY(index::drop_indexes_unread_by_builds(conn_));

  std::set<std::string> seen;
  size_t read_to = 0;
  auto read_next = [&] {
    const size_t from = read_to;
    read_to = std::min(files.size(), from + kReadStep);
    return read_ahead(files, from, read_to, root_, *clock_);
  };
  std::future<std::vector<ReadNote>> ahead;
  if (!files.empty()) ahead = read_next();
  while (ahead.valid()) {
    // A batch is one transaction over whole read steps. First with the full-text rows
    // queued and written together at its end; should anything in it fail that way,
    // the batch is undone and run again writing each note's row with the note, so
    // one bad note costs only itself.
    std::vector<std::vector<ReadNote>> steps;
    std::vector<std::string> errors;
    std::vector<std::string> indexed_ids;
    auto index_one = [&](ReadNote& r, index::FtsBatch* fts) -> Result<bool> {
      if (!r.note) {
        errors.push_back(r.error);
        return true;
      }
      auto indexed = index::index_note(*this, *r.note, fts, &r.prepared);
      if (!indexed) {
        if (fts != nullptr) return false;
        if (indexed.error().kind() == BrimelError::Kind::Database && !conn_.in_transaction()) {
          return fail(indexed.error());
        }
        errors.push_back(r.path.string() + ": " + indexed.error().display());
        return true;
      }
      indexed_ids.push_back(r.note->frontmatter.id);
      return true;
    };

    bool retry = false;
    {
      auto tx = vs::sqlite::Transaction::immediate(conn_);
      if (!tx) return fail(BrimelError::database(tx.error()));
      index::FtsBatch fts;
      const auto began = std::chrono::steady_clock::now();
      size_t notes = 0;
      size_t body_bytes = 0;
      do {
        steps.push_back(ahead.get());
        ahead = read_to < files.size() ? read_next() : std::future<std::vector<ReadNote>>{};
        for (ReadNote& r : steps.back()) {
          if (r.note) body_bytes += r.note->body.size();
          VS_TRY_DECL(auto ok, index_one(r, &fts));
          if (!ok) {
            retry = true;
            break;
          }
        }
        notes += steps.back().size();
      } while (!retry && ahead.valid() && notes < kBatchNotes && body_bytes < kBatchBodyBytes &&
               std::chrono::steady_clock::now() - began < kBatchTime);
      if (!retry && !index::flush_fts_batch(*this, fts)) retry = true;
      if (!retry) {
        auto c = tx->commit();
        if (!c) return fail(BrimelError::database(c.error()));
      }
    }  // a batch that failed rolls back here
    if (retry) {
      errors.clear();
      indexed_ids.clear();
      auto tx = vs::sqlite::Transaction::immediate(conn_);
      if (!tx) return fail(BrimelError::database(tx.error()));
      for (auto& step : steps) {
        for (ReadNote& r : step) {
          VS_TRY(index_one(r, nullptr));
        }
      }
      auto c = tx->commit();
      if (!c) return fail(BrimelError::database(c.error()));
    }
    for (std::string& e : errors) report.errors.push_back(std::move(e));
    report.indexed += indexed_ids.size();
    for (std::string& id : indexed_ids) seen.insert(std::move(id));
  }

  if (fresh) {
    BRIMEL_TRY_DB(conn_.exec(index::kSchemaSql));
    restore.remake_indexes = false;
  }

  if (listing_complete) {
    std::vector<std::string> gone;
    auto stmt = conn_.prepare("SELECT id FROM note_files WHERE deleted_at IS NULL");
    if (!stmt) return fail(BrimelError::database(stmt.error()));
    BRIMEL_TRY_DB(stmt->each([&](const vs::sqlite::Statement& row) {
      std::string id = row.text(0);
      if (!seen.contains(id)) gone.push_back(std::move(id));
    }));
    for (const std::string& id : gone) {
      // A note written by another process since the walk keeps its row.
      if (trusted_stored_path(id)) continue;
      BRIMEL_TRY(index::mark_deleted(conn_, id));
      ++report.removed;
    }
  }
  return report;
}

}  // namespace brimel
