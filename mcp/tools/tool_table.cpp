/*
 * Builds the list of tools once, on first use, and hands out read-only views of it. Each row ties
 * a tool's name to its argument record, to the rules applied before its handler runs, and to the
 * handler itself. tool_table gives the whole list in order, and find_tool picks one row out of
 * that same list by name. Handlers such as update_ticket_status read their arguments by position,
 * so a row's field list and its handler have to change together.
 */
#include "mcp/tools/tool_table.hpp"

#include <vector>

namespace mcp::tools {

namespace {

constexpr auto kText = FieldKind::Text;
constexpr auto kInteger = FieldKind::Integer;

// A row gives name, description, argument record, argument use, the two workspace flags and the
// handler; a field gives name, kind, whether it is required, and its description. Field order is a
// contract the compiler does not check: update_ticket_track reads lane as text(1) and note as
// text(2), so swapping those two fields would store one as the other. New optional fields belong
// at the end of the record.
std::vector<ToolSpec> make_table() {
  // The two flags differ by the shape of the answer. With no live workspace list_tickets (true,
  // true) answers [] even for a malformed limit, while list_today_board (true, false) still runs
  // its handler, which returns an object with empty lanes. The last three rows have both flags
  // off, so their handlers start without the live workspaces having been read for them.
  return {
      {"list_workspaces", "List all active issue-tracking workspaces in Vorn Sorvel.", {"ListWorkspacesArgs", {}},
       ArgsUse::ignored, false, false, list_workspaces},
      {"get_active_workspace", "Retrieve details of the active workspace or the first available workspace.",
       {"GetActiveWorkspaceArgs", {}}, ArgsUse::ignored, true, false, get_active_workspace},
      {"list_tickets",
       "List or filter tickets in the local database.",
       {"ListTicketsArgs",
        {{"workspace_id", kText, false,
          "Optional workspace ID filter. If omitted, lists tickets from all active workspaces."},
         {"status", kText, false, "Optional status filter. One of: backlog, todo, in_progress, done, canceled."},
         {"limit", kInteger, false, "Maximum number of tickets to return (default: 50, max: 200)."}}},
       ArgsUse::strict, true, true, list_tickets},
      {"search_tickets",
       "Search local tickets by a text query matching title, description, or external key.",
       {"SearchTicketsArgs",
        {{"query", kText, true, "The search query."},
         {"workspace_id", kText, false, "Optional workspace ID filter."},
         {"limit", kInteger, false, "Maximum number of results to return (default: 50)."}}},
       ArgsUse::strict, true, true, search_tickets},
      {"get_ticket",
       "Retrieve details for a specific ticket by database ID or external key (e.g. JIRA-123).",
       {"GetTicketArgs",
        {{"ticket_id", kText, false, "The database ticket ID (CUID2). If provided, other filters are ignored."},
         {"external_key", kText, false,
          "The provider's external key (e.g. ABC-123). If workspace_id is omitted, searches across allowed "
          "workspaces."},
         {"workspace_id", kText, false, "Optional workspace ID filter when querying by external_key."}}},
       ArgsUse::strict, true, false, get_ticket},
      {"list_today_board",
       "List Today Board tickets grouped into Active, Stuck, Next, and Done lanes.",
       {"ListTodayBoardArgs", {{"workspace_id", kText, false, "Optional workspace ID filter."}}},
       ArgsUse::lenient, true, false, list_today_board},
      {"list_ticket_comments",
       "List comments on a ticket in chronological order.",
       {"ListTicketCommentsArgs", {{"ticket_id", kText, true, "The database ID of the ticket."}}},
       ArgsUse::strict, true, false, list_ticket_comments},
      {"list_work_logs",
       "List work logs associated with a ticket or recent logs globally.",
       {"ListWorkLogsArgs",
        {{"ticket_id", kText, false, "Optional ticket ID filter. If omitted, lists globally."},
         {"limit", kInteger, false, "Maximum number of logs to return (default: 50)."}}},
       ArgsUse::strict, true, true, list_work_logs},
      {"add_work_log",
       "Add a new work log to a ticket. This queues it for sync with the provider.",
       {"AddWorkLogArgs",
        {{"ticket_id", kText, true, "The database ID of the ticket."},
         {"time_spent_seconds", kInteger, true, "Time spent in seconds (must be > 0 and <= 86400)."},
         {"comment", kText, false, "Optional comment describing the work done."},
         {"started_at", kText, false, "Optional ISO 8601 / RFC3339 timestamp. Defaults to current time."}}},
       ArgsUse::strict, true, false, add_work_log},
      {"add_comment",
       "Add a comment to a ticket. This queues it for sync with the provider.",
       {"AddCommentArgs",
        {{"ticket_id", kText, true, "The database ID of the ticket."},
         {"comment_text", kText, true, "The text of the comment."}}},
       ArgsUse::strict, true, false, add_comment},
      {"update_ticket_status",
       "Update a ticket's status (and optionally title) and queue it for provider sync.",
       {"UpdateTicketStatusArgs",
        {{"ticket_id", kText, true, "The database ID of the ticket."},
         {"status", kText, true, "Target status: backlog, todo, in_progress, done, or canceled."},
         {"title", kText, false, "Optional updated ticket title."}}},
       ArgsUse::strict, true, false, update_ticket_status},
      {"update_ticket_track",
       "Pin, move, or clear a ticket on the Today Board (active, stuck, next, or null to clear).",
       {"UpdateTicketTrackArgs",
        {{"ticket_id", kText, true, "The database ID of the ticket."},
         {"track", kText, false, "Today Board lane: 'active', 'stuck', 'next', or null to clear from Today.", true},
         {"note", kText, false, "Optional Today Board track note / blocker note.", true}}},
       ArgsUse::strict, true, false, update_ticket_track},
      {"search_brimel",
       "Search local knowledge entries in the Vorn Brimel (supports both embedded SQLite and standalone vault mode).",
       {"SearchBrimelArgs",
        {{"query", kText, true, "The search query."},
         {"workspace_id", kText, false, "Optional workspace ID filter."},
         {"limit", kInteger, false, "Maximum number of results to return (default: 50)."}}},
       ArgsUse::strict, false, false, search_brimel},
      {"get_brimel_note",
       "Retrieve a single Vorn Brimel knowledge entry by ID (supports embedded and standalone vault mode).",
       {"GetBrimelNoteArgs", {{"id", kText, true, "The Brimel note ID."}}},
       ArgsUse::strict, false, false, get_brimel_note},
      {"upsert_brimel_note",
       "Create or update a Vorn Brimel knowledge note (supports embedded and standalone vault mode).",
       {"UpsertBrimelNoteArgs",
        {{"id", kText, false, "Optional existing note ID to update."},
         {"title", kText, true, "Title of the note (may include #tags)."},
         {"content", kText, true, "Markdown body content."},
         {"workspace_id", kText, false, "Optional workspace ID binding."},
         {"metas", FieldKind::TextMap, false, "Optional key/value metadata map (e.g. {\"ticket\": \"SOR-123\"})."}}},
       ArgsUse::strict, false, false, upsert_brimel_note},
  };
}

}  // namespace

std::span<const ToolSpec> tool_table() {
  // The static is initialised on the first call, and C++ makes that initialisation happen once
  // even with several threads. The vector is not changed afterwards, so spans and row pointers
  // handed out stay valid until the program's statics are destroyed.
  static const std::vector<ToolSpec> table = make_table();
  return table;
}

// The match is exact and case-sensitive, so "List_Tickets" finds nothing. An unknown name gives
// null, which the caller must test. The pointer refers into the shared table and is not the
// caller's to free.
const ToolSpec* find_tool(std::string_view name) {
  // The loop variable has to be a reference: the address returned is that of the table's element,
  // and a copy would be gone on return.
  for (const auto& t : tool_table()) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

}  // namespace mcp::tools
