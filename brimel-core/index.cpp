/*
 * Keeps the vault's SQLite index in step with its note files: a row per note, its full-text row
 * and its outgoing links, plus the queries that read them. A note is first prepared without the
 * database, then written as note row, links, and finally other notes' links that waited for its
 * title. The full-text row shares the rowid of the note row, which lets it be replaced without a
 * scan; in a batch it is only queued and must be flushed later. Deleting a note only marks its
 * row, so lookups of live notes filter on deleted_at.
 */
#include "brimel-core/index.hpp"

#include <array>

#include "brimel-core/links.hpp"
#include "brimel-core/vault.hpp"
#include "platform/ids/cuid2.hpp"
#include "platform/json/json.hpp"
#include "platform/text/text.hpp"

namespace brimel::index {

using vs::sqlite::Connection;

// Every statement is IF NOT EXISTS, so running this on an existing index adds only what is absent.
// target_id has no foreign key, so a link can precede or outlive its target, while source_id
// refers to a note row. The title indexes serve only queries that spell the same lower(trim(...))
// expression, and the partial ones also need the same condition, so change index and query
// together.
const char* const kSchemaSql = R"sql(-- Vorn Brimel hybrid vault index (regeneratable from notes/*.md)
CREATE TABLE IF NOT EXISTS note_files (
  id TEXT NOT NULL PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  title TEXT NOT NULL,
  tags_json TEXT NOT NULL DEFAULT '[]',
  metas_json TEXT NOT NULL DEFAULT '{}',
  workspace_id TEXT,
  updated_at TEXT NOT NULL,
  deleted_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_note_files_deleted ON note_files (deleted_at);
CREATE INDEX IF NOT EXISTS idx_note_files_updated ON note_files (updated_at DESC);
-- FTS maintained by indexer (not external-content triggers); notes_fts is made by ensure_fts_layout
CREATE TABLE IF NOT EXISTS links (
  id TEXT NOT NULL PRIMARY KEY,
  source_id TEXT NOT NULL REFERENCES note_files (id) ON DELETE CASCADE,
  target_id TEXT,
  target_title TEXT,
  link_type TEXT NOT NULL,
  unresolved INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_links_source ON links (source_id);
CREATE INDEX IF NOT EXISTS idx_links_target ON links (target_id);
-- Title lookups of link resolution and renames, without scanning every row
CREATE INDEX IF NOT EXISTS idx_note_files_live_title ON note_files (lower(trim(title))) WHERE deleted_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_links_waiting_title ON links (lower(trim(target_title))) WHERE unresolved = 1;
CREATE INDEX IF NOT EXISTS idx_links_title ON links (lower(trim(COALESCE(target_title, ''))));
-- Note writes in progress (see Vault::reconcile_pending_writes)
CREATE TABLE IF NOT EXISTS pending_writes (
  token TEXT NOT NULL PRIMARY KEY,
  note_id TEXT NOT NULL,
  path TEXT NOT NULL,
  old_path TEXT,
  pid INTEGER NOT NULL,
  started_at INTEGER NOT NULL,
  reindexed INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS app_state (
  key TEXT NOT NULL PRIMARY KEY,
  value TEXT NOT NULL
);
)sql";

// Compares whole path components as written, without touching the disk: root ./vault and file
// vault/notes/a.md give notes/a.md, while root /v does not match /v2/a.md, which keeps its full
// path.
std::string relative_note_path(const std::filesystem::path& root, const std::filesystem::path& file) {
  std::vector<std::filesystem::path> root_parts;
  for (const auto& part : root) {
    if (!part.empty()) root_parts.push_back(part);
  }
  std::vector<std::filesystem::path> file_parts;
  for (const auto& part : file) {
    if (!part.empty()) file_parts.push_back(part);
  }
  // "." components of a relative root do not change where it points.
  auto drop_dots = [](std::vector<std::filesystem::path>& parts) {
    std::erase_if(parts, [](const std::filesystem::path& p) { return p == "."; });
  };
  drop_dots(root_parts);
  drop_dots(file_parts);
  std::string out;
  bool under = !root_parts.empty() && file_parts.size() > root_parts.size() &&
               std::equal(root_parts.begin(), root_parts.end(), file_parts.begin());
  if (under) {
    for (size_t i = root_parts.size(); i < file_parts.size(); ++i) {
      if (!out.empty()) out += '/';
      out += file_parts[i].string();
    }
  } else {
    out = file.string();
  }
  out = vs::text::to_valid_utf8(out);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

namespace {

std::string tags_json(const std::vector<std::string>& tags) {
  vs::json::Value arr = vs::json::Value::array();
  for (const std::string& t : tags) arr.push_back(t);
  return vs::json::dump(arr);
}

std::string metas_json(const std::map<std::string, std::string>& metas) {
  vs::json::Value obj = vs::json::Value::object();
  for (const auto& [k, v] : metas) obj[k] = v;
  return vs::json::dump(obj);
}

// Statements for one index change: the vault's cached ones when there is a vault,
// else prepared for this call. Every statement handed out is reset when its lease
// ends, so no read stays open.
class Sql {
 public:
  Sql(Connection& conn, Vault* vault, FtsBatch* batch = nullptr) : conn_(conn), vault_(vault), batch_(batch) {}

  class Lease {
   public:
    explicit Lease(vs::sqlite::Statement* s) : s_(s) {}
    Lease(Lease&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
    ~Lease() {
      if (s_ != nullptr) s_->reset();
    }
    vs::sqlite::Statement* operator->() const { return s_; }
    vs::sqlite::Statement& operator*() const { return *s_; }

   private:
    vs::sqlite::Statement* s_;
  };

  template <class... A>
  Result<Lease> query(const char* sql, const A&... args) {
    vs::sqlite::Statement* s = nullptr;
    if (vault_ != nullptr) {
      VS_TRY_DECL(auto cached, vault_->cached(sql));
      s = cached;
    } else {
      auto stmt = conn_.prepare(sql);
      if (!stmt) return fail(BrimelError::database(stmt.error()));
      // Held by pointer, so statements handed out earlier keep their address when the vector
      // grows.
      owned_.push_back(std::make_unique<vs::sqlite::Statement>(std::move(*stmt)));
      s = owned_.back().get();
    }
    // The lease exists before binding so that a failed bind also resets the statement.
    Lease lease(s);
    if (auto b = s->bind_all(args...); !b) return fail(BrimelError::database(b.error()));
    return lease;
  }

  template <class... A>
  Result<int> exec(const char* sql, const A&... args) {
    // Returns the number of rows the statement changed, read before anything else runs on the
    // connection; delete_fts_row decides by it whether its direct delete hit.
    VS_TRY_DECL(auto lease, query(sql, args...));
    if (auto r = lease->run(); !r) return fail(BrimelError::database(r.error()));
    return conn_.changes();
  }

  Connection& conn() { return conn_; }
  FtsBatch* batch() { return batch_; }

 private:
  Connection& conn_;
  Vault* vault_;
  FtsBatch* batch_;
  std::vector<std::unique_ptr<vs::sqlite::Statement>> owned_;
};

#define BRIMEL_TRY_EXEC(expr)                                              \
  do {                                                                     \
    auto brimel_exec_ = (expr);                                            \
    if (!brimel_exec_) return std::unexpected(std::move(brimel_exec_).error()); \
  } while (0)

// Two rows are enough to tell a unique title from an ambiguous one: with live notes titled Plan
// and plan the query returns both ids, and the answer is none, as for an unknown title. SQLite's
// built-in lower folds ASCII letters only.
Result<std::optional<std::string>> resolve_impl(Sql& sql, std::string_view title) {
  VS_TRY_DECL(auto stmt, sql.query(
      "SELECT id FROM note_files WHERE deleted_at IS NULL AND lower(trim(title)) = lower(trim(?1)) LIMIT 2", title));
  std::vector<std::string> ids;
  BRIMEL_TRY_DB(stmt->each([&](const vs::sqlite::Statement& row) { ids.push_back(row.text(0)); }));
  if (ids.size() != 1) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(ids[0]));
}

// Full-text rows are given the rowid of their note_files row, so finding one needs
// no scan (note_id is an UNINDEXED column: "WHERE note_id = ?" reads every body).
// Rows written otherwise (another writer, rowids changed by VACUUM) are still found
// by the scan, which runs only when the row was expected but not where it should be.
Status delete_fts_row(Sql& sql, const std::string& id, std::optional<int64_t> rowid, bool expected) {
  // A row still queued in this batch was never written: dropping it is the delete.
  if (rowid && sql.batch() != nullptr) {
    auto it = sql.batch()->rows.find(*rowid);
    if (it != sql.batch()->rows.end() && it->second.note_id == id) {
      sql.batch()->rows.erase(it);
      return {};
    }
  }
  if (rowid) {
    // The note_id test keeps a row that another writer placed at this rowid from being deleted in
    // this note's name.
    VS_TRY_DECL(auto n, sql.exec("DELETE FROM notes_fts WHERE rowid = ?1 AND note_id = ?2", *rowid, id));
    if (n > 0) return {};
  }
  if (!expected) return {};
  BRIMEL_TRY_EXEC(sql.exec("DELETE FROM notes_fts WHERE note_id = ?1", id));
  return {};
}

// rowid is empty when the id has no row; live is false then, and also for a deleted note.
struct RowState {
  std::optional<int64_t> rowid;
  bool live = false;
};

Result<RowState> row_state(Sql& sql, const std::string& id) {
  VS_TRY_DECL(auto stmt, sql.query("SELECT rowid, deleted_at IS NULL FROM note_files WHERE id = ?1", id));
  auto row = stmt->step();
  if (!row) return fail(BrimelError::database(row.error()));
  if (!*row) return RowState{};
  return RowState{stmt->int64(0), stmt->int64(1) != 0};
}

// Order matters: clear the path, note the old state, write the note row, then replace its
// full-text row. Expects an open transaction, since stopping halfway could leave the note without
// its text.
Status note_row_impl(Sql& sql, const PreparedNote& prepared, const Note& note) {
  const NoteFrontmatter& fm = note.frontmatter;
  const std::string& rel = prepared.path;

  struct Squatter {
    std::string id;
    int64_t rowid;
    bool live;
  };
  // Collected first, so the read is finished before the loop deletes from the same table.
  std::vector<Squatter> squatters;
  {
    VS_TRY_DECL(auto stmt, sql.query("SELECT id, rowid, deleted_at IS NULL FROM note_files WHERE path = ?1 AND id != ?2",
                                     rel, fm.id));
    BRIMEL_TRY_DB(stmt->each([&](const vs::sqlite::Statement& row) {
      squatters.push_back(Squatter{row.text(0), row.int64(1), row.int64(2) != 0});
    }));
  }
  // path is UNIQUE and the upsert below handles only a clash of id, so a row left here would make
  // it fail.
  for (const Squatter& other : squatters) {
    BRIMEL_TRY(delete_fts_row(sql, other.id, other.rowid, other.live));
    BRIMEL_TRY_EXEC(sql.exec("DELETE FROM note_files WHERE id = ?1", other.id));
  }

  // Read before the upsert, which clears deleted_at and would make a deleted note look live,
  // costing a full scan for a text row that is not there.
  VS_TRY_DECL(auto before, row_state(sql, fm.id));

  BRIMEL_TRY_EXEC(sql.exec(
      "INSERT INTO note_files (id, path, title, tags_json, metas_json, workspace_id, updated_at, deleted_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL) "
      "ON CONFLICT(id) DO UPDATE SET path = excluded.path, title = excluded.title, tags_json = excluded.tags_json, "
      "metas_json = excluded.metas_json, workspace_id = excluded.workspace_id, updated_at = excluded.updated_at, "
      "deleted_at = NULL",
      fm.id, rel, fm.title, prepared.tags_json, prepared.metas_json, fm.workspace_id, fm.updated));

  // A deleted note lost its full-text row when it was marked; a live one has one.
  BRIMEL_TRY(delete_fts_row(sql, fm.id, before.rowid, before.live));
  // Asked again because a new note has a rowid only now.
  VS_TRY_DECL(auto after, row_state(sql, fm.id));
  if (sql.batch() != nullptr) {
    if (!after.rowid) return fail(BrimelError::message("note row vanished while indexing: " + fm.id));
    sql.batch()->rows.insert_or_assign(*after.rowid, FtsBatch::Row{fm.id, fm.title, note.body});
    return {};
  }
  auto inserted = sql.exec("INSERT INTO notes_fts (rowid, note_id, title, body) VALUES (?1, ?2, ?3, ?4)",
                           after.rowid, fm.id, fm.title, note.body);
  if (!inserted) {
    // Another writer's row sits at this rowid: move it aside so our row stays aligned.
    std::optional<std::array<std::string, 3>> occupant;
    {
      VS_TRY_DECL(auto stmt, sql.query("SELECT note_id, title, body FROM notes_fts WHERE rowid = ?1", after.rowid));
      auto row = stmt->step();
      if (!row) return fail(BrimelError::database(row.error()));
      // Nobody sits at the rowid, so the insert failed for another reason, and that first error is
      // the one to report.
      if (!*row) return fail(inserted.error());
      occupant = std::array<std::string, 3>{stmt->text(0), stmt->text(1), stmt->text(2)};
    }
    BRIMEL_TRY_EXEC(sql.exec("DELETE FROM notes_fts WHERE rowid = ?1", after.rowid));
    BRIMEL_TRY_EXEC(sql.exec("INSERT INTO notes_fts (rowid, note_id, title, body) VALUES (?1, ?2, ?3, ?4)",
                             after.rowid, fm.id, fm.title, note.body));
    // The displaced row gets a rowid of SQLite's choosing. Say both wanted 7: this note now holds
    // 7, and the other row can from then on be found by the note_id scan.
    BRIMEL_TRY_EXEC(sql.exec("INSERT INTO notes_fts (note_id, title, body) VALUES (?1, ?2, ?3)", (*occupant)[0],
                             (*occupant)[1], (*occupant)[2]));
  }
  return {};
}

// Replaces all outgoing links, so links removed from the body vanish. Titles are looked up in the
// index as it stands now; an unknown or ambiguous one is stored as it was parsed.
Status links_impl(Sql& sql, const PreparedNote& prepared, const Note& note) {
  const std::string& id = note.frontmatter.id;
  BRIMEL_TRY_EXEC(sql.exec("DELETE FROM links WHERE source_id = ?1", id));
  for (size_t i = 0; i < prepared.links.size(); ++i) {
    links::ParsedLink link = prepared.links[i];
    if (link.target_title) {
      VS_TRY_DECL(auto resolved, resolve_impl(sql, *link.target_title));
      if (resolved) {
        link.target_id = std::move(*resolved);
        link.unresolved = false;
      }
    }
    // Tested after resolution, because a title may turn out to be this note's own.
    if (link.target_id && *link.target_id == id) continue;
    // link_ids runs parallel to links; a skipped link simply leaves its id unused.
    BRIMEL_TRY_EXEC(sql.exec(
        "INSERT INTO links (id, source_id, target_id, target_title, link_type, unresolved) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        prepared.link_ids[i], id, link.target_id, link.target_title, link.link_type, link.unresolved ? 1 : 0));
  }
  return {};
}

// The reverse of links_impl: other notes' links waiting for this title now point here. A link
// stored unresolved with target_title Plan gets target_id p1 once note p1, titled plan, is
// indexed. Nothing happens while another live note has the same title. Must follow note_row_impl,
// as the title is looked up in note_files.
Status resolve_waiting_impl(Sql& sql, const Note& note) {
  const NoteFrontmatter& fm = note.frontmatter;
  VS_TRY_DECL(auto resolved, resolve_impl(sql, fm.title));
  if (!resolved || *resolved != fm.id) return {};
  BRIMEL_TRY_EXEC(sql.exec(
      "UPDATE links SET target_id = ?1, unresolved = 0 WHERE unresolved = 1 AND target_title IS NOT NULL "
      "AND lower(trim(target_title)) = lower(trim(?2)) AND source_id != ?1",
      fm.id, fm.title));
  return {};
}

}  // namespace

// Does everything that needs no database, so callers can run it before taking the write lock. The
// result belongs to this state of the note: prepare again after its body, tags, metas or path
// change.
PreparedNote prepare_note(const std::filesystem::path& root, const Note& note) {
  PreparedNote out;
  out.path = relative_note_path(root, note.path);
  out.tags_json = tags_json(note.frontmatter.tags);
  out.metas_json = metas_json(note.frontmatter.metas);
  out.links = links::parse_links_from_body(note.body, note.frontmatter.id);
  out.link_ids.reserve(out.links.size());
  for (size_t i = 0; i < out.links.size(); ++i) out.link_ids.push_back(vs::ids::cuid2());
  return out;
}

Status index_note_row(Connection& conn, const std::filesystem::path& root, const Note& note) {
  Sql sql(conn, nullptr);
  const PreparedNote prepared = prepare_note(root, note);
  return in_write_transaction(conn, [&] { return note_row_impl(sql, prepared, note); });
}

Status index_links(Connection& conn, const Note& note) {
  Sql sql(conn, nullptr);
  // links_impl uses only the links and their ids, so the root, which affects just the path, may be
  // empty.
  const PreparedNote prepared = prepare_note({}, note);
  return in_write_transaction(conn, [&] { return links_impl(sql, prepared, note); });
}

// The note row goes first, as links refer to it and the title lookups read it. With a batch the
// text row is only queued, so flush_fts_batch has to run before the commit or the note stays out
// of full-text search. A prepared argument must come from this same note.
Status index_note(Vault& vault, const Note& note, FtsBatch* batch, const PreparedNote* prepared) {
  Connection& conn = vault.conn();
  Sql sql(conn, &vault, batch);
  std::optional<PreparedNote> own;
  if (prepared == nullptr) prepared = &own.emplace(prepare_note(vault.root(), note));
  auto change = [&]() -> Status {
    BRIMEL_TRY(note_row_impl(sql, *prepared, note));
    BRIMEL_TRY(links_impl(sql, *prepared, note));
    return resolve_waiting_impl(sql, note);
  };
  // A batch's caller undoes its whole transaction on any failure, so the note needs
  // no savepoint of its own (which would copy every page it touches aside).
  if (batch != nullptr && conn.in_transaction()) return change();
  return in_write_transaction(conn, change);
}

// Indexing still looks up live titles, waiting titles and links by source, so those indexes stay.
// Running kSchemaSql again brings the four dropped ones back.
Status drop_indexes_unread_by_builds(Connection& conn) {
  BRIMEL_TRY_DB(conn.exec("DROP INDEX IF EXISTS idx_note_files_deleted; DROP INDEX IF EXISTS idx_note_files_updated; "
                          "DROP INDEX IF EXISTS idx_links_target; DROP INDEX IF EXISTS idx_links_title;"));
  return {};
}

namespace {

// prefix='4' adds an FTS5 index of four-character prefixes. stored_layout reads this text back
// from sqlite_master, so a new option here needs a matching change there.
std::string fts_table_sql(std::string_view name, FtsLayout layout) {
  std::string sql = "CREATE VIRTUAL TABLE ";
  sql += name;
  sql += " USING fts5(note_id UNINDEXED, title, body, tokenize='unicode61'";
  if (layout == FtsLayout::words_and_prefixes) sql += ", prefix='4'";
  return sql + ")";
}

// What the stored statement of the table says it was made with; nullopt for a prefix
// index of some other length.
std::optional<FtsLayout> stored_layout(std::string_view stored) {
  // Case and white space are removed before matching: PREFIX = '4' becomes prefix='4' and is
  // accepted, while prefix='2 4' becomes prefix='24' and gives nullopt. No prefix option at all
  // means words.
  std::string sql = vs::text::ascii_lower(stored);
  std::erase_if(sql, [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; });
  const size_t prefix = sql.find("prefix=");
  if (prefix == std::string::npos) return FtsLayout::words;
  const std::string_view rest = std::string_view(sql).substr(prefix);
  if ((rest.starts_with("prefix='4'") || rest.starts_with("prefix=4")) &&
      rest.find("prefix=", 1) == std::string_view::npos) {
    return FtsLayout::words_and_prefixes;
  }
  return std::nullopt;
}

}  // namespace

Result<std::optional<FtsLayout>> fts_layout(Connection& conn) {
  BRIMEL_TRY_DECL(auto sql,
                  db(conn.query_text("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'notes_fts'")));
  if (!sql) return std::optional<FtsLayout>{};
  const auto layout = stored_layout(*sql);
  if (!layout) return fail(BrimelError::message("notes_fts has an unknown layout: " + *sql));
  return layout;
}

// Makes the table when absent, does nothing when it matches, and otherwise copies it into the
// wanted layout. Making or copying takes its own transaction, so the connection must not be in one
// already.
Status ensure_fts_layout(Connection& conn, FtsLayout layout) {
  auto current = [&]() -> Result<std::optional<std::string>> {
    return db(conn.query_text("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'notes_fts'"));
  };
  BRIMEL_TRY_DECL(auto sql, current());
  // The usual case ends here without taking the write lock. An unknown layout compares unequal and
  // goes on to the rebuild.
  if (sql && stored_layout(*sql) == layout) return {};
  auto tx = vs::sqlite::Transaction::immediate(conn);
  if (!tx) return fail(BrimelError::database(tx.error()));
  // Another process may have made or rebuilt it meanwhile.
  BRIMEL_TRY_DECL(sql, current());
  if (!sql) {
    BRIMEL_TRY_DB(conn.exec(fts_table_sql("notes_fts", layout)));
  } else if (stored_layout(*sql) != layout) {
    // An index made with the other layout: its rows move over as they are (same
    // rowids, same text), so every search finds what it found before. Large segments
    // while copying, as in a build.
    BRIMEL_TRY_DB(conn.exec("DROP TABLE IF EXISTS notes_fts_rebuild;" + fts_table_sql("notes_fts_rebuild", layout) +
                            ";INSERT INTO notes_fts_rebuild (notes_fts_rebuild, rank) VALUES ('hashsize', 33554432);"
                            "INSERT INTO notes_fts_rebuild (rowid, note_id, title, body) "
                            "SELECT rowid, note_id, title, body FROM notes_fts;"
                            "INSERT INTO notes_fts_rebuild (notes_fts_rebuild, rank) VALUES ('hashsize', 1048576);"
                            "DROP TABLE notes_fts;"
                            "ALTER TABLE notes_fts_rebuild RENAME TO notes_fts;"));
  }
  // Drop and rename become visible together with this commit, so other connections see either the
  // old table or the finished new one.
  BRIMEL_TRY_DB(tx->commit());
  return {};
}

Status flush_fts_batch(Vault& vault, FtsBatch& batch) {
  // One statement after another with nothing in between, so the terms gather in
  // FTS5's memory and go out in few, large segments.
  Sql sql(vault.conn(), &vault);
  // Plain inserts, without the step in note_row_impl that moves another row aside: an occupied
  // rowid fails the flush.
  for (const auto& [rowid, row] : batch.rows) {
    BRIMEL_TRY_EXEC(sql.exec("INSERT INTO notes_fts (rowid, note_id, title, body) VALUES (?1, ?2, ?3, ?4)", rowid,
                             row.note_id, row.title, row.body));
  }
  batch.rows.clear();
  return {};
}

// Gives none for an unknown title and also for one shared by several live notes.
Result<std::optional<std::string>> resolve_title_to_id(Connection& conn, std::string_view title) {
  Sql sql(conn, nullptr);
  return resolve_impl(sql, title);
}

Result<std::optional<std::string>> path_for_id(Connection& conn, std::string_view id) {
  return db(conn.query_text("SELECT path FROM note_files WHERE id = ?1 AND deleted_at IS NULL LIMIT 1", id));
}

Result<std::optional<std::string>> indexed_title(Connection& conn, std::string_view id) {
  return db(conn.query_text("SELECT title FROM note_files WHERE id = ?1 AND deleted_at IS NULL LIMIT 1", id));
}

// Finds links by id and also by title, so links still unresolved are included. COALESCE repeats
// the expression of idx_links_title so that the index can serve the lookup.
Result<std::vector<std::string>> source_ids_linking_to(Connection& conn, std::string_view id,
                                                       std::string_view title) {
  auto stmt = conn.prepare(
      "SELECT DISTINCT source_id FROM links WHERE source_id != ?1 AND "
      "(target_id = ?1 OR lower(trim(COALESCE(target_title, ''))) = lower(trim(?2))) ORDER BY source_id");
  if (!stmt) return fail(BrimelError::database(stmt.error()));
  BRIMEL_TRY_DB(stmt->bind_all(id, title));
  std::vector<std::string> ids;
  BRIMEL_TRY_DB(stmt->each([&](const vs::sqlite::Statement& row) { ids.push_back(row.text(0)); }));
  return ids;
}

// The note row stays, marked, and keeps its rowid; its text row and outgoing links go. Passing
// expected as true allows the full scan when the text row is not at the note's rowid.
Status mark_deleted(Connection& conn, std::string_view id) {
  Sql sql(conn, nullptr);
  return in_write_transaction(conn, [&]() -> Status {
    VS_TRY_DECL(auto state, row_state(sql, std::string(id)));
    BRIMEL_TRY_DB(conn.execute("UPDATE note_files SET deleted_at = datetime('now') WHERE id = ?1", id));
    BRIMEL_TRY(delete_fts_row(sql, std::string(id), state.rowid, true));
    BRIMEL_TRY_DB(conn.execute("DELETE FROM links WHERE source_id = ?1", id));
    // Incoming links lose their id but keep target_title, so a later note of that title can claim
    // them through resolve_waiting_impl; a link without a title cannot be claimed that way.
    BRIMEL_TRY_DB(conn.execute("UPDATE links SET target_id = NULL, unresolved = 1 WHERE target_id = ?1", id));
    return {};
  });
}

// Takes only resolved links with both ends live; two links between the same notes give two edges.
Result<std::vector<GraphEdge>> graph_edges(Connection& conn) {
  auto stmt = conn.prepare(
      "SELECT l.source_id, l.target_id FROM links l "
      "JOIN note_files s ON s.id = l.source_id AND s.deleted_at IS NULL "
      "JOIN note_files t ON t.id = l.target_id AND t.deleted_at IS NULL "
      "WHERE l.target_id IS NOT NULL AND l.unresolved = 0");
  if (!stmt) return fail(BrimelError::database(stmt.error()));
  std::vector<GraphEdge> edges;
  BRIMEL_TRY_DB(stmt->each([&](const vs::sqlite::Statement& row) {
    edges.push_back(GraphEdge{row.text(0), row.text(1)});
  }));
  return edges;
}

Result<std::vector<OutgoingLink>> list_outgoing_links(Connection& conn, std::string_view source_id) {
  auto stmt = conn.prepare(
      "SELECT target_id, target_title, link_type, unresolved FROM links WHERE source_id = ?1 "
      "ORDER BY link_type, target_title, target_id");
  if (!stmt) return fail(BrimelError::database(stmt.error()));
  BRIMEL_TRY_DB(stmt->bind_all(source_id));
  std::vector<OutgoingLink> out;
  BRIMEL_TRY_DB(stmt->each([&](const vs::sqlite::Statement& row) {
    out.push_back(OutgoingLink{row.opt_text(0), row.opt_text(1), row.text(2), row.int64(3) != 0});
  }));
  return out;
}

Result<int64_t> count_live_notes(Connection& conn) {
  auto n = conn.query_int64("SELECT COUNT(*) FROM note_files WHERE deleted_at IS NULL");
  if (!n) return fail(BrimelError::database(n.error()));
  return n->value_or(0);
}

}  // namespace brimel::index
