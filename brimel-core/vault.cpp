#include "brimel-core/vault.hpp"

#include <cstdio>
#include <set>
#include <system_error>

#include "brimel-core/fsio.hpp"
#include "brimel-core/index.hpp"
#include "brimel-core/links.hpp"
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

Result<std::optional<fs::path>> find_note_file(const fs::path& dir, std::string_view id) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(dir, ec))) return std::optional<fs::path>{};
  fs::path direct = dir / (std::string(id) + ".md");
  if (fs::exists(fs::symlink_status(direct, ec))) return std::optional<fs::path>(direct);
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

Result<Vault> Vault::open(const fs::path& root) {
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
  BRIMEL_TRY_DB(conn->exec(index::kSchemaSql));
  Vault vault(root, std::move(*conn));

  // A fresh index beside existing note files (a deleted or lost index.db) is filled
  // from the files, which stay the truth.
  auto live = vault.conn_.query_int64("SELECT COUNT(*) FROM note_files");
  if (!live) return fail(BrimelError::database(live.error()));
  if (live->value_or(0) == 0 && has_note_files(vault.notes_dir())) {
    auto report = vault.rebuild_index();
    if (!report) return fail(report.error());
    for (const std::string& e : report->errors) vs::log::linef("[brimel] index rebuild: {}", e);
  }
  return vault;
}

