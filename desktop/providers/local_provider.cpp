/*
 * Syncs a workspace that has no remote side by turning its pending_push rows into synced ones.
 * push_updates copies the database path and workspace id into a job for the blocking pool and
 * waits on a future; the job opens its own connection and runs the updates.
 */
#include "desktop/providers/local_provider.hpp"

#include <future>

namespace providers {

vs::Status mark_local_workspace_synced(const std::string& db_path, const std::string& workspace_id) {
  VS_TRY_DECL(auto conn, db::open(db_path));
  VS_TRY(conn.execute(
      "UPDATE tickets SET sync_status = 'synced', updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
      "WHERE workspace_id = ?1 AND provider_type = 'local' AND deleted_at IS NULL AND sync_status = 'pending_push'",
      workspace_id));
  // The tickets are picked by workspace and provider, not by their sync_status, because the
  // statement before has already set that to synced.
  VS_TRY(conn.execute(
      "UPDATE work_logs SET sync_status = 'synced', last_synced_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
      "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE deleted_at IS NULL AND sync_status = 'pending_push' "
      "AND ticket_id IN (SELECT id FROM tickets WHERE workspace_id = ?1 AND provider_type = 'local' "
      "AND deleted_at IS NULL)",
      workspace_id));
  VS_TRY(conn.execute(
      "UPDATE comments SET sync_status = 'synced' WHERE sync_status = 'pending_push' AND ticket_id IN "
      "(SELECT id FROM tickets WHERE workspace_id = ?1 AND provider_type = 'local' AND deleted_at IS NULL)",
      workspace_id));
  return {};
}

vs::Status LocalProvider::push_updates(const sync_engine::SyncServices& services, const db::WorkspaceRow& workspace,
                                       sync_engine::SyncContext& context) const {
  // Shared ownership lets the completion callback hold the promise and still be copyable, which a
  // promise itself is not.
  auto done = std::make_shared<std::promise<vs::rt::JobOutcome<vs::Status>>>();
  auto answer = done->get_future();
  std::string path = services.db.path;
  std::string id = workspace.id;
  context.runtime.spawn_blocking<vs::Status>(
      [path = std::move(path), id = std::move(id)] { return mark_local_workspace_synced(path, id); },
      [done](vs::rt::JobOutcome<vs::Status> outcome) { done->set_value(std::move(outcome)); });
  auto outcome = answer.get();
  // A job that did not finish gets this prefix; an error of the marking itself is returned
  // unchanged below.
  if (!outcome) return vs::fail("local provider push join: " + outcome.error().describe());
  return *outcome;
}

}  // namespace providers
