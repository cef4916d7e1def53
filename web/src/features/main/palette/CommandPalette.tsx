// The command palette: a non-modal dialog around the command-list widget. It searches
// the loaded tickets in memory, lists commands, switches workspace, fetches a remote
// issue by key and searches notes; with an empty search it hosts the Today board.
// All of its state except the few fields of its own lives in the main screen.
import * as Dialog from "@radix-ui/react-dialog";
import { Command } from "cmdk";
import { AlertTriangle, ArrowUpFromLine, NotebookText, Square } from "lucide-react";
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type MutableRefObject, type ReactNode } from "react";
import { call } from "../../../lib/commands";
import { errorMessage, missingCommand } from "../../../lib/errors";
import { keyLabels, isMacPlatform, hasWindowsTitleBar } from "../../../lib/platform";
import { providerDisplayName } from "../../../lib/providers";
import type { BrimelEntry, TicketRow, WorkspaceRow } from "../../../lib/rows";
import { toastError } from "../../../lib/toast";
import { META_WORKSPACE_ID } from "../../../lib/workspaces";
import type { MainAction, MainState } from "../../../lib/mainState";
import { mainSlots, Slot } from "../../../lib/mainSlots";
import { markEscapeSpent } from "../shortcuts";
import {
  groupMatchingTickets,
  isSearchEmpty,
  itemMatches,
  normaliseSearchInput,
  notesQuery,
  paletteMode,
  paletteQuery,
  PROVIDER_ORDER,
  type ProviderGroup,
  remoteFetchTargets,
  ticketHaystack,
} from "./query";

/** Fields of the palette that the shortcut table reads at a key press. */
export interface PaletteRuntime {
  arrowNavigation: boolean;
  lastSearchChangeAt: number;
  notesEditorSurfaceActive: boolean;
}

export interface CommandPaletteProps {
  /** The screen's state; its query is read from `query`, which changes without it. */
  state: MainState;
  query: { subscribe(listener: () => void): () => void; searchQuery(): string };
  dispatch: (action: MainAction) => void;
  runtime: MutableRefObject<PaletteRuntime>;
  inputRef: MutableRefObject<HTMLInputElement | null>;
  workspaces: readonly WorkspaceRow[];
  activeWorkspace: WorkspaceRow | null;
  activeWorkspaceId: string | null;
  isMetaMode: boolean;
  isLocalMode: boolean;
  isLinearMode: boolean;
  syncActionText: string;
  standupBusy: boolean;
  selectWorkspace: (id: string) => void;
  reload: (silent: boolean) => Promise<void>;
  openIssueInBrowser: (ticket: TicketRow) => void;
  focusPaletteInput: () => void;
  focusInputAtEnd: () => void;
  requestSync: () => void;
  generateStandup: () => void;
  closeDay: () => void;
  startWork: (ticket: TicketRow) => void;
  openSettings: () => void;
  openAbout: () => void;
  openNotes: () => void;
  openNote: (id: string) => void;
  openQuickstart: () => void;
  showFlashMessage: (text: string) => void;
  dockSide: "left" | "right";
  notesDocked: boolean;
  /** The notes panel's dock column inside the palette (set while it exists). */
  onNotesColumnChange: (el: HTMLElement | null) => void;
  onMainEditorHostChange: (el: HTMLElement | null) => void;
  /** The notes panel shows its editor in the main editor host. */
  notesEditorSurfaceActive: boolean;
  managerEscapeRef: MutableRefObject<(() => boolean) | null>;
  tourStepActive: boolean;
}

const TITLEBAR_SELECTOR = ".vorn-desktop-titlebar";
const TOUR_COACH_SELECTOR = "#vorn-tutorial-coach-host";
const TITLEBAR_GRACE_MS = 220;
const NOTES_SEARCH_DEBOUNCE_MS = 200;
const NOTES_SEARCH_LIMIT = 12;
const MAX_TICKET_ITEMS = 200;
const FILTER_MEASURE = "vs:palette-filter";
/** Ticket rows have one fixed height, so only the rows in view (and a margin) are drawn. */
export const TICKET_ROW_PX = 32;
const OVERSCAN_ROWS = 8;
/** The list's largest height; used before the list has been laid out. */
const LIST_MAX_PX = 400;

/** The result list's scroll position, read by the windowed ticket groups. */
interface ListViewport {
  top: number;
  height: number;
  listeners: Set<() => void>;
}
function setViewport(v: ListViewport, top: number, height: number) {
  if (v.top === top && v.height === height) return;
  v.top = top;
  v.height = height;
  for (const l of v.listeners) l();
}

const LIST_COMMIT_MARK = "vs:palette-list-commit";
/** The hidden palette is mounted once the page is idle, or this long after at the latest. */
const IDLE_MOUNT_LATEST_MS = 2000;
const IDLE_MOUNT_FALLBACK_MS = 300;
/** Longer text is no search: every keystroke filters every loaded ticket with it. */
export const SEARCH_MAX_CHARS = 1000;


const LANE_DOT: Record<string, string> = { active: "bg-emerald-400", stuck: "bg-red-500", next: "bg-slate-400" };

function carriedOverLabel(ticket: TicketRow, today: string): string | null {
  if (!ticket.local_track) return null;
  if (!["backlog", "todo", "in_progress"].includes(ticket.status)) return null;
  const date = ticket.local_track_date;
  if (date && date >= today) return null;
  if (!date) return "Earlier";
  const d = new Date(`${date}T00:00:00`);
  const yesterday = new Date(`${today}T00:00:00`);
  yesterday.setDate(yesterday.getDate() - 1);
  if (d.getTime() === yesterday.getTime()) return "Yesterday";
  if (Number.isNaN(d.getTime())) return "Earlier";
  return d.toLocaleDateString(undefined, { month: "short", day: "numeric" });
}

function todayText(): string {
  const n = new Date();
  const pad = (x: number) => String(x).padStart(2, "0");
  return `${n.getFullYear()}-${pad(n.getMonth() + 1)}-${pad(n.getDate())}`;
}

