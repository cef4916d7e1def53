#pragma once
// What every Jira request of the sync engine starts from: the workspace's configuration
// with its credentials completed from the token store, the REST base address, the
// authentication, time and id texts, the status mapping, and the handling of the two
// answers that end a pass (401: token refresh; 429: pause).
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/auth/oauth.hpp"
#include "desktop/db/workspaces/jira_config.hpp"
#include "desktop/sync_context.hpp"
#include "platform/error/error.hpp"
#include "platform/http/client.hpp"
#include "platform/json/json.hpp"
#include "platform/time/time.hpp"

namespace secure_tokens {
class TokenStore;
}

namespace jira_api {

struct MappedField {
  std::string jira_id;
  std::string label;
  std::string jira_name;
  std::string color;
  std::string display_mode;
};

// The sync engine's reading of a Jira workspace's config_json. The three secrets are
// empty in the stored text; complete_credentials fills them from the token store.
struct JiraConfig {
  std::string domain;
  std::string jira_cloud_id;
  std::string email;
  std::string client_id;
  std::string api_token;
  std::string access_token;
  std::string refresh_token;
  bool sync_worklogs = false;
  std::string jql_query;
  std::vector<MappedField> mapped_fields;
};

// Required: domain, email, api_token (mapped fields: jira_id, label). A key and its
// alternative name together are a duplicate; texts must be JSON strings.
vs::Result<JiraConfig> read_jira_config(const vs::json::Value& value);
vs::Result<JiraConfig> parse_jira_config(std::string_view text);

// Non-blank stored access, refresh and API tokens replace the configuration's; a
// workspace without an entry keeps what it has. Fails only when the store cannot be read.
vs::Status complete_credentials(const secure_tokens::TokenStore& store, std::string_view workspace_id,
                                JiraConfig& config);

// The domain without white space, scheme prefixes and trailing "/"; the gateway's
// "/ex/jira/{cloud id}" when both the access token and the cloud id are set. A bearer
// token is good only at the gateway, so a blank cloud id keeps the site's own address.
std::string jira_rest_api_base_url(std::string_view domain, std::string_view cloud_id, std::string_view access_token,
                                   std::string_view gateway_origin);
// With the build's gateway origin.
std::string jira_rest_api_base_url(std::string_view domain, std::string_view cloud_id, std::string_view access_token);

// How every Jira call starts: the workspace's configuration with its stored credentials,
// and the REST base. A token store that cannot be read (or none) is logged as
// "{log_prefix} {workspace id}: {error}" and the configuration's own credentials go.
// The calls outside the sync loop (reads, previews, note links) read the stored form; the
// sync loop and the import read its own form (JiraConfig), with the refresh token.
template <class Config>
struct Site {
  Config config;
  std::string base;
};
using ConfiguredSite = Site<db::JiraConfigJson>;
template <class Config = db::JiraConfigJson>
vs::Result<Site<Config>> configured_site(const secure_tokens::TokenStore* store, std::string_view workspace_id,
                                         std::string_view config_json, std::string_view gateway_origin,
                                         std::string_view log_prefix);
extern template vs::Result<Site<db::JiraConfigJson>> configured_site(const secure_tokens::TokenStore*,
                                                                     std::string_view, std::string_view,
                                                                     std::string_view, std::string_view);
extern template vs::Result<Site<JiraConfig>> configured_site(const secure_tokens::TokenStore*, std::string_view,
                                                             std::string_view, std::string_view, std::string_view);

// Bearer with the trimmed access token when it is not blank, else Basic with the e-mail
// and API token exactly as stored.
void apply_jira_auth(vs::http::Request& request, const JiraConfig& config);
void apply_jira_auth(vs::http::Request& request, const db::JiraConfigJson& config);

// POSTs a remote link to "…/issue/{key}/remotelink": Jira creates it, or updates the one
// with the same globalId. Any 2xx succeeds (its body is not read); otherwise "Jira
// remotelink request failed: …" when nothing came back, "Jira remotelink HTTP {status}:
// {first 240 characters of the body}" for an answer.
using Authorize = std::function<void(vs::http::Request&)>;
vs::Status create_or_update_remote_link(vs::http::Client& client, const std::string& url,
                                        const vs::json::Value& body, const Authorize& authorize);

// An issue key as one path segment: no key can reach another path.
std::string key_segment(std::string_view key);

std::optional<vs::time::OffsetDateTime> parse_timestamp(std::string_view text);
// The stored form of a remote time: UTC written with +00:00; none when unreadable.
std::optional<std::string> utc_form(std::string_view text);
// What Jira takes as a work log's "started": "2021-01-17T12:34:00.000+0000" in UTC.
std::optional<std::string> jira_started_form(std::string_view text);

// A JSON string as its text; anything else as its compact JSON.
std::string jira_json_id_to_string(const vs::json::Value& value);

// One of "backlog", "todo", "in_progress", "done", "canceled".
std::string map_jira_status_to_local(std::string_view jira_status_name);
// Lower case, "_" and "-" as spaces, white space runs as one space, trimmed.
std::string normalize_transition_name(std::string_view name);

// A document when the text already is one ({"type": "doc", …}), else one paragraph with
// one text node holding the whole text.
vs::json::Value body_str_to_jira_adf_doc(std::string_view text);
// Whether a comment body Jira holds is the text sent: the document made of it, or (the
// version 2 fallback, which Jira turns into a document of its own) the same text.
bool adf_holds_text(const vs::json::Value& body, std::string_view text);

// The search's field list: the eight the upsert reads, then each mapped field id
// (trimmed, once).
std::vector<std::string> jira_requested_fields_for_pull(const JiraConfig& config);

inline constexpr std::string_view kRateLimitedEvent = "jira-rate-limited";
inline constexpr std::string_view kAuthRefreshedEvent = "jira-auth-refreshed";
inline constexpr std::string_view kAuthRevokedEvent = "jira-auth-revoked";

struct AuthRevoked {};
struct RateLimited {
  uint64_t pause_seconds = 60;  // 1 to 600
};
struct Other {};
using JiraTerminal = std::variant<AuthRevoked, RateLimited, Other>;

// 401 and 429 end a pass; the pause of a 429 comes from its first Retry-After (seconds or
// an HTTP date, measured against `now`).
JiraTerminal classify_jira_terminal(int status, const vs::http::Headers& headers,
                                    vs::time::Instant now = vs::time::system_clock().now());
bool is_terminal(const JiraTerminal& t);

// What the handling reaches besides the call's own values.
struct TerminalEnv {
  const sync_engine::EventSink& sink;
  // Null: the 401 path cannot renew and ends as revoked.
  const secure_tokens::TokenStore* store = nullptr;
  const auth::OAuthEndpoints& oauth;
  // Attempts of the write of a renewed token, and the pause between them.
  int save_attempts = 3;
  std::chrono::milliseconds save_retry_pause{100};
};

// 429: the pause deadline moves later (never earlier) and "jira-rate-limited" goes out.
// 401: under the workspace's entry lock, the refresh grant renews the access token once;
// a stored token other than the one the request carried was renewed by another task
// meanwhile. Exactly one event per call.
void apply_jira_terminal_response(const TerminalEnv& env, const std::string& workspace_id, JiraConfig& config,
                                  const JiraTerminal& terminal,
                                  std::optional<std::chrono::steady_clock::time_point>& paused_until,
                                  std::string_view sent_access_token);

}  // namespace jira_api
