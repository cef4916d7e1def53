/*
 * Checks and writes ticket events, and applies a ticket's status change together with the event
 * that records it. write_status_change lets completion_of choose one of three effects on
 * completed_at, runs the matching UPDATE, then hands the two statuses to append_event. That
 * function tests the event against kRules, finds the ticket's workspace and inserts one row
 * through sorted_compact_json. The two writes are separate statements, so a refusal by
 * append_event leaves the UPDATE in place until the caller rolls back.
 */
#include "ledger/ledger.hpp"

#include <array>

#include "platform/ids/cuid2.hpp"

namespace ledger {
namespace {

struct EventRule {
  std::string_view type;
  // At most two required keys fit; a type that needs a third needs a larger array here.
  std::array<std::string_view, 2> keys;  // empty entries unused
  std::string_view message;
};

// append_event accepts exactly the types listed here, so a new event type needs a row before
// anything can write it. The array size is spelled out and must grow with the list.
constexpr std::array<EventRule, 7> kRules{{
    {kTicketUpdated, {"previous_status", "next_status"},
     "ticket.updated payload requires previous_status and next_status."},
    {kTrackUpdated, {"previous_track", "next_track"},
     "ticket.track_updated payload requires previous_track and next_track."},
    {kCommentAdded, {"comment_id", ""}, "ticket.comment_added payload requires comment_id."},
    {kWorklogAdded, {"work_log_id", "time_spent_seconds"},
     "ticket.worklog_added payload requires work_log_id and time_spent_seconds."},
    {kWorklogDeleted, {"work_log_id", ""}, "ticket.worklog_deleted payload requires work_log_id."},
    {kStandupSnapshotFinalized, {"standup_period_id", ""},
     "standup_snapshot_finalized payload requires standup_period_id."},
    {kDayClosed, {"period_start_utc", "period_end_utc"},
     "day_closed payload requires period_start_utc and period_end_utc."},
}};

}  // namespace

// nlohmann::json keeps object keys in a std::map, so its objects are already sorted.
std::string sorted_compact_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

vs::Status append_event(vs::sqlite::Connection& conn, std::string_view ticket_id, std::string_view event_type,
                        const nlohmann::json& payload) {
  const EventRule* rule = nullptr;
  for (const auto& r : kRules) {
    if (r.type == event_type) rule = &r;
  }
  // The checks run in a fixed order: type, payload shape, keys, then the ticket. An event wrong in
  // several ways reports the first of these.
  if (rule == nullptr) return vs::fail("Unsupported ticket event type: " + std::string(event_type));
  if (!payload.is_object()) return vs::fail("Ticket event payload must be a JSON object.");
  for (std::string_view key : rule->keys) {
    // Only the key's presence counts, so {"comment_id": null} passes. The empty filler entry is
    // skipped; otherwise one-key types would demand a key named "".
    if (!key.empty() && !payload.contains(key)) return vs::fail(std::string(rule->message));
  }

  // A failed query returns here with its own error; an empty result means that no live ticket has
  // this id.
  VS_TRY_DECL(auto workspace,
              conn.query_text("SELECT workspace_id FROM tickets WHERE id = ?1 AND deleted_at IS NULL", ticket_id));
  if (!workspace) return vs::fail("Ticket not found.");

  // SQLite holds 'now' steady within one statement step, so occurred_at and created_at get the
  // same text.
  VS_TRY(conn.execute(
      "INSERT INTO ticket_events (id, workspace_id, ticket_id, event_type, occurred_at, payload_json, created_at) "
      "VALUES (?1, ?2, ?3, ?4, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), ?5, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))",
      vs::ids::cuid2(), *workspace, ticket_id, event_type, sorted_compact_json(payload)));
  return {};
}

// The comparison is exact and case-sensitive: "Done" to "done" counts as entering, and "done" to
// "done" keeps the old stamp.
Completion completion_of(std::string_view previous_status, std::string_view next_status) {
  if (next_status == "done" && previous_status != "done") return Completion::enter;
  if (previous_status == "done" && next_status != "done") return Completion::leave;
  return Completion::keep;
}

vs::Status write_status_change(vs::sqlite::Connection& conn, const StatusChange& change) {
  vs::Result<int> updated = 0;
  switch (completion_of(change.previous_status, change.next_status)) {
    case Completion::enter:
      if (change.completed_at_now) {
        updated = conn.execute(
            "UPDATE tickets SET title = ?1, status = ?2, completed_at = ?3, sync_status = 'pending_push', "
            "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?4 AND deleted_at IS NULL",
            change.title, change.next_status, *change.completed_at_now, change.ticket_id);
      } else {
        // Without a bound time the ticket id moves from ?4 to ?3, so the argument order must
        // follow each statement's own numbering.
        updated = conn.execute(
            "UPDATE tickets SET title = ?1, status = ?2, completed_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
            "sync_status = 'pending_push', updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
            "WHERE id = ?3 AND deleted_at IS NULL",
            change.title, change.next_status, change.ticket_id);
      }
      break;
    case Completion::leave:
      updated = conn.execute(
          "UPDATE tickets SET title = ?1, status = ?2, completed_at = NULL, sync_status = 'pending_push', "
          "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?3 AND deleted_at IS NULL",
          change.title, change.next_status, change.ticket_id);
      break;
    // completed_at is left out of the SET list, so whatever the row holds survives.
    case Completion::keep:
      updated = conn.execute(
          "UPDATE tickets SET title = ?1, status = ?2, sync_status = 'pending_push', "
          "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?3 AND deleted_at IS NULL",
          change.title, change.next_status, change.ticket_id);
      break;
  }
  // This catches SQL errors only. An UPDATE that matches no live row still succeeds with nothing
  // changed, and append_event then refuses the ticket, as it looks for the same id and deleted_at
  // condition.
  if (!updated) return std::unexpected(updated.error());
  return append_event(conn, change.ticket_id, kTicketUpdated,
                      nlohmann::json{{"previous_status", change.previous_status},
                                     {"next_status", change.next_status}});
}

}  // namespace ledger
