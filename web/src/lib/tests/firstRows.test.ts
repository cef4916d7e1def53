// The list at start: its first rows shown at once, the whole list swapped in once they are
// painted, with the screen's selection and a typed title kept.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, installFakeHost } from "../../test/fakeHost";
import { ticket } from "../../test/rows";
import { initialMainState, mainReducer, type MainAction, type MainState, type TicketData } from "../mainState";
import type { MainStoreHandle } from "../mainStore";
import { PendingEditRegistry } from "../pendingEdits";
import { FIRST_ROWS, readTicketData, TicketLoader, type FirstRowsAsk, type StartedFirstRows } from "../ticketLoader";
import { editTitle, hasUnsentTitle } from "../ticketWork";

vi.mock("../toast", () => ({ toastError: vi.fn(), toastSuccess: vi.fn(), toastWarning: vi.fn(), toastInfo: vi.fn() }));
import { toastError } from "../toast";

const data = (...ids: string[]): TicketData => ({
  tickets: ids.map((id) => ticket(id)),
  conflictAlerts: [],
  clearedTicketIds: [],
  clearPersistenceMode: "day_boundary",
});

const WHOLE = ["t1", "t2", "t3", "t4", "t5"];

/**
 * The screen's reducer, loader and store handle over a database of titles: a read takes
 * the titles as they are when it is issued and answers when the test says so.
 */
function screenOf(active: { id: string | null } = { id: "A" }) {
  let state: MainState = initialMainState;
  const titles = new Map(WHOLE.map((id) => [id, `Title ${id}`]));
  const reads: { workspaceId: string; first?: FirstRowsAsk; answer: () => void; fail: (e: unknown) => void }[] = [];
  const paints: (() => void)[] = [];
  const dispatch = (a: MainAction) => {
    state = mainReducer(state, a);
  };
  let handle: MainStoreHandle | null = null;
  const loader = new TicketLoader({
    activeWorkspaceId: () => active.id,
    dispatch,
    read: (workspaceId, first) => {
      const ids = first ? WHOLE.slice(0, 2) : WHOLE;
      const snapshot: TicketData = {
        ...data(...ids),
        tickets: ids.map((id) => ticket(id, { title: titles.get(id)! })),
        ...(first ? { listed: WHOLE.length } : {}),
      };
      const d = deferred<TicketData>();
      reads.push({ workspaceId, first, answer: () => d.resolve(snapshot), fail: d.reject });
      return d.promise;
    },
    hasUnsentEdits: () => handle !== null && hasUnsentTitle(handle),
    afterPaint: () => new Promise<void>((resolve) => paints.push(resolve)),
  });
  handle = {
    getState: () => state,
    dispatch: (a: MainAction) => {
      if (a.type === "ticketPatched" || a.type === "clearedTicketIdsSet") loader.noteLocalEdit();
      dispatch(a);
    },
    activeWorkspaceId: () => active.id,
    activeWorkspace: () => null,
    workspaces: () => [],
    isMetaMode: () => false,
    isOnline: () => true,
    reload: (silent: boolean) => loader.load(active.id!, silent),
    showFlashMessage: () => undefined,
    focusPaletteInput: () => undefined,
    pendingEdits: new PendingEditRegistry(),
  };
  const flush = () => vi.advanceTimersByTimeAsync(0);
  return {
    loader,
    handle,
    titles,
    reads,
    state: () => state,
    ids: () => state.tickets.map((t) => t.id),
    dispatch,
    /** Answers the read `n` and lets the loader act on it. */
    answer: async (n: number) => {
      reads[n]!.answer();
      await flush();
    },
    paint: async () => {
      paints.shift()?.();
      await flush();
    },
    paintsWaiting: () => paints.length,
  };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.clearAllMocks();
});
afterEach(() => vi.useRealTimers());

