#include "today_board/board.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace today_board {

namespace chr = std::chrono;
using vs::sqlite::Kind;
using vs::sqlite::Statement;

namespace {

constexpr const char* kColumns =
    "t.id, t.workspace_id, t.provider_type, t.external_key, t.title, t.status, t.priority, "
    "t.assignee_display_name, t.local_track_note";
constexpr int kLaneCol = 9;
constexpr int kUpdatedCol = 10;
constexpr int kCompletedCol = 11;
constexpr int kClearedCol = 12;

std::string scope_clause(const Scope& scope, int first) {
  if (scope.all) return {};
  std::string out = " AND t.workspace_id IN (";
  for (std::size_t i = 0; i < scope.workspace_ids.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("?{}", first + static_cast<int>(i));
  }
  out += ')';
  return out;
}

vs::Status bind_scope(Statement& stmt, const Scope& scope, int first) {
  if (scope.all) return {};
  int index = first;
  for (const auto& id : scope.workspace_ids) VS_TRY(stmt.bind(index++, id));
  return {};
}

LocalDay with_text_bounds(LocalDay day) {
  day.completed_lo = vs::time::format_date(chr::year_month_day{chr::floor<chr::days>(day.start) - chr::days{1}});
  day.completed_hi = vs::time::format_date(chr::year_month_day{chr::floor<chr::days>(day.end) + chr::days{2}});
  return day;
}

LocalDay day_from(chr::local_days midnight) {
  LocalDay day;
  day.date = vs::time::format_date(chr::year_month_day{chr::sys_days{midnight.time_since_epoch()}});
  day.start = vs::time::from_local(vs::time::LocalTime(midnight.time_since_epoch()));
  day.end = vs::time::from_local(vs::time::LocalTime((midnight + chr::days{1}).time_since_epoch()));
  return with_text_bounds(std::move(day));
}

}  // namespace

std::string_view lane_name(Lane lane) {
  switch (lane) {
    case Lane::active: return "active";
    case Lane::stuck: return "stuck";
    case Lane::next: return "next";
    case Lane::done: return "done";
  }
  return "done";
}

LocalDay local_day(const vs::time::Clock& clock) {
  auto midnight = chr::floor<chr::days>(vs::time::to_local(clock.now()));
  return day_from(chr::local_days{midnight.time_since_epoch()});
}

// Outside the years the time layer supports there is no midnight to give: none.
std::optional<LocalDay> local_day_of(std::string_view date) {
  auto ymd = vs::time::parse_date(date);
  if (!ymd || !ymd->ok()) return std::nullopt;
  auto start = vs::time::local_midnight(*ymd);
  auto end = vs::time::local_midnight(chr::year_month_day{chr::sys_days{*ymd} + chr::days{1}});
  if (!start || !end) return std::nullopt;
  return with_text_bounds(LocalDay{vs::time::format_date(*ymd), *start, *end, {}, {}});
}

