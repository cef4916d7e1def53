/*
 * Sends one GraphQL operation per call and folds transport, HTTP status, JSON shape and GraphQL
 * failures into a single error text. The issue lookup and the comment and viewer operations build
 * a query with its variables and hand them to post_graphql, which takes its header value from
 * authorization_for, parses the reply through read_envelope and gives back just the data part. The
 * caller obtains a token first, for instance from resolve_linear_bearer, and passes it in. Nothing
 * is kept between calls; the answer_lost flag lets the caller of a mutation tell a refused request
 * from an unconfirmed one.
 */
#include "desktop/trackers/linear/linear_api.hpp"

#include "desktop/secure_tokens.hpp"
#include "desktop/trackers/common/post_once.hpp"
#include "desktop/trackers/common/push_rules.hpp"
#include "desktop/sync.hpp"
#include "platform/text/text.hpp"

namespace linear_api {
namespace {

using vs::json::Value;

// The layout is part of the value: the text opens with a line break and its top-level fields sit
// at eight spaces, so re-indenting it changes the queries it is pasted into.
constexpr std::string_view kSelection = R"(
        id
        identifier
        title
        description
        priority
        updatedAt
        completedAt
        canceledAt
        team {
          id
        }
        state {
          id
          name
          type
        }
        assignee {
          id
          name
        }
        comments(first: 50) {
          nodes {
            id
            body
            createdAt
            user {
              name
            }
          }
        }
)";

}  // namespace

// The header's extern declaration gives this const external linkage. The view points at a string
// literal, so it stays valid for the whole run.
const std::string_view kIssueSelection = kSelection;

// An empty errors array is kept as an empty list, not as unset, so callers must test for both. A
// body of {"data":null} parses without failure and yields an envelope with neither member set.
vs::Result<GraphqlResponseEnvelope> read_envelope(std::string_view body) {
  VS_TRY_DECL(auto root, vs::json::parse(body));
  if (!root.is_object()) return vs::fail("expected an object, found " + std::string(vs::json::kind_name(root)));
  GraphqlResponseEnvelope out;
  if (const Value* d = vs::json::find(root, "data"); d != nullptr && !d->is_null()) out.data = *d;
  if (const Value* e = vs::json::find(root, "errors"); e != nullptr && !e->is_null()) {
    if (!e->is_array()) return vs::fail("errors: expected an array, found " + std::string(vs::json::kind_name(*e)));
    std::vector<std::string> messages;
    for (const Value& item : *e) {
      auto message = vs::json::text(item, "message");
      if (!item.is_object() || !message) {
        // Each earlier item pushed exactly one message, so messages.size() is the index of the
        // item at hand: a bad second entry is reported as errors[1].
        return vs::fail("errors[" + std::to_string(messages.size()) + "]: " +
                        (item.is_object() ? message.error().message : std::string("expected an object")));
      }
      messages.push_back(std::move(*message));
    }
    out.errors = std::move(messages);
  }
  return out;
}

vs::Result<std::string> authorization_for(std::string_view token) {
  // Trimming comes first, since leading whitespace would hide the lin_api_ prefix and turn a
  // personal key into a Bearer token.
  auto trimmed = vs::text::trim(token);
  if (trimmed.empty()) return vs::fail("Linear bearer token is empty");
  std::string value = trimmed.starts_with("lin_api_") ? std::string(trimmed) : "Bearer " + std::string(trimmed);
  // A line break in a stored token would start a header of its own.
  for (unsigned char c : value) {
    // The loop variable is unsigned so that bytes from 128 up are not read as negative numbers and
    // refused as if they were below 32.
    if (c < 32 || c == 127) return vs::fail("Linear token holds a control character");
  }
  return value;
}