describe("first rows, then the whole list", () => {
  it("shows the first rows at once and the whole list in their place once they are painted, selection kept", async () => {
    const s = screenOf();
    const done = s.loader.loadFirstRows("A");
    expect(s.reads.map((r) => [r.workspaceId, r.first])).toEqual([["A", { limit: FIRST_ROWS }]]);
    await s.answer(0);
    expect(s.ids()).toEqual(["t1", "t2"]);
    expect(s.state().ticketsListed).toBe(WHOLE.length);
    expect(s.state().ticketsLoading).toBe(true);
    s.dispatch({ type: "paletteOpened" });
    s.dispatch({ type: "ticketHighlighted", id: "t2" });
    // The whole list waits for the first rows' paint.
    expect(s.reads).toHaveLength(1);
    await s.paint();
    expect(s.reads.map((r) => r.first)).toEqual([{ limit: FIRST_ROWS }, undefined]);
    await s.answer(1);
    await done;
    expect(s.ids()).toEqual(WHOLE);
    expect(s.state().ticketsListed).toBeNull();
    expect(s.state().highlightedTicketId).toBe("t2");
    expect(s.state().ticketsLoading).toBe(false);
  });

  it("a title typed on a first row before the whole list answers survives the swap and is written", async () => {
    const host = installFakeHost();
    const write = deferred<null>();
    host.handle("update_ticket", (args) => {
      const { ticketId, title } = (args as { args: { ticketId: string; title: string } }).args;
      return write.promise.then(() => {
        s.titles.set(ticketId, title);
        return null;
      });
    });
    const s = screenOf();
    const done = s.loader.loadFirstRows("A");
    await s.answer(0);
    s.dispatch({ type: "ticketOpened", ticket: s.state().tickets[0]! });
    await s.paint();
    // Typed while the whole list is on its way: that read holds the old title.
    editTitle(s.handle, "Typed title");
    await s.answer(1);
    const shown = () => s.state().tickets.find((t) => t.id === "t1")?.title;
    expect(shown()).toBe("Typed title");
    expect(s.state().activeTicket?.title).toBe("Typed title");
    // Every read from here answers; the title's write lands after its delay.
    for (let round = 0; round < 20 && (s.reads.length > 2 || round === 0); round++) {
      for (let n = 2; n < s.reads.length; n++) await s.answer(n);
      if (round === 3) write.resolve(null);
      await vi.advanceTimersByTimeAsync(100);
      expect(shown()).toBe("Typed title");
    }
    await done;
    for (let n = 2; n < s.reads.length; n++) await s.answer(n);
    expect(s.titles.get("t1")).toBe("Typed title");
    expect(s.ids()).toEqual(WHOLE);
    expect(shown()).toBe("Typed title");
    expect(hasUnsentTitle(s.handle)).toBe(false);
  });

  it.each([
    ["for the workspace shown is taken", "A", 0],
    ["for another workspace is not", "B", 1],
    ["that found no workspace is not", null, 1],
  ] as const)("a read begun at start %s", async (_what, startedFor, ownReads) => {
    const s = screenOf();
    const started: Promise<StartedFirstRows | null> = Promise.resolve(
      startedFor === null ? null : { workspaceId: startedFor, data: Promise.resolve(data("early")) },
    );
    const done = s.loader.loadFirstRows("A", started);
    await vi.advanceTimersByTimeAsync(0);
    expect(s.reads).toHaveLength(ownReads);
    if (ownReads > 0) {
      expect(s.reads[0]!.first).toEqual({ limit: FIRST_ROWS });
      await s.answer(0);
    }
    expect(s.ids()).toEqual(ownReads === 0 ? ["early"] : ["t1", "t2"]);
    await s.paint();
    await s.answer(ownReads);
    await done;
    expect(s.ids()).toEqual(WHOLE);
  });

  it("a failed first-rows read only logs: the whole list follows", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const s = screenOf();
    const done = s.loader.loadFirstRows("A");
    s.reads[0]!.fail("database is locked");
    await vi.advanceTimersByTimeAsync(0);
    expect(log).toHaveBeenCalledWith("Reading the first rows failed:", "database is locked");
    expect(s.state().ticketsLoading).toBe(true);
    await s.paint();
    await s.answer(1);
    await done;
    expect(s.ids()).toEqual(WHOLE);
    expect(toastError).not.toHaveBeenCalled();
  });

  it("a workspace left before the first rows are painted is not read whole", async () => {
    const active = { id: "A" as string | null };
    const s = screenOf(active);
    const done = s.loader.loadFirstRows("A");
    await s.answer(0);
    active.id = "B";
    await s.paint();
    await done;
    expect(s.reads).toHaveLength(1);
    expect(s.state().ticketsLoading).toBe(false);
  });
});

