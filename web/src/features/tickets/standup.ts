// The daily standup text: lane lists from the ticket list, completed work from the back
// end, poured into the workspace's template; and closing the day with it.
import { call } from "../../lib/commands";
import { errorMessage } from "../../lib/errors";
import type { CompletedTicketStandupRow, TicketRow, WorkspaceFlowSettingsRow } from "../../lib/rows";
import { toastError, toastSuccess, toastWarning } from "../../lib/toast";
import type { MainStoreHandle } from "../../lib/mainStore";
import type { StandupState } from "../../lib/mainState";
import { META_WORKSPACE_ID } from "../../lib/workspaces";
import { localDayRangeUtc, parseLocalDateTime, todayLocalDate, yesterdayLocalDate } from "../../lib/ticketDates";
import { providerLabel } from "../../lib/ticketText";
import { askUser } from "./TicketWorkHost";

export const BUILT_IN_TEMPLATE = [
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
  "Tracked items grouped by provider:",
  "{tracked_items_by_provider}",
  "",
  "Tickets marked done today:",
  "{completed_today_items}",
  "",
  "Tickets marked done yesterday:",
  "{completed_yesterday_items}",
].join("\n");

export const FAILED_STANDUP_TEXT = "_Failed to generate standup. Please try again._";

export type StandupVariables = Record<string, string>;

const line = (t: TicketRow) => `- ${t.external_key} ${t.title}`;
const orElse = (lines: string[], none: string) => (lines.length === 0 ? none : lines.join("\n"));

export function laneVariables(tickets: readonly TicketRow[]): StandupVariables {
  const on = (lane: string) => tickets.filter((t) => t.local_track === lane);
  const tracked = tickets.filter((t) => t.local_track !== null && t.local_track !== undefined);
  const active = on("active");
  const stuck = on("stuck");
  const next = on("next");
  const note = (t: TicketRow) => (t.local_track_note ?? "").trim();
  const groups: string[] = [];
  for (const provider of ["jira", "linear", "github", "local"]) {
    const group = tracked.filter((t) => (provider === "jira" ? !["linear", "github", "local"].includes(t.provider_type) : t.provider_type === provider));
    if (group.length > 0) groups.push([`### ${providerLabel(provider)}`, ...group.map(line)].join("\n"));
  }
  return {
    "{active_items}": orElse(active.map((t) => `${line(t)} (ETA: ${note(t) || "N/A"})`), "None currently."),
    "{stuck_items}": orElse(stuck.map((t) => `${line(t)} - ${note(t) || "No details provided"}`), "No blockers today."),
    "{next_items}": orElse(next.map(line), "TBD based on active tasks."),
    "{tracked_items}": orElse(tracked.map(line), "None currently."),
    "{tracked_items_by_provider}": groups.length === 0 ? "None currently." : groups.join("\n\n"),
    "{active_count}": String(active.length),
    "{stuck_count}": String(stuck.length),
    "{next_count}": String(next.length),
    "{tracked_count}": String(tracked.length),
  };
}

export function completedLines(rows: unknown): string {
  const list = Array.isArray(rows) ? (rows as CompletedTicketStandupRow[]) : [];
  return orElse(
    list.map((r) => `- [${providerLabel(r.providerType)}] ${r.externalKey} ${r.title}`),
    "None.",
  );
}

const VARIABLE = /\{[A-Za-z0-9_]+\}/g;

/** One pass over the template: inserted text is never read again for variables. */
export function fillTemplate(template: string, vars: StandupVariables): string {
  return template.replace(VARIABLE, (name) => (Object.hasOwn(vars, name) ? vars[name]! : name));
}

/** The variables the template itself names that the composer does not know, first appearance first. */
export function unknownVariables(template: string, vars: StandupVariables): string[] {
  const seen: string[] = [];
  for (const m of template.matchAll(VARIABLE)) {
    if (!Object.hasOwn(vars, m[0]) && !seen.includes(m[0])) seen.push(m[0]);
  }
  return seen;
}

