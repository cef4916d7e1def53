// The Today board: four lanes of the active workspace's tickets, walked and changed
// from the keyboard. It keeps only the selection; every change goes to its host.
import { CheckCircle2, HardDrive } from "lucide-react";
import { useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import type { TicketRow } from "../../lib/rows";
import type { Lane } from "../../lib/ticketWork";
import { carriedOverLabel, isCarriedOver } from "../../lib/ticketDates";
import { cardStatusLabel, JIRA_STATUS_NAME_KEY, parseCustomFields } from "../../lib/ticketText";

export interface TodayBoardViewProps {
  tickets: TicketRow[];
  /** The rows of the whole list when `tickets` holds its first rows only (and every card's). */
  listedTotal?: number | null;
  clearedTicketIds: string[];
  onSelectTicket: (ticket: TicketRow) => void;
  onMoveTicketTrack: (ticketId: string, lane: Lane | null) => void;
  onToggleDoneCheckbox: (ticketId: string) => void;
  onJumpToSearch: (text?: string) => void;
  onGenerateStandup: () => void;
  onOpenSettings: () => void;
}

type LaneKey = Lane | "clear";

const LANES: { key: LaneKey; heading: string; digit: string; dot: string; empty: string }[] = [
  { key: "active", heading: "ACTIVE", digit: "1", dot: "bg-emerald-400 shadow-[0_0_8px_#34d399]", empty: "No active tickets pinned" },
  { key: "stuck", heading: "STUCK", digit: "2", dot: "bg-red-400 shadow-[0_0_8px_#f87171]", empty: "No blockers tracked" },
  { key: "next", heading: "NEXT", digit: "3", dot: "bg-slate-300 shadow-[0_0_8px_#94a3b8]", empty: "No next-up tickets set" },
  { key: "clear", heading: "CLEAR / DONE", digit: "0", dot: "bg-slate-500 shadow-[0_0_8px_#64748b]", empty: "No cleared tickets" },
];

const LANE_FALLBACK: Record<LaneKey, string | null> = {
  active: "ETA not set",
  stuck: "Roadblock note missing",
  next: "No note",
  clear: null,
};

export function laneOf(ticket: TicketRow, cleared: ReadonlySet<string>): LaneKey | null {
  const t = ticket.local_track;
  if (t === "active" || t === "stuck" || t === "next") return t;
  // Off the three lanes (no lane, or a lane text of no board): the done lane when listed.
  return cleared.has(ticket.id) ? "clear" : null;
}

/** The card's second line: the note, else the raw Jira status, else the lane's own text. */
export function cardSecondLine(ticket: TicketRow, lane: LaneKey): string {
  if (ticket.local_track_note && ticket.local_track_note.trim() !== "") return ticket.local_track_note;
  if (ticket.provider_type === "jira") {
    const raw = parseCustomFields(ticket.custom_fields_data)?.[JIRA_STATUS_NAME_KEY];
    if (typeof raw === "string" && raw.trim() !== "") return raw.trim();
  }
  return LANE_FALLBACK[lane] ?? cardStatusLabel(ticket.status);
}

const PROVIDER_BADGE: Record<string, { letter: string; title: string; tint: string }> = {
  jira: { letter: "J", title: "Jira", tint: "text-sky-300" },
  linear: { letter: "L", title: "Linear", tint: "text-violet-300" },
  github: { letter: "G", title: "GitHub", tint: "text-slate-200" },
};

export function TodayBoardView(p: TodayBoardViewProps) {
  const cleared = useMemo(() => new Set(p.clearedTicketIds), [p.clearedTicketIds]);
  const lanes = useMemo(() => {
    const by: Record<LaneKey, TicketRow[]> = { active: [], stuck: [], next: [], clear: [] };
    let off = 0;
    for (const t of p.tickets) {
      const lane = laneOf(t, cleared);
      if (lane) by[lane].push(t);
      else off += 1;
    }
    // On the first rows alone, the cards are all there but most of the rest is not yet.
    if (p.listedTotal != null) off = Math.max(0, p.listedTotal - (p.tickets.length - off));
    return { by, off };
  }, [p.tickets, p.listedTotal, cleared]);
  const order = useMemo(() => [...lanes.by.active, ...lanes.by.stuck, ...lanes.by.next, ...lanes.by.clear], [lanes]);
  const [picked, setPicked] = useState<string | null>(null);
  const selected = order.some((t) => t.id === picked) ? picked : (order[0]?.id ?? null);
  const root = useRef<HTMLDivElement | null>(null);

  // The focus stays with the board: a late focus call must never pull it back from where
  // the user went since (the search field, a dialog), nor onto an older card.
  const focusOnBoard = () =>
    document.activeElement === null || document.activeElement === document.body || !!root.current?.contains(document.activeElement);
  const focusCard = (id: string | null) => {
    if (id === null) return;
    const now = cardElement(id);
    if (now) {
      now.focus();
      return;
    }
    // Not drawn yet: once it is, and only if the focus has not gone elsewhere meanwhile.
    requestAnimationFrame(() => {
      if (focusOnBoard()) cardElement(id)?.focus();
    });
  };
  const cardElement = (id: string) =>
    [...(root.current?.querySelectorAll<HTMLElement>("[data-today-ticket-id]") ?? [])].find((c) => c.dataset.todayTicketId === id);

  // A card moved to another lane is drawn as a new element, in whichever commit the move
  // lands: the focus follows it there, so the next key still reaches the board.
  const movedCard = useRef<{ id: string; lane: LaneKey | null } | null>(null);
  useLayoutEffect(() => {
    const moved = movedCard.current;
    if (moved === null) return;
    const ticket = p.tickets.find((t) => t.id === moved.id);
    if (!ticket) {
      movedCard.current = null;
      return;
    }
    if (laneOf(ticket, cleared) !== moved.lane) return;
    movedCard.current = null;
    const el = cardElement(moved.id);
    if (el && document.activeElement !== el && (document.activeElement === document.body || root.current?.contains(document.activeElement)))
      el.focus();
  });

  // A list change under a focused card keeps the focus on the selection, in the commit that
  // draws it (a frame later the user may have moved on).
  useLayoutEffect(() => {
    const active = document.activeElement;
    if (selected === null || !active?.closest?.("[data-today-ticket-id]") || !root.current?.contains(active)) return;
    const el = cardElement(selected);
    if (el && el !== active) el.focus();
  }, [selected, p.tickets]);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (order.length === 0 || e.ctrlKey || e.metaKey || e.altKey) return;
    const k = e.key.toLowerCase();
    const i = Math.max(0, order.findIndex((t) => t.id === selected));
    const move = (lane: Lane | null) => {
      if (selected === null) return;
      // Taken off the lanes, the card goes to CLEAR / DONE.
      movedCard.current = { id: selected, lane: lane ?? "clear" };
      p.onMoveTicketTrack(selected, lane);
      focusCard(selected);
    };
    let handled = true;
    switch (k) {
      case "j":
      case "arrowdown": {
        const next = order[(i + 1) % order.length]!.id;
        setPicked(next);
        focusCard(next);
        break;
      }
      case "k":
      case "arrowup": {
        const prev = order[(i - 1 + order.length) % order.length]!.id;
        setPicked(prev);
        focusCard(prev);
        break;
      }
      case "1":
        move("active");
        break;
      case "2":
        move("stuck");
        break;
      case "3":
        move("next");
        break;
      case "0":
        move(null);
        break;
      case "/":
        p.onJumpToSearch();
        break;
      case ">":
        p.onJumpToSearch(">");
        break;
      case "n":
        p.onGenerateStandup();
        break;
      case ",":
        p.onOpenSettings();
        break;
      case "enter": {
        const t = order.find((x) => x.id === selected);
        if (t) p.onSelectTicket(t);
        break;
      }
      default:
        handled = false;
    }
    if (handled) {
      e.preventDefault();
      e.stopPropagation();
    }
  };

  const tracked = lanes.by.active.length + lanes.by.stuck.length + lanes.by.next.length;
  return (
    <div ref={root} onKeyDown={onKeyDown} className="flex flex-col gap-3">
      <header className="flex items-center justify-between text-xs text-slate-400">
        <div className="flex items-baseline gap-3">
          <h2 className="text-sm font-semibold text-slate-100">Today Dashboard</h2>
          <span>J/K · ↑↓ · Space Done/To Do</span>
        </div>
        <span>{`${tracked} tracked`}</span>
      </header>
      {lanes.off > 0 ? (
        <p role="status" className="rounded-lg border border-white/10 bg-white/5 px-3 py-2 text-xs text-slate-300">
          {`${lanes.off} ${lanes.off === 1 ? "issue" : "issues"} not on the Today board yet — press `}
          <kbd className="rounded border border-white/20 px-1">/</kbd>
          {" to search, or press "}
          <kbd className="rounded border border-white/20 px-1">1</kbd> / <kbd className="rounded border border-white/20 px-1">2</kbd> /{" "}
          <kbd className="rounded border border-white/20 px-1">3</kbd>
          {" after selecting a card to move it to Active / Stuck / Next."}
        </p>
      ) : null}
      <div className="grid grid-cols-1 gap-3 sm:grid-cols-2">
        {LANES.map((lane) => {
          const cards = lanes.by[lane.key];
          return (
            <section key={lane.key} aria-label={lane.heading} className="rounded-lg border border-white/10 bg-black/20 p-2">
              <h3 className="mb-2 flex items-center gap-2 text-[11px] font-semibold tracking-wide text-slate-300">
                <span aria-hidden="true" className={`size-2 rounded-full ${lane.dot}`} />
                <span className="text-slate-500">{lane.digit}</span>
                {lane.heading}
              </h3>
              {cards.length === 0 ? (
                <p className="px-1 py-2 text-xs text-slate-500">{lane.empty}</p>
              ) : (
                <div className="flex flex-col gap-2">
                  {cards.map((t) => (
                    <Card
                      key={t.id}
                      ticket={t}
                      lane={lane.key}
                      selected={t.id === selected}
                      onPick={() => setPicked(t.id)}
                      onOpen={() => p.onSelectTicket(t)}
                      onToggleDone={() => p.onToggleDoneCheckbox(t.id)}
                    />
                  ))}
                </div>
              )}
            </section>
          );
        })}
      </div>
    </div>
  );
}