Result<VaultMeta> Vault::meta() const {
  auto text = fsio::read_file(root_ / kMarkerDir / "meta.json");
  if (!text) return fail(text.error());
  auto value = vs::json::parse(*text);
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

Result<vs::sqlite::Statement*> Vault::cached(const char* sql) {
  auto it = statements_->find(sql);
  if (it == statements_->end()) {
    auto stmt = conn_.prepare(sql);
    if (!stmt) return fail(BrimelError::database(stmt.error()));
    it = statements_->emplace(sql, std::move(*stmt)).first;
  }
  it->second.reset();
  return &it->second;
}

fs::path Vault::note_path_root(std::string_view id) const {
  return notes_dir() / (vault::sanitize_note_id_for_path(id) + ".md");
}

std::optional<fs::path> Vault::trusted_stored_path(std::string_view id) {
  auto stored = index::path_for_id(conn_, id);
  if (!stored || !*stored) return std::nullopt;
  fs::path rel(**stored);
  if (rel.empty() || rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) return std::nullopt;
  auto it = rel.begin();
  if (it == rel.end() || *it != kNotesDir) return std::nullopt;
  size_t parts = 0;
  for (const auto& part : rel) {
    if (part == ".." || part == ".") return std::nullopt;
    ++parts;
  }
  if (parts < 2) return std::nullopt;
  fs::path full = root_ / rel;
  std::error_code ec;
  if (!fs::exists(full, ec)) return std::nullopt;
  if (!check_inside_notes(full)) return std::nullopt;
  return full;
}

fs::path Vault::note_path(std::string_view id) {
  if (!vault::validate_note_id(id)) return note_path_root(id);
  if (auto stored = trusted_stored_path(id)) return *stored;
  auto found = vault::find_note_file(notes_dir(), id);
  if (found && *found) return **found;
  return note_path_root(id);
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
  auto valid = vault::validate_note_id(id);
  if (!valid) return fail(valid.error());
  fs::path file = note_path(*valid);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return fail(BrimelError::not_found(*valid));
  // A link planted in notes/ must not expose a file from elsewhere.
  if (fs::is_symlink(fs::symlink_status(file, ec))) {
    fs::path target = canonical_prefix(file);
    if (!is_within(target, canonical_prefix(root_))) {
      return fail(BrimelError::io("note file lies outside the vault: " + file.string()));
    }
  }
  auto note = Note::read(file, *clock_);
  if (!note && note.error().sys_errno() == ENOENT) return fail(BrimelError::not_found(*valid));
  return note;
}

Result<size_t> Vault::write_note_inner(Note& note, bool retarget) {
  auto valid = vault::validate_note_id(note.frontmatter.id);
  if (!valid) return fail(valid.error());
  const std::string& id = note.frontmatter.id;

  std::optional<std::string> old_title;
  if (retarget) {
    auto t = index::indexed_title(conn_, id);
    if (!t) return fail(t.error());
    old_title = std::move(*t);
  }
  bool title_changed = old_title && !vs::text::equals_ascii_ci(vs::text::trim(*old_title),
                                                              vs::text::trim(note.frontmatter.title));
  if (title_changed) {
    auto rewrite = links::rewrite_wiki_titles(note.body, *old_title, note.frontmatter.title);
    if (rewrite.count > 0) note.body = std::move(rewrite.body);
  }

  if (note.path.empty()) note.path = note_path(id);
  BRIMEL_TRY(check_inside_notes(note.path));

  std::optional<fs::path> older;
  if (auto stored = trusted_stored_path(id)) {
    std::error_code ec;
    if (fs::is_regular_file(*stored, ec) && canonical_prefix(*stored) != canonical_prefix(note.path)) older = *stored;
  }

  note.frontmatter.updated = vs::time::format_rfc3339_utc(clock_->now());
  BRIMEL_TRY(note.write());
  if (older) {
    std::error_code ec;
    fs::remove(*older, ec);
  }
  BRIMEL_TRY(index::index_note(*this, note));
  if (title_changed) return retarget_wiki_titles_after_rename(id, *old_title, note.frontmatter.title);
  return size_t{0};
}

Result<size_t> Vault::retarget_wiki_titles_after_rename(std::string_view id, std::string_view old_title,
                                                        std::string_view new_title) {
  auto sources = index::source_ids_linking_to(conn_, id, old_title);
  if (!sources) return fail(sources.error());
  size_t total = 0;
  for (const std::string& source : *sources) {
    auto note = read_note(source);
    if (!note) return fail(note.error());
    auto rewrite = links::rewrite_wiki_titles(note->body, old_title, new_title);
    if (rewrite.count == 0) continue;
    note->body = std::move(rewrite.body);
    auto written = write_note_inner(*note, false);
    if (!written) return fail(written.error());
    total += rewrite.count;
  }
  return total;
}

Result<RebuildReport> Vault::rebuild_index() {
  RebuildReport report;
  std::vector<fs::path> files;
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
        if (it->is_regular_file(sec) && it->path().extension() == ".md") files.push_back(it->path());
      }
      if (ec) {
        listing_complete = false;
        report.errors.push_back(notes.string() + ": " + io_error(ec, notes).display());
      }
    }
  }

  // Full-text merges reread their pages and run often while many rows arrive; a
  // larger cache and fewer, larger merges while building save most of that work.
  (void)conn_.exec("PRAGMA cache_size = -65536");
  // Statement journals of a batch stay in memory instead of a temporary file.
  (void)conn_.exec("PRAGMA temp_store = MEMORY");
  (void)conn_.exec("INSERT INTO notes_fts (notes_fts, rank) VALUES ('automerge', 8)");
  struct Restore {
    vs::sqlite::Connection& conn;
    ~Restore() {
      (void)conn.exec("INSERT INTO notes_fts (notes_fts, rank) VALUES ('automerge', 4)");
      (void)conn.exec("PRAGMA cache_size = -16384");
      (void)conn.exec("PRAGMA temp_store = DEFAULT");
    }
  } restore{conn_};

  std::set<std::string> seen;
  constexpr size_t kBatch = 500;
  for (size_t start = 0; start < files.size(); start += kBatch) {
    const size_t end = std::min(files.size(), start + kBatch);
    // First with the full-text rows queued and written together at the end of the
    // batch; should anything in the batch fail that way, the batch is undone and run
    // again writing each note's row with the note, so one bad note costs only itself.
    for (bool bulk : {true, false}) {
      auto tx = vs::sqlite::Transaction::immediate(conn_);
      if (!tx) return fail(BrimelError::database(tx.error()));
      index::FtsBatch fts;
      std::vector<std::string> errors;
      std::vector<std::string> indexed_ids;
      bool retry = false;
      for (size_t i = start; i < end; ++i) {
        auto note = Note::read(files[i], *clock_);
        if (!note) {
          errors.push_back(files[i].string() + ": " + note.error().display());
          continue;
        }
        if (!vault::validate_note_id(note->frontmatter.id)) {
          errors.push_back(files[i].string() + ": invalid note id: " + vs::text::quote_debug(note->frontmatter.id));
          continue;
        }
        auto indexed = index::index_note(*this, *note, bulk ? &fts : nullptr);
        if (!indexed) {
          if (bulk) {
            retry = true;
            break;
          }
          if (indexed.error().kind() == BrimelError::Kind::Database && !conn_.in_transaction()) {
            return fail(indexed.error());
          }
          errors.push_back(files[i].string() + ": " + indexed.error().display());
          continue;
        }
        indexed_ids.push_back(std::move(note->frontmatter.id));
      }
      if (bulk && !retry && !index::flush_fts_batch(*this, fts)) retry = true;
      if (retry) continue;  // the transaction rolls back as it goes
      auto c = tx->commit();
      if (!c) return fail(BrimelError::database(c.error()));
      for (std::string& e : errors) report.errors.push_back(std::move(e));
      report.indexed += indexed_ids.size();
      for (std::string& id : indexed_ids) seen.insert(std::move(id));
      break;
    }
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
