/*
 * Puts the provider interface on top of the GitHub REST calls and the pull and push routines of
 * github_sync. Those two routines return nothing, so an OK status from pull or push does not tell
 * that rows were synced; test_connection does hand its errors back.
 */
#include "desktop/trackers/github/github_provider.hpp"

#include "desktop/endpoints.hpp"

namespace providers {

std::string GithubProvider::base() const {
  return api_base_.empty() ? desktop::endpoints::github_api_origin() : api_base_;
}

// The token is tried on GitHub before the config is parsed, so a bad token is reported ahead of a
// bad owner/repo setting.
vs::Status GithubProvider::test_connection(const sync_engine::SyncServices& services,
                                           const db::WorkspaceRow& workspace) const {
  VS_TRY_DECL(auto token, github_api::resolve_github_bearer(services, workspace.id));
  vs::http::Client client(desktop::endpoints::http_client_options());
  github_api::Api api{client, base()};
  VS_TRY(github_api::get_authenticated_user(api, token));
  VS_TRY_DECL(auto coords, github_api::parse_github_owner_repo(workspace.config_json));
  return github_api::check_repo_access(api, token, coords.first, coords.second);
}

vs::Status GithubProvider::pull_updates(const sync_engine::SyncServices& services, const db::WorkspaceRow& workspace,
                                        sync_engine::SyncContext& context) const {
  github_sync::github_pull_updates_for_workspace(services, workspace, {context.client, base()});
  return {};
}

vs::Status GithubProvider::push_updates(const sync_engine::SyncServices& services, const db::WorkspaceRow& workspace,
                                        sync_engine::SyncContext& context) const {
  // held_ is mutable so that this const method can carry unstored results to the next push.
  github_sync::github_push_updates_for_workspace(services, workspace, {context.client, base()}, held_,
                                                 push_options_);
  return {};
}

}  // namespace providers
