// Logging work: the manual form's checks, the running timer and the calls that store a log.
import { call } from "../../lib/commands";
import type { TicketRow } from "../../lib/rows";
import type { MainStoreHandle } from "../../lib/mainStore";
import { reloadWorkLogs } from "../../lib/ticketWork";
import { parseLocalDateTime } from "../../lib/ticketDates";
import { workLogOptionArgs, workLogSavedMessage } from "../../lib/ticketText";

export const MAX_WORK_LOG_MINUTES = 1440;

/** The manual form read: the start as UTC text and the seconds, or the message that stops the save. */
export function readManualWorkLog(started: string, duration: string): { startedAt: string; seconds: number } | { error: string } {
  const start = parseLocalDateTime(started);
  if (!start) return { error: "Pick a valid start time" };
  // Only the leading digits count: "90abc" is 90 minutes, "1.5" one.
  const minutes = Number.parseInt(duration.trim(), 10);
  if (Number.isNaN(minutes) || minutes <= 0) return { error: "Duration must be at least 1 minute" };
  if (minutes > MAX_WORK_LOG_MINUTES) return { error: "Duration must be 24h or less" };
  return { startedAt: start.toISOString(), seconds: minutes * 60 };
}

/** "00:05:09"; hours grow past 99 without wrapping. */
export function formatElapsed(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${pad(Math.floor(total / 3600))}:${pad(Math.floor((total % 3600) / 60))}:${pad(total % 60)}`;
}

export function startWorkTimer(h: MainStoreHandle, ticket: TicketRow): void {
  // A running timer is never replaced: its time would be lost without a log.
  if (h.getState().workTimerTicketId !== null) return;
  h.dispatch({ type: "workTimerChanged", ticketId: ticket.id, startedAt: Date.now() });
  h.dispatch({ type: "setFlag", flag: "showLogInput", value: false });
}

export interface WorkLogRequest {
  ticketId: string;
  provider: string | null;
  startedAt: string;
  seconds: number;
  comment: string;
  option: boolean;
}

/** Stores one work log; rejects with the back end's refusal. */
export async function saveWorkLog(h: MainStoreHandle, r: WorkLogRequest): Promise<void> {
  const comment = r.comment.trim();
  await call("add_work_log", {
    ticketId: r.ticketId,
    startedAt: r.startedAt,
    timeSpentSeconds: r.seconds,
    comment: comment === "" ? null : comment,
    ...workLogOptionArgs(r.provider, r.option),
  });
  if (h.getState().activeTicket?.id === r.ticketId) await reloadWorkLogs(h, r.ticketId);
  const message = workLogSavedMessage(r.provider, r.option);
  if (message) h.showFlashMessage(message);
}

/** The timer's seconds: at least one, whole seconds rounded down. */
export function timerSeconds(startedAt: number, now: number): number {
  return Math.max(1, Math.floor((now - startedAt) / 1000));
}
