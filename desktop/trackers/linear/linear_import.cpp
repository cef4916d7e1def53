/*
 * Adapts an import context to the Linear sync code: it builds the services from the context's
 * database, sink and token store, picks the endpoint, and passes the lookup on with the caller's
 * HTTP client.
 */
#include "desktop/endpoints.hpp"
#include "desktop/remote_import.hpp"
#include "desktop/trackers/linear/linear_api.hpp"
#include "desktop/trackers/linear/linear_sync.hpp"

namespace remote_import {

vs::Result<std::string> linear_import_issue_on_demand(const ImportContext& ctx, const db::WorkspaceRow& workspace,
                                                      std::string_view lookup, vs::http::Client& client) {
  // The lambda holds its own copy of ctx.tokens and hands that out whenever the services ask for
  // the store.
  sync_engine::SyncServices services{ctx.db, ctx.sink, [store = ctx.tokens] { return store; }};
  const std::string url =
      ctx.options.linear_graphql_url.empty() ? desktop::endpoints::linear_graphql_url() : ctx.options.linear_graphql_url;
  return linear_sync::linear_import_issue_on_demand(services, linear_api::Api{client, url}, workspace, lookup);
}

}  // namespace remote_import
