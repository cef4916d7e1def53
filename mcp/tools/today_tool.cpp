// The Today board as the database holds it: the pinned lanes and the tickets completed
// during the local calendar day.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "mcp/tools/common.hpp"
#include "platform/text/text.hpp"

namespace mcp::tools {

namespace {

constexpr const char* kItemColumns =
    "id, workspace_id, provider_type, external_key, title, status, priority, assignee_display_name";

Json board_item(const vs::sqlite::Statement& row, int note_col) {
  Json item = row_object(row, {"id", "workspace_id", "provider_type", "external_key", "title", "status", "priority",
                               "assignee_display_name"});
  item["local_track_note"] = cell(row, note_col);
  return item;
}

Json empty_board(const std::string& date) {
  return Json{{"active", Json::array()},
              {"stuck", Json::array()},
              {"next", Json::array()},
              {"done", Json::array()},
              {"date", date}};
}

struct LocalDay {
  std::string date;     // "YYYY-MM-DD"
  vs::time::Instant start;  // local midnight as an instant
  vs::time::Instant end;    // the next local midnight
};

LocalDay local_day(const vs::time::Clock& clock) {
  using namespace std::chrono;
  auto now = clock.now();
  auto local_midnight = floor<days>(vs::time::to_local(now));
  LocalDay day;
  day.date = vs::time::format_date(year_month_day{sys_days{local_midnight.time_since_epoch()}});
  day.start = vs::time::from_local(local_midnight);
  day.end = vs::time::from_local(local_midnight + days{1});
  return day;
}

}  // namespace

vs::Result<Json> list_today_board(Call& call) {
  LocalDay day = local_day(*call.env.clock);
  if (call.allowed.empty()) return empty_board(day.date);

  // Undecodable arguments show the whole board: this tool never fails on them.
  std::optional<std::string> workspace_id = call.fields.text(0);
  if (workspace_id && vs::text::is_blank(*workspace_id)) workspace_id.reset();

  std::vector<std::string> scope;
  if (workspace_id) {
    VS_TRY(require_allowed(call.allowed, *workspace_id));
    scope.push_back(*workspace_id);
  } else {
    scope = call.allowed;
  }

  Json board = empty_board(day.date);
  {
    auto stmt = call.conn.prepare(fmt::format(
        "SELECT {}, local_track, local_track_note FROM tickets WHERE deleted_at IS NULL AND local_track IN "
        "('active', 'stuck', 'next') AND workspace_id IN ({}) ORDER BY CASE local_track WHEN 'active' THEN 0 WHEN "
        "'stuck' THEN 1 WHEN 'next' THEN 2 END, updated_at DESC",
        kItemColumns, numbered_placeholders(1, scope.size())));
    if (!stmt) return std::unexpected(stmt.error());
    int index = 1;
    for (const auto& id : scope) VS_TRY(stmt->bind(index++, id));
    VS_TRY(stmt->each([&](const vs::sqlite::Statement& row) {
      std::string lane = row.text(8);
      if (lane == "active" || lane == "stuck" || lane == "next") board[lane].push_back(board_item(row, 9));
    }));
  }

  // Done today: completed within the local day, taken as the UTC instants of its two
  // midnights (half-open). Stored stamps come in two forms (database clock with "Z",
  // RFC 3339 with "+00:00"), so they are parsed rather than compared as text; the text
  // filter on the UTC dates only narrows the rows read.
  {
    auto lo = vs::time::format_date(std::chrono::year_month_day{
        std::chrono::floor<std::chrono::days>(day.start) - std::chrono::days{1}});
    auto hi = vs::time::format_date(std::chrono::year_month_day{
        std::chrono::floor<std::chrono::days>(day.end) + std::chrono::days{2}});
    auto stmt = call.conn.prepare(fmt::format(
        "SELECT {}, local_track_note, completed_at FROM tickets WHERE deleted_at IS NULL AND completed_at >= ?1 "
        "AND completed_at < ?2 AND (local_track IS NULL OR local_track NOT IN ('active', 'stuck', 'next')) AND "
        "workspace_id IN ({})",
        kItemColumns, numbered_placeholders(3, scope.size())));
    if (!stmt) return std::unexpected(stmt.error());
    VS_TRY(stmt->bind(1, lo));
    VS_TRY(stmt->bind(2, hi));
    int index = 3;
    for (const auto& id : scope) VS_TRY(stmt->bind(index++, id));
    std::vector<std::pair<vs::time::Instant, Json>> done;
    VS_TRY(stmt->each([&](const vs::sqlite::Statement& row) {
      auto at = vs::time::parse_timestamp(row.text(9));
      if (!at || at->utc < day.start || at->utc >= day.end) return;
      done.emplace_back(at->utc, board_item(row, 8));
    }));
    std::stable_sort(done.begin(), done.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& [at, item] : done) board["done"].push_back(std::move(item));
  }
  return board;
}

}  // namespace mcp::tools