function Card(p: {
  ticket: TicketRow;
  lane: LaneKey;
  selected: boolean;
  onPick: () => void;
  onOpen: () => void;
  onToggleDone: () => void;
}) {
  const t = p.ticket;
  const badge = PROVIDER_BADGE[t.provider_type];
  const carried = isCarriedOver(t);
  // Space toggles done: the card shows it until the ticket is cleared from the board.
  const done = t.status.trim().toLowerCase() === "done";
  return (
    <button
      type="button"
      data-today-ticket-id={t.id}
      aria-label={`${t.external_key} ${t.title}`}
      aria-current={p.selected ? "true" : undefined}
      onMouseEnter={p.onPick}
      onFocus={p.onPick}
      onClick={p.onOpen}
      onKeyDown={(e) => {
        if (e.key === " ") {
          e.preventDefault();
          e.stopPropagation();
          p.onToggleDone();
        }
      }}
      className={`w-full rounded-md border px-2 py-1.5 text-left text-xs outline-none ${
        p.selected ? "border-teal-400/70 ring-1 ring-teal-400/50" : "border-white/10"
      } bg-white/5 hover:bg-white/10`}
    >
      <div className="flex items-center gap-2">
        {badge ? (
          <span title={badge.title} className="rounded bg-white/10 px-1 text-[10px] font-bold">
            {badge.letter}
          </span>
        ) : (
          <span title="VornS">
            <HardDrive className="size-3" aria-hidden="true" />
          </span>
        )}
        <span className={`font-mono ${badge?.tint ?? "text-teal-300"}`}>{t.external_key}</span>
        {done ? (
          <span role="img" aria-label="Done" title="Done — Space sets it back to To Do" className="text-emerald-400">
            <CheckCircle2 className="size-3.5" aria-hidden="true" />
          </span>
        ) : null}
        {carried ? (
          <span title="Carried from a previous day" className="ml-auto rounded bg-amber-500/20 px-1 text-[10px] text-amber-200">
            {carriedOverLabel(t.local_track_date)}
          </span>
        ) : null}
      </div>
      <div title={t.title} className={`truncate ${done ? "text-slate-400 line-through" : "text-slate-100"}`}>
        {t.title}
      </div>
      <div className="line-clamp-2 text-slate-400">{cardSecondLine(t, p.lane)}</div>
    </button>
  );
}
