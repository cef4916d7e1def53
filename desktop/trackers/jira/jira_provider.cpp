/*
 * Hands a workspace's pull and push to the jira_sync functions, which report their own failures,
 * so both methods return success; the push also gets the held results this provider keeps from
 * pass to pass.
 */
#include "desktop/trackers/jira/jira_provider.hpp"

namespace providers {

vs::Status JiraProvider::pull_updates(const sync_engine::SyncServices& services, const db::WorkspaceRow& workspace,
                                      sync_engine::SyncContext& context) const {
  jira_sync::jira_pull_updates_for_workspace(services, workspace, context, options_);
  return {};
}

vs::Status JiraProvider::push_updates(const sync_engine::SyncServices& services, const db::WorkspaceRow& workspace,
                                      sync_engine::SyncContext& context) const {
  jira_sync::jira_push_updates_for_workspace(services, workspace, context, held_, options_);
  return {};
}

}  // namespace providers
