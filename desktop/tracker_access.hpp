#pragma once
// What a command needs to call a tracker outside the sync loop: the database path and
// token store, the client settings for a client of its own, and the trackers' addresses.
#include <string>

#include "desktop/sync_context.hpp"
#include "platform/http/client.hpp"

namespace tracker_calls {

struct TrackerAccess {
  sync_engine::SyncServices services;
  vs::http::ClientOptions http;
  std::string linear_graphql_url;
  std::string github_api_origin;
  // The Atlassian gateway a bearer token is sent to; empty: the build's.
  std::string jira_gateway_origin;
};

}  // namespace tracker_calls
