#pragma once
// The live Jira reads of the front end: a JQL search into light previews, the user search
// of the assignee pickers and the custom-field list of the settings dialog. They read the
// workspace and its credentials and write nothing; a 401 or 429 is an answer like any other.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/db/core/connection.hpp"
#include "desktop/db/workspaces/jira_config.hpp"
#include "desktop/ipc/command_table.hpp"
#include "desktop/remote_import.hpp"
#include "platform/error/error.hpp"
#include "platform/http/client.hpp"
#include "platform/json/json.hpp"

namespace secure_tokens {
class TokenStore;
}

namespace jira_reads {

struct ReadOptions {
  vs::http::ClientOptions http;
  std::string gateway_origin;  // empty: the build's Atlassian API gateway
  static ReadOptions from_build();
};

// The reads and the on-demand import of one remote issue (fetch_remote_issue_into_workspace).
// What a read call works with; `tokens` may be null (then credentials are not completed).
struct ReadContext {
  const DbState& db;
  const secure_tokens::TokenStore* tokens;
  const ReadOptions& options;
};

// The label trimmed, else the Jira name trimmed, else the id trimmed.
std::string mapped_field_display_label(const db::MappedField& field);
// A JSON text as it is; a number in plain decimals (42, 12.5); anything else none.
std::optional<std::string> jira_value_as_datetime_string(const vs::json::Value& value);

vs::Result<vs::json::Value> search_jira_issues_by_jql(const ReadContext& ctx, std::string_view workspace_id,
                                                      std::string_view jql, std::optional<int64_t> max_results);
vs::Result<vs::json::Value> search_jira_users(const ReadContext& ctx, std::string_view workspace_id,
                                              std::string_view query);
vs::Result<vs::json::Value> get_available_jira_fields(const ReadContext& ctx, std::string_view workspace_id);

void register_jira_commands(vs::ipc::CommandTable& table);
void register_jira_commands(vs::ipc::CommandTable& table, ReadOptions options,
                            remote_import::ImportOptions import_options);

}  // namespace jira_reads