export function unknownVariablesWarning(names: string[]): string | null {
  if (names.length === 0) return null;
  return `Unknown standup template variable${names.length > 1 ? "s" : ""}: ${names.join(", ")}`;
}

/**
 * What the stored configuration holds when nobody chose a template: it names none of the
 * standup's variables, so a workspace left at it gets the built-in template.
 */
export const STORED_DEFAULT_TEMPLATE = "**[{external_key}] {title}**\n{logs}\n";

/** The workspace's template; the built-in one when it stores none. */
export function chooseTemplate(configJson: string | null | undefined): unknown {
  if (!configJson || configJson.trim() === "") return BUILT_IN_TEMPLATE;
  try {
    const c = JSON.parse(configJson) as Record<string, unknown> | null;
    if (c === null || typeof c !== "object") return BUILT_IN_TEMPLATE;
    const stored = "standup_template" in c ? c.standup_template : "standupTemplate" in c ? c.standupTemplate : BUILT_IN_TEMPLATE;
    return stored === STORED_DEFAULT_TEMPLATE ? BUILT_IN_TEMPLATE : stored;
  } catch {
    return BUILT_IN_TEMPLATE;
  }
}

export function settingsLine(s: Partial<WorkspaceFlowSettingsRow> | null): string {
  const zone = s?.timezoneMode === "fixed" ? `fixed ${s.timezoneId || "UTC"}` : "local OS";
  return `Timezone: ${zone} | Cutoff: ${s?.cutoffTimeLocal || "00:00"}`;
}

/** Both range ends the user typed, as UTC texts; null unless both read as date-times. */
export function userRange(standup: Pick<StandupState, "rangeStart" | "rangeEnd">): { start: string; end: string } | null {
  const start = parseLocalDateTime(standup.rangeStart);
  const end = parseLocalDateTime(standup.rangeEnd);
  return start && end ? { start: start.toISOString(), end: end.toISOString() } : null;
}

export async function standupWindow(
  workspaceId: string,
  settings: Partial<WorkspaceFlowSettingsRow> | null,
  standup: StandupState,
  now: Date,
): Promise<{ start: string; end: string }> {
  let window = { start: new Date(now.getTime() - 24 * 3600 * 1000).toISOString(), end: now.toISOString() };
  const typed = userRange(standup);
  if (settings?.standupWindowDefault === "since_last_close") {
    try {
      const row = await call("get_last_standup_period_end", { args: { workspaceId } });
      if (typeof row?.periodEndUtc === "string" && row.periodEndUtc !== "") window = { start: row.periodEndUtc, end: window.end };
    } catch {
      // No readable period end: the last 24 hours.
    }
  } else if (settings?.standupWindowDefault === "custom" && typed) {
    window = typed;
  }
  if (settings?.allowManualRangeOverride && typed) window = typed;
  return window;
}

