#include "desktop/trackers/common/pending_rows.hpp"

namespace trackers {
namespace {

bool all_text(const vs::sqlite::Statement& s, std::initializer_list<int> columns) {
  for (int c : columns) {
    if (s.column_kind(c) != vs::sqlite::Kind::Text) return false;
  }
  return true;
}

}  // namespace

PendingRows<PendingTicketRow> read_pending_tickets(vs::sqlite::Connection& conn, const std::string& workspace_id,
                                                   std::string_view provider) {
  PendingRows<PendingTicketRow> out;
  auto stmt = conn.prepare(
      "SELECT id, external_id, external_key, title, status, description, pending_assignee_id, last_synced_at, "
      "remote_updated_at, remote_write_unread_at IS NOT NULL, unconfirmed_sent_at, unconfirmed_sent_text FROM tickets "
      "WHERE workspace_id = ?1 AND provider_type = ?2 AND sync_status = 'pending_push' AND deleted_at IS NULL "
      "AND external_id NOT LIKE 'seed:%'");
  if (!stmt || !stmt->bind(1, workspace_id) || !stmt->bind(2, std::string(provider))) return out;
  auto read = stmt->each([&](const vs::sqlite::Statement& s) {
    if (!all_text(s, {0, 1, 2, 3, 4})) return;
    out.rows.push_back({s.text(0), s.text(1), s.text(2), s.text(3), s.text(4), s.opt_text(5), s.opt_text(6),
                        s.opt_text(7), s.opt_text(8), s.int64(9) != 0, unconfirmed_of(s.opt_text(10), s.opt_text(11))});
  });
  out.complete = read.has_value();
  return out;
}

PendingRows<PendingCommentRow> read_pending_comments(vs::sqlite::Connection& conn, const std::string& workspace_id,
                                                     std::string_view provider) {
  PendingRows<PendingCommentRow> out;
  auto stmt = conn.prepare(
      "SELECT c.id, t.id, t.external_id, t.external_key, c.body, c.unconfirmed_sent_at, c.unconfirmed_sent_text "
      "FROM comments c INNER JOIN tickets t ON t.id = c.ticket_id WHERE t.workspace_id = ?1 AND t.provider_type = ?2 "
      "AND c.sync_status = 'pending_push' AND t.deleted_at IS NULL AND t.external_id NOT LIKE 'seed:%' "
      "ORDER BY c.created_at ASC");
  if (!stmt || !stmt->bind(1, workspace_id) || !stmt->bind(2, std::string(provider))) return out;
  auto read = stmt->each([&](const vs::sqlite::Statement& s) {
    if (!all_text(s, {0, 1, 2, 3})) return;
    out.rows.push_back({s.text(0), s.text(1), s.text(2), s.text(3), s.opt_text(4),
                        unconfirmed_of(s.opt_text(5), s.opt_text(6))});
  });
  out.complete = read.has_value();
  return out;
}

PendingRows<PendingWorkLogRow> read_pending_work_logs(vs::sqlite::Connection& conn, const std::string& workspace_id,
                                                      std::string_view provider, Order order) {
  PendingRows<PendingWorkLogRow> out;
  auto stmt = conn.prepare(
      std::string("SELECT wl.id, t.id, t.external_id, t.external_key, t.title, wl.started_at, wl.time_spent_seconds, "
                  "wl.comment, wl.unconfirmed_sent_at, wl.unconfirmed_sent_text FROM work_logs wl "
                  "INNER JOIN tickets t ON t.id = wl.ticket_id WHERE t.workspace_id = ?1 AND t.provider_type = ?2 "
                  "AND wl.sync_status = 'pending_push' AND wl.deleted_at IS NULL AND t.deleted_at IS NULL "
                  "AND t.external_id NOT LIKE 'seed:%' ORDER BY wl.started_at ") +
      (order == Order::OldestFirst ? "ASC" : "DESC"));
  if (!stmt || !stmt->bind(1, workspace_id) || !stmt->bind(2, std::string(provider))) return out;
  auto read = stmt->each([&](const vs::sqlite::Statement& s) {
    if (!all_text(s, {0, 1, 2, 3, 4, 5}) || s.column_kind(6) != vs::sqlite::Kind::Integer) return;
    out.rows.push_back({s.text(0), s.text(1), s.text(2), s.text(3), s.text(4), s.text(5), s.int64(6), s.opt_text(7),
                        unconfirmed_of(s.opt_text(8), s.opt_text(9))});
  });
  out.complete = read.has_value();
  return out;
}

}  // namespace trackers
