// Default texts of a new workspace's configuration.

export const DEFAULT_JQL = 'assignee = currentUser() AND statusCategory in ("To Do", "In Progress") ORDER BY updated DESC';

export const DEFAULT_STANDUP_TEMPLATE = [
  "Good morning! Please post your stand up notes",
  "",
  "What am I actively working on and how long til expected completion?",
  "{active_items}",
  "",
  "Am I stuck on any tasks, missing any info or have any roadblocks that need addressed?",
  "{stuck_items}",
  "",
  "What will I be moving on to after these tasks are completed?",
  "{next_items}",
  "",
  "Tickets marked done today (local):",
  "{completed_today_items}",
  "",
  "Tickets marked done yesterday (local):",
  "{completed_yesterday_items}",
].join("\n");

export const STANDUP_TEMPLATE_VARIABLES = [
  "active_items",
  "stuck_items",
  "next_items",
  "tracked_items",
  "tracked_items_by_provider",
  "active_count",
  "stuck_count",
  "next_count",
  "tracked_count",
  "completed_today_items",
  "completed_yesterday_items",
  "done_history",
  "done_currently",
] as const;

const worklogTemplate = (dash: string) =>
  [
    `Work log for {ticket_key} ${dash} {ticket_title}`,
    "Started: {started_at_local}",
    "Duration: {duration_human}",
    "Comment: {comment}",
  ].join("\n");

export const DEFAULT_LINEAR_WORKLOG_TEMPLATE = worklogTemplate("-");
export const DEFAULT_GITHUB_WORKLOG_TEMPLATE = worklogTemplate("—");

export const WORKLOG_TEMPLATE_VARIABLES = [
  "started_at_iso",
  "started_at_local",
  "duration_seconds",
  "duration_minutes",
  "duration_human",
  "comment",
  "ticket_key",
  "ticket_title",
] as const;

/** The template with the variable appended on a line of its own. */
export function insertTemplateVariable(template: string, variable: string): string {
  return `${template}${template.endsWith("\n") ? "" : "\n"}{${variable}}`;
}

export const LINEAR_API_SETTINGS_URL = "https://linear.app/settings/api";
export const GITHUB_TOKEN_SETTINGS_URL = "https://github.com/settings/tokens?type=beta";
export const ATLASSIAN_API_TOKENS_URL = "https://id.atlassian.com/manage-profile/security/api-tokens";
