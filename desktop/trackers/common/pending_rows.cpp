/*
 * Reads one workspace's pending tickets, comments and work logs for one provider into typed rows.
 * Each public reader gives read_rows its SQL and a lambda that builds a struct from a statement
 * row; read_rows binds the parameters, collects the rows and sets `complete`. The lambdas address
 * columns by position, so a change to a SELECT list must be matched in the indexes and in the
 * struct's member order.
 */
#include "desktop/trackers/common/pending_rows.hpp"

namespace trackers {
namespace {

// SQLite types each value rather than the column, so a text column may still yield NULL or a
// number; hence the check on every row.
bool all_text(const vs::sqlite::Statement& s, std::initializer_list<int> columns) {
  for (int c : columns) {
    if (s.column_kind(c) != vs::sqlite::Kind::Text) return false;
  }
  return true;
}

// The rows of a read over ?1 the workspace and ?2 the provider; `row_of` leaves a row out
// with none.
template <class Row, class RowOf>
PendingRows<Row> read_rows(vs::sqlite::Connection& conn, const std::string& sql, const std::string& workspace_id,
                           std::string_view provider, RowOf row_of) {
  // `complete` starts false, so a failed prepare or bind returns an empty result that differs from
  // "nothing is pending".
  PendingRows<Row> out;
  auto stmt = conn.prepare(sql);
  if (!stmt || !stmt->bind(1, workspace_id) || !stmt->bind(2, std::string(provider))) return out;
  auto read = stmt->each([&](const vs::sqlite::Statement& s) {
    // A row left out here does not stop the read and does not clear `complete`.
    if (std::optional<Row> row = row_of(s)) out.rows.push_back(std::move(*row));
  });
  // If a step fails after five rows, those five are returned with `complete` false.
  out.complete = read.has_value();
  return out;
}

}  // namespace

// rowid breaks ties, so tickets created at the same recorded moment still come in a fixed order.
PendingRows<PendingTicketRow> read_pending_tickets(vs::sqlite::Connection& conn, const std::string& workspace_id,
                                                   std::string_view provider) {
  return read_rows<PendingTicketRow>(
      conn,
      "SELECT id, external_id, external_key, title, status, description, pending_assignee_id, last_synced_at, "
      "remote_updated_at, remote_write_unread_at IS NOT NULL, unconfirmed_sent_at, unconfirmed_sent_text FROM tickets "
      "WHERE workspace_id = ?1 AND provider_type = ?2 AND sync_status = 'pending_push' AND deleted_at IS NULL "
      "AND external_id NOT LIKE 'seed:%' ORDER BY created_at ASC, rowid ASC",
      workspace_id, provider, [](const vs::sqlite::Statement& s) -> std::optional<PendingTicketRow> {
        // Only the first five columns are required; the nullable ones are read as optionals.
        // Column 9 is the result of IS NOT NULL, so it is 0 or 1 and needs no check.
        if (!all_text(s, {0, 1, 2, 3, 4})) return std::nullopt;
        return PendingTicketRow{s.text(0),     s.text(1),     s.text(2),        s.text(3),
                                s.text(4),     s.opt_text(5), s.opt_text(6),    s.opt_text(7),
                                s.opt_text(8), s.int64(9) != 0, unconfirmed_of(s.opt_text(10), s.opt_text(11))};
      });
}

// Workspace, provider, deletion and the demo test are taken from the joined ticket. The ticket's
// own sync_status is not looked at, so a comment on an already synced ticket is read too.
PendingRows<PendingCommentRow> read_pending_comments(vs::sqlite::Connection& conn, const std::string& workspace_id,
                                                     std::string_view provider) {
  return read_rows<PendingCommentRow>(
      conn,
      "SELECT c.id, t.id, t.external_id, t.external_key, c.body, c.unconfirmed_sent_at, c.unconfirmed_sent_text "
      "FROM comments c INNER JOIN tickets t ON t.id = c.ticket_id WHERE t.workspace_id = ?1 AND t.provider_type = ?2 "
      "AND c.sync_status = 'pending_push' AND t.deleted_at IS NULL AND t.external_id NOT LIKE 'seed:%' "
      "ORDER BY c.created_at ASC",
      workspace_id, provider, [](const vs::sqlite::Statement& s) -> std::optional<PendingCommentRow> {
        // The body is not required: a comment whose body is NULL is returned with none.
        if (!all_text(s, {0, 1, 2, 3})) return std::nullopt;
        return PendingCommentRow{s.text(0), s.text(1), s.text(2), s.text(3), s.opt_text(4),
                                 unconfirmed_of(s.opt_text(5), s.opt_text(6))};
      });
}

// The sort direction is joined into the SQL because a bound parameter cannot stand for a keyword;
// it is one of two literals chosen by the enum. Both the log and its ticket must be undeleted.
PendingRows<PendingWorkLogRow> read_pending_work_logs(vs::sqlite::Connection& conn, const std::string& workspace_id,
                                                      std::string_view provider, Order order) {
  return read_rows<PendingWorkLogRow>(
      conn,
      std::string("SELECT wl.id, t.id, t.external_id, t.external_key, t.title, wl.started_at, wl.time_spent_seconds, "
                  "wl.comment, wl.unconfirmed_sent_at, wl.unconfirmed_sent_text FROM work_logs wl "
                  "INNER JOIN tickets t ON t.id = wl.ticket_id WHERE t.workspace_id = ?1 AND t.provider_type = ?2 "
                  "AND wl.sync_status = 'pending_push' AND wl.deleted_at IS NULL AND t.deleted_at IS NULL "
                  "AND t.external_id NOT LIKE 'seed:%' ORDER BY wl.started_at ") +
          (order == Order::OldestFirst ? "ASC" : "DESC"),
      workspace_id, provider, [](const vs::sqlite::Statement& s) -> std::optional<PendingWorkLogRow> {
        // The seconds must be stored as an integer; a real or text value leaves the row out
        // instead of being converted.
        if (!all_text(s, {0, 1, 2, 3, 4, 5}) || s.column_kind(6) != vs::sqlite::Kind::Integer) return std::nullopt;
        return PendingWorkLogRow{s.text(0),     s.text(1), s.text(2),     s.text(3),
                                 s.text(4),     s.text(5), s.int64(6),    s.opt_text(7),
                                 unconfirmed_of(s.opt_text(8), s.opt_text(9))};
      });
}

}  // namespace trackers
