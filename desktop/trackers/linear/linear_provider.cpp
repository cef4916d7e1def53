/*
 * Connects the provider interface to the Linear API and sync code. Each operation takes its
 * endpoint from url(); the connection test makes its own HTTP client, while pull and push use the
 * one in the sync context.
 */
#include "desktop/trackers/linear/linear_provider.hpp"

#include "desktop/endpoints.hpp"

namespace providers {

// Worked out on each call: a non-empty override wins, otherwise the application's default endpoint
// is used.
std::string LinearProvider::url() const {
  return graphql_url_.empty() ? desktop::endpoints::linear_graphql_url() : graphql_url_;
}

vs::Status LinearProvider::test_connection(const sync_engine::SyncServices& services,
                                           const db::WorkspaceRow& workspace) const {
  VS_TRY_DECL(auto token, linear_api::resolve_linear_bearer(services, workspace.id));
  vs::http::Client client(client_options_ ? *client_options_ : desktop::endpoints::http_client_options());
  // A minimal query that changes nothing but still needs a token, an endpoint that answers and a
  // readable GraphQL reply.
  VS_TRY_DECL(auto data, linear_api::post_graphql({client, url()}, token, "query ViewerPing { viewer { id } }"));
  if (vs::json::find(data, "viewer") == nullptr) return vs::fail("Linear GraphQL response missing viewer.");
  return {};
}

vs::Status LinearProvider::pull_updates(const sync_engine::SyncServices& services, const db::WorkspaceRow& workspace,
                                        sync_engine::SyncContext& context) const {
  // The status below is success whenever this call returns; no outcome of the pull is passed on
  // through it.
  linear_sync::linear_pull_updates_for_workspace(services, workspace, {context.client, url()}, pull_options_);
  return {};
}

vs::Status LinearProvider::push_updates(const sync_engine::SyncServices& services, const db::WorkspaceRow& workspace,
                                        sync_engine::SyncContext& context) const {
  // Unlike the pull, the push is also given held_, a member of the provider, so it is the same
  // object from one push to the next.
  linear_sync::linear_push_updates_for_workspace(services, workspace, {context.client, url()}, held_,
                                                 push_options_);
  return {};
}

}  // namespace providers