vs::Result<Value> post_graphql(const Api& api, std::string_view token, std::string_view query,
                               const std::optional<Value>& variables, bool* answer_lost) {
  // Cleared before anything can fail, so a caller that reuses its flag never sees the value of an
  // earlier call, even when the token is refused and nothing is sent.
  if (answer_lost != nullptr) *answer_lost = false;
  VS_TRY_DECL(auto authorization, authorization_for(token));
  Value body = Value::object();
  body["query"] = std::string(query);
  body["variables"] = variables ? *variables : Value::object();
  vs::http::Request request;
  request.method = vs::http::Method::Post;
  request.url = api.url;
  request.body = vs::json::dump(body);
  request.headers.set("Content-Type", "application/json");
  request.headers.set("Authorization", std::move(authorization));
  auto response = api.client.send_detailed(request);
  if (!response) {
    // The client reads the body with the answer: a cut or oversized body is a read failure.
    const auto kind = response.error().kind;
    // The failure kind decides: some transport failures happen before the request can have reached
    // the server, others leave its fate open.
    if (answer_lost != nullptr) *answer_lost = trackers::may_have_arrived(kind);
    if (kind == vs::http::FailureKind::Truncated || kind == vs::http::FailureKind::TooLarge) {
      return vs::fail("Linear GraphQL body read failed: " + response.error().error.message);
    }
    return vs::fail("Linear GraphQL request failed: " + response.error().error.message);
  }
  const std::string status = std::to_string(response->status);
  if (!response->ok()) {
    // The flag stays false here, because a status did arrive. The quoted body is cut at 512 bytes
    // to keep the error text short.
    return vs::fail("Linear GraphQL HTTP " + status + ": " + truncate_for_error(response->body, 512));
  }
  auto envelope = read_envelope(response->body);
  if (!envelope) {
    // The status reported success but the body cannot be read as an envelope, so a mutation may
    // have been carried out without its result being known.
    if (answer_lost != nullptr) *answer_lost = true;
    return vs::fail("Linear GraphQL invalid JSON (" + status + "): " + envelope.error().message +
                    "; body: " + truncate_for_error(response->body, 256));
  }
  // GraphQL can report errors under a successful HTTP status, so this check is needed besides
  // ok(). Any message fails the whole call, and partial data that came with it is dropped.
  if (envelope->errors && !envelope->errors->empty()) {
    std::string joined;
    for (const auto& m : *envelope->errors) joined += (joined.empty() ? "" : "; ") + m;
    return vs::fail("Linear GraphQL errors: " + joined);
  }
  if (!envelope->data) return vs::fail("Linear GraphQL response missing data");
  // The data is a member of a local and not a local itself, so without the explicit move it would
  // be copied.
  return std::move(*envelope->data);
}

vs::Result<std::string> resolve_linear_bearer(const sync_engine::SyncServices& services,
                                              std::string_view workspace_id) {
  return trackers::workspace_access_token(services, workspace_id, "Linear API token is not configured for this workspace.");
}

// The limit covers the quoted text alone: the ellipsis adds three bytes in UTF-8, so a limit of
// 512 can give up to 515.
std::string truncate_for_error(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  return std::string(vs::text::truncate_utf8(text, limit)) + "\u2026";
}

bool is_probable_linear_uuid(std::string_view text) {
  auto t = vs::text::trim(text);
  if (t.size() != 36) return false;
  int hex = 0;
  int hyphens = 0;
  for (char c : t) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
      ++hex;
    } else if (c == '-') {
      ++hyphens;
    }
  }
  // 32 and 4 add up to the 36 bytes checked above, so any other character leaves one of the counts
  // short and the test fails.
  return hex == 32 && hyphens == 4;
}

