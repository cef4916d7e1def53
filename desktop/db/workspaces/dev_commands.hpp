#pragma once
// Developer commands: the full reset and the re-keying of one ticket.
#include <string>

#include "desktop/db/core/connection.hpp"
#include "platform/json/json.hpp"

namespace db {

// Deletes every workspace with its tickets and their activity (cascades take ledger, clear
// states, standup periods and flow settings) and forgets the active workspace and the tour
// state. Notes, manager views, the other settings and everything outside the database stay.
vs::Status dev_nuke_database(const DbState& db);

struct DevUpdateTicketTargetArgs {
  std::string workspace_id;
  std::string old_jira_key;
  std::string new_jira_key;
  static vs::Result<DevUpdateTicketTargetArgs> from_json(const vs::json::Value& v);
};

// Gives the workspace's live ticket with the old key the new key and queues it for push.
// No match is no error.
vs::Status dev_update_ticket_target(const DbState& db, const DevUpdateTicketTargetArgs& args);

}  // namespace db
