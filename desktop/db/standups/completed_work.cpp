/*
 * Finds the tickets a workspace finished in a time range and shapes them for the standup screen. A
 * query is run per workspace on bounds already rewritten to the database clock's form, and its
 * rows carry a numeric instant until the final order is settled. The single-workspace fetch
 * returns them directly, the multi-workspace fetch merges several such lists by that instant, and
 * the segments fetch filters the single-workspace result by the flow settings. The list of tickets
 * done right now comes from a separate query that ignores the range.
 */
#include "desktop/db/standups/completed_work.hpp"

#include <algorithm>
#include <utility>

#include "desktop/db/standups/standup_periods.hpp"
#include "platform/text/text.hpp"
#include "platform/time/time.hpp"

namespace db::standups {

namespace {

// SQLite's julianday reads both stored forms ("…Z" and "…+00:00") as the same instant, to
// the millisecond; a stored text it cannot read is never inside a range.
constexpr std::string_view kCompletedSql = R"sql(
WITH candidates AS (
  SELECT t.id AS ticket_id, t.external_key, t.title, t.provider_type, t.completed_at AS at,
         julianday(t.completed_at) AS jd, 1 AS kind
    FROM tickets t
   WHERE t.workspace_id = ?1 AND t.deleted_at IS NULL AND t.completed_at IS NOT NULL
     AND julianday(t.completed_at) BETWEEN julianday(?2) AND julianday(?3)
  UNION ALL
  SELECT t.id, t.external_key, t.title, t.provider_type, t.updated_at, julianday(t.updated_at), 2
    FROM tickets t
   WHERE t.workspace_id = ?1 AND t.deleted_at IS NULL AND t.status IN ('done', 'canceled')
     AND t.completed_at IS NULL
     AND julianday(t.updated_at) BETWEEN julianday(?2) AND julianday(?3)
  UNION ALL
  SELECT t.id, t.external_key, t.title, t.provider_type, c.cleared_at, julianday(c.cleared_at), 3
    FROM ticket_clear_state c
    JOIN tickets t ON t.id = c.ticket_id AND t.workspace_id = c.workspace_id
   WHERE c.workspace_id = ?1 AND t.deleted_at IS NULL
     AND julianday(c.cleared_at) BETWEEN julianday(?2) AND julianday(?3)
),
latest AS (SELECT ticket_id, MAX(jd) AS jd FROM candidates GROUP BY ticket_id)
SELECT c.external_key, c.title, c.provider_type, c.at, c.jd
  FROM candidates c JOIN latest l ON l.ticket_id = c.ticket_id AND l.jd = c.jd
 ORDER BY c.jd, c.kind, c.external_key
)sql";

// Keeps the julian day beside the row, because lists from several workspaces must be merged by
// instant and the stored texts come in two forms that do not compare as text.
struct Timed {
  double jd;
  CompletedTicketStandupRow row;
};

// A range bound as SQLite reads it: the instant in the database clock's form.
vs::Result<std::string> range_bound(const std::string& text, std::string_view key) {
  // An offset in the input is folded away here: 2024-05-01T02:00:00+02:00 becomes midnight UTC of
  // the same day. The key serves the error message alone.
  auto parsed = vs::time::parse_rfc3339(text);
  if (!parsed) return vs::fail(std::string(key) + " must be an RFC 3339 time.");
  return vs::time::format_db_clock(parsed->utc);
}

// Turns a NULL in a column that must hold text into an error naming the column, so incomplete rows
// do not reach the screen as blanks.
vs::Result<std::string> text_column(const vs::sqlite::Statement& s, int col) {
  if (s.is_null(col)) return vs::fail("Unexpected NULL in column " + s.column_name(col) + ".");
  return s.text(col);
}

// Both bounds must have gone through range_bound: SQLite's julianday gives NULL for text it cannot
// read, and BETWEEN with a NULL bound would quietly match nothing. Rows arrive by instant, then
// kind, then key, and callers rely on that order.
vs::Result<std::vector<Timed>> completed_timed(vs::sqlite::Connection& conn, const std::string& workspace_id,
                                               const std::string& start, const std::string& end) {
  std::vector<Timed> out;
  VS_TRY_DECL(auto stmt, conn.prepare(kCompletedSql));
  VS_TRY(stmt.bind_all(workspace_id, start, end));
  VS_TRY(stmt.each([&](const vs::sqlite::Statement& s) -> vs::Status {
    Timed t;
    VS_TRY_DECL(auto key, text_column(s, 0));
    VS_TRY_DECL(auto title, text_column(s, 1));
    VS_TRY_DECL(auto provider, text_column(s, 2));
    // Column 3 needs no NULL check, since a row whose time is NULL cannot pass the BETWEEN test in
    // the query. The same holds for the julian day in column 4.
    t.row = CompletedTicketStandupRow{std::move(key), std::move(title), std::move(provider), s.text(3)};
    t.jd = s.real(4);
    out.push_back(std::move(t));
    return {};
  }));
  return out;
}

// Drops the sort key once the order is final. The rows are moved out, so the given vector is used
// up.
std::vector<CompletedTicketStandupRow> rows_of(std::vector<Timed>&& timed) {
  std::vector<CompletedTicketStandupRow> out;
  out.reserve(timed.size());
  for (auto& t : timed) out.push_back(std::move(t.row));
  return out;
}

}  // namespace

vs::json::Value to_json(const CompletedTicketStandupRow& r) {
  vs::json::Value v = vs::json::Value::object();
  v["externalKey"] = r.external_key;
  v["title"] = r.title;
  v["providerType"] = r.provider_type;
  v["completedAt"] = r.completed_at;
  return v;
}