namespace operations {

vs::Result<Value> fetch_linear_issue_node_for_import(const Api& api, std::string_view token,
                                                     std::string_view lookup) {
  const std::string key = vs::text::trimmed(lookup);
  if (key.empty()) return vs::fail("Linear lookup is empty");
  const std::string selection = vs::text::trimmed(kIssueSelection);
  // The shape of the key picks both the query and the place of the node in the reply: data.issue
  // for an id, data.issues.nodes[0] for an identifier.
  const bool by_id = is_probable_linear_uuid(key);
  std::string query;
  Value variables = Value::object();
  if (by_id) {
    query = "query IssueByIdImport($id: String!) { issue(id: $id) { " + selection + " } }";
    variables["id"] = key;
  } else {
    // Linear's IssueFilter has no identifier: an identifier is the team's key and the
    // issue's number within the team ("ENG-123").
    const size_t dash = key.rfind('-');
    // The last hyphen splits the key: "ENG-123" gives team key "ENG" and number "123". Without a
    // hyphen the number is empty and the check below refuses the key.
    const std::string number = dash == std::string::npos ? std::string() : key.substr(dash + 1);
    // Fifteen digits at most keep std::stoll from overflowing, and 999999999999999 is still below
    // 2^53, so the value is exact as a GraphQL Float. Digits alone are let through, so stoll
    // cannot throw on its input either. A key that cannot be an identifier reads as not found,
    // without a request.
    if (dash == 0 || number.empty() || number.size() > 15 ||
        number.find_first_not_of("0123456789") != std::string::npos) {
      return vs::fail("Linear issue not found.");
    }
    query = "query IssuesByIdentifierImport($teamKey: String!, $number: Float!) { issues(filter: { team: { key: "
            "{ eq: $teamKey } }, number: { eq: $number } }, first: 1) { nodes { " + selection + " } } }";
    variables["teamKey"] = key.substr(0, dash);
    variables["number"] = std::stoll(number);
  }
  VS_TRY_DECL(auto data, post_graphql(api, token, query, variables));
  const Value* node = nullptr;
  if (by_id) {
    node = vs::json::find(data, "issue");
  } else if (const Value* issues = vs::json::find(data, "issues")) {
    const Value* nodes = vs::json::find(*issues, "nodes");
    if (nodes != nullptr && nodes->is_array() && !nodes->empty()) node = &(*nodes)[0];
  }
  // Covers a missing member, an empty node list and an explicit null alike.
  if (node == nullptr || node->is_null()) return vs::fail("Linear issue not found.");
  // The node points into the local data, so it has to be returned as a copy.
  return *node;
}

vs::Result<Value> issue_comments(const Api& api, std::string_view token, std::string_view issue_id) {
  // Asks for the author's id, where the issue selection asks for the name, because the id can be
  // compared with what viewer_id returns. At most 250 comments come back; no further page is
  // requested.
  static constexpr std::string_view kQuery =
      "\nquery IssueComments($id: String!) {\n  issue(id: $id) {\n    comments(first: 250) {\n      nodes {\n"
      "        id\n        body\n        createdAt\n        user {\n          id\n        }\n      }\n    }\n"
      "  }\n}\n";
  return post_graphql(api, token, kQuery, Value{{"id", vs::text::trimmed(issue_id)}});
}

vs::Result<std::string> viewer_id(const Api& api, std::string_view token) {
  VS_TRY_DECL(auto data, post_graphql(api, token, "query ViewerPing { viewer { id } }"));
  const Value* viewer = vs::json::find(data, "viewer");
  const Value* id = viewer ? vs::json::find(*viewer, "id") : nullptr;
  // The type is checked before get, which would otherwise fail on an id that is not text.
  if (id == nullptr || !id->is_string()) return vs::fail("Linear viewer has no id");
  return id->get<std::string>();
}

vs::Result<Value> create_comment(const Api& api, std::string_view token, std::string_view issue_id,
                                 const std::string& body, bool* answer_lost) {
  static constexpr std::string_view kQuery =
      "\nmutation CommentCreate($input: CommentCreateInput!) {\n  commentCreate(input: $input) {\n    success\n"
      "    comment {\n      id\n    }\n  }\n}\n";
  Value input = Value::object();
  input["issueId"] = vs::text::trimmed(issue_id);
  // The body goes out untrimmed, exactly as given, so a caller can later look for a comment with
  // the same text.
  input["body"] = body;
  // A success of false inside the data is not examined here; that is left to the caller.
  return post_graphql(api, token, kQuery, Value{{"input", std::move(input)}}, answer_lost);
}

}  // namespace operations
}  // namespace linear_api
