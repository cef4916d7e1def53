#include "mcp/catalogue.hpp"

#include <initializer_list>
#include <string>
#include <utility>

namespace mcp {

namespace {

struct Prop {
  const char* name;
  Json type;
  const char* description;
  bool text_map = false;
};

Json tool(const char* name, const char* description, std::initializer_list<Prop> props,
          std::initializer_list<const char*> required = {}) {
  Json properties = Json::object();
  for (const auto& p : props) {
    Json schema = {{"type", p.type}, {"description", p.description}};
    if (p.text_map) schema["additionalProperties"] = {{"type", "string"}};
    properties[p.name] = std::move(schema);
  }
  Json input = {{"type", "object"}, {"properties", std::move(properties)}};
  if (required.size() > 0) {
    Json req = Json::array();
    for (const char* r : required) req.push_back(r);
    input["required"] = std::move(req);
  }
  return Json{{"name", name}, {"description", description}, {"inputSchema", std::move(input)}};
}

const Json kString = "string";
const Json kInteger = "integer";

}  // namespace

Json tools_definitions() {
  const Json string_or_null = Json::array({"string", "null"});
  Json tools = Json::array();
  tools.push_back(tool("list_workspaces", "List all active issue-tracking workspaces in Vorn Sorvel.", {}));
  tools.push_back(tool("get_active_workspace",
                       "Retrieve details of the active workspace or the first available workspace.", {}));
  tools.push_back(tool(
      "list_tickets", "List or filter tickets in the local database.",
      {{"workspace_id", kString, "Optional workspace ID filter. If omitted, lists tickets from all active workspaces."},
       {"status", kString, "Optional status filter. One of: backlog, todo, in_progress, done, canceled."},
       {"limit", kInteger, "Maximum number of tickets to return (default: 50, max: 200)."}}));
  tools.push_back(tool("search_tickets", "Search local tickets by a text query matching title, description, or external key.",
                       {{"query", kString, "The search query."},
                        {"workspace_id", kString, "Optional workspace ID filter."},
                        {"limit", kInteger, "Maximum number of results to return (default: 50)."}},
                       {"query"}));
  tools.push_back(tool(
      "get_ticket", "Retrieve details for a specific ticket by database ID or external key (e.g. JIRA-123).",
      {{"ticket_id", kString, "The database ticket ID (CUID2). If provided, other filters are ignored."},
       {"external_key", kString,
        "The provider's external key (e.g. ABC-123). If workspace_id is omitted, searches across allowed workspaces."},
       {"workspace_id", kString, "Optional workspace ID filter when querying by external_key."}}));
  tools.push_back(tool("list_today_board", "List Today Board tickets grouped into Active, Stuck, Next, and Done lanes.",
                       {{"workspace_id", kString, "Optional workspace ID filter."}}));
  tools.push_back(tool("list_ticket_comments", "List comments on a ticket in chronological order.",
                       {{"ticket_id", kString, "The database ID of the ticket."}}, {"ticket_id"}));
  tools.push_back(tool("list_work_logs", "List work logs associated with a ticket or recent logs globally.",
                       {{"ticket_id", kString, "Optional ticket ID filter. If omitted, lists globally."},
                        {"limit", kInteger, "Maximum number of logs to return (default: 50)."}}));
  tools.push_back(tool("add_work_log", "Add a new work log to a ticket. This queues it for sync with the provider.",
                       {{"ticket_id", kString, "The database ID of the ticket."},
                        {"time_spent_seconds", kInteger, "Time spent in seconds (must be > 0 and <= 86400)."},
                        {"comment", kString, "Optional comment describing the work done."},
                        {"started_at", kString, "Optional ISO 8601 / RFC3339 timestamp. Defaults to current time."}},
                       {"ticket_id", "time_spent_seconds"}));
  tools.push_back(tool("add_comment", "Add a comment to a ticket. This queues it for sync with the provider.",
                       {{"ticket_id", kString, "The database ID of the ticket."},
                        {"comment_text", kString, "The text of the comment."}},
                       {"ticket_id", "comment_text"}));
  tools.push_back(tool("update_ticket_status",
                       "Update a ticket's status (and optionally title) and queue it for provider sync.",
                       {{"ticket_id", kString, "The database ID of the ticket."},
                        {"status", kString, "Target status: backlog, todo, in_progress, done, or canceled."},
                        {"title", kString, "Optional updated ticket title."}},
                       {"ticket_id", "status"}));
  tools.push_back(tool(
      "update_ticket_track", "Pin, move, or clear a ticket on the Today Board (active, stuck, next, or null to clear).",
      {{"ticket_id", kString, "The database ID of the ticket."},
       {"track", string_or_null, "Today Board lane: 'active', 'stuck', 'next', or null to clear from Today."},
       {"note", string_or_null, "Optional Today Board track note / blocker note."}},
      {"ticket_id"}));
  tools.push_back(tool(
      "search_brimel",
      "Search local knowledge entries in the Vorn Brimel (supports both embedded SQLite and standalone vault mode).",
      {{"query", kString, "The search query."},
       {"workspace_id", kString, "Optional workspace ID filter."},
       {"limit", kInteger, "Maximum number of results to return (default: 50)."}},
      {"query"}));
  tools.push_back(tool("get_brimel_note",
                       "Retrieve a single Vorn Brimel knowledge entry by ID (supports embedded and standalone vault mode).",
                       {{"id", kString, "The Brimel note ID."}}, {"id"}));
  tools.push_back(tool(
      "upsert_brimel_note",
      "Create or update a Vorn Brimel knowledge note (supports embedded and standalone vault mode).",
      {{"id", kString, "Optional existing note ID to update."},
       {"title", kString, "Title of the note (may include #tags)."},
       {"content", kString, "Markdown body content."},
       {"workspace_id", kString, "Optional workspace ID binding."},
       {"metas", "object", "Optional key/value metadata map (e.g. {\"ticket\": \"SOR-123\"}).", true}},
      {"title", "content"}));
  return tools;
}

}  // namespace mcp