vs::json::Value to_json(const std::vector<CompletedTicketStandupRow>& rows) {
  vs::json::Value v = vs::json::Value::array();
  for (const auto& r : rows) v.push_back(to_json(r));
  return v;
}

vs::json::Value to_json(const StandupDoneSegmentsRow& r) {
  vs::json::Value v = vs::json::Value::object();
  v["doneHistory"] = to_json(r.done_history);
  v["doneCurrently"] = to_json(r.done_currently);
  return v;
}

// A range whose start lies after its end is not refused: BETWEEN matches nothing and the list is
// empty.
vs::Result<std::vector<CompletedTicketStandupRow>> fetch_completed_tasks_for_date_impl(
    vs::sqlite::Connection& conn, const FetchCompletedTasksArgs& args) {
  VS_TRY_DECL(auto start, range_bound(args.range_start_utc, "rangeStartUtc"));
  VS_TRY_DECL(auto end, range_bound(args.range_end_utc, "rangeEndUtc"));
  VS_TRY_DECL(auto timed, completed_timed(conn, args.workspace_id, start, end));
  return rows_of(std::move(timed));
}

// The range is checked before the workspace list is looked at, so a bad range is refused even when
// no workspace would be searched.
vs::Result<std::vector<CompletedTicketStandupRow>> fetch_completed_tasks_for_meta_impl(
    vs::sqlite::Connection& conn, const FetchCompletedTasksForMetaArgs& args) {
  VS_TRY_DECL(auto start, range_bound(args.range_start_utc, "rangeStartUtc"));
  VS_TRY_DECL(auto end, range_bound(args.range_end_utc, "rangeEndUtc"));

  std::vector<std::string> ids;
  // An absent list and a list without usable ids mean different things. Absent searches every
  // workspace with a live ticket, while a list of blanks gives an empty result and must not widen
  // to all workspaces.
  if (args.workspace_ids) {
    for (const auto& id : *args.workspace_ids) {
      std::string trimmed = vs::text::trimmed(id);
      if (!trimmed.empty()) ids.push_back(std::move(trimmed));
    }
    if (ids.empty()) return std::vector<CompletedTicketStandupRow>{};
  } else {
    VS_TRY_DECL(auto stmt, conn.prepare("SELECT DISTINCT workspace_id FROM tickets WHERE deleted_at IS NULL"));
    VS_TRY(stmt.each([&](const vs::sqlite::Statement& s) { ids.push_back(s.text(0)); }));
  }

  std::vector<Timed> all;
  for (const auto& id : ids) {
    VS_TRY_DECL(auto timed, completed_timed(conn, id, start, end));
    std::move(timed.begin(), timed.end(), std::back_inserter(all));
  }
  // Each batch is already ordered, so stability matters for ties: tickets with an equal instant
  // stay in the order of ids, and within one workspace in the query's order by kind and key.
  std::stable_sort(all.begin(), all.end(), [](const Timed& a, const Timed& b) { return a.jd < b.jd; });
  return rows_of(std::move(all));
}

vs::Result<StandupDoneSegmentsRow> fetch_standup_done_segments_impl(vs::sqlite::Connection& conn,
                                                                    const FetchStandupDoneSegmentsArgs& args) {
  // A failed settings read does not fail this fetch, because the defaults take its place.
  const WorkspaceFlowSettingsRow settings = read_flow_settings_or_defaults(conn, args.workspace_id);

  StandupDoneSegmentsRow out;
  VS_TRY_DECL(auto history, fetch_completed_tasks_for_date_impl(conn, args));
  for (auto& row : history) {
    // The provider type "local" is ruled by one setting and every other provider type by the
    // other.
    bool keep = row.provider_type == "local" ? settings.done_history_include_local_done
                                             : settings.done_history_include_provider_done;
    if (keep) out.done_history.push_back(std::move(row));
  }

  // A done ticket without a completion time shows its last update instead. If both are NULL,
  // text_column below fails the whole fetch.
  std::string sql =
      "SELECT external_key, title, provider_type, COALESCE(completed_at, updated_at) AS completed_at FROM tickets "
      "WHERE workspace_id = ?1 AND deleted_at IS NULL AND (";
  // Both alternatives are fixed literals, and the workspace id is bound as a parameter, so no
  // caller text enters the SQL.
  sql += settings.include_canceled_in_done_currently ? "status IN ('done', 'canceled')" : "status = 'done'";
  // Most recently updated first, the reverse of the history's direction. An update time SQLite
  // cannot read gives NULL, which sorts last in descending order, and the text breaks ties.
  sql += ") ORDER BY julianday(updated_at) DESC, updated_at DESC";
  VS_TRY_DECL(auto stmt, conn.prepare(sql));
  VS_TRY(stmt.bind(1, args.workspace_id));
  VS_TRY(stmt.each([&](const vs::sqlite::Statement& s) -> vs::Status {
    CompletedTicketStandupRow row;
    // The column numbers follow the SELECT list, so a change in the order there must be made in
    // this mapping too.
    for (int col = 0; col < 4; ++col) {
      VS_TRY_DECL(auto text, text_column(s, col));
      (col == 0 ? row.external_key : col == 1 ? row.title : col == 2 ? row.provider_type : row.completed_at) =
          std::move(text);
    }
    out.done_currently.push_back(std::move(row));
    return {};
  }));
  return out;
}

}  // namespace db::standups
