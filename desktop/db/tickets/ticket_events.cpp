/*
 * Forwards event writes and key-sorted JSON to the shared ledger; a failed append returns its
 * error reworded by db::map_write_error, and a successful one returns an empty status.
 */
#include "desktop/db/tickets/ticket_events.hpp"

#include "desktop/db/core/connection.hpp"

namespace tickets {

std::string sorted_compact_json(const vs::json::Value& value) { return ledger::sorted_compact_json(value); }

vs::Status append_ticket_event(vs::sqlite::Connection& conn, std::string_view ticket_id, std::string_view event_type,
                               const vs::json::Value& payload) {
  auto appended = ledger::append_event(conn, ticket_id, event_type, payload);
  if (!appended) return vs::fail(db::map_write_error(appended.error()));
  return {};
}

}  // namespace tickets
