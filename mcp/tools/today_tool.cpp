// The Today board as the database holds it: the pinned lanes and the done lane of the
// local calendar day, read as the window and the launcher bridge read it.
#include "mcp/tools/common.hpp"
#include "platform/text/text.hpp"
#include "today_board/board.hpp"

namespace mcp::tools {

namespace {

Json board_item(const vs::sqlite::Statement& row) {
  return row_object(row, {"id", "workspace_id", "provider_type", "external_key", "title", "status", "priority",
                          "assignee_display_name", "local_track_note"});
}

Json empty_board(const std::string& date) {
  return Json{{"active", Json::array()},
              {"stuck", Json::array()},
              {"next", Json::array()},
              {"done", Json::array()},
              {"date", date}};
}

}  // namespace

vs::Result<Json> list_today_board(Call& call) {
  const today_board::LocalDay day = today_board::local_day(*call.env.clock);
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

  // The board every program shows (today_board/board.hpp): the lanes, and in done the
  // tickets completed today and those the window keeps cleared.
  Json board = empty_board(day.date);
  VS_TRY(today_board::read_board<Json>(
      call.conn, today_board::Scope::of(std::move(scope)), day,
      [](const vs::sqlite::Statement& row) -> std::optional<Json> { return board_item(row); },
      [&](today_board::Lane lane, Json&& item) { board[std::string(today_board::lane_name(lane))].push_back(std::move(item)); }));
  return board;
}

}  // namespace mcp::tools