export async function generateStandup(h: MainStoreHandle): Promise<void> {
  h.dispatch({ type: "ticketDetailLeft" });
  const workspaceId = h.activeWorkspaceId();
  const meta = workspaceId === META_WORKSPACE_ID || h.isMetaMode();
  const vars: StandupVariables = {};
  let warnUnknown = true;
  try {
    let completedToday = "None.";
    let completedYesterday = "None.";
    let doneHistory = "None.";
    let doneCurrently = "None.";
    if (workspaceId) {
      let settings: Partial<WorkspaceFlowSettingsRow> | null = null;
      if (!meta) {
        try {
          settings = await call("get_workspace_flow_settings", { args: { workspaceId } });
        } catch {
          settings = null;
        }
      }
      warnUnknown = settings?.warnOnUnknownTemplateVars !== false;
      const standup = h.getState().standup;
      const now = new Date();
      const window = meta ? { start: new Date(now.getTime() - 24 * 3600 * 1000).toISOString(), end: now.toISOString() } : await standupWindow(workspaceId, settings, standup, now);
      h.dispatch({ type: "standupChanged", patch: { settingsLine: settingsLine(settings), window } });
      const today = localDayRangeUtc(todayLocalDate(now));
      const yesterday = localDayRangeUtc(yesterdayLocalDate(now));
      const ids = h.workspaces().filter((w) => w.id !== META_WORKSPACE_ID).map((w) => w.id);
      const fetch = (r: { rangeStartUtc: string; rangeEndUtc: string }) =>
        meta
          ? call("fetch_completed_tasks_for_meta_date", { args: { workspaceIds: ids, ...r } })
          : call("fetch_completed_tasks_for_date", { args: { workspaceId, ...r } });
      const [t, y] = await Promise.all([fetch(today), fetch(yesterday)]);
      completedToday = completedLines(t);
      completedYesterday = completedLines(y);
      doneHistory = completedToday;
      doneCurrently = completedYesterday;
      if (!meta) {
        try {
          const seg = await call("fetch_standup_done_segments", {
            args: { workspaceId, rangeStartUtc: window.start, rangeEndUtc: window.end },
          });
          doneHistory = completedLines(seg?.doneHistory);
          doneCurrently = completedLines(seg?.doneCurrently);
        } catch {
          toastWarning("Journal standup generation failed. Falling back to legacy generator.");
        }
      }
    }
    Object.assign(vars, laneVariables(h.getState().tickets), {
      "{completed_today_items}": completedToday,
      "{completed_yesterday_items}": completedYesterday,
      "{done_history}": doneHistory,
      "{done_currently}": doneCurrently,
    });
    const template = meta ? BUILT_IN_TEMPLATE : chooseTemplate(h.activeWorkspace()?.config_json);
    if (typeof template !== "string") throw new Error("standup template is not text");
    const text = fillTemplate(template, vars);
    const warning = unknownVariablesWarning(unknownVariables(template, vars));
    if (warning && warnUnknown) toastWarning(warning);
    h.dispatch({ type: "standupChanged", patch: { text } });
  } catch (err) {
    console.error("Standup generation failed:", err);
    h.dispatch({ type: "standupChanged", patch: { text: FAILED_STANDUP_TEXT } });
  }
  h.dispatch({ type: "setFlag", flag: "showStandupView", value: true });
}

export const CLOSE_DAY_CONFIRM =
  "Close the day? This saves a standup snapshot for this workspace, clears Today lanes for tracked tickets, and writes ledger events. This cannot be undone.";

export function closeDayArgs(workspaceId: string, standup: StandupState) {
  const range = userRange(standup);
  return {
    workspaceId,
    snapshotMarkdown: standup.text.trim() !== "" ? standup.text : "(No standup text generated)",
    snapshotJson: JSON.stringify({ source: "close_day_ui", workspaceId, generatedChars: standup.text.length }),
    rangeStartUtc: range?.start ?? null,
    rangeEndUtc: range?.end ?? null,
  };
}

const askCloseDay = (text: string) => askUser({ title: "Close day", text, confirmLabel: "Close day" });

export async function closeDay(h: MainStoreHandle, confirm: (text: string) => boolean | Promise<boolean> = askCloseDay): Promise<void> {
  const workspaceId = h.activeWorkspaceId();
  if (!workspaceId || workspaceId === META_WORKSPACE_ID || h.isMetaMode()) {
    toastWarning("Switch to a workspace (not Meta merged view) to close the day.");
    return;
  }
  if (!(await confirm(CLOSE_DAY_CONFIRM))) return;
  try {
    await call("close_day", { args: closeDayArgs(workspaceId, h.getState().standup) });
  } catch (err) {
    toastError(errorMessage(err, "Could not close the day.") || "Could not close the day.");
    return;
  }
  toastSuccess("Day closed — tracked tickets removed from Today lanes.");
  await h.reload(true);
}
