/*
 * Copies the live entries of the application database into the vault as note files, then the links
 * between them. Each entry row is read strictly, turned into a note, compared with the file the
 * vault may already hold, written if newer, and indexed. Links go second because they are checked
 * against the index rows of the first phase. Both phases group index changes in a batch that
 * commits as it fills and when it is destroyed, and both add problems to one shared report.
 */
#include "brimel-core/import_sorvel.hpp"

#include <array>
#include <filesystem>
#include <system_error>

#include "brimel-core/index.hpp"
#include "brimel-core/note.hpp"
#include "brimel-core/tags.hpp"
#include "brimel-core/vault.hpp"
#include "platform/ids/cuid2.hpp"
#include "platform/json/json.hpp"
#include "platform/text/text.hpp"

namespace brimel::import_sorvel {

namespace fs = std::filesystem;
using vs::sqlite::Connection;
using vs::sqlite::Statement;

namespace {

// Indexing commits every this many notes, so the vault index is not locked for the
// whole import and a crash loses at most one batch of index rows (the files stay).
constexpr size_t kBatch = 100;

struct Column {
  int index;
  const char* name;
  bool required;
};

// Reads a text column the way a strict row mapper would: NULL only where allowed,
// valid UTF-8 always.
std::optional<std::string> read_text(const Statement& row, const Column& col, std::string& error) {
  // An empty result alone is ambiguous: a NULL in an optional column leaves error untouched, while
  // a bad value sets it, so callers test error and not the result.
  if (row.is_null(col.index)) {
    if (col.required) {
      error = "Invalid column type Null at index: " + std::to_string(col.index) + ", name: " + col.name;
    }
    return std::nullopt;
  }
  std::string value = row.text(col.index);
  if (!vs::text::is_valid_utf8(value)) {
    error = "Invalid UTF-8 sequence at index: " + std::to_string(col.index) + ", name: " + col.name;
    return std::nullopt;
  }
  return value;
}

struct Entry {
  std::string id, title, content, created_at, updated_at;
  std::optional<std::string> tags_json, metadata_json, workspace_id;
};

std::optional<Entry> read_entry(const Statement& row, std::string& error) {
  static const std::array<Column, 8> kColumns = {{{0, "id", true},
                                                  {1, "title", true},
                                                  {2, "content", true},
                                                  {3, "tags_json", false},
                                                  {4, "metadata_json", false},
                                                  {5, "workspace_id", false},
                                                  {6, "created_at", true},
                                                  {7, "updated_at", true}}};
  std::array<std::optional<std::string>, 8> values;
  for (const Column& col : kColumns) {
    values[col.index] = read_text(row, col, error);
    if (!error.empty()) return std::nullopt;
  }
  // Entry declares its required fields first, so columns 6 and 7 come before 3 to 5; the required
  // values can be dereferenced because a NULL there has already returned.
  return Entry{*values[0], *values[1], *values[2], *values[6], *values[7], values[3], values[4], values[5]};
}

// Stored labels win only as a non-empty array of strings. Anything else, such as [], broken JSON
// or ["a", 3], falls back to the hashtags in the title, and labels read before the bad item are
// dropped with it.
std::vector<std::string> entry_tags(const Entry& e) {
  if (e.tags_json) {
    auto v = vs::json::parse(*e.tags_json);
    if (v && v->is_array() && !v->empty()) {
      std::vector<std::string> out;
      bool strings = true;
      for (const auto& item : *v) {
        if (!item.is_string()) {
          strings = false;
          break;
        }
        out.push_back(item.get<std::string>());
      }
      if (strings) return out;
    }
  }
  return tags::extract_hashtag_labels(e.title);
}

// A metadata value that is not a string is kept as its JSON text and reported, so
// one number does not silently drop the whole object.
std::map<std::string, std::string> entry_metas(const Entry& e, ImportReport& report) {
  std::map<std::string, std::string> out;
  if (!e.metadata_json || vs::text::is_blank(*e.metadata_json)) return out;
  auto v = vs::json::parse(*e.metadata_json);
  if (!v || !v->is_object()) {
    std::string why = v ? "not a JSON object" : v.error().message;
    report.errors.push_back(e.id + ": metadata not imported: " + why);
    return out;
  }
  for (auto it = v->begin(); it != v->end(); ++it) {
    if (it.value().is_string()) {
      out[it.key()] = it.value().get<std::string>();
    } else {
      // {"n": 3} gives the meta n = "3" and a line in the report; the note is still imported.
      out[it.key()] = vs::json::dump(it.value());
      report.errors.push_back(e.id + ": metadata value of `" + it.key() + "` is not a string; kept as its text");
    }
  }
  return out;
}

bool file_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !ec;
}

// Ends in at most one of imported, updated or skipped; a rejected id or a failed write or index
// step shows up only in errors.
void import_entry(const Entry& e, Vault& vault, ImportReport& report) {
  // An id that validation would return in altered form is refused too, as the note would otherwise
  // go by another id than its links use.
  if (auto valid = vault::validate_note_id(e.id); !valid || *valid != e.id) {
    report.errors.push_back(e.id + ": " +
                            (valid ? "invalid note id: " + vs::text::quote_debug(e.id) : valid.error().display()));
    return;
  }
  Note note;
  NoteFrontmatter& fm = note.frontmatter;
  fm.id = e.id;
  fm.title = e.title;
  fm.tags = entry_tags(e);
  fm.metas = entry_metas(e, report);
  fm.workspace_id = e.workspace_id;
  fm.created_at = e.created_at;
  fm.updated = e.updated_at;
  note.body = e.content;
  // A folder that cannot be searched may hold the note: writing it anew would make a
  // second file of it.
  auto located = vault.locate_note(e.id);
  if (!located) {
    report.errors.push_back(e.id + ": " + located.error().display());
    ++report.skipped;
    return;
  }
  note.path = std::move(*located);

  bool overwrite = false;
  if (file_exists(note.path)) {
    auto existing = Note::read(note.path, vault.clock());
    if (!existing) {
      report.errors.push_back(e.id + ": " + existing.error().display());
      ++report.skipped;
      return;
    }
    // Timestamps are compared as text, which follows time only while both sides use the same
    // format. Equal ones count as skipped and leave the vault's file alone.
    if (!(e.updated_at > existing->frontmatter.updated)) {
      ++report.skipped;
      return;
    }
    overwrite = true;
  }

  if (auto inside = vault.check_note_path(note.path); !inside) {
    report.errors.push_back(e.id + ": write: " + inside.error().display());
    return;
  }
  if (auto written = note.write(); !written) {
    report.errors.push_back(e.id + ": write: " + written.error().display());
    return;
  }
  // The file is already on disk here: an index failure leaves it there, but the note is not
  // counted.
  if (auto indexed = index::index_note(vault, note); !indexed) {
    report.errors.push_back(e.id + ": index: " + indexed.error().display());
    return;
  }
  if (overwrite) {
    ++report.updated;
  } else {
    ++report.imported;
  }
}

// Holds an IMMEDIATE transaction on the vault index across a batch of changes.
class Batch {
 public:
  explicit Batch(Connection& conn, ImportReport& report) : conn_(conn), report_(report) {}
  // Commits what is left when the scope ends, early returns included, so the report must outlive
  // the batch.
  ~Batch() { finish(); }

