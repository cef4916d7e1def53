#pragma once
// The provider of Jira Cloud workspaces: push, then pull, through the loop's client.
#include "desktop/trackers/jira/jira_sync.hpp"
#include "desktop/providers/issue_provider.hpp"

namespace providers {

class JiraProvider final : public IssueProvider {
 public:
  explicit JiraProvider(jira_sync::JiraOptions options = {}) : options_(std::move(options)) {}

  std::string_view name() const override { return "Jira"; }
  // Nothing to ask: the first pull shows whether the site answers.
  vs::Status test_connection(const sync_engine::SyncServices&, const db::WorkspaceRow&) const override { return {}; }
  vs::Status pull_updates(const sync_engine::SyncServices& services, const db::WorkspaceRow& workspace,
                          sync_engine::SyncContext& context) const override;
  vs::Status push_updates(const sync_engine::SyncServices& services, const db::WorkspaceRow& workspace,
                          sync_engine::SyncContext& context) const override;

 private:
  jira_sync::JiraOptions options_;
  mutable trackers::HeldResults held_;
};

}  // namespace providers
