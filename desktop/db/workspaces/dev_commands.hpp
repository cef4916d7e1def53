#pragma once
// Developer commands: the full reset and the re-keying of one ticket.
#include <functional>
#include <string>

#include "desktop/db/core/connection.hpp"
#include "desktop/secure_tokens.hpp"
#include "platform/json/json.hpp"

namespace db {

// The complete data reset, in three steps that each can run again, so a retry completes a
// reset that failed half-way:
// 1. one transaction deletes every workspace with its tickets and their activity (cascades
//    take ledger, clear states, standup periods and flow settings) and forgets the active
//    workspace and the tour state; notes, manager views and the other settings stay;
// 2. every workspace's entry of the token store goes (the legacy-migration marker stays, so
//    old configurations are not migrated again), saved once;
// 3. clear_bridge_token_hash removes the launcher bridge's token hash.
// The first failure stops the reset and is returned.
vs::Status dev_nuke_database(const DbState& db, const secure_tokens::TokenStore& tokens,
                             const std::function<vs::Status()>& clear_bridge_token_hash);

struct DevUpdateTicketTargetArgs {
  std::string workspace_id;
  std::string old_jira_key;
  std::string new_jira_key;
};

// Gives the workspace's live ticket with the old key the new key and queues it for push.
// No match is no error.
vs::Status dev_update_ticket_target(const DbState& db, const DevUpdateTicketTargetArgs& args);

}  // namespace db
