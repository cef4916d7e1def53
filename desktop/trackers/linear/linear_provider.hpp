#pragma once
// The provider of Linear workspaces: push, then pull, against Linear's GraphQL API. The
// one piece of state is the results of remote writes that could not be stored yet.
#include <optional>
#include <string>

#include "desktop/trackers/linear/linear_sync.hpp"
#include "desktop/providers/issue_provider.hpp"

namespace providers {

class LinearProvider final : public IssueProvider {
 public:
  // An empty url: the build's GraphQL endpoint (desktop/endpoints.hpp). `client_options`
  // none: the program's own, for the connection test's client.
  explicit LinearProvider(std::string graphql_url = {}, trackers::PushOptions push_options = {},
                          linear_sync::PullOptions pull_options = {},
                          std::optional<vs::http::ClientOptions> client_options = std::nullopt)
      : graphql_url_(std::move(graphql_url)),
        push_options_(push_options),
        pull_options_(pull_options),
        client_options_(std::move(client_options)) {}

  std::string_view name() const override { return "Linear"; }
  // With a client of its own: one ViewerPing.
  vs::Status test_connection(const sync_engine::SyncServices& services,
                             const db::WorkspaceRow& workspace) const override;
  vs::Status pull_updates(const sync_engine::SyncServices& services, const db::WorkspaceRow& workspace,
                          sync_engine::SyncContext& context) const override;
  vs::Status push_updates(const sync_engine::SyncServices& services, const db::WorkspaceRow& workspace,
                          sync_engine::SyncContext& context) const override;

 private:
  std::string url() const;

  std::string graphql_url_;
  trackers::PushOptions push_options_;
  linear_sync::PullOptions pull_options_;
  std::optional<vs::http::ClientOptions> client_options_;
  mutable trackers::HeldResults held_;
};

}  // namespace providers