  // Called before each change: commits a full batch, then makes sure one is open.
  void touch() {
    // With kBatch at 100, the 101st call commits the first 100 changes and opens the next
    // transaction for its own.
    if (count_ >= kBatch) finish();
    if (!tx_) {
      // Without a transaction each change still commits on its own.
      auto tx = vs::sqlite::Transaction::immediate(conn_);
      if (tx) tx_.emplace(std::move(*tx));
    }
    ++count_;
  }

  void finish() {
    count_ = 0;
    if (!tx_) return;
    auto c = tx_->commit();
    tx_.reset();
    if (!c) report_.errors.push_back("index: commit: " + BrimelError::database(c.error()).display());
  }

 private:
  Connection& conn_;
  ImportReport& report_;
  std::optional<vs::sqlite::Transaction> tx_;
  size_t count_ = 0;
};

}  // namespace

// Expects the notes to be indexed already. A link table that cannot be queried adds no links and
// no error; a failing step ends the phase, while a row with a bad value is only reported and
// passed over.
void import_brimel_links(Connection& app, Vault& vault, ImportReport& report) {
  auto stmt = app.prepare("SELECT id, source_id, target_id, link_type FROM brimel_links");
  if (!stmt) return;
  Connection& conn = vault.conn();
  Batch batch(conn, report);
  // Reads through the same connection as the batch, so rows not yet committed count; a failed
  // query reads as not live.
  auto live = [&](const std::string& id) {
    auto r = conn.query_int64("SELECT 1 FROM note_files WHERE id = ?1 AND deleted_at IS NULL", id);
    return r && r->has_value();
  };
  for (;;) {
    auto row = stmt->step();
    if (!row) {
      report.errors.push_back("link row: " + row.error().message);
      return;
    }
    if (!*row) return;
    static const std::array<Column, 4> kColumns = {
        {{0, "id", true}, {1, "source_id", true}, {2, "target_id", true}, {3, "link_type", true}}};
    std::string error;
    std::array<std::string, 4> v;
    for (const Column& col : kColumns) {
      auto text = read_text(*stmt, col, error);
      if (!error.empty()) break;
      v[col.index] = std::move(*text);
    }
    if (!error.empty()) {
      report.errors.push_back("link row: " + error);
      continue;
    }
    const auto& [id, source, target, type] = v;
    batch.touch();
    if (!live(source)) continue;
    // A link to a missing or deleted target is kept with its target_id and marked unresolved; one
    // from such a source is dropped above.
    int unresolved = live(target) ? 0 : 1;
    // The application's link id is reused, so importing again updates the row instead of adding a
    // second one.
    auto first = conn.execute(
        "INSERT INTO links (id, source_id, target_id, target_title, link_type, unresolved) "
        "VALUES (?1, ?2, ?3, NULL, ?4, ?5) ON CONFLICT(id) DO UPDATE SET source_id = excluded.source_id, "
        "target_id = excluded.target_id, link_type = excluded.link_type, unresolved = excluded.unresolved",
        id, source, target, type, unresolved);
    if (!first) {
      auto second = conn.execute(
          "INSERT OR IGNORE INTO links (id, source_id, target_id, target_title, link_type, unresolved) "
          "VALUES (?1, ?2, ?3, NULL, ?4, ?5)",
          vs::ids::cuid2(), source, target, type, unresolved);
      if (!second) {
        report.errors.push_back("link " + source + "->" + target + ": " + second.error().message);
        continue;
      }
    }
    ++report.link_count;
  }
}

