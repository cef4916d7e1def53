// Workspace and ticket read tools. They run without a transaction and write nothing.
#include <fmt/format.h>

#include <algorithm>

#include "mcp/tools/common.hpp"

namespace mcp::tools {

namespace {

constexpr const char* kWorkspaceColumns = "SELECT id, name, slug, provider_type, created_at FROM workspaces";

Json workspace_object(const vs::sqlite::Statement& row) {
  return row_object(row, {"id", "name", "slug", "provider_type", "created_at"});
}

constexpr const char* kSummaryColumns =
    "SELECT id, workspace_id, provider_type, external_key, title, status, priority, assignee_display_name, "
    "local_track, created_at";

Json summary_object(const vs::sqlite::Statement& row) {
  // The summary names the assignee "assignee", not after its column.
  return row_object(row, {"id", "workspace_id", "provider_type", "external_key", "title", "status", "priority",
                          "assignee", "local_track", "created_at"});
}

constexpr const char* kDetailColumns =
    "SELECT id, workspace_id, provider_type, external_key, external_id, title, description, priority, issue_type, "
    "status, assignee_display_name, local_track, local_track_note, local_track_date, completed_at, created_at, "
    "updated_at FROM tickets";

Json detail_object(const vs::sqlite::Statement& row) {
  return row_object(row, {"id", "workspace_id", "provider_type", "external_key", "external_id", "title",
                          "description", "priority", "issue_type", "status", "assignee_display_name", "local_track",
                          "local_track_note", "local_track_date", "completed_at", "created_at", "updated_at"});
}

// Runs a bound statement and collects one object per row.
template <class Map>
vs::Result<Json> collect(vs::sqlite::Statement& stmt, Map map) {
  Json out = Json::array();
  VS_TRY(stmt.each([&](const vs::sqlite::Statement& row) { out.push_back(map(row)); }));
  return out;
}

// One workspace object by id, or none (a failing read counts as none).
std::optional<Json> workspace_by_id(vs::sqlite::Connection& conn, const std::string& id) {
  auto stmt = conn.prepare(fmt::format("{} WHERE id = ?1 AND deleted_at IS NULL", kWorkspaceColumns));
  if (!stmt || !stmt->bind_all(id)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  return workspace_object(*stmt);
}

// Appends " AND workspace_id = ?N" for one allowed workspace, or an IN list over all of
// them, and binds the ids from parameter `first` on. Returns the next free parameter.
struct ScopeClause {
  std::string sql;
  std::vector<std::string> ids;
};
ScopeClause scope_clause(const std::optional<std::string>& workspace_id, const std::vector<std::string>& allowed,
                         int first) {
  if (workspace_id) return {fmt::format(" AND workspace_id = ?{}", first), {*workspace_id}};
  return {fmt::format(" AND workspace_id IN ({})", numbered_placeholders(first, allowed.size())), allowed};
}

constexpr size_t kMaxQueryChars = 1000;

// How many of the newest tickets a search reads before it turns to the trigram index: a
// word in one ticket of twenty fills a page of 50 well within them.
constexpr int64_t kNewestWalk = 1200;
// Up to this many trigram candidates, reading just those is cheaper than any walk.
constexpr int64_t kFewCandidates = 200;
// A workspace of at most this many live tickets is searched without the walk: the newest
// tickets of all hold few of its own, and checking each of its tickets against the
// candidates costs less than reading the newest ones.
constexpr int64_t kSmallWorkspace = 2 * kNewestWalk;
// A long query narrows no further for more trigrams than this.
constexpr size_t kMostTrigramTerms = 16;

// Some of the query's trigrams as an FTS5 AND of one-trigram strings: one every `stride`
// characters and the last (a long query's spread over it), or none where the index cannot
// narrow the search: fewer than three characters give no trigram, and a NUL would end a
// string. Each trigram of the query is in every row that holds it, so the AND only narrows,
// and read without positions it costs less than a phrase. Every trigram (stride 1) narrows
// nearly as much as the phrase; trigrams three apart cost a third of that, but may also
// find rows holding them apart from each other.
std::optional<std::string> trigram_and(const std::string& query, size_t stride) {
  std::vector<size_t> starts;  // where each character begins, and the end
  for (size_t i = 0; i < query.size(); ++i) {
    const auto c = static_cast<unsigned char>(query[i]);
    if (c == 0) return std::nullopt;
    if ((c & 0xC0) != 0x80) starts.push_back(i);
  }
  const size_t chars = starts.size();
  if (chars < 3) return std::nullopt;
  starts.push_back(query.size());
  const size_t trigrams = chars - 2;
  stride = std::max(stride, (trigrams + kMostTrigramTerms - 1) / kMostTrigramTerms);
  std::vector<std::string_view> seen;
  std::string expr;
  for (size_t k = 0; k < trigrams; k += stride) {
    if (k + stride >= trigrams) k = trigrams - 1;
    const std::string_view trigram(query.data() + starts[k], starts[k + 3] - starts[k]);
    if (std::find(seen.begin(), seen.end(), trigram) != seen.end()) continue;
    seen.push_back(trigram);
    if (!expr.empty()) expr += " AND ";
    expr += '"';
    for (char c : trigram) {
      if (c == '"') expr += '"';
      expr += c;
    }
    expr += '"';
  }
  return expr;
}

// A kept statement is reset when its use ends, so that it holds no read open between requests.
struct ResetAfter {
  vs::sqlite::Statement* stmt;
  ~ResetAfter() { stmt->reset(); }
};

bool schema_has(vs::sqlite::Connection& conn, const char* type, const char* name) {
  auto stmt = conn.kept("SELECT COUNT(*) FROM sqlite_master WHERE type = ?1 AND name = ?2");
  if (!stmt) return false;
  ResetAfter done{*stmt};
  if (!(*stmt)->bind_all(type, name)) return false;
  auto row = (*stmt)->step();
  return row && *row && (*stmt)->int64(0) > 0;
}

}  // namespace

vs::Result<Json> list_workspaces(Call& call) {
  VS_TRY_DECL(auto stmt, call.conn.prepare(fmt::format("{} WHERE deleted_at IS NULL ORDER BY created_at ASC", kWorkspaceColumns)));
  return collect(stmt, workspace_object);
}

vs::Result<Json> get_active_workspace(Call& call) {
  if (call.allowed.empty()) return Json(nullptr);
  auto pointer = call.conn.query_text("SELECT active_workspace_id FROM app_settings WHERE id = 1");
  if (pointer && *pointer && is_allowed(call.allowed, **pointer)) {
    if (auto ws = workspace_by_id(call.conn, **pointer)) return *ws;
  }
  if (auto ws = workspace_by_id(call.conn, call.allowed.front())) return *ws;
  return Json(nullptr);
}

vs::Result<Json> list_tickets(Call& call) {
  const DecodedArgs& args = call.fields;
  auto workspace_id = args.text(0);
  auto status = args.text(1);
  int64_t limit = effective_limit(args.integer(2));
  if (workspace_id) VS_TRY(require_allowed(call.allowed, *workspace_id));

  // Without a workspace filter the list still stays within the live workspaces.
  ScopeClause scope = scope_clause(workspace_id, call.allowed, 1);
  int next = 1 + static_cast<int>(scope.ids.size());
  std::string sql = fmt::format("{} FROM tickets WHERE deleted_at IS NULL{}", kSummaryColumns, scope.sql);
  if (status) sql += fmt::format(" AND status = ?{}", next);
  int limit_index = status ? next + 1 : next;
  sql += fmt::format(" ORDER BY created_at DESC LIMIT ?{}", limit_index);

  VS_TRY_DECL(auto stmt, call.conn.prepare(sql));
  int index = 1;
  for (const auto& id : scope.ids) VS_TRY(stmt.bind(index++, id));
  if (status) VS_TRY(stmt.bind(index++, *status));
  VS_TRY(stmt.bind(index, limit));
  return collect(stmt, summary_object);
}

vs::Result<Json> search_tickets(Call& call) {
  const DecodedArgs& args = call.fields;
  // Checked before anything is copied or matched: a query of megabytes would hold the
  // server (and every client waiting on it) for seconds and most of a gigabyte.
  if (utf8_chars_up_to(args.text_view(0), kMaxQueryChars) > kMaxQueryChars) {
    return vs::fail(fmt::format("Search query is longer than {} characters.", kMaxQueryChars));
  }
  std::string query = *args.text(0);
  auto workspace_id = args.text(1);
  int64_t limit = effective_limit(args.integer(2));
  if (workspace_id) VS_TRY(require_allowed(call.allowed, *workspace_id));

  // The query is matched literally: "%" and "_" in it are escaped, not wildcards.
  ScopeClause scope = scope_clause(workspace_id, call.allowed, 2);
  const int limit_index = 2 + static_cast<int>(scope.ids.size());
  // rowid breaks ties in created_at, so that every way of reading gives one order. The
  // statements are kept with the connection, which is handed from request to request.
  // A "+" before workspace_id keeps its indexes out of the plan, so that the candidates
  // are read by rowid rather than the workspace's tickets checked one by one.
  auto run = [&](std::string_view from, std::string_view narrowing, const std::optional<std::string>& extra,
                 bool by_rowid = false) -> vs::Result<Json> {
    const std::string scope_sql =
        by_rowid ? " AND +" + scope.sql.substr(std::string_view(" AND ").size()) : scope.sql;
    VS_TRY_DECL(auto* stmt, call.conn.kept(fmt::format(
        "{}{} WHERE deleted_at IS NULL AND (title LIKE ?1 ESCAPE '\\' OR description LIKE ?1 ESCAPE '\\' OR "
        "external_key LIKE ?1 ESCAPE '\\'){}{} ORDER BY created_at DESC, tickets.rowid DESC LIMIT ?{}",
        kSummaryColumns, from, scope_sql, narrowing, limit_index)));
    ResetAfter done{stmt};
    VS_TRY(stmt->bind(1, like_contains_pattern(query)));
    int index = 2;
    for (const auto& id : scope.ids) VS_TRY(stmt->bind(index++, id));
    VS_TRY(stmt->bind(index, limit));
    if (extra) VS_TRY(stmt->bind(index + 1, *extra));
    return collect(*stmt, summary_object);
  };

  // The trigram index finds candidates, and only those are read. It only narrows: the
  // LIKE still decides, and its folding (ASCII only) is narrower than the index's, so every
  // row the LIKE accepts is among the candidates. The indexes are made by the desktop's
  // schema upgrade; a file without them is searched by a scan.
  std::optional<std::string> spread, every;
  if (schema_has(call.conn, "table", "tickets_trigram")) {
    spread = trigram_and(query, 3);
    every = trigram_and(query, 1);
  }
  auto by_candidates = [&](const std::optional<std::string>& terms, bool by_rowid = false) {
    return run(" FROM tickets",
               fmt::format(" AND tickets.rowid IN (SELECT rowid FROM tickets_trigram WHERE tickets_trigram MATCH ?{})",
                           limit_index + 1),
               terms, by_rowid);
  };
  // Whether a count (of at most n + 1 rows, so it stops early) finds at most n; a count
  // that fails takes the general way.
  auto at_most = [&](std::string_view sql, const std::string& value, int64_t n) -> vs::Result<bool> {
    VS_TRY_DECL(auto* count, call.conn.kept(sql));
    bool within = false;
    if (count->bind_all(value, n + 1)) {
      auto row = count->step();
      within = row && *row && count->int64(0) <= n;
    }
    count->reset();
    return within;
  };
  // A few candidates are read by rowid, however loosely the spread trigrams found them,
  // also in a workspace of many tickets.
  if (spread) {
    VS_TRY_DECL(bool few, at_most("SELECT COUNT(*) FROM (SELECT 1 FROM tickets_trigram WHERE "
                                  "tickets_trigram MATCH ?1 LIMIT ?2)",
                                  *spread, kFewCandidates));
    if (few) return by_candidates(spread, true);
    if (workspace_id) {
      VS_TRY_DECL(bool small, at_most("SELECT COUNT(*) FROM (SELECT 1 FROM tickets WHERE workspace_id = ?1 "
                                      "AND deleted_at IS NULL LIMIT ?2)",
                                      *workspace_id, kSmallWorkspace));
      if (small) return by_candidates(every);
    }
  }
  // A common word: the newest tickets hold a page of matches, and reading them in order
  // (the index on created_at keeps the rowid after it) ends well before the oldest. Any
  // match outside them is older than every one inside, so the page is the same.
  if (schema_has(call.conn, "index", "idx_tickets_live_created_at")) {
    // CROSS JOIN keeps the newest rows as the outer loop.
    VS_TRY_DECL(auto newest, run(fmt::format(" FROM (SELECT rowid AS newest FROM tickets INDEXED BY "
                                             "idx_tickets_live_created_at WHERE deleted_at IS NULL ORDER BY "
                                             "created_at DESC, rowid DESC LIMIT {}) CROSS JOIN tickets ON "
                                             "tickets.rowid = newest",
                                             kNewestWalk),
                                 "", std::nullopt));
    if (static_cast<int64_t>(newest.size()) >= limit) return newest;
  }
  // Many candidates but few of them among the newest tickets (another workspace's word, one
  // that differs only in case outside ASCII, or trigrams found apart): each is read, so
  // they are narrowed by every trigram.
  if (every) return by_candidates(every);
  return run(" FROM tickets", "", std::nullopt);
}

vs::Result<Json> get_ticket(Call& call) {
  const DecodedArgs& args = call.fields;
  auto ticket_id = args.text(0);
  auto external_key = args.text(1);
  auto workspace_id = args.text(2);

  std::optional<vs::sqlite::Statement> stmt;
  if (ticket_id) {
    VS_TRY_DECL(auto s, call.conn.prepare(fmt::format("{} WHERE id = ?1 AND deleted_at IS NULL", kDetailColumns)));
    VS_TRY(s.bind_all(*ticket_id));
    stmt.emplace(std::move(s));
  } else if (external_key && workspace_id) {
    VS_TRY(require_allowed(call.allowed, *workspace_id));
    VS_TRY_DECL(auto s, call.conn.prepare(fmt::format(
        "{} WHERE workspace_id = ?1 AND lower(external_key) = lower(?2) AND deleted_at IS NULL", kDetailColumns)));
    VS_TRY(s.bind_all(*workspace_id, *external_key));
    stmt.emplace(std::move(s));
  } else if (external_key) {
    // Across the allowed workspaces only, so a ticket of a removed workspace never
    // hides a live one with the same key.
    VS_TRY_DECL(auto s, call.conn.prepare(fmt::format(
        "{} WHERE lower(external_key) = lower(?1) AND deleted_at IS NULL AND workspace_id IN ({}) "
        "ORDER BY updated_at DESC LIMIT 1",
        kDetailColumns, numbered_placeholders(2, call.allowed.size()))));
    VS_TRY(s.bind(1, *external_key));
    int index = 2;
    for (const auto& id : call.allowed) VS_TRY(s.bind(index++, id));
    stmt.emplace(std::move(s));
  } else {
    return vs::fail("Must specify either ticket_id or external_key");
  }

  VS_TRY_DECL(auto row, stmt->step());
  if (!row) return Json(nullptr);
  VS_TRY(require_allowed(call.allowed, stmt->text(1)));
  return detail_object(*stmt);
}

}  // namespace mcp::tools
