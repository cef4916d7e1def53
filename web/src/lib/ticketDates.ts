// Local-day arithmetic for the Today board and standup ranges. Everything is on the
// local clock: a UTC date would put late-evening work on the wrong day.
import type { TicketRow } from "./rows";

const pad2 = (n: number) => String(n).padStart(2, "0");

function ymd(d: Date): string {
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

export function todayLocalDate(now: Date = new Date()): string {
  return ymd(now);
}

export function yesterdayLocalDate(now: Date = new Date()): string {
  const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  return ymd(d);
}

function dateParts(text: string): [number, number, number] | null {
  const parts = text.split("-");
  if (parts.length !== 3 || parts.some((p) => !/^\d+$/.test(p))) return null;
  return [Number(parts[0]), Number(parts[1]), Number(parts[2])];
}

export function localDayRangeUtc(date: string): { rangeStartUtc: string; rangeEndUtc: string } {
  const parts = dateParts(date);
  if (!parts) throw new Error(`Invalid local date (expected YYYY-MM-DD): ${date}`);
  const [y, m, d] = parts;
  const start = new Date(y, m - 1, d, 0, 0, 0, 0);
  const end = new Date(y, m - 1, d, 23, 59, 59, 999);
  if (Number.isNaN(start.getTime()) || Number.isNaN(end.getTime())) throw new Error(`Invalid local date: ${date}`);
  return { rangeStartUtc: start.toISOString(), rangeEndUtc: end.toISOString() };
}

const OPEN_STATUSES = new Set(["backlog", "todo", "in_progress"]);

export function isCarriedOver(ticket: Pick<TicketRow, "local_track" | "status" | "local_track_date">, now: Date = new Date()): boolean {
  if (ticket.local_track === null) return false;
  if (!OPEN_STATUSES.has(ticket.status)) return false;
  return ticket.local_track_date === null || ticket.local_track_date < todayLocalDate(now);
}

export function carriedOverLabel(date: string | null, now: Date = new Date()): string {
  if (date === null) return "Earlier";
  if (date === yesterdayLocalDate(now)) return "Yesterday";
  const parts = dateParts(date);
  if (!parts) return "Earlier";
  const [y, m, d] = parts;
  return new Date(y, m - 1, d).toLocaleDateString(undefined, { month: "short", day: "numeric" });
}

/** The value of a datetime-local input for `d`: YYYY-MM-DDTHH:MM on the local clock. */
export function localDateTimeInput(d: Date): string {
  return `${ymd(d)}T${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

const LOCAL_DATE_TIME = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?$/;

/** A datetime-local text read on the local clock; null when blank or not a real time. */
export function parseLocalDateTime(text: string): Date | null {
  const m = LOCAL_DATE_TIME.exec(text.trim());
  if (!m) return null;
  const [y, mo, d, h, mi, s] = [m[1], m[2], m[3], m[4], m[5], m[6] ?? "0"].map(Number) as number[];
  const out = new Date(y!, mo! - 1, d!, h!, mi!, s!, 0);
  // Rolled-over fields (month 13, 25:00) mean the text named no real time.
  if (out.getFullYear() !== y || out.getMonth() !== mo! - 1 || out.getDate() !== d || out.getHours() !== h || out.getMinutes() !== mi) {
    return null;
  }
  return out;
}

/** "YYYY-MM-DD HH:MM" on the local clock, for showing a UTC instant. */
export function localMinuteText(iso: string): string {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return iso;
  return `${ymd(d)} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}
