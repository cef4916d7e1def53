#include "brimel-core/query.hpp"

#include <algorithm>
#include <numeric>

#include "brimel-core/meta.hpp"
#include "brimel-core/rank.hpp"
#include "brimel-core/snippet.hpp"
#include "brimel-core/tags.hpp"
#include "brimel-core/text_util.hpp"
#include "brimel-core/vault.hpp"
#include "platform/json/json.hpp"
#include "platform/text/text.hpp"

namespace brimel::query {

int clamp_limit(std::optional<int64_t> limit) {
  if (!limit) return kDefaultLimit;
  if (*limit < 1) return 1;
  if (*limit > kMaxLimit) return kMaxLimit;
  return static_cast<int>(*limit);
}

std::optional<std::string> fts_match_pattern(std::string_view free_text) {
  std::string pattern;
  for (std::string_view token : detail::split_ws(free_text)) {
    token = vs::text::trim(token);
    if (token.empty() || !detail::has_word_char(token)) continue;
    if (!pattern.empty()) pattern += " AND ";
    pattern += '"';
    for (char c : token) {
      if (c == '"') pattern += '"';
      pattern += c;
    }
    pattern += "\"*";
  }
  if (pattern.empty()) return std::nullopt;
  return pattern;
}

namespace {

std::vector<std::string> parse_tags(const std::string& json) {
  std::vector<std::string> out;
  auto v = vs::json::parse(json);
  if (!v || !v->is_array()) return out;
  for (const auto& item : *v) {
    if (!item.is_string()) return {};
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Unreadable JSON or a value that is not a string counts as no metas at all.
std::optional<std::map<std::string, std::string>> parse_metas(const std::string& json) {
  auto v = vs::json::parse(json);
  if (!v || !v->is_object()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (auto it = v->begin(); it != v->end(); ++it) {
    if (!it.value().is_string()) return std::nullopt;
    out[it.key()] = it.value().get<std::string>();
  }
  return out;
}

// Each kept hit's full-text row is looked up by rowid, for its body when the caller
// wants snippets. False when a row belongs to another note than its hit.
Result<bool> check_rows_and_snippets(Vault& vault, std::string_view free_text, const std::vector<int64_t>& rowids,
                                     std::vector<NoteHit>& hits, bool snippets) {
  // The body is read in place: a snippet looks at its start only (snippet.hpp).
  VS_TRY_DECL(auto* stmt, vault.cached(snippets ? "SELECT note_id, body FROM notes_fts WHERE rowid = ?1"
                                                : "SELECT note_id FROM notes_fts WHERE rowid = ?1"));
  std::optional<SnippetMaker> maker;
  if (snippets) maker.emplace(free_text);
  bool aligned = true;
  for (size_t i = 0; i < hits.size() && aligned; ++i) {
    stmt->reset();
    BRIMEL_TRY_DB(stmt->bind(1, rowids[i]));
    auto row = stmt->step();
    if (!row) {
      stmt->reset();
      return fail(BrimelError::database(row.error()));
    }
    aligned = *row && stmt->text_view(0) == hits[i].id;
    if (aligned && snippets) hits[i].snippet = maker->make(stmt->text_view(1));
  }
  stmt->reset();
  return aligned;
}

}  // namespace

namespace {

// With `by_rowid` the full-text rows are matched to their notes by rowid (the indexer
// gives both the same one), which spares reading every matching body; a hit whose
// row turns out to belong to another note sends the search back to the join by id.
struct Attempt {
  std::vector<NoteHit> hits;
  bool misaligned = false;
};

bool in_workspace_given(const SearchOptions& options) {
  return options.workspace_id && !vs::text::is_blank(*options.workspace_id);
}

// The hashtags and meta filters of a query, all of which a hit must pass.
struct Filters {
  std::vector<std::string> tags;
  std::vector<std::pair<std::string, std::string>> metas;
  std::string zone;
  const vs::time::Clock* clock = nullptr;

  bool any() const { return !tags.empty() || !metas.empty(); }

  bool accepts(const std::vector<std::string>& note_tags,
               const std::optional<std::map<std::string, std::string>>& note_metas) const {
    for (const std::string& wanted : tags) {
      bool found = false;
      for (const std::string& t : note_tags) {
        if (vs::text::equals_ascii_ci(wanted, t)) {
          found = true;
          break;
        }
      }
      if (!found) return false;
    }
    if (metas.empty()) return true;
    if (!note_metas) return false;
    for (const auto& [key, wanted] : metas) {
      if (!meta::meta_filter_matches(*note_metas, key, wanted, zone, *clock)) return false;
    }
    return true;
  }
};

// Free text. The matches' ranks come from the full-text table alone, and only the
// hits read their note rows, in rank order until the limit is reached: the same hits
// in the same order as the join to the notes ordered by rank, as SQLite's sorters
// keep ties in the order the scan gave them.
Result<Attempt> ranked_attempt(Vault& vault, const std::string& pattern, const std::string& free_text,
                               const Filters& filters, const SearchOptions& options, int limit) {
  struct Match {
    double rank;
    int64_t rowid;
  };
  std::vector<Match> matches;
  {
    DeferredRank deferred;
    VS_TRY_DECL(auto* stmt,
                vault.cached("SELECT rowid, notes_rank(notes_fts, ?2) FROM notes_fts WHERE notes_fts MATCH ?1"));
    BRIMEL_TRY_DB(stmt->bind(1, pattern));
    BRIMEL_TRY(bind_deferred_rank(*stmt, 2, deferred));
    for (;;) {
      auto row = stmt->step();
      if (!row) {
        stmt->reset();
        return fail(BrimelError::database(row.error()));
      }
      if (!*row) break;
      matches.push_back(Match{stmt->real(1), stmt->int64(0)});
    }
    stmt->reset();
    const auto matched = static_cast<int64_t>(matches.size());
    for (Match& m : matches) m.rank = finish_rank(deferred, m.rank, matched);
  }
  std::vector<uint32_t> order(matches.size());
  std::iota(order.begin(), order.end(), 0u);
  auto before = [&](uint32_t a, uint32_t b) {
    return matches[a].rank < matches[b].rank || (matches[a].rank == matches[b].rank && a < b);
  };
  // Rows of deleted notes, other workspaces or failing a filter are skipped; a few
  // spare ones save a second sort when there are not many of them.
  size_t sorted = std::min(order.size(), filters.any() ? order.size() : static_cast<size_t>(limit) + 16);
  std::partial_sort(order.begin(), order.begin() + static_cast<ptrdiff_t>(sorted), order.end(), before);

  const bool has_workspace = in_workspace_given(options);
  VS_TRY_DECL(auto* note,
              vault.cached(has_workspace
                               ? "SELECT id, title, path, updated_at, tags_json, metas_json FROM note_files "
                                 "WHERE rowid = ?1 AND deleted_at IS NULL AND (workspace_id IS NULL OR workspace_id = ?2)"
                               : "SELECT id, title, path, updated_at, tags_json, metas_json FROM note_files "
                                 "WHERE rowid = ?1 AND deleted_at IS NULL"));
  Attempt attempt;
  std::vector<int64_t> rowids;
  for (size_t i = 0; i < order.size() && static_cast<int>(attempt.hits.size()) < limit; ++i) {
    if (i == sorted) {
      std::sort(order.begin() + static_cast<ptrdiff_t>(sorted), order.end(), before);
      sorted = order.size();
    }
    const int64_t rowid = matches[order[i]].rowid;
    note->reset();
    BRIMEL_TRY_DB(note->bind(1, rowid));
    if (has_workspace) BRIMEL_TRY_DB(note->bind(2, *options.workspace_id));
    auto row = note->step();
    if (!row) {
      note->reset();
      return fail(BrimelError::database(row.error()));
    }
    if (!*row) continue;
    NoteHit hit;
    hit.id = note->text(0);
    hit.title = note->text(1);
    hit.path = note->text(2);
    hit.updated_at = note->text(3);
    std::vector<std::string> note_tags = parse_tags(note->text(4));
    std::optional<std::map<std::string, std::string>> note_metas = parse_metas(note->text(5));
    if (!filters.accepts(note_tags, note_metas)) continue;
    hit.tags = std::move(note_tags);
    if (note_metas) hit.metas = std::move(*note_metas);
    attempt.hits.push_back(std::move(hit));
    rowids.push_back(rowid);
  }
  note->reset();
  if (!attempt.hits.empty()) {
    VS_TRY_DECL(auto aligned, check_rows_and_snippets(vault, free_text, rowids, attempt.hits, options.snippets));
    attempt.misaligned = !aligned;
  }
  return attempt;
}

Result<Attempt> search_attempt(Vault& vault, std::string_view query, const SearchOptions& options, bool by_rowid) {
  const int limit = clamp_limit(options.limit);
  meta::ParsedFilters parsed = meta::parse_meta_filters(query);
  tags::SplitQuery split = tags::split_search_query(parsed.text);
  const std::string free_text = vs::text::trimmed(split.text);
  Filters filters{split.tags, {parsed.filters.begin(), parsed.filters.end()},
                  options.time_zone.empty() ? vs::time::local_zone_name() : options.time_zone, &vault.clock()};
  const bool has_filters = filters.any();
  const std::optional<std::string> pattern = fts_match_pattern(free_text);
  // Free text made only of punctuation gives no full-text term; it is matched as a
  // plain substring of the title or body instead.
  const bool substring = !pattern && !free_text.empty();
  if (pattern && by_rowid) return ranked_attempt(vault, *pattern, free_text, filters, options, limit);

  std::string sql;
  int next_param = 1;
  // Snippets are made afterwards for the hits kept only: SQLite computes every
  // result column before sorting, and a snippet of a common term over thousands of
  // matching notes costs seconds.
  if (pattern) {
    sql =
        "SELECT nf.id, nf.title, nf.path, nf.updated_at, NULL, nf.tags_json, nf.metas_json, f.rowid "
        "FROM notes_fts f JOIN note_files nf ON nf.id = f.note_id WHERE notes_fts MATCH ?1 AND nf.deleted_at IS NULL";
    next_param = 2;
  } else if (substring) {
    sql =
        "SELECT nf.id, nf.title, nf.path, nf.updated_at, NULL, nf.tags_json, nf.metas_json FROM notes_fts f "
        "JOIN note_files nf ON nf.id = f.note_id WHERE (instr(lower(f.title), lower(?1)) > 0 OR "
        "instr(lower(f.body), lower(?1)) > 0) AND nf.deleted_at IS NULL";
    next_param = 2;
  } else {
    sql =
        "SELECT nf.id, nf.title, nf.path, nf.updated_at, NULL, nf.tags_json, nf.metas_json FROM note_files nf "
        "WHERE nf.deleted_at IS NULL";
  }
  const bool has_workspace = in_workspace_given(options);
  int workspace_param = 0;
  if (has_workspace) {
    workspace_param = next_param++;
    sql += " AND (nf.workspace_id IS NULL OR nf.workspace_id = ?" + std::to_string(workspace_param) + ")";
  }
  // notes_rank is bm25's value computed faster (rank.hpp).
  sql += pattern ? " ORDER BY notes_rank(notes_fts)" : " ORDER BY nf.updated_at DESC";
  int limit_param = 0;
  if (!has_filters) {
    limit_param = next_param++;
    sql += " LIMIT ?" + std::to_string(limit_param);
  }

  auto stmt = vault.conn().prepare(sql);
  if (!stmt) return fail(BrimelError::database(stmt.error()));
  if (pattern) BRIMEL_TRY_DB(stmt->bind(1, *pattern));
  if (substring) BRIMEL_TRY_DB(stmt->bind(1, free_text));
  if (has_workspace) BRIMEL_TRY_DB(stmt->bind(workspace_param, *options.workspace_id));
  if (limit_param != 0) BRIMEL_TRY_DB(stmt->bind(limit_param, static_cast<int64_t>(limit)));

  std::vector<NoteHit> hits;
  std::vector<int64_t> fts_rowids;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(BrimelError::database(row.error()));
    if (!*row) break;
    std::vector<std::string> note_tags = parse_tags(stmt->text(5));
    std::optional<std::map<std::string, std::string>> note_metas = parse_metas(stmt->text(6));
    if (!filters.accepts(note_tags, note_metas)) continue;
    NoteHit hit;
    hit.id = stmt->text(0);
    hit.title = stmt->text(1);
    hit.path = stmt->text(2);
    hit.updated_at = stmt->text(3);
    hit.snippet = stmt->opt_text(4);
    hit.tags = std::move(note_tags);
    if (note_metas) hit.metas = std::move(*note_metas);
    hits.push_back(std::move(hit));
    if (pattern) fts_rowids.push_back(stmt->int64(7));
    if (static_cast<int>(hits.size()) >= limit) break;
  }
  Attempt attempt;
  if (pattern && !hits.empty()) {
    VS_TRY_DECL(auto aligned, check_rows_and_snippets(vault, free_text, fts_rowids, hits, options.snippets));
    attempt.misaligned = !aligned;
  }
  attempt.hits = std::move(hits);
  return attempt;
}

}  // namespace

namespace {

// One read of the index for the whole search, unless the caller holds a transaction
// already: its statements see the same rows and take the database's lock once.
class ReadScope {
 public:
  explicit ReadScope(Vault& vault) : vault_(vault) {}
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;
  ~ReadScope() {
    if (!open_) return;
    auto end = vault_.cached("COMMIT");
    if (end) (void)(*end)->run();
    // Whatever happened, the connection is not left inside the read.
    if (vault_.conn().in_transaction()) (void)vault_.conn().exec("ROLLBACK");
  }

  Status begin() {
    if (vault_.conn().in_transaction()) return {};
    VS_TRY_DECL(auto* stmt, vault_.cached("BEGIN"));
    BRIMEL_TRY_DB(stmt->run());
    open_ = true;
    return {};
  }

 private:
  Vault& vault_;
  bool open_ = false;
};

}  // namespace

Result<std::vector<NoteHit>> search_notes(Vault& vault, std::string_view query, const SearchOptions& options) {
  ReadScope read(vault);
  BRIMEL_TRY(read.begin());
  VS_TRY_DECL(auto fast, search_attempt(vault, query, options, true));
  if (!fast.misaligned) return std::move(fast.hits);
  VS_TRY_DECL(auto exact, search_attempt(vault, query, options, false));
  return std::move(exact.hits);
}

}  // namespace brimel::query
