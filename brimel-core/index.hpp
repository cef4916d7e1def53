#pragma once
// The vault's index database: one row per note, a full-text row per live note, and
// the links between notes, resolved by title or id or waiting for their target.
// Each change runs in one IMMEDIATE transaction (unless the caller already holds
// one), since the desktop program and the MCP server both write it.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brimel-core/error.hpp"
#include "brimel-core/links.hpp"
#include "brimel-core/note.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace brimel {
class Vault;

// How the full-text table of the index is made: each word once, or each word and its
// four-letter prefix (which FTS5 reads for a four-letter prefix term instead of the
// lists of every longer word starting with it).
enum class FtsLayout { words, words_and_prefixes };
// What the index of both programs is built with; an index built with the other layout
// is rebuilt at open. Words only: the prefix index doubles the terms a build writes
// (about 1.6-1.9 times the build of a plain table against 1.03-1.25 without it, at
// 10,000 notes), and at that size searches are no slower without it (bench/brimel_bench).
inline constexpr FtsLayout kFtsLayout = FtsLayout::words;
}

namespace brimel::index {

struct GraphEdge {
  std::string source_id;
  std::string target_id;
  friend bool operator==(const GraphEdge&, const GraphEdge&) = default;
};

struct OutgoingLink {
  std::optional<std::string> target_id;
  std::optional<std::string> target_title;
  std::string link_type;
  bool unresolved = false;
  friend bool operator==(const OutgoingLink&, const OutgoingLink&) = default;
};

// Safe to run on every open: it only creates what is missing.
extern const char* const kSchemaSql;
// The indexes no statement of a build reads. A build into an empty index drops them
// and makes them again at its end (kSchemaSql) in one sorted pass: kept up row by
// row they have nearly every page rewritten at every batch once the vault is large.
// Should the build stop before the end, the next open makes them.
Status drop_indexes_unread_by_builds(vs::sqlite::Connection& conn);

// Makes the full-text table with `layout` when it is missing; one made with the other
// layout is rebuilt from its own rows, keeping every rowid and text; nothing happens
// when it has `layout` already. Runs at every open, before kSchemaSql.
Status ensure_fts_layout(vs::sqlite::Connection& conn, FtsLayout layout);
// The layout the full-text table was made with; nullopt when there is no table.
Result<std::optional<FtsLayout>> fts_layout(vs::sqlite::Connection& conn);

// Full-text rows of a bulk build, held back until the batch ends: FTS5 writes its
// pending terms out as a new segment at every savepoint, and each note's other
// statements open one, so written note by note the table grows one tiny segment per
// note and spends the build merging them. Keyed by the note_files rowid they take.
struct FtsBatch {
  struct Row {
    std::string note_id;
    std::string title;
    std::string body;
  };
  std::map<int64_t, Row> rows;
};

// What a note's rows need that takes no database: a bulk build works it out on other
// threads while the writing thread is busy with the notes before.
struct PreparedNote {
  std::string path;  // relative to the vault root
  std::string tags_json;
  std::string metas_json;
  std::vector<links::ParsedLink> links;
  std::vector<std::string> link_ids;  // one new id per entry of links
};
PreparedNote prepare_note(const std::filesystem::path& root, const Note& note);

// With a batch the note's full-text row is queued there (flush_fts_batch writes it);
// without one it is written at once. `prepared`, when given, must come from
// prepare_note for this note and root. Inside the caller's transaction a batched
// change runs without a savepoint: on failure the caller must roll back the whole
// transaction (a half-written note may remain in it).
Status index_note(Vault& vault, const Note& note, FtsBatch* batch = nullptr, const PreparedNote* prepared = nullptr);
// Writes the queued rows in rowid order, inside the caller's transaction. On failure
// the caller rolls the transaction back (the rows were never written one by one).
Status flush_fts_batch(Vault& vault, FtsBatch& batch);
Status index_note_row(vs::sqlite::Connection& conn, const std::filesystem::path& root, const Note& note);
Status index_links(vs::sqlite::Connection& conn, const Note& note);

Result<std::optional<std::string>> resolve_title_to_id(vs::sqlite::Connection& conn, std::string_view title);
Result<std::optional<std::string>> path_for_id(vs::sqlite::Connection& conn, std::string_view id);
Result<std::optional<std::string>> indexed_title(vs::sqlite::Connection& conn, std::string_view id);
Result<std::vector<std::string>> source_ids_linking_to(vs::sqlite::Connection& conn, std::string_view id,
                                                       std::string_view title);
Status mark_deleted(vs::sqlite::Connection& conn, std::string_view id);
Result<std::vector<GraphEdge>> graph_edges(vs::sqlite::Connection& conn);
Result<std::vector<OutgoingLink>> list_outgoing_links(vs::sqlite::Connection& conn, std::string_view source_id);
Result<int64_t> count_live_notes(vs::sqlite::Connection& conn);

// The file's path relative to the root with "/" separators, or the whole path when
// it does not lie under the root.
std::string relative_note_path(const std::filesystem::path& root, const std::filesystem::path& file);

// Runs fn inside an IMMEDIATE transaction; inside the caller's transaction it runs
// under a savepoint, so a failed change is undone without ending the batch.
template <class F>
Status in_write_transaction(vs::sqlite::Connection& conn, F&& fn) {
  if (conn.in_transaction()) {
    BRIMEL_TRY_DB(conn.exec("SAVEPOINT brimel_change"));
    Status s = fn();
    if (!s) {
      (void)conn.exec("ROLLBACK TO brimel_change; RELEASE brimel_change");
      return s;
    }
    BRIMEL_TRY_DB(conn.exec("RELEASE brimel_change"));
    return {};
  }
  auto tx = vs::sqlite::Transaction::immediate(conn);
  if (!tx) return fail(BrimelError::database(tx.error()));
  Status s = fn();
  if (!s) return s;
  auto c = tx->commit();
  if (!c) return fail(BrimelError::database(c.error()));
  return {};
}

}  // namespace brimel::index
