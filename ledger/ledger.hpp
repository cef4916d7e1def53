#pragma once
// The ticket event ledger and the status-change write, shared by the desktop program and
// the MCP program: both write the same `tickets` and `ticket_events` rows, so the rules of
// those writes live here once.
//
// THE sync_status LIFE CYCLE OF A TICKET
//
//   synced ──local edit──▶ pending_push ──push accepted──▶ synced
//      ▲                        │
//      │                        └─pull sees a newer remote copy──▶ conflict
//      │                                                              │
//      └──────────── user resolves (becomes pending_push) ◀───────────┘
//
//   * pending_push is set by local edits only: the status change below (both programs),
//     the desktop's title and assignee edits, a conflict resolution, and a Today lane move
//     that changes the status of a synced row (a pending_push or conflict row keeps its
//     state there). Comments and work logs carry their own sync_status the same way.
//   * synced is set by the sync engine's side: a provider's successful push (the local
//     provider marks the workspace's pending rows synced on the device), a pull's insert
//     of a new remote ticket and a pull's overwrite of a row that was already synced.
//   * conflict is set only by a pull that finds a pending_push row whose remote copy
//     changed after its last sync (or whose last sync time is missing); the remote copy
//     goes into conflict_state. A pull only refreshes that snapshot afterwards: nothing but
//     the user's resolution leaves conflict.
//
// completed_at follows the status: entering "done" stamps the current time, leaving
// "done" clears it, any other change keeps it. Edits stamp the program's clock (RFC 3339,
// "+00:00"); pulls and Today lane moves stamp the database clock ("%Y-%m-%dT%H:%M:%fZ").
// Provider pulls and pushes apply their own completed_at and sync_status rules and write
// no ledger rows: the ledger records what was changed on this device.
//
// LEDGER INVARIANTS
//
//   * One row per local change, written on the caller's connection inside the caller's
//     transaction, so the change and its row commit or roll back together. Nothing here
//     begins or commits a transaction.
//   * The event type is one of the table in ledger.cpp, and the payload is an object
//     holding that type's required keys (null values allowed). Anything else is refused
//     before a row is written.
//   * The row belongs to a live ticket (deleted_at IS NULL) and takes its workspace.
//   * payload_json is compact JSON with the keys of every object in ascending byte
//     order, so equal payloads are equal texts whichever program wrote them.
//   * occurred_at and created_at come from the database clock.
//   * Rows are appended only: nothing updates or deletes them.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error/error.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace ledger {

inline constexpr std::string_view kTicketUpdated = "ticket.updated";
inline constexpr std::string_view kTrackUpdated = "ticket.track_updated";
inline constexpr std::string_view kCommentAdded = "ticket.comment_added";
inline constexpr std::string_view kWorklogAdded = "ticket.worklog_added";
inline constexpr std::string_view kWorklogDeleted = "ticket.worklog_deleted";
inline constexpr std::string_view kStandupSnapshotFinalized = "standup_snapshot_finalized";
inline constexpr std::string_view kDayClosed = "day_closed";

// Compact JSON with the keys of every object in ascending byte order; invalid UTF-8
// inside strings is replaced, never thrown on.
std::string sorted_compact_json(const nlohmann::json& value);

// Checks the type (exact text) and the payload's required keys, looks up the live
// ticket's workspace ("Ticket not found.") and inserts the row. A refused event writes
// nothing; its error message is the display text. An insert failure comes back as
// SQLite's error, for the caller to word.
vs::Status append_event(vs::sqlite::Connection& conn, std::string_view ticket_id, std::string_view event_type,
                        const nlohmann::json& payload);

// What a status change does to completed_at.
enum class Completion { enter, leave, keep };
Completion completion_of(std::string_view previous_status, std::string_view next_status);

struct StatusChange {
  std::string_view ticket_id;
  std::string_view title;
  std::string_view previous_status;  // as read inside the caller's transaction
  std::string_view next_status;
  // The time stamped on entering "done": the program's clock as RFC 3339 text, or none
  // for the database clock.
  std::optional<std::string> completed_at_now;
};

// On the live row: title, status, completed_at by completion_of, sync_status
// "pending_push", updated_at from the database clock; then the "ticket.updated" row
// {previous_status, next_status}. Inside the caller's transaction; errors as append_event.
vs::Status write_status_change(vs::sqlite::Connection& conn, const StatusChange& change);

}  // namespace ledger
