#pragma once
// The Today board: lane moves (with the status following the lane where the workspace
// asks for it) and the memory of cleared tickets.
#include <optional>
#include <string>
#include <vector>

#include "desktop/db/core/connection.hpp"
#include "platform/error/error.hpp"
#include "platform/json/json.hpp"
#include "platform/time/time.hpp"

namespace tickets {

inline constexpr std::string_view kClearModeSession = "session";
inline constexpr std::string_view kClearModeDayBoundary = "day_boundary";
inline constexpr std::string_view kClearModeUntilRepin = "until_repin";

struct UpdateTicketTrackArgs {
  std::string ticket_id;
  std::optional<std::string> track;  // none: off the board (cleared)
  std::optional<std::string> note;
};
struct MarkTicketClearedStateArgs {
  std::string workspace_id;
  std::string ticket_id;
  std::string clear_mode;
};
struct MarkTicketUnclearedStateArgs {
  std::string workspace_id;
  std::string ticket_id;
};
struct ListEffectiveClearedTicketIdsArgs {
  std::string workspace_id;
  std::string today_local;  // the front end's local date "YYYY-MM-DD"
};

struct ListMetaDoneTicketIdsArgs {
  std::string today_local;  // the front end's local date "YYYY-MM-DD"
};

struct ClearedTicketIdsRow {
  std::vector<std::string> ticket_ids;
};
vs::json::Value to_json(const ClearedTicketIdsRow& row);

// The status a lane asks for under track/status parity; none for other lane texts.
std::optional<std::string_view> parity_status_for_track(const std::optional<std::string>& track);

// Moves the ticket to a lane (or off the board) and appends "ticket.track_updated", in
// one immediate transaction. The lane date is the local date (zone from TZ) of `clock`
// when the ticket enters the board. updated_at is not touched.
vs::Status update_ticket_track(const DbState& db, const UpdateTicketTrackArgs& args,
                               const vs::time::Clock& clock = vs::time::system_clock());
// "session" stores nothing; other modes upsert the clear row with cleared_at now.
vs::Status mark_ticket_cleared_state(const DbState& db, const MarkTicketClearedStateArgs& args);
// Marks the clear row re-pinned; no row changes nothing.
vs::Status mark_ticket_uncleared_state(const DbState& db, const MarkTicketUnclearedStateArgs& args);
// The ids of the Today board's done lane for the given local day (zone from TZ): the
// tickets off the lanes that are kept cleared under the workspace's current clear mode or
// were completed that day (today_board/board.hpp has the rule).
vs::Result<ClearedTicketIdsRow> list_effective_cleared_ticket_ids(const DbState& db,
                                                                  const ListEffectiveClearedTicketIdsArgs& args);
// The done lane of the board of all live workspaces ("All Workspaces"), each ticket under
// its own workspace's clear mode: the board MCP lists without a workspace.
vs::Result<ClearedTicketIdsRow> list_meta_done_ticket_ids(const DbState& db, const ListMetaDoneTicketIdsArgs& args);

}  // namespace tickets
