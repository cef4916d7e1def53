#pragma once
// Linear's GraphQL API: one operation per call, every way the exchange can fail turned
// into one short error text, nothing retried. Beside the request: the workspace's token,
// the cut of quoted bodies, and the lookup of one issue by id or by identifier.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.hpp"
#include "platform/http/client.hpp"
#include "platform/json/json.hpp"

namespace sync_engine {
struct SyncServices;
}

namespace linear_api {

// Where requests go: the GraphQL endpoint (path "/graphql") and the caller's client.
struct Api {
  vs::http::Client& client;
  std::string url;
};

// The fields of an issue that the pull and the lookup both ask for, top-level fields at
// eight spaces (the depth of `nodes { … }` inside the pull's operation).
extern const std::string_view kIssueSelection;

// The body of every reply: `data` absent and null alike; each error needs a text `message`.
struct GraphqlResponseEnvelope {
  std::optional<vs::json::Value> data;
  std::optional<std::vector<std::string>> errors;  // the messages
};
vs::Result<GraphqlResponseEnvelope> read_envelope(std::string_view body);

// The Authorization value: a personal API key ("lin_api_…") goes bare, as Linear takes
// it; any other token is an OAuth token and goes as "Bearer …".
vs::Result<std::string> authorization_for(std::string_view token);

// The reply's `data`, or an error text. `variables` none: {}. `answer_lost`, when given,
// is set when a failure may still have been carried out (the request left, its answer
// did not arrive whole or is not a GraphQL answer).
vs::Result<vs::json::Value> post_graphql(const Api& api, std::string_view token, std::string_view query,
                                         const std::optional<vs::json::Value>& variables = std::nullopt,
                                         bool* answer_lost = nullptr);

// From the token store only (start-up moves any clear-text key into it).
vs::Result<std::string> resolve_linear_bearer(const sync_engine::SyncServices& services,
                                              std::string_view workspace_id);

// At most `limit` bytes, else the first bytes up to a character boundary and "…".
std::string truncate_for_error(std::string_view text, std::size_t limit);

// Trimmed, 36 bytes, 32 ASCII hex digits and four hyphens anywhere.
bool is_probable_linear_uuid(std::string_view text);

namespace operations {

// The issue node a lookup names: a Linear id, else an identifier such as ENG-123.
vs::Result<vs::json::Value> fetch_linear_issue_node_for_import(const Api& api, std::string_view token,
                                                               std::string_view lookup);
// CommentCreate; the answer's data as post_graphql gives it.
vs::Result<vs::json::Value> create_comment(const Api& api, std::string_view token, std::string_view issue_id,
                                           const std::string& body, bool* answer_lost = nullptr);
// IssueComments: the issue's comments (id, body, createdAt, user { id }), for the look-up
// of a comment whose answer was lost.
vs::Result<vs::json::Value> issue_comments(const Api& api, std::string_view token, std::string_view issue_id);
// The token's user.
vs::Result<std::string> viewer_id(const Api& api, std::string_view token);

}  // namespace operations
}  // namespace linear_api
