#pragma once
// The provider configuration of a workspace, whatever its provider, kept as compact JSON
// text in workspaces.config_json. One shape for every kind: a provider uses its own keys and
// leaves the others at their defaults. The secret slots are always written empty; their
// values live in the encrypted token store.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.hpp"
#include "platform/json/json.hpp"

namespace db {

// One Jira field shown on tickets.
struct MappedField {
  std::string jira_id;
  std::string label;
  std::string jira_name;
  std::string color;         // "#rrggbb" from the settings dialog; stored untested
  std::string display_mode;  // "header", "list" or "detail" from the settings dialog; stored untested

  bool operator==(const MappedField&) const = default;
};

struct LinearNestedConfig {
  std::string access_token;      // secret slot "accessToken"
  bool oauth_via_store = false;  // the Linear token lives in the token store

  bool operator==(const LinearNestedConfig&) const = default;
};

struct GithubNestedConfig {
  bool oauth_via_store = false;
  std::string owner;
  std::string repo;

  bool operator==(const GithubNestedConfig&) const = default;
};

struct JiraConfigJson {
  std::string domain;
  std::string jira_cloud_id;
  std::string email;
  std::string client_id;
  std::string api_token;      // secret slot
  std::string access_token;   // secret slot
  std::string refresh_token;  // secret slot
  bool sync_worklogs = false;
  std::string standup_template;
  bool linear_worklog_comment_sync = false;
  std::string linear_worklog_comment_template;
  bool github_worklog_comment_sync = false;
  std::string github_worklog_comment_template;
  std::string jql_query;
  std::vector<MappedField> mapped_fields;
  std::optional<LinearNestedConfig> linear;
  std::optional<GithubNestedConfig> github;

  // Every key at its absent-value default; domain, email and api_token empty.
  static JiraConfigJson defaults();

  bool operator==(const JiraConfigJson&) const = default;
};

// Default texts. The work-log comment templates are also what a push falls back to when a
// workspace's configuration has none; they differ only in the dash of the first line.
inline constexpr std::string_view kDefaultLinearWorklogCommentTemplate =
    "Work log for {ticket_key} - {ticket_title}\nStarted: {started_at_local}\nDuration: {duration_human}\n"
    "Comment: {comment}";
inline constexpr std::string_view kDefaultGithubWorklogCommentTemplate =
    "Work log for {ticket_key} \u2014 {ticket_title}\nStarted: {started_at_local}\nDuration: {duration_human}\n"
    "Comment: {comment}";
std::string default_jql();
std::string default_standup_template();
std::string default_linear_worklog_comment_template();
std::string default_github_worklog_comment_template();

// Reads an object: primary names and aliases compared byte for byte, unknown keys skipped,
// a key met twice (under either name) refused with "duplicate field `<primary>`", absent
// keys at their defaults, and "missing field `domain`" / `email` / `api_token` (in that
// order) when a required key is absent. A non-object is refused naming "struct JiraConfigJson".
vs::Result<JiraConfigJson> read_jira_config(const vs::json::Value& value);
// The same from stored text.
vs::Result<JiraConfigJson> parse_jira_config(std::string_view text);

// Primary names in table order; linear and github only when present.
vs::json::Value jira_config_to_json(const JiraConfigJson& config);
std::string write_jira_config(const JiraConfigJson& config);

// Primary name for a key given under its alias (or its primary name); nullopt for a key
// that is no configuration key. Top level only.
std::optional<std::string_view> config_primary_name(std::string_view key);
// The other name of a top-level key (alias of a primary, primary of an alias), if it has one.
std::optional<std::string_view> config_other_name(std::string_view key);

// Secret values taken out of a configuration; empty means none given.
struct ConfigSecrets {
  std::string api_token;
  std::string access_token;
  std::string refresh_token;
  std::string linear_access_token;

  bool any() const {
    return !api_token.empty() || !access_token.empty() || !refresh_token.empty() || !linear_access_token.empty();
  }
};

// Empties the four secret slots and returns what they held. A non-empty Linear key sets
// linear.oauthViaStore, since the key then lives in the token store.
ConfigSecrets take_config_secrets(JiraConfigJson& config);

}  // namespace db
