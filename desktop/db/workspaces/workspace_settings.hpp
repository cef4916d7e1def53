#pragma once
// Saving a workspace's name and provider configuration from the settings dialog, and the
// fresh Jira configuration of save_jira_config / dev_inject_jira_config.
#include <string>

#include "desktop/db/core/connection.hpp"
#include "desktop/db/workspaces/jira_config.hpp"
#include "desktop/secure_tokens.hpp"
#include "platform/json/json.hpp"

namespace db {

struct UpdateSettingsArgs {
  std::string workspace_id;
  std::string name;
  JiraConfigJson config;
};

struct SaveJiraConfigArgs {
  std::string workspace_id;
  std::string domain;
  std::string email;
  std::string api_token;
};

// Renames the live workspace and merges the whole configuration into the stored one: keys of
// the new configuration replace the stored ones (whose other name is dropped), stored keys it
// lacks stay. Secrets go to the token store; the stored text holds them empty. Keys sorted.
vs::Status update_settings(const DbState& db, const secure_tokens::TokenStore& tokens, const UpdateSettingsArgs& args);

// Replaces the live workspace's configuration with a fresh Jira one and makes it a Jira
// workspace. "Workspace not found." when no live workspace has the id; the token is stored
// only then.
vs::Status save_jira_config(const DbState& db, const secure_tokens::TokenStore& tokens, const SaveJiraConfigArgs& args);
// Same body, reachable for development only.
vs::Status dev_inject_jira_config(const DbState& db, const secure_tokens::TokenStore& tokens,
                                  const SaveJiraConfigArgs& args);

// The merge of update_settings on JSON values: `update` (an object under primary names)
// over `base`; returns the object with its keys in ascending byte order.
vs::json::Value merge_config_objects(vs::json::Value base, const vs::json::Value& update);

}  // namespace db
