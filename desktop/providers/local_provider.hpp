#pragma once
// The provider of workspaces that live only on this device: nothing to pull, and a push
// that marks the workspace's pending local rows as synced.
#include "desktop/providers/issue_provider.hpp"

namespace providers {

class LocalProvider final : public IssueProvider {
 public:
  std::string_view name() const override { return "Local SQLite"; }
  vs::Status test_connection(const sync_engine::SyncServices&, const db::WorkspaceRow&) const override { return {}; }
  vs::Status pull_updates(const sync_engine::SyncServices&, const db::WorkspaceRow&,
                          sync_engine::SyncContext&) const override {
    return {};
  }
  // Runs the marking as one job on the runtime's blocking pool and waits for it.
  vs::Status push_updates(const sync_engine::SyncServices& services, const db::WorkspaceRow& workspace,
                          sync_engine::SyncContext& context) const override;
};

// The marking itself, three statements each committed on its own: pending local tickets
// (updated_at moves, last_synced_at does not), their live work logs (last_synced_at and
// updated_at move) and their comments. The first failure ends it; earlier ones stay.
vs::Status mark_local_workspace_synced(const std::string& db_path, const std::string& workspace_id);

}  // namespace providers
