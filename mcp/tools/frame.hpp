#pragma once
// Runs one tool: dispatch by exact name, the allowed workspace list, argument
// decoding, and the text-content envelope around the tool's value.
#include <string>
#include <string_view>
#include <vector>

#include "mcp/db_path.hpp"
#include "mcp/json_out.hpp"
#include "platform/error/error.hpp"
#include "platform/sqlite/sqlite.hpp"
#include "platform/time/time.hpp"

namespace mcp {

// What tools take from outside the database: the clock (lane dates, completion and
// work-log times) and the environment (HOME, for the notes vault path).
struct ToolEnv {
  const vs::time::Clock* clock = &vs::time::system_clock();
  EnvReader env = process_env;
};

// The envelope of a successful call, or the error text the caller reports.
vs::Result<Json> execute_tool(vs::sqlite::Connection& conn, std::string_view name, const Json& arguments,
                              const ToolEnv& env);

// {"content": [{"text": <value as pretty JSON>, "type": "text"}]}
Json wrap_text_content(const Json& value);

// Ids of the live workspaces, oldest first.
vs::Result<std::vector<std::string>> get_allowed_workspace_ids(vs::sqlite::Connection& conn);

}  // namespace mcp
