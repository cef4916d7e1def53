#pragma once
// Ticket lists and lookups, edits queued for the next push, and numbered tasks of
// local workspaces. Every command opens its own connection for the length of the call;
// an error's message is the text the front end receives.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/db/core/connection.hpp"
#include "desktop/db/tickets/ticket_rows.hpp"
#include "platform/error/error.hpp"
#include "platform/sqlite/sqlite.hpp"
#include "platform/time/time.hpp"

namespace tickets {

// The first rows of a list, for a screen that paints before the whole list is read: the
// first `rows` rows in the list's order; with `board_ticket_ids`, the rows further down
// that the Today board shows stay too (those with a lane, or named there), still in order.
struct FirstRows {
  std::int64_t rows = 0;  // at least 0
  std::optional<std::vector<std::string>> board_ticket_ids = std::nullopt;
};
struct GetWorkspaceTicketsArgs {
  std::string workspace_id;
  std::optional<FirstRows> first_rows = std::nullopt;  // none: the whole list
};
struct GetMetaWorkspaceTicketsArgs {
  std::optional<std::vector<std::string>> workspace_ids;  // none: every live workspace
  std::optional<FirstRows> first_rows = std::nullopt;  // none: the whole list
};
struct GetTicketByIdArgs {
  std::string ticket_id;
};
struct FindTicketByLookupArgs {
  std::string lookup;
};
struct GetTicketByWorkspaceExternalKeyArgs {
  std::string workspace_id;
  std::string external_key;
};
struct UpdateTicketArgs {
  std::string ticket_id;
  std::string title;
  std::string status;
};
struct UpdateTicketAssigneeArgs {
  std::string ticket_id;
  std::optional<std::string> account_id;
  std::optional<std::string> display_name;
};
struct CreateLocalTicketArgs {
  std::string workspace_id;
  std::string title;
  std::optional<std::string> description;
};

// ---- reads ----
// Live tickets of the workspace (id bound as given), newest created_at first.
vs::Result<std::vector<TicketRow>> get_workspace_tickets(const DbState& db, const GetWorkspaceTicketsArgs& args);
// Live tickets of live workspaces, one row per provider issue: the most recently updated
// copy wins (ties: smaller workspace id, then smaller key); local tasks and rows without
// an external id are never merged. A given list keeps only its non-blank (trimmed) ids.
vs::Result<std::vector<TicketRow>> get_meta_workspace_tickets(const DbState& db,
                                                              const GetMetaWorkspaceTicketsArgs& args);
// The same lists as JSON text (the IPC answers), written straight from the statement:
// the text of vs::json::dump(to_json(rows)) without the rows or a value tree in between.
// With first_rows, the rows it keeps of that same list as {"rows":[…],"total":N}, N the
// rows of the whole list (a negative count is refused).
vs::Result<std::string> get_workspace_tickets_json(const DbState& db, const GetWorkspaceTicketsArgs& args);
vs::Result<std::string> get_meta_workspace_tickets_json(const DbState& db, const GetMetaWorkspaceTicketsArgs& args);
// The statement the JSON meta list of every live workspace reads, rows in the list's
// order (the list's peer in the benchmarks).
const std::string& meta_tickets_sql();
// Trimmed id; blank gives none without opening the database.
vs::Result<std::optional<TicketRow>> get_ticket_by_id(const DbState& db, const GetTicketByIdArgs& args);
// By id first, then by key in any workspace (spaces trimmed, ASCII case ignored; the most
// recently updated match).
vs::Result<std::optional<TicketRow>> find_ticket_by_lookup(const DbState& db, const FindTicketByLookupArgs& args);
vs::Result<std::optional<TicketRow>> get_ticket_by_workspace_external_key(
    const DbState& db, const GetTicketByWorkspaceExternalKeyArgs& args);

// On the caller's connection (the remote import's transaction): the live ticket with
// that external id; none is the error "Query returned no rows".
vs::Result<TicketRow> get_ticket_row_by_workspace_external_id(vs::sqlite::Connection& conn,
                                                              std::string_view workspace_id,
                                                              std::string_view external_id);
// The live ticket by exact id on the caller's connection; none when there is no row.
vs::Result<std::optional<TicketRow>> get_ticket_row_by_id_conn(vs::sqlite::Connection& conn, std::string_view id);

// ---- edits ----
// Writes title and status, queues the ticket for push, moves completed_at on entering or
// leaving "done" and appends "ticket.updated", all in one immediate transaction.
vs::Status update_ticket(const DbState& db, const UpdateTicketArgs& args,
                         const vs::time::Clock& clock = vs::time::system_clock());
vs::Status update_ticket_impl(vs::sqlite::Connection& conn, const UpdateTicketArgs& args,
                              const vs::time::Clock& clock);
// Sets the assignee and the pending assignee id ("" = unassign) and queues for push.
vs::Status update_ticket_assignee(const DbState& db, const UpdateTicketAssigneeArgs& args);
// Clears sync_error whatever the ticket's state; an unknown id changes nothing.
vs::Status clear_ticket_error(const DbState& db, std::string_view ticket_id);
// The next numbered task of a local workspace, numbered under the write lock.
vs::Result<TicketRow> create_local_ticket(const DbState& db, const CreateLocalTicketArgs& args);

}  // namespace tickets
