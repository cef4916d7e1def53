#pragma once
// The pending tickets, comments and work logs a push sends: the same rows for every
// tracker, read by one statement each. Demo tickets (external_id "seed:…") and deleted rows never go.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/trackers/common/post_once.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace trackers {

// A ticket edited here and not yet sent. A tracker reads the members it sends.
struct PendingTicketRow {
  std::string id;
  std::string external_id;
  std::string external_key;
  std::string title;
  std::string status;
  std::optional<std::string> description;
  std::optional<std::string> pending_assignee_id;
  std::optional<std::string> last_synced_at;
  std::optional<std::string> remote_updated_at;
  // A write of an earlier push whose change time was never read back.
  bool write_unread = false;
  std::optional<Unconfirmed> unconfirmed;
};

struct PendingCommentRow {
  std::string id;
  std::string ticket_id;
  std::string ticket_external_id;
  std::string ticket_key;
  std::optional<std::string> body;
  std::optional<Unconfirmed> unconfirmed;
};

struct PendingWorkLogRow {
  std::string id;
  std::string ticket_id;
  std::string ticket_external_id;
  std::string ticket_key;
  std::string ticket_title;
  std::string started_at;
  int64_t time_spent_seconds = 0;
  std::optional<std::string> comment;
  std::optional<Unconfirmed> unconfirmed;
};

// A row whose columns cannot be read as these types is left out (it stays pending).
// `complete` false: the read could not be prepared, or a step failed (the rows read up to
// there are kept).
template <class Row>
struct PendingRows {
  std::vector<Row> rows;
  bool complete = false;
};

enum class Order { OldestFirst, NewestFirst };

PendingRows<PendingTicketRow> read_pending_tickets(vs::sqlite::Connection& conn, const std::string& workspace_id,
                                                   std::string_view provider);
// Comments oldest first; work logs by their start.
PendingRows<PendingCommentRow> read_pending_comments(vs::sqlite::Connection& conn, const std::string& workspace_id,
                                                     std::string_view provider);
PendingRows<PendingWorkLogRow> read_pending_work_logs(vs::sqlite::Connection& conn, const std::string& workspace_id,
                                                      std::string_view provider, Order order);

}  // namespace trackers