namespace detail {

// One pass over the scope's live tickets gives both the lanes and the done lane; the
// order is made afterwards (sorting the rows in SQL cost more than the whole read).
// The clear memory is looked at only for a ticket off the lanes: a clear counts under
// the workspace's current mode only (a missing settings row, or a mode other than the two
// that keep nothing in memory, reads as "day_boundary"), as the window has always kept
// it. cleared_at is the database clock's text, so its bounds are too. Without a scope the
// table is read in its own order rather than through the partial index, which would cost
// a seek per row.
vs::Result<Statement*> board_statement(vs::sqlite::Connection& conn, const Scope& scope, const LocalDay& day) {
  const std::string sql = fmt::format(
      "SELECT {}, t.local_track, t.updated_at, t.completed_at, "
      "CASE WHEN t.local_track IN ('active', 'stuck', 'next') THEN NULL ELSE ("
      "SELECT c.cleared_at FROM ticket_clear_state c "
      "LEFT JOIN workspace_flow_settings f ON f.workspace_id = c.workspace_id "
      "WHERE c.workspace_id = t.workspace_id AND c.ticket_id = t.id "
      "AND c.clear_mode = CASE WHEN f.clear_persistence_mode IN ('session', 'until_repin') "
      "THEN f.clear_persistence_mode ELSE 'day_boundary' END "
      "AND ((c.clear_mode = 'day_boundary' AND c.cleared_at >= ?1 AND c.cleared_at < ?2) "
      "OR (c.clear_mode = 'until_repin' AND c.repinned_at IS NULL))) END "
      "FROM tickets t WHERE {}t.deleted_at IS NULL{}",
      kColumns, scope.all ? "+" : "", scope_clause(scope, 3));
  VS_TRY_DECL(auto* stmt, conn.kept(sql));
  VS_TRY(stmt->bind_all(vs::time::format_db_clock(day.start), vs::time::format_db_clock(day.end)));
  VS_TRY(bind_scope(*stmt, scope, 3));
  return stmt;
}

std::optional<Lane> lane_of(const Statement& row) {
  if (row.column_kind(kLaneCol) != Kind::Text) return std::nullopt;
  std::string_view lane = row.text_view(kLaneCol);
  if (lane == "active") return Lane::active;
  if (lane == "stuck") return Lane::stuck;
  if (lane == "next") return Lane::next;
  return std::nullopt;
}

Stamp updated_at_of(const Statement& row) {
  Stamp stamp;
  const std::string_view text = row.text_view(kUpdatedCol);
  stamp.size = static_cast<unsigned char>(std::min(text.size(), sizeof stamp.text));
  std::copy_n(text.data(), stamp.size, stamp.text);
  return stamp;
}

// completed_at comes in two forms (database clock with "Z", RFC 3339 with "+00:00"), so
// it is read as an instant; the text bounds on UTC dates only spare the parse for the
// many tickets completed on other days.
std::optional<vs::time::Instant> done_moment(const Statement& row, const LocalDay& day) {
  std::optional<vs::time::Instant> at;
  if (row.column_kind(kCompletedCol) == Kind::Text) {
    const std::string_view text = row.text_view(kCompletedCol);
    if (text >= day.completed_lo && text < day.completed_hi) {
      auto completed = vs::time::parse_timestamp(text);
      if (completed && completed->utc >= day.start && completed->utc < day.end) at = completed->utc;
    }
  }
  if (row.column_kind(kClearedCol) != Kind::Null) {
    auto cleared = vs::time::parse_timestamp(row.text_view(kClearedCol));
    // An unreadable stamp still counts: the row itself says the ticket is kept cleared.
    vs::time::Instant moment = cleared ? cleared->utc : day.start;
    if (!at || moment > *at) at = moment;
  }
  return at;
}

}  // namespace detail

vs::Result<Scope> live_workspaces(vs::sqlite::Connection& conn) {
  VS_TRY_DECL(auto stmt, conn.prepare("SELECT id FROM workspaces WHERE deleted_at IS NULL ORDER BY created_at ASC"));
  std::vector<std::string> ids;
  VS_TRY(stmt.each([&](const Statement& row) { ids.push_back(row.text(0)); }));
  return Scope::of(std::move(ids));
}

vs::Result<std::vector<std::string>> done_ticket_ids(vs::sqlite::Connection& conn, const std::string& workspace_id,
                                                     const LocalDay& day) {
  return done_ticket_ids(conn, Scope::of({workspace_id}), day);
}

vs::Result<std::vector<std::string>> done_ticket_ids(vs::sqlite::Connection& conn, const Scope& scope,
                                                     const LocalDay& day) {
  std::vector<std::string> ids;
  VS_TRY(read_board<std::string>(
      conn, scope, day,
      [](const Statement& row) -> std::optional<std::string> { return row.text(col::id); },
      [&](Lane lane, std::string&& id) {
        if (lane == Lane::done) ids.push_back(std::move(id));
      }));
  return ids;
}

}  // namespace today_board
