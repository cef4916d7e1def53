#pragma once
// The desktop's door to the ticket event ledger (ledger/ledger.hpp holds the rules and
// the writer both programs share). Nothing in the program reads the rows back.
#include <string_view>

#include "ledger/ledger.hpp"
#include "platform/error/error.hpp"
#include "platform/json/json.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace tickets {

inline constexpr std::string_view kEventTicketUpdated = ledger::kTicketUpdated;
inline constexpr std::string_view kEventTrackUpdated = ledger::kTrackUpdated;
inline constexpr std::string_view kEventCommentAdded = ledger::kCommentAdded;
inline constexpr std::string_view kEventWorklogAdded = ledger::kWorklogAdded;
inline constexpr std::string_view kEventWorklogDeleted = ledger::kWorklogDeleted;
inline constexpr std::string_view kEventStandupSnapshotFinalized = ledger::kStandupSnapshotFinalized;
inline constexpr std::string_view kEventDayClosed = ledger::kDayClosed;

// ledger::append_event, with an insert failure worded through db::map_write_error.
vs::Status append_ticket_event(vs::sqlite::Connection& conn, std::string_view ticket_id, std::string_view event_type,
                               const vs::json::Value& payload);

// Compact JSON with the keys of every object in ascending byte order.
std::string sorted_compact_json(const vs::json::Value& value);

}  // namespace tickets
