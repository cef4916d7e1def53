#pragma once
// The provider of GitHub workspaces: push, then pull, against the workspace's repository.
// The one piece of state is the results of remote writes that could not be stored yet.
#include <string>

#include "desktop/trackers/github/github_sync.hpp"
#include "desktop/providers/issue_provider.hpp"

namespace providers {

class GithubProvider final : public IssueProvider {
 public:
  // An empty base: the GitHub REST origin of the build (desktop/endpoints.hpp).
  explicit GithubProvider(std::string api_base = {}, trackers::PushOptions push_options = {})
      : api_base_(std::move(api_base)), push_options_(push_options) {}

  std::string_view name() const override { return "GitHub"; }
  // With a client of its own: the user, then the repository.
  vs::Status test_connection(const sync_engine::SyncServices& services,
                             const db::WorkspaceRow& workspace) const override;
  vs::Status pull_updates(const sync_engine::SyncServices& services, const db::WorkspaceRow& workspace,
                          sync_engine::SyncContext& context) const override;
  vs::Status push_updates(const sync_engine::SyncServices& services, const db::WorkspaceRow& workspace,
                          sync_engine::SyncContext& context) const override;

 private:
  std::string base() const;

  std::string api_base_;
  trackers::PushOptions push_options_;
  mutable trackers::HeldResults held_;
};

}  // namespace providers
