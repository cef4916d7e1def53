/*
 * Wipes workspace data and stored tokens for a full reset, and changes the key of a single ticket.
 * The reset runs database, token store and the caller's callback in that order, each step only
 * after the one before it succeeded.
 */
#include "desktop/db/workspaces/dev_commands.hpp"

#include "desktop/db/workspaces/workspaces.hpp"

namespace db {

namespace {

vs::Status delete_workspace_rows(const DbState& db) {
  VS_TRY_DECL(auto conn, open(db.path));
  VS_TRY_DECL(auto tx, vs::sqlite::Transaction::immediate(conn));
  // Children go before their parents, so no comment or work log refers to a ticket already
  // deleted.
  VS_TRY(conn.exec(
      "DELETE FROM work_logs;"
      "DELETE FROM comments;"
      "DELETE FROM tickets;"
      "DELETE FROM workspaces;"
      "UPDATE app_settings SET active_workspace_id = NULL, tutorial_state_json = NULL WHERE id = 1;"));
  return tx.commit();
}

vs::Status delete_workspace_tokens(const secure_tokens::TokenStore& tokens) {
  VS_TRY_DECL(auto store, secure_tokens::open_store(tokens));
  for (const std::string& key : store->keys()) {
    // The marker shares the key space with the workspace tokens, so it has to be skipped by name.
    if (key != secure_tokens::kLegacyMigratedMarker) store->remove(key);
  }
  // Saved even when nothing was removed: after a failed save the map is already empty but
  // the file still holds the tokens.
  return store->save();
}

}  // namespace

vs::Status dev_nuke_database(const DbState& db, const secure_tokens::TokenStore& tokens,
                             const std::function<vs::Status()>& clear_bridge_token_hash) {
  VS_TRY(delete_workspace_rows(db));
  VS_TRY(delete_workspace_tokens(tokens));
  return clear_bridge_token_hash();
}

vs::Status dev_update_ticket_target(const DbState& db, const DevUpdateTicketTargetArgs& args) {
  VS_TRY_DECL(auto conn, open(db.path));
  // Setting pending_push together with the key makes the change one statement, so neither is
  // stored without the other.
  VS_TRY(conn.execute(
      "UPDATE tickets SET external_key = ?1, sync_status = 'pending_push', updated_at = "
      "strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE workspace_id = ?2 AND external_key = ?3 AND deleted_at IS NULL",
      args.new_jira_key, args.workspace_id, args.old_jira_key));
  return {};
}

}  // namespace db