describe("reading the first rows", () => {
  beforeEach(() => vi.setSystemTime(new Date(2026, 2, 7, 23, 30)));

  it("one workspace: the board's ids are read first and named in the ask", async () => {
    const host = installFakeHost()
      .handle("get_workspace_tickets", () => ({ rows: [ticket("t1"), ticket("t9")], total: 40 }) as never)
      .handle("get_workspace_flow_settings", () => ({ clearPersistenceMode: "manual" }) as never)
      .handle("list_conflict_alerts", () => [])
      .handle("list_effective_cleared_ticket_ids", () => ({ ticketIds: ["t9"] }));
    const got = await readTicketData("loc1", { limit: 2 });
    expect(host.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["get_workspace_flow_settings", { args: { workspaceId: "loc1" } }],
      ["list_conflict_alerts", { args: { workspaceId: "loc1" } }],
      ["list_effective_cleared_ticket_ids", { args: { workspaceId: "loc1", todayLocal: "2026-03-07" } }],
      ["get_workspace_tickets", { args: { workspaceId: "loc1", limit: 2, boardTicketIds: ["t9"] } }],
    ]);
    expect(got.tickets.map((t) => t.id)).toEqual(["t1", "t9"]);
    expect(got.listed).toBe(40);
    expect(got.clearedTicketIds).toEqual(["t9"]);
    // The whole list's answer is the array, and says nothing of a length.
    host.handle("get_workspace_tickets", () => [ticket("t1")]);
    expect((await readTicketData("loc1")).listed).toBeUndefined();
  });

  it("all workspaces: the done lane of every workspace is named; without it, the lanes' rows still come", async () => {
    const host = installFakeHost()
      .handle("get_meta_workspace_tickets", () => ({ rows: [ticket("m1")], total: 9 }) as never)
      .handle("list_meta_done_ticket_ids", () => ({ ticketIds: ["m7"] }));
    await readTicketData("META", { limit: 3 });
    expect(host.calls).toEqual([
      { cmd: "list_meta_done_ticket_ids", args: { args: { todayLocal: "2026-03-07" } } },
      { cmd: "get_meta_workspace_tickets", args: { args: { limit: 3, boardTicketIds: ["m7"] } } },
    ]);
    host.handle("list_meta_done_ticket_ids", () => {
      throw "database is locked";
    });
    const got = await readTicketData("META", { limit: 3 });
    expect(host.calls.at(-1)).toEqual({ cmd: "get_meta_workspace_tickets", args: { args: { limit: 3, boardTicketIds: [] } } });
    expect(got.tickets.map((t) => t.id)).toEqual(["m1"]);
    expect(got.listed).toBe(9);
  });

  it("a failed read of the rows rejects, as the whole list's does", async () => {
    installFakeHost()
      .handle("get_meta_workspace_tickets", () => {
        throw "disk I/O error";
      })
      .handle("list_meta_done_ticket_ids", () => ({ ticketIds: [] }));
    await expect(readTicketData("META", { limit: 3 })).rejects.toBe("disk I/O error");
    await expect(readTicketData("META")).rejects.toBe("disk I/O error");
  });
});
