import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, installFakeHost } from "../../test/fakeHost";
import { ticket } from "../../test/rows";
import { initialMainState, mainReducer, type MainAction, type MainState, type TicketData } from "../mainState";
import { localDate, readTicketData, TicketLoader } from "../ticketLoader";

vi.mock("../toast", () => ({ toastError: vi.fn(), toastSuccess: vi.fn(), toastWarning: vi.fn(), toastInfo: vi.fn() }));
import { toastError } from "../toast";

/** A loader over a reducer, with loads answered by hand. */
function harness(active: { id: string | null }, unsent: { now: boolean } = { now: false }) {
  let state: MainState = initialMainState;
  const reads = new Map<string, ReturnType<typeof deferred<TicketData>>[]>();
  const loader = new TicketLoader({
    activeWorkspaceId: () => active.id,
    dispatch: (a: MainAction) => {
      state = mainReducer(state, a);
    },
    read: (id) => {
      const d = deferred<TicketData>();
      reads.set(id, [...(reads.get(id) ?? []), d]);
      return d.promise;
    },
    hasUnsentEdits: () => unsent.now,
  });
  const answer = async (id: string, n: number, data: TicketData | Error) => {
    const d = reads.get(id)![n]!;
    if (data instanceof Error) d.reject(data);
    else d.resolve(data);
    await Promise.resolve();
    await Promise.resolve();
  };
  return { loader, answer, state: () => state };
}

const data = (...ids: string[]): TicketData => ({
  tickets: ids.map((id) => ticket(id)),
  conflictAlerts: [],
  clearedTicketIds: [],
  clearPersistenceMode: "day_boundary",
});

describe("which load applies", () => {
  it("a load that read the rows before a local edit is dropped and read again", async () => {
    const h = harness({ id: "A" });
    const stale = h.loader.load("A", true);
    h.loader.noteLocalEdit();
    await h.answer("A", 0, data("before-edit"));
    await stale;
    expect(h.state().tickets.map((t) => t.id)).toEqual([]);
    // The read issued after the edit is the one that lands.
    await h.answer("A", 1, data("after-edit"));
    expect(h.state().tickets.map((t) => t.id)).toEqual(["after-edit"]);
  });

  it("a load answering while an edit is not yet written waits for the write and reads again", async () => {
    vi.useFakeTimers();
    const unsent = { now: true };
    const h = harness({ id: "A" }, unsent);
    const early = h.loader.load("A", true);
    await h.answer("A", 0, data("before-write"));
    await early;
    expect(h.state().tickets.map((t) => t.id)).toEqual([]);
    unsent.now = false;
    await vi.advanceTimersByTimeAsync(200);
    await h.answer("A", 1, data("after-write"));
    expect(h.state().tickets.map((t) => t.id)).toEqual(["after-write"]);
    vi.useRealTimers();
  });

  it("a load of A answering after the switch to B never replaces B's list", async () => {
    const active = { id: "A" as string | null };
    const h = harness(active);
    const a = h.loader.load("A");
    active.id = "B";
    const b = h.loader.load("B");
    await h.answer("B", 0, data("b1"));
    await h.answer("A", 0, data("a1", "a2"));
    await Promise.all([a, b]);
    expect(h.state().tickets.map((t) => t.id)).toEqual(["b1"]);
    expect(h.state().ticketsLoading).toBe(false);
  });

  it("of two loads of one workspace answering out of order, the newer one stays", async () => {
    const h = harness({ id: "A" });
    const first = h.loader.load("A", true);
    const second = h.loader.load("A", true);
    await h.answer("A", 1, data("new"));
    await h.answer("A", 0, data("old"));
    await Promise.all([first, second]);
    expect(h.state().tickets.map((t) => t.id)).toEqual(["new"]);
  });

  it("the loading flag ends only when no full load is pending", async () => {
    const h = harness({ id: "A" });
    const one = h.loader.load("A");
    const two = h.loader.load("A");
    await h.answer("A", 0, data("x"));
    expect(h.state().ticketsLoading).toBe(true);
    await h.answer("A", 1, data("y"));
    await Promise.all([one, two]);
    expect(h.state().ticketsLoading).toBe(false);
  });

  it("a failing silent load keeps the last good list and only logs", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const h = harness({ id: "A" });
    const full = h.loader.load("A");
    await h.answer("A", 0, data("keep"));
    await full;
    const silent = h.loader.load("A", true);
    await h.answer("A", 1, new Error("database is locked"));
    await silent;
    expect(h.state().tickets.map((t) => t.id)).toEqual(["keep"]);
    expect(toastError).not.toHaveBeenCalled();
    expect(log).toHaveBeenCalledWith("Silent ticket reload failed:", expect.any(Error));
  });

  it("a failing full load empties the list and shows the error", async () => {
    const h = harness({ id: "A" });
    const full = h.loader.load("A");
    await h.answer("A", 0, data("t"));
    await full;
    const again = h.loader.load("A");
    await h.answer("A", 1, new Error("disk I/O error"));
    await again;
    expect(h.state().tickets).toEqual([]);
    expect(toastError).toHaveBeenCalledWith("disk I/O error");
  });
});