interface TicketItemProps {
  ticket: TicketRow;
  /** Place of the row in its group, and the group's size (the row may be the only one mounted). */
  index: number;
  count: number;
  timerRunning: boolean;
  onChoose: (ticket: TicketRow) => void;
  onOpenInBrowser: (ticket: TicketRow) => void;
  onStartWork: (ticket: TicketRow) => void;
  today: string;
}

// Memoised with stable callbacks: a keystroke re-renders only the rows that change.
const TicketItem = memo(function TicketItem({ ticket, index, count, timerRunning, onChoose, onOpenInBrowser, onStartWork, today }: TicketItemProps) {
  const label = providerDisplayName(ticket.provider_type);
  const remote = ticket.provider_type !== "local";
  const carried = carriedOverLabel(ticket, today);
  const stop = (e: { stopPropagation: () => void; preventDefault: () => void }) => {
    e.stopPropagation();
    e.preventDefault();
  };
  return (
    <Command.Item
      value={ticket.id}
      keywords={[ticket.external_key, ticket.title, ticket.status]}
      onSelect={() => onChoose(ticket)}
      data-ticket-id={ticket.id}
      aria-label={`${ticket.external_key} ${ticket.title}`}
      aria-posinset={index + 1}
      aria-setsize={count}
      style={{ position: "absolute", top: index * TICKET_ROW_PX, left: 0, right: 0, height: TICKET_ROW_PX }}
      className="group flex cursor-pointer items-center gap-2 overflow-hidden rounded-md px-2 py-1.5 text-sm text-slate-200 data-[selected=true]:bg-white/10"
    >
      <span className="flex w-4 justify-center" aria-hidden="true">
        {ticket.sync_status === "pending_push" ? (
          <ArrowUpFromLine className="size-3.5 text-sky-300" />
        ) : ticket.sync_status === "conflict" ? (
          <AlertTriangle className="size-3.5 text-red-400" />
        ) : null}
      </span>
      {ticket.local_track ? (
        <span
          title={`Today track: ${ticket.local_track}`}
          className={`size-2 rounded-full ${LANE_DOT[ticket.local_track] ?? "bg-slate-400"}`}
        />
      ) : null}
      <span title={label} className="flex size-5 items-center justify-center rounded bg-white/10 text-[10px] font-bold">
        {ticket.provider_type === "local" ? <Square className="size-3" aria-hidden="true" /> : label[0]}
      </span>
      <span className="font-mono text-xs text-slate-400">{ticket.external_key}</span>
      <span className="rounded bg-white/5 px-1.5 text-[10px] uppercase tracking-wide text-slate-400">{label}</span>
      {remote ? (
        <button
          type="button"
          title={`Open in ${label} (O)`}
          aria-label={`Open in ${label}`}
          className="rounded px-1 text-slate-400 hover:text-white"
          onPointerDown={stop}
          onClick={(e) => {
            stop(e);
            onOpenInBrowser(ticket);
          }}
        >
          ↗
        </button>
      ) : null}
      {carried ? <span className="rounded bg-amber-500/20 px-1.5 text-[10px] text-amber-200">{carried}</span> : null}
      <span className="min-w-0 flex-1 truncate" title={ticket.title}>
        {ticket.title}
      </span>
      <button
        type="button"
        disabled={timerRunning}
        className="rounded border border-white/10 px-2 py-0.5 text-xs text-slate-300 hover:bg-white/10 disabled:opacity-40"
        onPointerDown={stop}
        onClick={(e) => {
          stop(e);
          onStartWork(ticket);
        }}
      >
        Start Work
      </button>
    </Command.Item>
  );
});

interface TicketWindowProps extends Omit<TicketItemProps, "ticket" | "index" | "count"> {
  tickets: readonly TicketRow[];
  viewport: ListViewport;
  /** Registers the group's window element, for scrolling a row into view. */
  onWindow: (el: HTMLDivElement | null) => void;
}

// Only the rows near the list's visible part are mounted: a keystroke costs the same at
// 10 or 50 thousand tickets.
function TicketWindow({ tickets, viewport, onWindow, ...row }: TicketWindowProps) {
  const el = useRef<HTMLDivElement | null>(null);
  const subscribe = useCallback(
    (l: () => void) => {
      viewport.listeners.add(l);
      return () => void viewport.listeners.delete(l);
    },
    [viewport],
  );
  const top = useSyncExternalStore(subscribe, () => viewport.top);
  const height = useSyncExternalStore(subscribe, () => viewport.height);
  const offset = el.current?.offsetTop ?? 0;
  const first = Math.max(0, Math.floor((top - offset) / TICKET_ROW_PX) - OVERSCAN_ROWS);
  const last = Math.min(tickets.length, Math.ceil((top + height - offset) / TICKET_ROW_PX) + OVERSCAN_ROWS);
  const ref = useCallback(
    (node: HTMLDivElement | null) => {
      el.current = node;
      onWindow(node);
    },
    [onWindow],
  );
  // Keyed by place, not by ticket: a new query's rows take over the elements of the last
  // one's rows at the same places, so a keystroke changes text instead of building rows.
  const rows: ReactNode[] = [];
  for (let i = first; i < last; i++) {
    rows.push(<TicketItem key={i} ticket={tickets[i]!} index={i} count={tickets.length} {...row} />);
  }
  return (
    <div ref={ref} style={{ position: "relative", height: tickets.length * TICKET_ROW_PX }}>
      {rows}
    </div>
  );
}

/** Runs `run` once the page is idle (soon after, where the browser cannot tell); returns the cancel. */
function whenIdle(run: () => void): () => void {
  if (typeof window.requestIdleCallback === "function") {
    const id = window.requestIdleCallback(run, { timeout: IDLE_MOUNT_LATEST_MS });
    return () => window.cancelIdleCallback(id);
  }
  const id = setTimeout(run, IDLE_MOUNT_FALLBACK_MS);
  return () => clearTimeout(id);
}

