#include "desktop/db/workspaces/dev_commands.hpp"

#include "desktop/db/workspaces/workspaces.hpp"

namespace db {

vs::Status dev_nuke_database(const DbState& db) {
  VS_TRY_DECL(auto conn, open(db.path));
  return conn.exec(
      "DELETE FROM work_logs;"
      "DELETE FROM comments;"
      "DELETE FROM tickets;"
      "DELETE FROM workspaces;"
      "UPDATE app_settings SET active_workspace_id = NULL, tutorial_state_json = NULL WHERE id = 1;");
}

vs::Result<DevUpdateTicketTargetArgs> DevUpdateTicketTargetArgs::from_json(const vs::json::Value& v) {
  VS_TRY(require_record(v, "DevUpdateTicketTargetArgs"));
  DevUpdateTicketTargetArgs a;
  VS_TRY_DECL(auto ws, vs::json::text(v, "workspaceId"));
  VS_TRY_DECL(auto old_key, vs::json::text(v, "oldJiraKey"));
  VS_TRY_DECL(auto new_key, vs::json::text(v, "newJiraKey"));
  a.workspace_id = std::move(ws);
  a.old_jira_key = std::move(old_key);
  a.new_jira_key = std::move(new_key);
  return a;
}

vs::Status dev_update_ticket_target(const DbState& db, const DevUpdateTicketTargetArgs& args) {
  VS_TRY_DECL(auto conn, open(db.path));
  auto r = conn.execute(
      "UPDATE tickets SET external_key = ?1, sync_status = 'pending_push', updated_at = "
      "strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE workspace_id = ?2 AND external_key = ?3 AND deleted_at IS NULL",
      args.new_jira_key, args.workspace_id, args.old_jira_key);
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace db