describe("reading one workspace", () => {
  let host: ReturnType<typeof installFakeHost>;
  beforeEach(() => {
    host = installFakeHost()
      .handle("get_workspace_tickets", () => [ticket("t1"), ticket("t2", { local_track: "active" })])
      .handle("get_meta_workspace_tickets", () => [ticket("m1")])
      .handle("get_workspace_flow_settings", () => ({ clearPersistenceMode: "manual" }) as never)
      .handle("list_conflict_alerts", () => [])
      .handle("list_effective_cleared_ticket_ids", () => ({ ticketIds: ["t1"] }));
  });
  afterEach(() => vi.useRealTimers());

  it("sends the arguments each command takes, with today's local date", async () => {
    vi.useFakeTimers({ now: new Date(2026, 2, 7, 23, 30) });
    const got = await readTicketData("loc1");
    expect(host.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["get_workspace_tickets", { args: { workspaceId: "loc1" } }],
      ["get_workspace_flow_settings", { args: { workspaceId: "loc1" } }],
      ["list_conflict_alerts", { args: { workspaceId: "loc1" } }],
      ["list_effective_cleared_ticket_ids", { args: { workspaceId: "loc1", todayLocal: "2026-03-07" } }],
    ]);
    expect(got.clearedTicketIds).toEqual(["t1"]);
    expect(got.clearPersistenceMode).toBe("manual");
  });

  it("all workspaces: the tickets and the done lane of every workspace, no alerts, the clear mode untouched", async () => {
    vi.useFakeTimers({ now: new Date(2026, 2, 7, 23, 30) });
    host.handle("list_meta_done_ticket_ids", () => ({ ticketIds: ["m1"] }));
    const got = await readTicketData("META");
    expect(host.calls).toEqual([
      { cmd: "get_meta_workspace_tickets", args: {} },
      { cmd: "list_meta_done_ticket_ids", args: { args: { todayLocal: "2026-03-07" } } },
    ]);
    const state = mainReducer({ ...initialMainState, clearPersistenceMode: "session", clearedTicketIds: ["x"] }, {
      type: "ticketDataLoaded",
      data: got,
    });
    expect(state.clearPersistenceMode).toBe("session");
    expect(state.clearedTicketIds).toEqual(["m1"]);
    expect(state.conflictAlerts).toEqual([]);
    expect(state.tickets.map((t) => t.id)).toEqual(["m1"]);
  });

  it("all workspaces: a failing done-lane read counts as nothing done", async () => {
    host.handle("list_meta_done_ticket_ids", () => {
      throw "database is locked";
    });
    const got = await readTicketData("META");
    expect(got.clearedTicketIds).toEqual([]);
    expect(got.tickets.map((t) => t.id)).toEqual(["m1"]);
  });

  it("session mode: a clear lasts the local day it was made on", async () => {
    host.handle("get_workspace_flow_settings", () => ({ clearPersistenceMode: "session" }) as never);
    host.handle("list_effective_cleared_ticket_ids", () => ({ ticketIds: [] }));
    host.handle("get_workspace_tickets", () => [ticket("t1"), ticket("t3")]);
    vi.useFakeTimers({ now: new Date(2026, 2, 7, 23, 59, 30) });
    let state: MainState = { ...initialMainState, clearPersistenceMode: "session" };
    const load = async () => {
      state = mainReducer(state, { type: "ticketDataLoaded", data: await readTicketData("loc1") });
    };
    // Cleared before midnight: kept through the day's loads…
    state = mainReducer(state, { type: "clearedTicketIdsSet", ids: ["t1"], today: "2026-03-07" });
    await load();
    expect(state.clearedTicketIds).toEqual(["t1"]);
    // …a load of the old day answering after a clear made past midnight keeps that one…
    const late = await readTicketData("loc1");
    vi.setSystemTime(new Date(2026, 2, 8, 0, 0, 5));
    state = mainReducer(state, { type: "clearedTicketIdsSet", ids: ["t1", "t3"], today: "2026-03-08" });
    state = mainReducer(state, { type: "ticketDataLoaded", data: late });
    expect(state.clearedTicketIds).toEqual(["t1", "t3"]);
    // …and the first load of the new day drops the old day's.
    await load();
    expect(state.clearedTicketIds).toEqual(["t3"]);
  });

  it("a failing flow settings read falls back to the day boundary; a failing cleared-id read to none", async () => {
    host.handle("get_workspace_flow_settings", () => {
      throw "no settings";
    });
    host.handle("list_effective_cleared_ticket_ids", () => {
      throw "boom";
    });
    const got = await readTicketData("loc1");
    expect(got.clearPersistenceMode).toBe("day_boundary");
    expect(got.clearedTicketIds).toEqual([]);
  });

  it("a failing conflict-alert read fails the whole load", async () => {
    host.handle("list_conflict_alerts", () => {
      throw "no such table: conflicts";
    });
    await expect(readTicketData("loc1")).rejects.toBe("no such table: conflicts");
  });

  it("session mode keeps a cleared id only while its ticket is listed without a lane", async () => {
    host.handle("get_workspace_flow_settings", () => ({ clearPersistenceMode: "session" }) as never);
    host.handle("list_effective_cleared_ticket_ids", () => ({ ticketIds: [] }));
    const got = await readTicketData("loc1");
    const before = { ...initialMainState, clearedTicketIds: ["t1", "t2", "gone"] };
    expect(mainReducer(before, { type: "ticketDataLoaded", data: got }).clearedTicketIds).toEqual(["t1"]);
  });

  it("session mode also reads the back end's done lane (today's completions)", async () => {
    host.handle("get_workspace_flow_settings", () => ({ clearPersistenceMode: "session" }) as never);
    host
      .handle("get_workspace_tickets", () => [ticket("t1"), ticket("t3"), ticket("t2", { local_track: "active" })])
      .handle("list_effective_cleared_ticket_ids", () => ({ ticketIds: ["t3", "t1"] }));
    const got = await readTicketData("loc1");
    expect(host.callsOf("list_effective_cleared_ticket_ids")).toHaveLength(1);
    const before = { ...initialMainState, clearPersistenceMode: "session", clearedTicketIds: ["t1"] };
    const after = mainReducer(before, { type: "ticketDataLoaded", data: got });
    // Kept apart: the session's own clears are what quitting would lose.
    expect(after.clearedTicketIds).toEqual(["t1"]);
    expect(after.doneTicketIds).toEqual(["t3", "t1"]);
    const dayBoundary = mainReducer(after, { type: "ticketDataLoaded", data: { ...got, clearedTicketIds: ["t1"] } });
    expect(dayBoundary.doneTicketIds).toEqual([]);
  });

  it("answers that are not lists count as empty; missing dates become null", async () => {
    const bare = { ...ticket("t9") } as Partial<ReturnType<typeof ticket>>;
    delete bare.local_track_date;
    delete bare.completed_at;
    host.handle("get_workspace_tickets", () => [bare] as never);
    host.handle("list_conflict_alerts", () => ({ nope: 1 }) as never);
    const got = await readTicketData("loc1");
    expect(got.conflictAlerts).toEqual([]);
    expect(got.tickets[0]).toMatchObject({ local_track_date: null, completed_at: null });
  });

  it("localDate pads month and day", () => {
    expect(localDate(new Date(2026, 0, 5))).toBe("2026-01-05");
  });
});