function KeyHint({ keys, label, dim }: { keys: string; label: string; dim?: boolean }) {
  return (
    <span className={`inline-flex items-center gap-1 ${dim ? "opacity-40" : ""}`}>
      <kbd className="rounded border border-white/15 bg-white/5 px-1 font-sans text-[10px]">{keys}</kbd>
      {label}
    </span>
  );
}

export function CommandPalette(p: CommandPaletteProps) {
  const { state, dispatch, runtime } = p;
  const slots = mainSlots();
  const labels = keyLabels(isMacPlatform());
  const titlebar = hasWindowsTitleBar();
  const [remoteFetchBusy, setRemoteFetchBusy] = useState(false);
  const [noteResults, setNoteResults] = useState<BrimelEntry[]>([]);
  const [notesSearchMissing, setNotesSearchMissing] = useState<string | null>(null);
  const titlebarInteraction = useRef(false);
  const listRef = useRef<HTMLDivElement | null>(null);
  const viewport = useRef<ListViewport>({ top: 0, height: LIST_MAX_PX, listeners: new Set() }).current;
  const ticketWindows = useRef(new Map<string, HTMLDivElement>());
  const revealAfterRender = useRef<string | null>(null);
  // A list shown again (back from a detail) opens where it was left.
  const setListElement = useCallback(
    (el: HTMLDivElement | null) => {
      listRef.current = el;
      if (el) el.scrollTop = viewport.top;
    },
    [viewport],
  );
  const titlebarTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const contentRef = useRef<HTMLDivElement | null>(null);

  // Mounting the dialog and the board is most of what an opening costs; once the page has
  // settled the palette is mounted hidden and stays so, and opening only shows it. Hidden
  // by visibility, so its layout is kept; inert, so a closed palette is out of the
  // accessibility tree, holds no focus and takes no keys or presses.
  const [mounted, setMounted] = useState(state.paletteOpen);
  useEffect(() => {
    if (mounted) return;
    if (state.paletteOpen) {
      setMounted(true);
      return;
    }
    return whenIdle(() => setMounted(true));
  }, [mounted, state.paletteOpen]);
  useLayoutEffect(() => {
    if (state.paletteOpen) return;
    const focused = document.activeElement;
    if (focused instanceof HTMLElement && contentRef.current?.contains(focused)) focused.blur();
  }, [state.paletteOpen]);

  const search = useSyncExternalStore(p.query.subscribe, p.query.searchQuery);
  const mode = paletteMode(search);
  const empty = isSearchEmpty(search);
  const query = paletteQuery(search);
  const detail = state.activeTicket;
  // The editor surface only lives while the notes are docked in an open palette without a detail.
  const notesEditorSurfaceActive = p.notesEditorSurfaceActive && state.paletteOpen && p.notesDocked && !detail;
  const onList = state.paletteOpen && !detail && !state.showStandupView && !state.showManagerView && !state.showLogInput;
  runtime.current.notesEditorSurfaceActive = notesEditorSurfaceActive;

  // Lower-cased once per list, not once per keystroke.
  const haystacks = useMemo(() => state.tickets.map(ticketHaystack), [state.tickets]);
  const allGroups = useMemo(() => {
    if (empty) return [];
    const start = performance.now();
    // No group needs more than the list's room.
    const found = groupMatchingTickets(state.tickets, search, haystacks, MAX_TICKET_ITEMS);
    performance.measure(FILTER_MEASURE, { start, end: performance.now() });
    return found;
  }, [empty, state.tickets, search, haystacks]);
  // A new query's list starts at its top; the windows read the position in this render.
  const listedSearch = useRef(search);
  if (listedSearch.current !== search) {
    listedSearch.current = search;
    viewport.top = 0;
  }
  // The bench reads when a query's list reached the DOM.
  useLayoutEffect(() => {
    if (empty) return;
    if (listRef.current) listRef.current.scrollTop = 0;
    performance.mark(LIST_COMMIT_MARK);
  }, [empty, search]);
  // Thousands of rows per keystroke would stall typing; the first ones are shown and the
  // rest wait for a narrower query.
  const { groups, hiddenMatches } = useMemo(() => {
    let room = MAX_TICKET_ITEMS;
    let hidden = 0;
    const shown = allGroups
      .map((g) => {
        const take = g.tickets.slice(0, room);
        room -= take.length;
        hidden += g.matches - take.length;
        return { ...g, tickets: take };
      })
      .filter((g) => g.tickets.length > 0);
    return { groups: shown, hiddenMatches: hidden };
  }, [allGroups]);
  // With an empty search the hidden list keeps the last search's groups.
  const lastGroups = useRef(groups);
  if (!empty) lastGroups.current = groups;
  const listedGroups = empty ? lastGroups.current : groups;
  const targets = useMemo(
    () => remoteFetchTargets(search, p.activeWorkspace, p.workspaces),
    [search, p.activeWorkspace, p.workspaces],
  );
  // The same rule as the list's filter, so the list's own pass answers it (command mode
  // lists no tickets, but offers no fetch either).
  const anyTicketMatches = query === "" || allGroups.length > 0;
  const fetchOffered = targets.length > 0 && !anyTicketMatches;

  // Focus the search on the next tick after every opening.
  useEffect(() => {
    if (!state.paletteOpen) return;
    const t = setTimeout(() => p.inputRef.current?.focus(), 0);
    return () => clearTimeout(t);
  }, [state.paletteOpen, p.inputRef]);

  // Notes search: 200 ms after the last change; emptied at once when notes mode ends.
  const notesText = notesQuery(search);
  useEffect(() => {
    if (!state.paletteOpen || mode !== "notes") {
      setNoteResults([]);
      return;
    }
    let live = true;
    const timer = setTimeout(() => {
      const workspaceId = p.activeWorkspaceId === META_WORKSPACE_ID ? null : p.activeWorkspaceId;
      call("search_brimel", { args: { query: notesText, limit: NOTES_SEARCH_LIMIT, workspaceId } }).then(
        (found) => {
          if (!live) return;
          setNotesSearchMissing(null);
          setNoteResults(Array.isArray(found) ? found : []);
        },
        (err: unknown) => {
          console.error("Notes search failed:", err);
          if (!live) return;
          setNotesSearchMissing(missingCommand(err));
          setNoteResults([]);
        },
      );
    }, NOTES_SEARCH_DEBOUNCE_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [state.paletteOpen, mode, notesText, p.activeWorkspaceId]);

  useEffect(
    () => () => {
      if (titlebarTimer.current) clearTimeout(titlebarTimer.current);
    },
    [],
  );

  const windowRefs = useMemo(() => {
    const refs = {} as Record<ProviderGroup, (el: HTMLDivElement | null) => void>;
    for (const g of PROVIDER_ORDER) {
      refs[g] = (el) => {
        if (el) ticketWindows.current.set(g, el);
        else ticketWindows.current.delete(g);
      };
    }
    return refs;
  }, []);
  const chooseTicket = useCallback((ticket: TicketRow) => dispatch({ type: "ticketOpened", ticket }), [dispatch]);
  // The latest callbacks behind stable functions, so memoised rows keep their props.
  const latest = useRef(p);
  latest.current = p;
  const openInBrowser = useCallback((t: TicketRow) => latest.current.openIssueInBrowser(t), []);
  const startWorkOn = useCallback((t: TicketRow) => latest.current.startWork(t), []);

  const fetchRemote = async (target: WorkspaceRow) => {
    if (query === "" || remoteFetchBusy) return;
    setRemoteFetchBusy(true);
    try {
      const ticket = await call("fetch_remote_issue_into_workspace", { args: { workspaceId: target.id, lookup: query } });
      await p.reload(true);
      dispatch({ type: "ticketOpened", ticket });
    } catch (err) {
      toastError(errorMessage(err, "Failed to fetch the issue."));
    } finally {
      setRemoteFetchBusy(false);
    }
  };

  const onInputChange = (raw: string) => {
    runtime.current.arrowNavigation = false;
    runtime.current.lastSearchChangeAt = Date.now();
    dispatch({ type: "searchQueryChanged", query: normaliseSearchInput(raw).slice(0, SEARCH_MAX_CHARS) });
  };

  const onInputKeyDown = (e: React.KeyboardEvent<HTMLInputElement>) => {
    const k = e.key.toLowerCase();
    const ctrl = e.ctrlKey || e.metaKey;
    if (empty && onList) {
      if (ctrl && e.shiftKey && k === "c" && p.isLocalMode) {
        e.preventDefault();
        dispatch({ type: "setFlag", flag: "newTaskDialogOpen", value: true });
        return;
      }
      if (ctrl && !e.shiftKey && k === "n") {
        e.preventDefault();
        p.generateStandup();
        return;
      }
      if (ctrl && !e.shiftKey && k === "m") {
        e.preventDefault();
        dispatch({ type: "managerViewShown" });
        return;
      }
      if (ctrl && k === ",") {
        // The document shortcut opens the settings for the same key.
        e.preventDefault();
        return;
      }
    }
    // The list hidden under the board keeps its rows: Enter must not choose one of them.
    if (empty && e.key === "Enter") {
      e.preventDefault();
      return;
    }
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      if (empty) {
        const first = document.querySelector<HTMLElement>("[data-today-ticket-id]");
        e.preventDefault();
        first?.focus();
        return;
      }
      runtime.current.arrowNavigation = true;
    }
    if (!empty && onList && !detail) onListKey(e);
  };

  const handleEscape = (event: KeyboardEvent) => {
    // The palette decides itself whether Escape closes it.
    event.preventDefault();
    // Kept mounted while closed, the palette still hears the document's Escape.
    if (!state.paletteOpen) return;
    // The notes editor's fields take Escape themselves (back, or dropping a link completion).
    if (event.target instanceof Element && event.target.closest("[data-brimel-escape-back]")) return;
    if (state.showManagerView) {
      markEscapeSpent(event);
      if (p.managerEscapeRef.current?.()) return;
      dispatch({ type: "setFlag", flag: "showManagerView", value: false });
      p.focusPaletteInput();
      return;
    }
    if (detail) {
      dispatch({ type: "ticketDetailLeft" });
      p.focusPaletteInput();
      return;
    }
    dispatch({ type: "paletteClosed" });
  };

  const requestOpenChange = (open: boolean) => {
    if (open) {
      dispatch({ type: "paletteOpened" });
      return;
    }
    if (!state.paletteOpen) return;
    if (titlebarInteraction.current) {
      titlebarInteraction.current = false;
      return;
    }
    if (state.showManagerView) return;
    dispatch({ type: "paletteClosed" });
  };

  const keepOpenFor = (target: EventTarget | null): boolean => {
    const el = target instanceof Element ? target : null;
    if (!el) return false;
    if (titlebar && el.closest(TITLEBAR_SELECTOR)) return true;
    if (p.tourStepActive && el.closest(TOUR_COACH_SELECTOR)) return true;
    // Dialogs opened over the palette (new task, work logs, Today track) keep it open behind them.
    if (el.closest("[data-vorn-over-palette]")) return true;
    return false;
  };

  const onPointerDownOutside = (e: Event) => {
    // A closed palette has nothing to dismiss.
    if (!state.paletteOpen) {
      e.preventDefault();
      return;
    }
    const target = (e as CustomEvent<{ originalEvent: PointerEvent }>).detail?.originalEvent?.target ?? e.target;
    if (titlebar && target instanceof Element && target.closest(TITLEBAR_SELECTOR)) {
      titlebarInteraction.current = true;
      if (titlebarTimer.current) clearTimeout(titlebarTimer.current);
      titlebarTimer.current = setTimeout(() => (titlebarInteraction.current = false), TITLEBAR_GRACE_MS);
    }
    if (keepOpenFor(target)) e.preventDefault();
  };
  // Decided here rather than by the dialog, which stops closing on focus for good once
  // a pointer press outside has closed it (it forgets that only when unmounted, and a
  // closed palette stays mounted).
  const onFocusOutside = (e: Event) => {
    e.preventDefault();
    const target = (e as CustomEvent<{ originalEvent: FocusEvent }>).detail?.originalEvent?.target ?? e.target;
    if (state.paletteOpen && !keepOpenFor(target)) requestOpenChange(false);
  };

  const width = state.showManagerView
    ? p.notesDocked
      ? "min(144rem, 100vw - 0.5rem)"
      : "min(120rem, 100vw - 0.5rem)"
    : p.notesDocked
      ? "min(96rem, 100vw - 2rem)"
      : "min(72rem, 100vw - 2rem)";
  const frameStyle: React.CSSProperties = state.showManagerView
    ? { top: "3.25rem", height: "calc(100vh - 3.75rem)", width, transform: "translateX(-50%)" }
    : {
        top: titlebar ? "calc(50% + 1.5rem)" : "50%",
        maxHeight: titlebar ? "calc(100vh - 4rem)" : "min(92dvh, 100vh - 2rem)",
        width,
        transform: "translate(-50%, -50%)",
      };

  const notesColumn =
    state.paletteOpen && p.notesDocked ? (
      <div
        ref={p.onNotesColumnChange}
        data-vorn-brimel-dock=""
        className="w-[26rem] max-w-[min(30rem,42vw)] shrink-0 border-white/10"
      />
    ) : null;

  const syncItem = !p.isLocalMode ? (
    <Command.Item
      value={p.syncActionText}
      keywords={p.isLinearMode ? ["sync", "linear", "pull", "refresh", "fetch", "update"] : ["sync", "jira", "pull", "refresh", "fetch", "update"]}
      onSelect={p.requestSync}
    >
      {p.syncActionText}
    </Command.Item>
  ) : null;

  const commandItems: { group: string; items: { value: string; keywords?: string[]; text: string; disabled?: boolean; run: () => void }[] }[] = [
    {
      group: "Views",
      items: [
        {
          value: "Open Today Dashboard",
          keywords: ["today", "board", "dashboard", "home", "view"],
          text: "Open Today Dashboard",
          run: () => {
            dispatch({ type: "secondaryViewsHidden" });
            dispatch({ type: "ticketDetailLeft" });
            dispatch({ type: "searchQueryChanged", query: "" });
            p.focusInputAtEnd();
          },
        },
        {
          value: "Open Manager Views",
          keywords: ["manager", "views", "leadership", "dashboard", "view"],
          text: "Open Manager Views",
          run: () => dispatch({ type: "managerViewShown" }),
        },
        {
          value: "Open Vorn Brimel",
          keywords: ["brimel", "prompts", "snippets", "knowledge", "library", "cursor", "notes"],
          text: "Open Vorn Brimel",
          run: p.openNotes,
        },
      ],
    },
    {
      group: "General",
      items: [
        { value: "Preferences / Settings", text: "Preferences / Settings", run: p.openSettings },
        {
          value: "About Vorn Sorvel",
          keywords: ["about", "version", "legal", "privacy", "terms", "copyright", "support", "license"],
          text: "About Vorn Sorvel",
          run: p.openAbout,
        },
      ],
    },
    {
      group: "Routines",
      items: [
        {
          value: "Generate Daily Standup",
          keywords: ["standup", "daily", "notes", "report"],
          text: p.standupBusy ? "Generating Daily Standup..." : "Generate Daily Standup",
          disabled: p.standupBusy,
          run: p.generateStandup,
        },
        {
          value: "Close Day",
          keywords: ["close", "day", "finalize", "snapshot", "clear today"],
          text: "Close Day",
          run: p.closeDay,
        },
      ],
    },
    {
      group: "Switch Workspace",
      items: p.workspaces
        .filter((w) => w.id !== p.activeWorkspaceId)
        .map((w) => ({
          value: `switch workspace ${w.name}`,
          keywords: [w.name],
          text: w.name,
          run: () => {
            p.selectWorkspace(w.id);
            dispatch({ type: "paletteClosed" });
          },
        })),
    },
  ];

  const visibleCommands = commandItems
    .map((g) => ({ ...g, items: g.items.filter((i) => itemMatches(i.value, i.keywords, search)) }))
    .filter((g) => g.items.length > 0);
  const syncVisible = syncItem !== null && itemMatches(p.syncActionText, p.isLinearMode ? ["sync", "linear", "pull", "refresh", "fetch", "update"] : ["sync", "jira", "pull", "refresh", "fetch", "update"], search);
  const visibleNotes =
    mode === "notes" ? noteResults.filter((n) => itemMatches(`brimel-${n.id} ${n.title}`, [n.title, n.id, ...(n.tags ?? [])], search)) : [];
  // The fetch items do not count: the line points at them.
  const nothing = groups.length === 0 && visibleNotes.length === 0 && visibleCommands.length === 0 && !syncVisible;
  // Keep the highlight on a visible item, so Enter always chooses what the user sees.
  const visibleValues = useMemo(() => {
    if (empty) return [];
    const values: string[] = [];
    if (fetchOffered) for (const w of targets) values.push(`remote-fetch-${w.id}-${query}`);
    for (const g of groups) for (const t of g.tickets) values.push(t.id);
    for (const n of visibleNotes) values.push(`brimel-${n.id} ${n.title}`);
    for (const g of visibleCommands) {
      if (g.group === "General" && syncVisible) values.push(p.syncActionText);
      for (const i of g.items) values.push(i.value);
    }
    return values;
  }, [empty, fetchOffered, targets, query, groups, visibleNotes, visibleCommands, syncVisible, p.syncActionText]);
  const firstVisible = visibleValues[0] ?? null;

  // Keyboard moves over the list, not over the mounted rows: a highlighted row outside the
  // window is scrolled into view (and so mounted), and Enter opens it wherever it is.
  const ticketPlace = useMemo(() => {
    const place = new Map<string, { ticket: TicketRow; group: string; index: number }>();
    for (const g of groups) g.tickets.forEach((ticket, index) => place.set(ticket.id, { ticket, group: g.group, index }));
    return place;
  }, [groups]);
  const selectableValues = visibleValues.filter(
    (v) => !(remoteFetchBusy && v.startsWith("remote-fetch-")) && !(p.standupBusy && v === "Generate Daily Standup"),
  );
  const reveal = (value: string) => {
    const list = listRef.current;
    const place = ticketPlace.get(value);
    const win = place ? ticketWindows.current.get(place.group) : undefined;
    if (!list || !place || !win) {
      revealAfterRender.current = value;
      return;
    }
    const height = list.clientHeight || LIST_MAX_PX;
    const rowTop = win.offsetTop + place.index * TICKET_ROW_PX;
    // The first row brings its group's heading along.
    const group = win.closest<HTMLElement>("[cmdk-group]");
    const from = place.index === 0 && group ? Math.min(rowTop, group.offsetTop) : rowTop;
    let top = viewport.top;
    if (from < top) top = from;
    else if (rowTop + TICKET_ROW_PX > top + height) top = rowTop + TICKET_ROW_PX - height;
    list.scrollTop = top;
    setViewport(viewport, top, height);
  };
  // Keys repeated faster than renders move on from the last key's highlight.
  const highlightNow = useRef<string | null>(null);
  const highlightValue = (value: string) => {
    highlightNow.current = value;
    if (ticketPlace.has(value)) dispatch({ type: "ticketHighlighted", id: value });
    else dispatch({ type: "paletteValueChanged", value });
    reveal(value);
  };
  const moveHighlight = (delta: 1 | -1, toEnd: boolean) => {
    const values = selectableValues;
    if (values.length === 0) return;
    const current = highlightNow.current;
    const at = current === null ? -1 : values.indexOf(current);
    const next = toEnd
      ? delta > 0
        ? values.length - 1
        : 0
      : at < 0
        ? delta > 0
          ? 0
          : -1
        : Math.min(values.length - 1, Math.max(0, at + delta));
    if (next >= 0) highlightValue(values[next]!);
  };
  const onListKey = (e: React.KeyboardEvent<HTMLInputElement>): boolean => {
    if (e.nativeEvent.isComposing || e.altKey || e.ctrlKey) return false;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") moveHighlight(e.key === "ArrowDown" ? 1 : -1, e.metaKey);
    else if ((e.key === "Home" || e.key === "End") && !e.metaKey && !e.shiftKey) moveHighlight(e.key === "End" ? 1 : -1, true);
    else if (e.key === "Enter" && !e.metaKey && !e.shiftKey) {
      const place = highlightNow.current === null ? undefined : ticketPlace.get(highlightNow.current);
      if (!place) return false;
      chooseTicket(place.ticket);
    } else return false;
    e.preventDefault();
    return true;
  };
  // Items outside the windows (commands, notes, fetch) are always mounted.
  useLayoutEffect(() => {
    const value = revealAfterRender.current;
    if (value === null) return;
    revealAfterRender.current = null;
    for (const el of listRef.current?.querySelectorAll<HTMLElement>("[cmdk-item]") ?? []) {
      if (el.getAttribute("data-value") === value) el.scrollIntoView?.({ block: "nearest" });
    }
  });
  const valueVisible = state.paletteValue !== null && visibleValues.includes(state.paletteValue);
  // A new query's first item is highlighted in the same frame as its list; the screen's
  // state follows once that frame is painted (its render would otherwise delay the paint).
  const shownValue = !state.paletteOpen || empty || detail || valueVisible ? state.paletteValue : firstVisible;
  highlightNow.current = shownValue;
  useEffect(() => {
    if (!state.paletteOpen || empty || detail || valueVisible || firstVisible === null) return;
    const isTicket = state.tickets.some((t) => t.id === firstVisible);
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => {
        if (isTicket) dispatch({ type: "ticketHighlighted", id: firstVisible });
        else dispatch({ type: "paletteValueChanged", value: firstVisible });
      }, 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [state.paletteOpen, empty, detail, valueVisible, firstVisible, state.tickets, dispatch]);

  const emptyLine =
    mode === "commands"
      ? "No command matches. Try `>settings`, `>manager`, `>standup`, or `>close day`."
      : mode === "notes"
        ? notesSearchMissing
          ? `Notes search is not available in this build (command ${notesSearchMissing} not found).`
          : "No Brimel notes match. Try another keyword or tag."
        : targets.length > 0
          ? "No local match — fetch from Jira or Linear below."
          : "No tickets found in VornS database.";

  const today = useMemo(todayText, []);
  const highlighted = state.tickets.find((t) => t.id === shownValue) ?? null;
  const showEditorHost = p.notesDocked && !detail;

  // Hidden under a search, the board keeps what it last showed: the screen's changes while
  // typing (the highlight following the list) do not render it; clearing the search does.
  const boardElement = useRef<ReactNode>(null);
  if (empty || boardElement.current === null) boardElement.current = <BoardView {...p} />;
  const board = boardElement.current;

  let body: ReactNode;
  if (state.showManagerView) {
    body = (
      <Slot
        component={slots.ManagerScreen}
        props={{
          onClose: () => {
            dispatch({ type: "setFlag", flag: "showManagerView", value: false });
            p.focusPaletteInput();
          },
          escapeConsumeRef: p.managerEscapeRef,
        }}
      />
    );
  } else if (state.showStandupView) {
    body = (
      <Slot
        component={slots.StandupView}
        props={{
          workspaceId: p.activeWorkspaceId,
          onClose: () => dispatch({ type: "setFlag", flag: "showStandupView", value: false }),
        }}
      />
    );
  } else {
    body = (
      <>
        <div data-tutorial="tutorial-palette-search" className="border-b border-white/10 px-3">
          <Command.Input
            ref={p.inputRef}
            value={search}
            onValueChange={onInputChange}
            onKeyDown={onInputKeyDown}
            placeholder="Search tickets... (/) · # Brimel · > commands"
            maxLength={SEARCH_MAX_CHARS}
            data-vorn-sorvel-palette-input=""
            className="h-12 w-full bg-transparent text-sm text-slate-100 outline-none placeholder:text-slate-500"
          />
        </div>
        {detail ? (
          <section aria-label={`Ticket ${detail.external_key}`} className="min-h-0 flex-1 overflow-auto p-3">
            {detail.sync_status === "conflict" ? (
              <Slot
                component={slots.ConflictView}
                props={{
                  ticket: detail,
                  conflictAlerts: state.conflictAlerts,
                  onBack: () => dispatch({ type: "ticketDetailLeft" }),
                  reload: (silent) => void p.reload(silent),
                }}
              />
            ) : (
              <Slot
                component={slots.TicketDetail}
                props={{
                  ticket: detail,
                  workspaces: p.workspaces,
                  pendingAttachNoteId: state.pendingAttachNoteId,
                  pendingAttachNoteTitle: state.pendingAttachNoteTitle,
                  onDismissPendingNote: () => dispatch({ type: "pendingAttachNoteSet", id: null, title: null }),
                  onBack: () => dispatch({ type: "ticketDetailLeft" }),
                  showFlashMessage: p.showFlashMessage,
                  reload: (silent) => void p.reload(silent),
                }}
              />
            )}
            {/* The footer is not drawn under a detail: its messages show here. */}
            {state.flashMessage ? (
              <div role="status" className="sticky bottom-0 mt-2 rounded-md border border-white/10 bg-slate-900/95 px-3 py-1.5 text-[11px] text-teal-300">
                {state.flashMessage}
              </div>
            ) : null}
          </section>
        ) : (
          <>
            {showEditorHost ? (
              <div
                ref={p.onMainEditorHostChange}
                data-vorn-brimel-main-host=""
                hidden={!notesEditorSurfaceActive}
                className="min-h-0 flex-1"
              />
            ) : null}
            {/* The board stays mounted, hidden, while a search is shown: typing the first
                letter or clearing the search neither takes it down nor builds it again. */}
            {notesEditorSurfaceActive ? null : (
              <section
                aria-label="Today board"
                data-tutorial="tutorial-palette-board"
                hidden={!empty}
                className="min-h-0 flex-1 overflow-auto p-3"
              >
                {board}
              </section>
            )}
            {/* Hidden under the board, the list keeps the last search's ticket rows for the
                next search's rows to take over. */}
            {notesEditorSurfaceActive ? null : (
              <Command.List
                ref={setListElement}
                label="Results"
                hidden={empty}
                data-results-for={empty ? undefined : search}
                data-tutorial="tutorial-palette-board"
                onScroll={(e) => setViewport(viewport, e.currentTarget.scrollTop, e.currentTarget.clientHeight || LIST_MAX_PX)}
                className="relative max-h-[min(60vh,400px)] overflow-auto p-2"
              >
                {!empty && nothing ? <div className="px-3 py-6 text-center text-sm text-slate-400">{emptyLine}</div> : null}
                {fetchOffered ? (
                  <Command.Group heading="Fetch from provider">
                    {targets.map((w) => (
                      <Command.Item
                        key={w.id}
                        value={`remote-fetch-${w.id}-${query}`}
                        keywords={[query, "fetch", "import", "remote", w.name, providerDisplayName(w.provider_type)]}
                        disabled={remoteFetchBusy}
                        onSelect={() => void fetchRemote(w)}
                      >
                        {remoteFetchBusy
                          ? "Fetching…"
                          : `Fetch ${query} from ${providerDisplayName(w.provider_type)}${p.isMetaMode ? ` (${w.name})` : ""}`}
                      </Command.Item>
                    ))}
                  </Command.Group>
                ) : null}
                {listedGroups.map((g) => (
                  <Command.Group key={g.group} heading={g.label}>
                    <TicketWindow
                      tickets={g.tickets}
                      viewport={viewport}
                      onWindow={windowRefs[g.group]}
                      today={today}
                      timerRunning={state.workTimerTicketId !== null}
                      onChoose={chooseTicket}
                      onOpenInBrowser={openInBrowser}
                      onStartWork={startWorkOn}
                    />
                  </Command.Group>
                ))}
                {hiddenMatches > 0 ? (
                  <div className="px-3 py-2 text-xs text-slate-500">
                    {`${hiddenMatches} more matching tickets — type more to narrow the list.`}
                  </div>
                ) : null}
                {!empty && visibleNotes.length > 0 ? (
                  <Command.Group heading="Brimel">
                    {visibleNotes.map((n) => (
                      <Command.Item
                        key={n.id}
                        value={`brimel-${n.id} ${n.title}`}
                        keywords={[n.title, n.id, ...(n.tags ?? [])]}
                        onSelect={() => p.openNote(n.id)}
                      >
                        <NotebookText className="mr-2 inline size-4" aria-hidden="true" />
                        {n.title}
                      </Command.Item>
                    ))}
                  </Command.Group>
                ) : null}
                {(empty ? [] : visibleCommands).map((g) => (
                  <Command.Group key={g.group} heading={g.group}>
                    {g.group === "General" && syncVisible ? syncItem : null}
                    {g.items.map((i) => (
                      <Command.Item key={i.value} value={i.value} keywords={i.keywords ?? []} disabled={i.disabled ?? false} onSelect={i.run}>
                        {i.text}
                      </Command.Item>
                    ))}
                  </Command.Group>
                ))}
                {!empty && syncVisible && !visibleCommands.some((g) => g.group === "General") ? (
                  <Command.Group heading="General">{syncItem}</Command.Group>
                ) : null}
              </Command.List>
            )}
            {notesEditorSurfaceActive ? null : (
              <footer data-tutorial="tutorial-palette-footer" className="border-t border-white/10 px-3 py-2 text-[11px] text-slate-400">
                <div className="flex flex-wrap gap-x-3 gap-y-1">
                  <KeyHint keys="↵" label="Open" />
                  <KeyHint keys={labels.copy} label="Copy URL" dim={!highlighted} />
                  <KeyHint keys={labels.cycleStatus} label="Cycle status" dim={!highlighted} />
                  <KeyHint keys={labels.trackWork} label="Track Work" dim={!highlighted} />
                  <KeyHint keys="T" label="Today track" dim={!highlighted} />
                </div>
                {state.flashMessage ? (
                  <div role="status" className="mt-1 text-teal-300">
                    {state.flashMessage}
                  </div>
                ) : null}
                {empty && onList ? (
                  <div className="mt-1">
                    {`Empty search shortcuts: ${labels.mod}+N standup · ${labels.mod}+M manager · ${labels.mod}+, settings`}
                    {p.isLocalMode ? ` · ${labels.newLocalTask} new local task` : ""}
                    {` · # Brimel docs · ${labels.notes} Brimel window`}
                  </div>
                ) : null}
              </footer>
            )}
          </>
        )}
      </>
    );
  }

  return (
    <Dialog.Root open={state.paletteOpen} onOpenChange={requestOpenChange} modal={false}>
      <Dialog.Portal forceMount={mounted || undefined}>
        <Dialog.Content
          ref={contentRef}
          forceMount={mounted || undefined}
          inert={!state.paletteOpen}
          aria-hidden={state.paletteOpen ? undefined : true}
          data-vorn-sorvel-palette-root=""
          aria-describedby="vorn-palette-description"
          onOpenAutoFocus={(e) => e.preventDefault()}
          onCloseAutoFocus={(e) => e.preventDefault()}
          onEscapeKeyDown={handleEscape}
          onPointerDownOutside={onPointerDownOutside}
          onFocusOutside={onFocusOutside}
          style={state.paletteOpen ? frameStyle : { ...frameStyle, visibility: "hidden" }}
          // No drop shadow: on the near-black page it does not show, and its wide blur was
          // a large part of painting an opening in the software-drawn window.
          className={`fixed left-1/2 flex overflow-hidden rounded-xl border border-white/10 bg-[#111214] ${
            p.tourStepActive ? "z-[70]" : "z-40"
          } ${p.dockSide === "left" ? "flex-row" : "flex-row"}`}
        >
          <Dialog.Title className="sr-only">Sorvel command palette</Dialog.Title>
          <Dialog.Description id="vorn-palette-description" className="sr-only">
            Search and select tickets.
          </Dialog.Description>
          {p.dockSide === "left" ? notesColumn : null}
          <Command
            label="Sorvel command palette"
            shouldFilter={false}
            vimBindings={false}
            loop={false}
            // With an empty search nothing of the list is shown, and nothing in it is chosen.
            value={empty ? "" : (shownValue ?? "")}
            onValueChange={(v) => {
              if (empty) return;
              if (state.tickets.some((t) => t.id === v)) dispatch({ type: "ticketHighlighted", id: v });
              else dispatch({ type: "paletteValueChanged", value: v === "" ? null : v });
            }}
            className="flex min-w-0 flex-1 flex-col"
          >
            {body}
          </Command>
          {p.dockSide === "right" ? notesColumn : null}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

// The palette's props change with the screen's state, not with the query: a keystroke
// does not render the board.
const BoardView = memo(function BoardView(p: CommandPaletteProps) {
  const { state, dispatch } = p;
  // The board's CLEAR / DONE ids: the clears, and in session mode the back end's done lane too.
  const boardClearedIds = useMemo(
    () =>
      state.doneTicketIds.length === 0
        ? state.clearedTicketIds
        : [...new Set([...state.clearedTicketIds, ...state.doneTicketIds])],
    [state.clearedTicketIds, state.doneTicketIds],
  );
  const slots = mainSlots();
  const labels = keyLabels(isMacPlatform());
  const noTickets = state.tickets.length === 0;
  let board: ReactNode;
  if (p.isLocalMode && state.ticketsLoading && noTickets) {
    board = <p className="py-6 text-center text-sm text-slate-400">Loading tasks…</p>;
  } else if (p.isLocalMode && !state.ticketsLoading && noTickets) {
    board = (
      <Slot
        component={slots.EmptyLocalView}
        props={{
          onCreateTask: () => dispatch({ type: "setFlag", flag: "newTaskDialogOpen", value: true }),
          onOpenQuickstart: p.openQuickstart,
        }}
      />
    );
  } else {
    board = (
      <Slot
        component={slots.TodayBoard}
        props={{
          tickets: state.tickets,
          clearedTicketIds: boardClearedIds,
          clearPersistenceMode: state.clearPersistenceMode,
          onSelectTicket: (ticket) => dispatch({ type: "ticketOpened", ticket }),
          onJumpToSearch: (text) => {
            if (text === undefined) {
              p.focusPaletteInput();
              return;
            }
            dispatch({ type: "searchQueryChanged", query: text });
            p.focusInputAtEnd();
          },
          onOpenSettings: p.openSettings,
          onGenerateStandup: p.generateStandup,
        }}
      />
    );
  }
  const button =
    "rounded-lg border border-white/10 bg-white/5 px-3 py-2 text-xs text-slate-200 hover:bg-white/10 disabled:opacity-50";
  return (
    <div className="flex flex-col gap-3">
      {state.conflictAlerts.length > 0 ? (
        <Slot
          component={slots.ConflictBox}
          props={{ conflictAlerts: state.conflictAlerts, reload: (silent) => void p.reload(silent) }}
        />
      ) : null}
      {board}
      <div className={`grid gap-2 ${p.isLocalMode ? "grid-cols-3" : "grid-cols-4"}`}>
        <button type="button" className={button} disabled={p.standupBusy} onClick={p.generateStandup}>
          {p.standupBusy ? "Generating Daily Standup…" : `Generate Daily Standup (${labels.mod}+N)`}
        </button>
        {p.isLocalMode ? null : (
          <button type="button" className={button} onClick={p.requestSync}>
            {p.syncActionText}
          </button>
        )}
        <button type="button" className={button} onClick={() => dispatch({ type: "managerViewShown" })}>
          {`Manager Views (${labels.mod}+M)`}
        </button>
        <button type="button" className={button} onClick={p.openSettings}>
          {`Preferences / Settings (${labels.mod}+,)`}
        </button>
      </div>
    </div>
  );
});
