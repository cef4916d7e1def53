#pragma once
// The append-only ticket event ledger. Every local change to a ticket leaves one row,
// written on the caller's connection inside the caller's transaction, so the change
// and its row commit or roll back together. Nothing in the program reads it back.
#include <string_view>

#include "platform/error/error.hpp"
#include "platform/json/json.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace tickets {

inline constexpr std::string_view kEventTicketUpdated = "ticket.updated";
inline constexpr std::string_view kEventTrackUpdated = "ticket.track_updated";
inline constexpr std::string_view kEventCommentAdded = "ticket.comment_added";
inline constexpr std::string_view kEventWorklogAdded = "ticket.worklog_added";
inline constexpr std::string_view kEventWorklogDeleted = "ticket.worklog_deleted";
inline constexpr std::string_view kEventStandupSnapshotFinalized = "standup_snapshot_finalized";
inline constexpr std::string_view kEventDayClosed = "day_closed";

// Checks the type (exact text) and the payload's required keys (present, null allowed),
// looks up the live ticket's workspace ("Ticket not found.") and inserts the row with
// the payload as compact JSON, keys sorted. Neither begins nor commits a transaction;
// nothing is written unless every check passed. The error's message is the display text
// (an insert failure through db::map_write_error).
vs::Status append_ticket_event(vs::sqlite::Connection& conn, std::string_view ticket_id, std::string_view event_type,
                               const vs::json::Value& payload);

// Compact JSON with the keys of every object in ascending byte order.
std::string sorted_compact_json(const vs::json::Value& value);

}  // namespace tickets
