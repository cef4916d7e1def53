#include "desktop/raycast_bridge/routes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "desktop/db/tickets/ticket_events.hpp"
#include "desktop/trackers/github/github_sync.hpp"
#include "desktop/trackers/linear/linear_sync.hpp"
#include "ledger/ledger.hpp"
#include "platform/ids/cuid2.hpp"
#include "platform/text/text.hpp"

namespace raycast_bridge {

using vs::json::Value;
using vs::sqlite::Kind;
using vs::sqlite::Statement;

int status_of(const BridgeError& e) {
  switch (e.kind) {
    case BridgeErrorKind::Unauthorized: return 401;
    case BridgeErrorKind::BridgeDisabled: return 503;
    case BridgeErrorKind::NotFound: return 404;
    case BridgeErrorKind::BadRequest: return 400;
    case BridgeErrorKind::Internal: return 500;
  }
  return 500;
}

std::string error_body(const BridgeError& e) {
  std::string text;
  switch (e.kind) {
    case BridgeErrorKind::Unauthorized: text = "unauthorized"; break;
    case BridgeErrorKind::BridgeDisabled: text = "bridge_disabled"; break;
    case BridgeErrorKind::NotFound: text = "not_found"; break;
    case BridgeErrorKind::BadRequest: text = e.message; break;
    case BridgeErrorKind::Internal: text = "internal_error"; break;
  }
  Value body = Value::object();
  body["error"] = text;
  return vs::json::dump(body);
}

HttpReply json_reply(int status, const Value& value) {
  return HttpReply{status, vs::json::dump(value), "application/json", {}};
}

HttpReply error_reply(const BridgeError& e) { return HttpReply{status_of(e), error_body(e), "application/json", {}}; }

namespace routes {

namespace {

constexpr const char* kDbClock = "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";

std::unexpected<BridgeError> internal() { return std::unexpected(BridgeError::internal()); }

// Row reading: a column feeding a string must hold valid UTF-8 text; one feeding a
// nullable key text or NULL. A row that breaks this is skipped by the lists.
bool put_text(const Statement& row, int col, Value& item, const char* key) {
  if (row.column_kind(col) != Kind::Text) return false;
  std::string_view v = row.text_view(col);
  if (!vs::text::is_valid_utf8(v)) return false;
  item[key] = std::string(v);
  return true;
}

bool put_opt_text(const Statement& row, int col, Value& item, const char* key) {
  if (row.column_kind(col) == Kind::Null) {
    item[key] = nullptr;
    return true;
  }
  return put_text(row, col, item, key);
}

struct Column {
  int col;
  const char* key;
  bool nullable;
};

std::optional<Value> read_item(const Statement& row, std::initializer_list<Column> columns) {
  Value item = Value::object();
  for (const Column& c : columns) {
    bool ok = c.nullable ? put_opt_text(row, c.col, item, c.key) : put_text(row, c.col, item, c.key);
    if (!ok) return std::nullopt;
  }
  return item;
}

// Steps through every row; an engine error fails the whole list rather than cutting it.
template <class F>
std::expected<void, BridgeError> each_row(Statement& stmt, F&& fn) {
  for (;;) {
    auto more = stmt.step();
    if (!more) return internal();
    if (!*more) return {};
    fn(static_cast<const Statement&>(stmt));
  }
}

std::string workspace_filter(const std::optional<std::string>& workspace_id) {
  return workspace_id ? vs::text::trimmed(*workspace_id) : std::string();
}

// Columns 0..9 of the board statements.
constexpr const char* kBoardColumns =
    "id, workspace_id, provider_type, external_key, title, status, priority, assignee_display_name, local_track, "
    "local_track_note";

std::optional<Value> board_item(const Statement& row) {
  return read_item(row, {{0, "id", false},
                         {1, "workspaceId", false},
                         {2, "providerType", false},
                         {3, "externalKey", false},
                         {4, "title", false},
                         {5, "status", false},
                         {6, "priority", true},
                         {7, "assigneeDisplayName", true},
                         {9, "localTrackNote", true}});
}

struct LocalDay {
  std::string date;
  vs::time::Instant start;  // local midnight
  vs::time::Instant end;    // the next local midnight
};

LocalDay local_day(const vs::time::Clock& clock) {
  using namespace std::chrono;
  auto midnight = floor<days>(vs::time::to_local(clock.now()));
  LocalDay day;
  day.date = vs::time::format_date(year_month_day{sys_days{midnight.time_since_epoch()}});
  day.start = vs::time::from_local(midnight);
  day.end = vs::time::from_local(midnight + days{1});
  return day;
}

}  // namespace

std::string build_fts_query(std::string_view text) {
  std::string out;
  for (std::string_view word : vs::text::split_unicode_space(text)) {
    if (!out.empty()) out += ' ';
    out += '"';
    for (char c : word) {
      switch (c) {
        case '"': case '\'': case '(': case ')': case '*': case ':': case '{': case '}': break;
        default: out += c;
      }
    }
    out += "\"*";
  }
  return out;
}

RouteResult today_handler(vs::sqlite::Connection& conn, const TodayQuery& query, const vs::time::Clock& clock) {
  const LocalDay day = local_day(clock);
  const std::string filter = workspace_filter(query.workspace_id);
  Value board = Value::object();
  board["active"] = Value::array();
  board["stuck"] = Value::array();
  board["next"] = Value::array();
  board["done"] = Value::array();

  {
    std::string sql = fmt::format(
        "SELECT {} FROM tickets WHERE deleted_at IS NULL AND local_track IN ('active', 'stuck', 'next'){} "
        "ORDER BY CASE local_track WHEN 'active' THEN 0 WHEN 'stuck' THEN 1 WHEN 'next' THEN 2 END, updated_at DESC",
        kBoardColumns, filter.empty() ? "" : " AND workspace_id = ?1");
    auto stmt = conn.prepare(sql);
    if (!stmt) return internal();
    if (!filter.empty() && !stmt->bind(1, filter)) return internal();
    auto walked = each_row(*stmt, [&](const Statement& row) {
      if (row.column_kind(8) != Kind::Text) return;
      std::string lane(row.text_view(8));
      if (lane != "active" && lane != "stuck" && lane != "next") return;
      if (auto item = board_item(row)) board[lane].push_back(std::move(*item));
    });
    if (!walked) return std::unexpected(walked.error());
  }

  // Done today: completed_at read as an instant (the database clock's "Z" form and the
  // program's "+00:00" form both occur) within the UTC instants of the local day's two
  // midnights, half-open. The text bounds on UTC dates only narrow the rows read.
  {
    using namespace std::chrono;
    auto lo = vs::time::format_date(year_month_day{floor<days>(day.start) - days{1}});
    auto hi = vs::time::format_date(year_month_day{floor<days>(day.end) + days{2}});
    std::string sql = fmt::format(
        "SELECT {}, completed_at FROM tickets WHERE deleted_at IS NULL AND completed_at >= ?1 AND completed_at < ?2 "
        "AND (local_track IS NULL OR local_track NOT IN ('active', 'stuck', 'next')){}",
        kBoardColumns, filter.empty() ? "" : " AND workspace_id = ?3");
    auto stmt = conn.prepare(sql);
    if (!stmt) return internal();
    if (!stmt->bind(1, lo) || !stmt->bind(2, hi)) return internal();
    if (!filter.empty() && !stmt->bind(3, filter)) return internal();
    std::vector<std::pair<vs::time::Instant, Value>> done;
    auto walked = each_row(*stmt, [&](const Statement& row) {
      if (row.column_kind(10) != Kind::Text) return;
      auto at = vs::time::parse_timestamp(row.text_view(10));
      if (!at || at->utc < day.start || at->utc >= day.end) return;
      if (auto item = board_item(row)) done.emplace_back(at->utc, std::move(*item));
    });
    if (!walked) return std::unexpected(walked.error());
    std::stable_sort(done.begin(), done.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& entry : done) board["done"].push_back(std::move(entry.second));
  }
  board["date"] = day.date;
  return json_reply(200, board);
}

RouteResult search_handler(vs::sqlite::Connection& conn, const SearchQuery& query) {
  const std::string text = query.q ? vs::text::trimmed(*query.q) : std::string();
  const int64_t limit = query.limit ? std::min<int64_t>(*query.limit, 100) : 25;
  const std::string filter = workspace_filter(query.workspace_id);
  const bool full_text = !text.empty();

  std::string sql;
  if (full_text) {
    sql = std::string(
              "SELECT t.id, t.workspace_id, t.provider_type, t.external_key, t.title, t.status, t.priority, "
              "t.issue_type, t.assignee_display_name, t.local_track, rank FROM tickets_fts fts JOIN tickets t ON "
              "t.rowid = fts.rowid WHERE tickets_fts MATCH ?1 AND t.deleted_at IS NULL") +
          (filter.empty() ? "" : " AND t.workspace_id = ?3") + " ORDER BY rank LIMIT ?2";
  } else {
    sql = std::string(
              "SELECT id, workspace_id, provider_type, external_key, title, status, priority, issue_type, "
              "assignee_display_name, local_track FROM tickets WHERE deleted_at IS NULL") +
          (filter.empty() ? "" : " AND workspace_id = ?2") + " ORDER BY updated_at DESC LIMIT ?1";
  }
  auto stmt = conn.prepare(sql);
  if (!stmt) return internal();
  if (full_text) {
    if (!stmt->bind(1, build_fts_query(text)) || !stmt->bind(2, limit)) return internal();
    if (!filter.empty() && !stmt->bind(3, filter)) return internal();
  } else {
    if (!stmt->bind(1, limit)) return internal();
    if (!filter.empty() && !stmt->bind(2, filter)) return internal();
  }
  Value items = Value::array();
  auto walked = each_row(*stmt, [&](const Statement& row) {
    auto item = read_item(row, {{0, "id", false},
                                {1, "workspaceId", false},
                                {2, "providerType", false},
                                {3, "externalKey", false},
                                {4, "title", false},
                                {5, "status", false},
                                {6, "priority", true},
                                {7, "issueType", true},
                                {8, "assigneeDisplayName", true},
                                {9, "localTrack", true}});
    if (!item) return;
    if (full_text) {
      auto kind = row.column_kind(10);
      if (kind != Kind::Float && kind != Kind::Integer) return;
      (*item)["rank"] = row.real(10);
    } else {
      (*item)["rank"] = 0.0;
    }
    items.push_back(std::move(*item));
  });
  if (!walked) return std::unexpected(walked.error());
  return json_reply(200, items);
}

RouteResult workspaces_handler(vs::sqlite::Connection& conn) {
  std::optional<std::string> active;
  if (auto row = conn.query_row("SELECT active_workspace_id FROM app_settings WHERE id = 1"); row && *row) {
    if ((*row)->column_kind(0) == Kind::Text) active = (*row)->text(0);
  }
  auto stmt = conn.prepare("SELECT id, name, provider_type FROM workspaces WHERE deleted_at IS NULL ORDER BY name");
  if (!stmt) return internal();
  Value items = Value::array();
  auto walked = each_row(*stmt, [&](const Statement& row) {
    auto item = read_item(row, {{0, "id", false}, {1, "name", false}, {2, "providerType", false}});
    if (!item) return;
    (*item)["isActive"] = active.has_value() && *active == (*item)["id"].get<std::string>();
    items.push_back(std::move(*item));
  });
  if (!walked) return std::unexpected(walked.error());
  return json_reply(200, items);
}

RouteResult issue_detail_handler(vs::sqlite::Connection& conn, const std::string& id) {
  auto ticket_stmt = conn.prepare(
      "SELECT id, workspace_id, provider_type, external_key, external_id, title, description, status, priority, "
      "issue_type, assignee_display_name, local_track, local_track_note, sync_status, updated_at FROM tickets "
      "WHERE id = ?1 AND deleted_at IS NULL");
  if (!ticket_stmt || !ticket_stmt->bind(1, id)) return internal();
  auto found = ticket_stmt->step();
  if (!found) return internal();
  if (!*found) return std::unexpected(BridgeError::not_found());
  auto ticket = read_item(*ticket_stmt, {{0, "id", false},
                                         {1, "workspaceId", false},
                                         {2, "providerType", false},
                                         {3, "externalKey", false},
                                         {4, "externalId", false},
                                         {5, "title", false},
                                         {6, "description", true},
                                         {7, "status", false},
                                         {8, "priority", true},
                                         {9, "issueType", true},
                                         {10, "assigneeDisplayName", true},
                                         {11, "localTrack", true},
                                         {12, "localTrackNote", true},
                                         {13, "syncStatus", false},
                                         {14, "updatedAt", false}});
  if (!ticket) return internal();

  Value comments = Value::array();
  {
    auto stmt = conn.prepare(
        "SELECT id, author_name, body, created_at FROM comments WHERE ticket_id = ?1 ORDER BY created_at ASC");
    if (!stmt || !stmt->bind(1, id)) return internal();
    auto walked = each_row(*stmt, [&](const Statement& row) {
      auto item = read_item(row, {{0, "id", false}, {1, "authorName", true}, {2, "body", true}, {3, "createdAt", true}});
      if (item) comments.push_back(std::move(*item));
    });
    if (!walked) return std::unexpected(walked.error());
  }
  Value worklogs = Value::array();
  {
    auto stmt = conn.prepare(
        "SELECT id, started_at, time_spent_seconds, comment FROM work_logs WHERE ticket_id = ?1 AND deleted_at IS "
        "NULL ORDER BY started_at DESC");
    if (!stmt || !stmt->bind(1, id)) return internal();
    auto walked = each_row(*stmt, [&](const Statement& row) {
      if (row.column_kind(2) != Kind::Integer) return;
      Value item = Value::object();
      if (!put_text(row, 0, item, "id") || !put_text(row, 1, item, "startedAt")) return;
      item["timeSpentSeconds"] = row.int64(2);
      if (!put_opt_text(row, 3, item, "comment")) return;
      worklogs.push_back(std::move(item));
    });
    if (!walked) return std::unexpected(walked.error());
  }
  (*ticket)["comments"] = std::move(comments);
  (*ticket)["worklogs"] = std::move(worklogs);
  return json_reply(200, *ticket);
}

// ---- writes ----
// Each route reads the ticket and writes inside one BEGIN IMMEDIATE transaction, so a
// writer in between can neither make the ledger record a stale status nor have a
// deleted ticket answered 200; any failure, the ledger append's included, rolls back.

namespace {

bool in_vocabulary(std::string_view status) {
  return status == "backlog" || status == "todo" || status == "in_progress" || status == "done" ||
         status == "canceled";
}

Value ok_body() {
  Value v = Value::object();
  v["ok"] = true;
  return v;
}

}  // namespace

RouteResult update_status_handler(vs::sqlite::Connection& conn, const std::string& id, const UpdateStatusBody& body,
                                  const vs::time::Clock& clock) {
  const std::string next = vs::text::trimmed(body.status);
  if (next.empty()) return std::unexpected(BridgeError::bad_request("status is required"));
  if (!in_vocabulary(next)) return std::unexpected(BridgeError::bad_request(std::string(kStatusVocabularyMessage)));

  auto tx = vs::sqlite::Transaction::immediate(conn);
  if (!tx) return internal();
  auto row = conn.query_row("SELECT status, title FROM tickets WHERE id = ?1 AND deleted_at IS NULL", id);
  if (!row) return internal();
  if (!*row) return std::unexpected(BridgeError::not_found());
  const std::string previous = (*row)->text(0);
  const std::string title = body.title ? *body.title : (*row)->text(1);
  row->reset();

  ledger::StatusChange change{id, title, previous, next, vs::time::format_rfc3339_utc(clock.now())};
  if (!ledger::write_status_change(conn, change)) return internal();
  if (!tx->commit()) return internal();
  return json_reply(200, ok_body());
}

RouteResult add_comment_handler(vs::sqlite::Connection& conn, const std::string& id, const AddCommentBody& body) {
  const std::string text = vs::text::trimmed(body.body);
  if (text.empty()) return std::unexpected(BridgeError::bad_request("body is required"));

  auto tx = vs::sqlite::Transaction::immediate(conn);
  if (!tx) return internal();
  auto exists = conn.query_row("SELECT id FROM tickets WHERE id = ?1 AND deleted_at IS NULL", id);
  if (!exists) return internal();
  if (!*exists) return std::unexpected(BridgeError::not_found());
  exists->reset();

  const std::string sync_status = body.sync_to_provider.value_or(true) ? "pending_push" : "synced";
  const std::string comment_id = vs::ids::cuid2();
  auto inserted = conn.execute(
      fmt::format("INSERT INTO comments (id, ticket_id, external_comment_id, author_name, body, created_at, "
                  "sync_status) VALUES (?1, ?2, NULL, 'Me', ?3, {}, ?4)",
                  kDbClock),
      comment_id, id, text, sync_status);
  if (!inserted) return internal();
  Value payload = Value::object();
  payload["comment_id"] = comment_id;
  payload["sync_status"] = sync_status;
  if (!tickets::append_ticket_event(conn, id, tickets::kEventCommentAdded, payload)) return internal();
  if (!tx->commit()) return internal();
  return json_reply(201, ok_body());
}

RouteResult add_worklog_handler(vs::sqlite::Connection& conn, const std::string& id, const AddWorklogBody& body,
                                const vs::time::Clock& clock) {
  if (body.time_spent_seconds <= 0) return std::unexpected(BridgeError::bad_request("time_spent_seconds must be > 0"));
  if (body.time_spent_seconds > 86400) {
    return std::unexpected(BridgeError::bad_request("time_spent_seconds must be <= 86400"));
  }

  auto tx = vs::sqlite::Transaction::immediate(conn);
  if (!tx) return internal();
  auto row = conn.query_row(
      "SELECT w.provider_type, w.config_json FROM tickets t JOIN workspaces w ON w.id = t.workspace_id "
      "WHERE t.id = ?1 AND t.deleted_at IS NULL",
      id);
  if (!row) return internal();
  if (!*row) return std::unexpected(BridgeError::not_found());
  if ((*row)->column_kind(0) != Kind::Text) return internal();
  const std::string provider_type = (*row)->text(0);
  const std::optional<std::string> config_json = (*row)->opt_text(1);
  row->reset();

  std::string started_at;
  if (body.started_at) {
    auto parsed = vs::time::parse_rfc3339(vs::text::trim(*body.started_at));
    if (!parsed) return std::unexpected(BridgeError::bad_request("started_at must be RFC3339"));
    started_at = vs::time::format_rfc3339_utc(parsed->utc);
  } else {
    started_at = vs::time::format_rfc3339_utc(clock.now());
  }
  std::optional<std::string> comment;
  if (body.comment && !vs::text::is_blank(*body.comment)) comment = vs::text::trimmed(*body.comment);

  bool push = false;
  if (provider_type == "jira") {
    push = true;
  } else if (provider_type == "linear") {
    push = linear_sync::linear_worklog_comment_settings(config_json).first;
  } else if (provider_type == "github") {
    push = github_sync::github_worklog_settings(config_json).first;
  }
  const std::string sync_status = push ? "pending_push" : "synced";

  const std::string log_id = vs::ids::cuid2();
  auto inserted = conn.execute(
      fmt::format("INSERT INTO work_logs (id, ticket_id, started_at, time_spent_seconds, comment, "
                  "external_worklog_id, created_at, updated_at, deleted_at, sync_status, last_synced_at) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, NULL, {0}, {0}, NULL, ?6, NULL)",
                  kDbClock),
      log_id, id, started_at, body.time_spent_seconds, comment, sync_status);
  if (!inserted) return internal();
  Value payload = Value::object();
  payload["work_log_id"] = log_id;
  payload["time_spent_seconds"] = body.time_spent_seconds;
  payload["sync_status"] = sync_status;
  if (!tickets::append_ticket_event(conn, id, tickets::kEventWorklogAdded, payload)) return internal();
  if (!tx->commit()) return internal();

  Value result = Value::object();
  result["ok"] = true;
  result["providerType"] = provider_type;
  result["synced"] = push;
  return json_reply(201, result);
}

}  // namespace routes
}  // namespace raycast_bridge
