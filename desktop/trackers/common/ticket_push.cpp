/*
 * Takes the pending tickets one after another through create or read, conflict test and send, with
 * the tracker's own requests supplied as callbacks. A failure that concerns one ticket is noted or
 * reported and the walk goes on; Stop ends it and becomes false for the caller. The SQL that marks
 * a ticket as pushed is built here too, for use in a result that the recorder stores.
 */
#include "desktop/trackers/common/ticket_push.hpp"

#include "desktop/trackers/common/push_rules.hpp"

namespace trackers {

bool ticket_conflicts(const PendingTicketRow& ticket, const std::optional<std::string>& remote_updated_at) {
  // The last change may be this device's own write: the time read now is the one to go on from.
  if (ticket.write_unread) return false;
  return push_conflicts(remote_updated_at, ticket.remote_updated_at, ticket.last_synced_at);
}

// `extra_sets` is pasted in front of sync_status, so unless empty it must end with a comma. IS is
// used because a NULL description must match a NULL parameter, which = would not do. SQLite
// evaluates every CASE against the row as it was before the update, so all four agree even though
// the first changes sync_status.
std::string ticket_pushed_sql(std::string_view extra_sets, std::string_view id_param) {
  const std::string u = "(sync_status = 'pending_push' AND title IS ?2 AND description IS ?3 AND status IS ?4)";
  return sync_engine::sql("UPDATE tickets SET " + std::string(extra_sets) +
                          "sync_status = CASE WHEN " + u + " THEN 'synced' ELSE sync_status END, "
                          "last_synced_at = CASE WHEN " + u + " THEN {now} ELSE last_synced_at END, "
                          "conflict_state = CASE WHEN " + u + " THEN NULL ELSE conflict_state END, "
                          "sync_error = CASE WHEN " + u + " THEN NULL ELSE sync_error END, "
                          "updated_at = {now} WHERE id = " + std::string(id_param) + " AND deleted_at IS NULL");
}

namespace {

void keep_note(vs::sqlite::Connection& conn, const std::string& ticket_id, const std::optional<std::string>& note) {
  if (note) (void)conn.execute("UPDATE tickets SET sync_error = ?1 WHERE id = ?2", *note, ticket_id);
}

// The test on pending_push leaves a row alone whose state has changed since the list of tickets
// was read.
void mark_conflict(vs::sqlite::Connection& conn, const std::string& ticket_id, const RemoteTicket& remote) {
  (void)conn.execute(sync_engine::sql("UPDATE tickets SET sync_status = 'conflict', conflict_state = ?1, "
                                      "remote_updated_at = COALESCE(?2, remote_updated_at), updated_at = {now} "
                                      "WHERE id = ?3 AND deleted_at IS NULL AND sync_status = 'pending_push'"),
                     remote.snapshot, remote.conflict_time, ticket_id);
}

enum class Next { Go, Stop };

Next one_ticket(ResultRecorder& recorder, const PendingTicketRow& ticket, const TicketOps& ops) {
  const auto& services = recorder.services();
  vs::sqlite::Connection& conn = recorder.connection();
  if (ops.create) {
    // An empty answer means the tracker already holds this ticket, and it goes on to the read
    // below. A ticket that is posted never reaches the conflict test.
    if (auto item = ops.create(ticket)) {
      PostOutcome done = post_once(recorder, item->row, item->ops);
      if (done.kind == PostOutcome::Kind::Halted) return Next::Stop;
      if (!done.error.empty()) sync_engine::emit_sync_error(services, done.error);
      return Next::Go;
    }
  }
  // Without the remote state the conflict test cannot be applied: nothing is sent.
  RemoteTicket remote = ops.read(ticket);
  if (remote.kind == RemoteTicket::Kind::Halted) return Next::Stop;
  if (remote.kind == RemoteTicket::Kind::Failed) {
    keep_note(conn, ticket.id, remote.note);
    if (!remote.error.empty()) sync_engine::emit_sync_error(services, remote.error);
    return Next::Go;
  }
  if (ticket_conflicts(ticket, remote.updated_at)) {
    mark_conflict(conn, ticket.id, remote);
    return Next::Go;
  }
  TicketSent sent = ops.send(ticket, remote);
  // The note and the events are handled before the kind is looked at, so a send that halted the
  // push still leaves them behind.
  keep_note(conn, ticket.id, sent.note);
  for (const auto& error : sent.errors) sync_engine::emit_sync_error(services, error);
  if (sent.kind == TicketSent::Kind::Halted) return Next::Stop;
  // Done without a result has nothing to store and counts as success. A result that cannot be
  // recorded stops the walk before another ticket is sent.
  if (sent.kind == TicketSent::Kind::Done && sent.result && !recorder.record(std::move(*sent.result))) {
    return Next::Stop;
  }
  return Next::Go;
}

}  // namespace

bool push_tickets(ResultRecorder& recorder, const std::vector<PendingTicketRow>& tickets, const TicketOps& ops) {
  bool go_on = true;
  for (const auto& ticket : tickets) {
    if (one_ticket(recorder, ticket, ops) == Next::Stop) {
      go_on = false;
      // Leaves the loop only, since a return here would skip `finish`.
      break;
    }
  }
  if (ops.finish) ops.finish();
  return go_on;
}

}  // namespace trackers