Result<ImportReport> import_sorvel_db(const std::string& db_path, Vault& vault) {
  auto app = Connection::open(db_path, vs::sqlite::kOpenReadWrite | vs::sqlite::kOpenCreate | vs::sqlite::kOpenUri);
  if (!app) return fail(BrimelError::database(app.error()));
  BRIMEL_TRY_DB(app->set_busy_timeout(5000));
  auto stmt = app->prepare(
      "SELECT id, title, content, tags_json, metadata_json, workspace_id, created_at, updated_at "
      "FROM brimel_entries WHERE deleted_at IS NULL ORDER BY created_at");
  if (!stmt) return fail(BrimelError::database(stmt.error()));

  VS_TRY_DECL(auto bulk, vault.begin_bulk_write());
  ImportReport report;
  {
    // The inner scope commits the last entry batch before the link phase begins its own
    // transaction on the same connection, as SQLite does not nest them.
    Batch batch(vault.conn(), report);
    for (;;) {
      auto row = stmt->step();
      if (!row) {
        // A failing step ends the entries but not the import: the link phase still runs for the
        // notes the vault holds.
        report.errors.push_back("row read: " + row.error().message);
        break;
      }
      if (!*row) break;
      std::string error;
      auto entry = read_entry(*stmt, error);
      if (!entry) {
        report.errors.push_back("row read: " + error);
        continue;
      }
      batch.touch();
      import_entry(*entry, vault, report);
    }
  }
  import_brimel_links(*app, vault, report);
  vault.end_bulk_write(bulk);
  return report;
}

}  // namespace brimel::import_sorvel
