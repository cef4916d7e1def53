/*
 * Moves tickets between the lanes of a board, records when a ticket is cleared or re-pinned, and
 * lists the ids in the done lane. Database work opens its own connection each time, so calls share
 * nothing but the database itself. A lane move reads the ticket, picks one of three updates,
 * appends an event and commits, all in one transaction; the clear and re-pin writes are single
 * statements. The two listings check the caller's date first, then leave the choice of tickets to
 * today_board.
 */
#include "desktop/db/tickets/today.hpp"

#include "desktop/db/tickets/ticket_events.hpp"
#include "desktop/db/tickets/ticket_rows.hpp"
#include "today_board/board.hpp"

namespace tickets {
namespace {

// For failures to open, prepare or step a read, which are returned unchanged.
vs::Error plain(const vs::Error& e) { return e; }
// For failures to begin the write transaction, execute or commit: they pass through
// map_write_error, with the SQLite code kept beside the result.
vs::Error written(const vs::Error& e) { return vs::Error{db::map_write_error(e), e.sqlite_code}; }

// None becomes a JSON null, so the event payload has its keys whether or not the ticket had a
// lane.
vs::json::Value opt_value(const std::optional<std::string>& v) {
  return v ? vs::json::Value(*v) : vs::json::Value(nullptr);
}

// Parity is off only when the setting reads 0; no row, NULL or a failed read count as on.
bool parity_on(vs::sqlite::Connection& conn, const std::string& workspace_id) {
  auto v = conn.query_int64("SELECT today_track_status_parity FROM workspace_flow_settings WHERE workspace_id = ?1",
                            workspace_id);
  // Three things must hold for off: the query succeeded, it gave a value, and that value is 0. A
  // stored 2 therefore counts as on.
  return !(v && *v && **v == 0);
}

}  // namespace

vs::json::Value to_json(const ClearedTicketIdsRow& row) {
  vs::json::Value ids = vs::json::Value::array();
  for (const auto& id : row.ticket_ids) ids.push_back(id);
  vs::json::Value v = vs::json::Value::object();
  v["ticketIds"] = std::move(ids);
  return v;
}

// None means the ticket leaves the board, which counts as finished. An unknown lane text gives no
// status, and the caller then leaves the ticket's status and sync state alone.
std::optional<std::string_view> parity_status_for_track(const std::optional<std::string>& track) {
  if (!track) return "done";
  if (*track == "active" || *track == "stuck") return "in_progress";
  if (*track == "next") return "todo";
  return std::nullopt;
}

vs::Status update_ticket_track(const DbState& db, const UpdateTicketTrackArgs& args, const vs::time::Clock& clock) {
  auto conn = db::open(db.path);
  if (!conn) return std::unexpected(plain(conn.error()));
  // Immediate: the row read below decides the write, so no other writer may come between.
  auto tx = vs::sqlite::Transaction::immediate(*conn);
  if (!tx) return std::unexpected(written(tx.error()));

  std::string workspace_id;
  std::optional<std::string> previous_track;
  std::optional<std::string> previous_date;
  std::string status;
  std::optional<std::string> completed_at;
  {
    auto stmt = conn->prepare(
        "SELECT workspace_id, local_track, local_track_date, status, completed_at FROM tickets "
        "WHERE id = ?1 AND deleted_at IS NULL");
    if (!stmt) return std::unexpected(plain(stmt.error()));
    VS_TRY(stmt->bind_all(args.ticket_id));
    auto row = stmt->step();
    if (!row) return std::unexpected(plain(row.error()));
    // A ticket that is missing or soft-deleted ends here as an error, before anything is written.
    if (!*row) return vs::fail(std::string(kNoRows));
    workspace_id = stmt->text(0);
    previous_track = stmt->opt_text(1);
    previous_date = stmt->opt_text(2);
    status = stmt->text(3);
    completed_at = stmt->opt_text(4);
  }

  std::optional<std::string_view> target;
  if (parity_on(*conn, workspace_id)) target = parity_status_for_track(args.track);

  std::optional<std::string> track_date;
  // The date tells when the ticket came onto the board, so a move from active to stuck today keeps
  // yesterday's date, and a NULL date stays NULL. Off the board there is no date.
  if (args.track) track_date = previous_track ? previous_date : vs::time::local_date_today(clock);

  vs::Result<int> changed = 0;
  // Tested before parity, because the parity update sets completed_at only when the status changes
  // to done; a ticket that is already done would keep its NULL there.
  if (!args.track && previous_track && status == "done" && !completed_at) {
    // A ticket finished while pinned gets its completion time when it leaves the board.
    changed = conn->execute(
        "UPDATE tickets SET local_track = NULL, local_track_note = ?1, local_track_date = NULL, completed_at = ?2 "
        "WHERE id = ?3 AND deleted_at IS NULL",
        args.note, vs::time::format_rfc3339_utc(clock.now()), args.ticket_id);
  } else if (target) {
    changed = conn->execute(
        "UPDATE tickets SET local_track = ?1, local_track_note = ?2, local_track_date = ?3, status = ?4, "
        "sync_status = CASE WHEN status <> ?4 AND sync_status = 'synced' THEN 'pending_push' ELSE sync_status END, "
        "completed_at = CASE WHEN ?4 = 'done' AND status <> 'done' THEN strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
        "WHEN ?4 <> 'done' AND status = 'done' THEN NULL ELSE completed_at END "
        "WHERE id = ?5 AND deleted_at IS NULL",
        args.track, args.note, track_date, *target, args.ticket_id);
  } else {
    changed = conn->execute(
        "UPDATE tickets SET local_track = ?1, local_track_note = ?2, local_track_date = ?3 "
        "WHERE id = ?4 AND deleted_at IS NULL",
        args.track, args.note, track_date, args.ticket_id);
  }
  if (!changed) return std::unexpected(written(changed.error()));

  // The event joins the same transaction, so a failed append also keeps the lane move from being
  // committed.
  vs::json::Value payload = vs::json::Value::object();
  payload["previous_track"] = opt_value(previous_track);
  payload["next_track"] = opt_value(args.track);
  payload["track_date"] = opt_value(track_date);
  VS_TRY(append_ticket_event(*conn, args.ticket_id, kEventTrackUpdated, payload));

  auto committed = tx->commit();
  if (!committed) return std::unexpected(written(committed.error()));
  return {};
}

vs::Status mark_ticket_cleared_state(const DbState& db, const MarkTicketClearedStateArgs& args) {
  if (args.clear_mode == kClearModeSession) return {};  // the front end keeps session clears itself
  auto conn = db::open(db.path);
  if (!conn) return std::unexpected(plain(conn.error()));
  // The conflict key allows one row per workspace and ticket: clearing again refreshes cleared_at
  // and the mode and wipes an earlier re-pin, while created_at keeps the time of the first clear.
  auto done = conn->execute(
      "INSERT INTO ticket_clear_state (workspace_id, ticket_id, cleared_at, clear_mode, repinned_at, created_at, "
      "updated_at) VALUES (?1, ?2, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), ?3, NULL, "
      "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now')) "
      "ON CONFLICT (workspace_id, ticket_id) DO UPDATE SET cleared_at = excluded.cleared_at, "
      "clear_mode = excluded.clear_mode, repinned_at = NULL, updated_at = excluded.updated_at",
      args.workspace_id, args.ticket_id, args.clear_mode);
  if (!done) return std::unexpected(written(done.error()));
  return {};
}

vs::Status mark_ticket_uncleared_state(const DbState& db, const MarkTicketUnclearedStateArgs& args) {
  auto conn = db::open(db.path);
  if (!conn) return std::unexpected(plain(conn.error()));
  // cleared_at and clear_mode stay, so the row still tells when and how the ticket was cleared.
  auto done = conn->execute(
      "UPDATE ticket_clear_state SET repinned_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
      "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE workspace_id = ?1 AND ticket_id = ?2",
      args.workspace_id, args.ticket_id);
  if (!done) return std::unexpected(written(done.error()));
  return {};
}

vs::Result<ClearedTicketIdsRow> list_effective_cleared_ticket_ids(const DbState& db,
                                                                  const ListEffectiveClearedTicketIdsArgs& args) {
  // Checked before the database is opened, so a malformed date costs no connection.
  auto day = today_board::local_day_of(args.today_local);
  if (!day) return vs::fail("todayLocal must be a date in the form YYYY-MM-DD.");
  auto conn = db::open(db.path);
  if (!conn) return std::unexpected(plain(conn.error()));
  // The board's done lane, the one every program shows: kept clears and today's
  // completions alike, so a day closed with finished work still shows it there.
  VS_TRY_DECL(auto ids, today_board::done_ticket_ids(*conn, args.workspace_id, *day));
  return ClearedTicketIdsRow{std::move(ids)};
}

vs::Result<ClearedTicketIdsRow> list_meta_done_ticket_ids(const DbState& db, const ListMetaDoneTicketIdsArgs& args) {
  auto day = today_board::local_day_of(args.today_local);
  if (!day) return vs::fail("todayLocal must be a date in the form YYYY-MM-DD.");
  auto conn = db::open(db.path);
  if (!conn) return std::unexpected(plain(conn.error()));
  // The workspaces are read on the same connection and take the place of the single workspace id
  // used above.
  VS_TRY_DECL(auto scope, today_board::live_workspaces(*conn));
  VS_TRY_DECL(auto ids, today_board::done_ticket_ids(*conn, scope, *day));
  return ClearedTicketIdsRow{std::move(ids)};
}

}  // namespace tickets
