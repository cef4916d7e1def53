import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter, Route, Routes } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { call } from "../../../lib/commands";
import type { TicketRow, WorkspaceRow } from "../../../lib/rows";
import { deferred, installFakeHost, type FakeHost } from "../../../test/fakeHost";
import { ticket, workspace } from "../../../test/rows";
import { gracefulQuit, resetDesktopShellForTests } from "../../../lib/desktopShell";
import { WorkspaceProvider } from "../../../components/WorkspaceContext";
import { MainScreen } from "../MainScreen";
import { usePendingEditSender } from "../../../lib/pendingEdits";
import { clearMainSlotsForTests, fillMainSlots } from "../../../lib/mainSlots";

// Counts the main card's renders: the palette's keystrokes must not render the layout around it.
const cardRenders = vi.hoisted(() => ({ count: 0 }));
vi.mock("../MainCard", async (importOriginal) => {
  const real = await importOriginal<typeof import("../MainCard")>();
  return {
    ...real,
    MainCard: (p: Parameters<typeof real.MainCard>[0]) => {
      cardRenders.count += 1;
      return real.MainCard(p);
    },
  };
});

vi.mock("../../../lib/toast", () => ({ toastError: vi.fn(), toastSuccess: vi.fn(), toastWarning: vi.fn(), toastInfo: vi.fn() }));
import { toastError, toastInfo, toastWarning } from "../../../lib/toast";

const localA = workspace("A", "local", null, "Alpha");
const localB = workspace("B", "local", null, "Beta");
const jira1 = workspace("J1", "jira", { domain: "acme.atlassian.net", email: "a@b.c", api_token_in_store: true }, "Jira one");
const jira2 = workspace("J2", "jira", { domain: "beta.atlassian.net", email: "a@b.c", api_token_in_store: true }, "Jira two");
const linear = workspace("L1", "linear", { linear: { oauthViaStore: true } }, "Linear");

interface Backend {
  host: FakeHost;
  live: WorkspaceRow[];
  activeId: string | null;
  tickets: Record<string, TicketRow[]>;
  queued: { event: string; payload: unknown }[];
}

function backend(live: WorkspaceRow[], activeId: string | null, tickets: Record<string, TicketRow[]> = {}): Backend {
  const b: Backend = { host: installFakeHost(), live, activeId, tickets, queued: [] };
  b.host
    .handle("get_all_workspaces", () => b.live)
    .handle("get_active_workspace", () => b.live.find((w) => w.id === b.activeId) ?? null)
    .handle("set_active_workspace", (args) => {
      b.activeId = args.args.workspaceId;
      return null;
    })
    .accept("set_network_online", "window|set_close_interception", "window|hide", "exit_application", "request_sync_now")
    .handle("get_workspace_tickets", (args) => b.tickets[args.args.workspaceId] ?? [])
    .handle("get_meta_workspace_tickets", () => Object.values(b.tickets).flat())
    .handle("get_workspace_flow_settings", () => ({ clearPersistenceMode: "day_boundary" }) as never)
    .handle("list_conflict_alerts", () => [])
    .handle("list_effective_cleared_ticket_ids", () => ({ ticketIds: [] }))
    .handle("get_app_settings", () => ({ brimel_default_note_scope: "global" }) as never)
    .handle("drain_pending_deep_links", () => b.queued.splice(0));
  return b;
}

function mount() {
  return render(
    <MemoryRouter initialEntries={["/app"]}>
      <Routes>
        <Route
          path="/app"
          element={
            <WorkspaceProvider>
              <MainScreen />
            </WorkspaceProvider>
          }
        />
        <Route path="/setup" element={<p>setup screen</p>} />
      </Routes>
    </MemoryRouter>,
  );
}

const loadsOf = (host: FakeHost) =>
  host.calls.filter((c) => c.cmd === "get_workspace_tickets" || c.cmd === "get_meta_workspace_tickets").length;

// Loads asking for the whole list, not its first rows.
const wholeLoadsOf = (host: FakeHost) =>
  host.calls.filter(
    (c) =>
      (c.cmd === "get_workspace_tickets" || c.cmd === "get_meta_workspace_tickets") &&
      (c.args as { args?: { limit?: number } } | undefined)?.args?.limit === undefined,
  ).length;

/** Mounted with the start-up loads done: the first rows, then the whole list. */
async function mountReady(b: Backend) {
  const view = mount();
  await screen.findByRole("button", { name: /to Sorvel$/, hidden: true });
  await waitFor(() => expect(wholeLoadsOf(b.host)).toBeGreaterThan(0));
  await act(async () => {});
  return view;
}

const modK = () => fireEvent.keyDown(document.activeElement ?? document.body, { key: "k", ctrlKey: true });

// cmdk measures its list; jsdom has no ResizeObserver.
class NoResize {
  observe() {}
  unobserve() {}
  disconnect() {}
}
globalThis.ResizeObserver ??= NoResize as unknown as typeof ResizeObserver;
Element.prototype.scrollIntoView ??= () => {};

beforeEach(() => {
  vi.clearAllMocks();
  resetDesktopShellForTests();
  clearMainSlotsForTests();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("render gate", () => {
  it("goes to the setup screen without a workspace", async () => {
    backend([], null);
    mount();
    expect(await screen.findByText("setup screen")).toBeTruthy();
  });

  it("shows the main card with the workspace list, and the local pill", async () => {
    const b = backend([localA, localB], "A");
    await mountReady(b);
    const select = screen.getByRole("combobox", { name: "Workspace" });
    expect(within(select).getAllByRole("option").map((o) => o.textContent)).toEqual(["All Workspaces", "Alpha", "Beta"]);
    expect(screen.getByText("VornS")).toBeTruthy();
    expect(screen.getByText("Background engine · all workspaces")).toBeTruthy();
  });
});

describe("what loads when", () => {
  it("mount loads fully; every 5 s silently; a sync-status idle silently; the id change restarts the timer", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const b = backend([localA, localB], "A", { A: [ticket("a1")], B: [ticket("b1", { workspace_id: "B" })] });
    await mountReady(b);
    const before = loadsOf(b.host);
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(loadsOf(b.host)).toBe(before + 1);
    act(() => b.host.dispatch("sync-status", { status: "syncing" }));
    expect(loadsOf(b.host)).toBe(before + 1);
    act(() => b.host.dispatch("sync-status", { status: "idle" }));
    await waitFor(() => expect(loadsOf(b.host)).toBe(before + 2));

    fireEvent.change(screen.getByRole("combobox", { name: "Workspace" }), { target: { value: "B" } });
    await waitFor(() =>
      expect(b.host.callsOf("get_workspace_tickets").at(-1)?.args).toEqual({ args: { workspaceId: "B" } }),
    );
  });

  it("choosing the active workspace again reloads at once", async () => {
    const b = backend([localA], "A", { A: [ticket("a1")] });
    await mountReady(b);
    const before = loadsOf(b.host);
    fireEvent.change(screen.getByRole("combobox", { name: "Workspace" }), { target: { value: "A" } });
    await waitFor(() => expect(loadsOf(b.host)).toBe(before + 1));
  });

  it("sync-status fields: an error message fills both, a later status without message clears both", async () => {
    const b = backend([jira1], "J1");
    await mountReady(b);
    act(() => b.host.dispatch("sync-status", { status: "error", message: "x" }));
    expect(screen.getByText("x")).toBeTruthy();
    act(() => b.host.dispatch("sync-status", { status: "syncing" }));
    expect(screen.getByText("Syncing Jira one…")).toBeTruthy();
    act(() => b.host.dispatch("sync-status", { status: "error" }));
    expect(screen.getByText("Sync error")).toBeTruthy();
  });
});

describe("authorisation and rate-limit events by mode", () => {
  it.each([
    ["Jira", jira1.id, "J1", true, true],
    ["Jira, another workspace's revoke", jira1.id, "J2", true, false],
    ["meta", "META", "J2", true, true],
    ["Linear", linear.id, "J1", false, false],
    ["local", localA.id, "J1", false, false],
  ] as const)("%s", async (_mode, active, revokedFor, rateToast, banner) => {
    const b = backend([jira1, jira2, linear, localA], active === "META" ? "J1" : active);
    await mountReady(b);
    if (active === "META") {
      fireEvent.change(screen.getByRole("combobox", { name: "Workspace" }), { target: { value: "META" } });
      await waitFor(() => expect(b.host.callsOf("get_meta_workspace_tickets").length).toBeGreaterThan(0));
    }
    act(() => b.host.dispatch("jira-rate-limited", { pause_seconds: 30 }));
    expect(vi.mocked(toastWarning).mock.calls.some((c) => c[0] === "Jira rate limit reached. Pausing sync temporarily.")).toBe(rateToast);
    const loads = loadsOf(b.host);
    act(() => b.host.dispatch("jira-auth-revoked", { workspaceId: revokedFor }));
    const concerned = (active === "J1" && revokedFor === "J1") || active === "META";
    await waitFor(() => expect(loadsOf(b.host)).toBe(loads + (concerned ? 1 : 0)));
    // The banner is shown in Jira mode only; meta mode keeps the flag for when it switches back.
    expect(screen.queryByText("Sync paused: Jira connection expired.") !== null).toBe(banner && active !== "META");
  });

  it("a revoke for the active Jira workspace shows the banner until a refresh or an OAuth success", async () => {
    const b = backend([jira1], "J1");
    await mountReady(b);
    act(() => b.host.dispatch("jira-auth-revoked", { workspaceId: "J1" }));
    expect(await screen.findByText("Sync paused: Jira connection expired.")).toBeTruthy();
    expect(screen.queryByText("Ready")).toBeNull();
    act(() => b.host.dispatch("oauth-success", {}));
    await waitFor(() => expect(screen.queryByText("Sync paused: Jira connection expired.")).toBeNull());
    expect(screen.getByText("Ready")).toBeTruthy();
  });

  it("every listener is removed on unmount", async () => {
    const b = backend([localA], "A");
    const view = await mountReady(b);
    const events = ["sync-status", "jira-rate-limited", "jira-auth-revoked", "jira-auth-refreshed", "oauth-success",
      "vorn-sorvel:summon-palette", "vorn-sorvel:navigate-ticket", "window://close-requested"] as const;
    expect(events.map((e) => b.host.listenerCount(e))).toEqual(events.map(() => 1));
    view.unmount();
    expect(events.map((e) => b.host.listenerCount(e))).toEqual(events.map(() => 0));
  });
});

describe("deep links", () => {
  it("a link queued before mount is handled once, after the listeners exist, without switching workspace", async () => {
    const b = backend([localA, localB], "A", { A: [ticket("a1")] });
    const other = ticket("b7", { workspace_id: "B", external_key: "LOC-7", title: "From B" });
    b.queued.push({ event: "vorn-sorvel:navigate-ticket", payload: "  LOC-7 " }, { event: "something-else", payload: "x" });
    b.host.handle("find_ticket_by_lookup", (args) => (args.args.lookup === "LOC-7" ? other : null));
    await mountReady(b);
    expect(await screen.findByRole("region", { name: "Ticket LOC-7" })).toBeTruthy();
    expect(b.host.callsOf("find_ticket_by_lookup")).toEqual([{ cmd: "find_ticket_by_lookup", args: { args: { lookup: "LOC-7" } } }]);
    const drainAt = b.host.commandNames().indexOf("drain_pending_deep_links");
    expect(drainAt).toBeGreaterThan(-1);
    expect(b.activeId).toBe("A");
  });

  it("a miss warns and opens the palette; an empty link warns", async () => {
    const b = backend([localA], "A");
    b.host.handle("find_ticket_by_lookup", () => null);
    await mountReady(b);
    vi.spyOn(console, "warn").mockImplementation(() => {});
    act(() => b.host.dispatch("vorn-sorvel:navigate-ticket", "NOPE-1"));
    await waitFor(() => expect(toastWarning).toHaveBeenCalledWith("Ticket NOPE-1 not found in local Sorvel DB."));
    expect(await screen.findByRole("dialog", { name: "Sorvel command palette" })).toBeTruthy();
    act(() => b.host.dispatch("vorn-sorvel:navigate-ticket", "   "));
    expect(toastWarning).toHaveBeenCalledWith("Open ticket link had no ticket id.");
  });

  it("the summon event opens the palette with the search focused", async () => {
    const b = backend([localA], "A");
    await mountReady(b);
    act(() => b.host.dispatch("vorn-sorvel:summon-palette", {}));
    const input = await screen.findByRole("combobox", { name: "Sorvel command palette" });
    await waitFor(() => expect(document.activeElement).toBe(input));
  });
});

describe("palette", () => {
  async function openPalette(b: Backend) {
    await mountReady(b);
    act(() => modK());
    return screen.findByRole("combobox", { name: "Sorvel command palette" });
  }

  it("a search opens a ticket; Escape leaves the detail, Escape again closes", async () => {
    const b = backend([localA], "A", { A: [ticket("a1", { title: "Fix the login" }), ticket("a2", { title: "Docs" })] });
    const input = await openPalette(b);
    fireEvent.change(input, { target: { value: "login" } });
    const results = await screen.findByRole("listbox", { name: "Results" });
    const items = within(results).getAllByRole("option");
    expect(items.map((i) => i.getAttribute("data-ticket-id")).filter(Boolean)).toEqual(["a1"]);
    await waitFor(() => expect(items[0]!.getAttribute("aria-selected")).toBe("true"));
    fireEvent.keyDown(input, { key: "Enter" });
    expect(await screen.findByRole("region", { name: "Ticket A1" })).toBeTruthy();
    fireEvent.keyDown(input, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("region", { name: "Ticket A1" })).toBeNull());
    expect(screen.getByRole("dialog", { name: "Sorvel command palette" })).toBeTruthy();
    fireEvent.keyDown(input, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Sorvel command palette" })).toBeNull());
    // The search survives closing.
    act(() => modK());
    expect(await screen.findByDisplayValue("login")).toBeTruthy();
  });

  it("typing a query renders the palette's list, not the layout around it", async () => {
    const b = backend([localA], "A", { A: [ticket("a1", { title: "Fix the login" }), ticket("a2", { title: "Docs" })] });
    const input = await openPalette(b);
    const before = cardRenders.count;
    for (const text of ["l", "lo", "log", "logi"]) {
      fireEvent.change(input, { target: { value: text } });
      await waitFor(() => expect(screen.getByRole("option", { name: "A1 Fix the login" })).toBeTruthy());
    }
    expect(screen.queryByRole("option", { name: "A2 Docs" })).toBeNull();
    expect(cardRenders.count).toBe(before);
    // Anything else the screen shows still renders it.
    fireEvent.keyDown(input, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Sorvel command palette" })).toBeNull());
    expect(cardRenders.count).toBeGreaterThan(before);
  });

  it("a closed palette stays mounted but hidden: out of the roles, holding no focus, taking no keys", async () => {
    const b = backend([localA], "A", { A: [ticket("a1", { title: "Fix the login" })] });
    const input = await openPalette(b);
    const root = document.querySelector("[data-vorn-sorvel-palette-root]");
    fireEvent.keyDown(input, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Sorvel command palette" })).toBeNull());
    // Still the same element, hidden and inert; the focus left it.
    expect(document.querySelector("[data-vorn-sorvel-palette-root]")).toBe(root);
    expect(root!.hasAttribute("inert")).toBe(true);
    expect(screen.queryByRole("combobox", { name: "Sorvel command palette" })).toBeNull();
    expect(root!.contains(document.activeElement)).toBe(false);
    // Escape, a press and a focus outside reach a closed palette too: they change nothing.
    const before = cardRenders.count;
    const outside = document.body.appendChild(document.createElement("button"));
    fireEvent.keyDown(document.body, { key: "Escape" });
    fireEvent.pointerDown(outside);
    fireEvent.pointerUp(outside);
    fireEvent.click(outside);
    act(() => outside.focus());
    expect(cardRenders.count).toBe(before);
    outside.remove();
    // Opening shows the same element again.
    act(() => modK());
    expect(await screen.findByRole("dialog", { name: "Sorvel command palette" })).toBe(root);
  });

  it("the next query's rows take over the last one's elements; an empty search hides the list, choosing nothing in it", async () => {
    const b = backend([localA], "A", { A: [ticket("a1", { title: "Fix the login" }), ticket("a2", { title: "Write the docs" })] });
    const input = await openPalette(b);
    const firstRow = async (name: string) => {
      const row = await screen.findByRole("option", { name });
      expect(row.getAttribute("aria-posinset")).toBe("1");
      return row;
    };
    fireEvent.change(input, { target: { value: "login" } });
    const row = await firstRow("A1 Fix the login");
    fireEvent.change(input, { target: { value: "docs" } });
    expect(await firstRow("A2 Write the docs")).toBe(row);
    // Back to the board: the list is out of the roles, and Enter opens no row of it.
    fireEvent.change(input, { target: { value: "" } });
    expect(await screen.findByRole("region", { name: "Today board" })).toBeTruthy();
    expect(screen.queryByRole("listbox", { name: "Results" })).toBeNull();
    fireEvent.keyDown(input, { key: "Enter" });
    await new Promise((r) => setTimeout(r, 50));
    expect(screen.queryByRole("region", { name: /^Ticket / })).toBeNull();
    // And a new search starts from the rows kept.
    fireEvent.change(input, { target: { value: "login" } });
    expect(await firstRow("A1 Fix the login")).toBe(row);
  });

  it("the board renders neither on keystrokes nor on the highlight following the list, and again once the search is cleared", async () => {
    let boardRenders = 0;
    fillMainSlots({
      TodayBoard: () => {
        boardRenders += 1;
        return <p>board here</p>;
      },
    });
    const b = backend([localA], "A", { A: [ticket("a1", { title: "Fix the login" }), ticket("a2", { title: "Write the docs" })] });
    const input = await openPalette(b);
    await screen.findByText("board here");
    const before = boardRenders;
    for (const [text, name] of [["logi", "A1 Fix the login"], ["login", "A1 Fix the login"], ["docs", "A2 Write the docs"]] as const) {
      fireEvent.change(input, { target: { value: text } });
      const row = await screen.findByRole("option", { name });
      await waitFor(() => expect(row.getAttribute("aria-selected")).toBe("true"));
    }
    expect(boardRenders).toBe(before);
    fireEvent.change(input, { target: { value: "" } });
    await waitFor(() => expect(boardRenders).toBeGreaterThan(before));
    expect(screen.getByText("board here")).toBeTruthy();
  });

  it("a focus outside closes the palette, also after a press outside closed it once", async () => {
    const b = backend([localA], "A", { A: [ticket("a1")] });
    await openPalette(b);
    const outside = document.body.appendChild(document.createElement("button"));
    const closedBy = async (interact: () => void) => {
      act(interact);
      await waitFor(() => expect(screen.queryByRole("dialog", { name: "Sorvel command palette" })).toBeNull());
      outside.blur();
      act(() => modK());
      await screen.findByRole("dialog", { name: "Sorvel command palette" });
    };
    await closedBy(() => {
      fireEvent.pointerDown(outside);
      fireEvent.pointerUp(outside);
      fireEvent.click(outside);
    });
    await closedBy(() => outside.focus());
    outside.remove();
  });

  it("a broad query lists the first 200 tickets and says how many more match", async () => {
    const many = Array.from({ length: 250 }, (_, i) => ticket(`t${i}`, { title: `Task ${i}` }));
    const b = backend([localA], "A", { A: many });
    const input = await openPalette(b);
    fireEvent.change(input, { target: { value: "task" } });
    expect(await screen.findByText("50 more matching tickets — type more to narrow the list.")).toBeTruthy();
    // Only the rows in view are mounted; each says it is one of 200.
    const rows = screen.getAllByRole("option").filter((o) => o.hasAttribute("data-ticket-id"));
    expect(rows.length).toBeGreaterThan(0);
    expect(rows.length).toBeLessThan(200);
    expect(new Set(rows.map((r) => r.getAttribute("aria-setsize")))).toEqual(new Set(["200"]));
    // The last item the keys reach is the 200th ticket (no command matches "task").
    fireEvent.keyDown(input, { key: "End" });
    fireEvent.keyDown(input, { key: "ArrowDown" });
    await waitFor(() => expect(screen.getByRole("option", { name: "T199 Task 199" }).getAttribute("aria-selected")).toBe("true"));
    expect(screen.getByRole("option", { name: "T199 Task 199" }).getAttribute("aria-posinset")).toBe("200");
    expect(screen.queryByRole("option", { name: "T200 Task 200" })).toBeNull();
  });

  describe("a long result list mounts only the rows in view", () => {
    const many = Array.from({ length: 150 }, (_, i) => ticket(`t${i}`, { title: `Task ${i}` }));
    const selected = () => screen.getAllByRole("option").filter((o) => o.getAttribute("aria-selected") === "true");

    it.each([
      ["ArrowDown past the rows in view", (input: HTMLElement) => { for (let i = 0; i < 60; i++) fireEvent.keyDown(input, { key: "ArrowDown" }); }, "T60 Task 60"],
      ["ArrowDown then ArrowUp", (input: HTMLElement) => {
        for (let i = 0; i < 90; i++) fireEvent.keyDown(input, { key: "ArrowDown" });
        for (let i = 0; i < 45; i++) fireEvent.keyDown(input, { key: "ArrowUp" });
      }, "T45 Task 45"],
      ["End then Home", (input: HTMLElement) => {
        fireEvent.keyDown(input, { key: "End" });
        fireEvent.keyDown(input, { key: "Home" });
      }, "T0 Task 0"],
    ])("%s: the highlighted row is mounted and Enter opens it", async (_what, keys, name) => {
      const b = backend([localA], "A", { A: many });
      const input = await openPalette(b);
      fireEvent.change(input, { target: { value: "task" } });
      await waitFor(() => expect(selected().map((o) => o.getAttribute("data-ticket-id"))).toEqual(["t0"]));
      act(() => keys(input));
      await waitFor(() => expect(selected().map((o) => o.getAttribute("aria-label"))).toEqual([name]));
      expect(screen.getAllByRole("option").filter((o) => o.hasAttribute("data-ticket-id")).length).toBeLessThan(60);
      fireEvent.keyDown(input, { key: "Enter" });
      expect(await screen.findByRole("region", { name: `Ticket ${name.split(" ")[0]}` })).toBeTruthy();
    });

    it("Enter opens the highlighted ticket after the list was scrolled away from it", async () => {
      const b = backend([localA], "A", { A: many });
      const input = await openPalette(b);
      fireEvent.change(input, { target: { value: "task" } });
      for (let i = 0; i < 3; i++) fireEvent.keyDown(input, { key: "ArrowDown" });
      await waitFor(() => expect(selected().map((o) => o.getAttribute("data-ticket-id"))).toEqual(["t3"]));
      const list = screen.getByRole("listbox", { name: "Results" });
      Object.defineProperty(list, "scrollTop", { configurable: true, value: 120 * 32 });
      fireEvent.scroll(list);
      await waitFor(() => expect(screen.queryByRole("option", { name: "T3 Task 3" })).toBeNull());
      expect(screen.getByRole("option", { name: "T120 Task 120" })).toBeTruthy();
      fireEvent.keyDown(input, { key: "Enter" });
      expect(await screen.findByRole("region", { name: "Ticket T3" })).toBeTruthy();
    });
  });

  it("typing two spaces, '>', two spaces and sett leaves '>sett' and shows only commands", async () => {
    const b = backend([localA], "A", { A: [ticket("a1", { title: "settle the bill" })] });
    const input = await openPalette(b);
    fireEvent.change(input, { target: { value: "  >  sett" } });
    expect((input as HTMLInputElement).value).toBe(">sett");
    const results = await screen.findByRole("listbox", { name: "Results" });
    expect(within(results).getAllByRole("option").map((o) => o.textContent)).toEqual(["Preferences / Settings"]);
  });

  it("a key with no local match offers the fetch, and says plainly when this build cannot fetch", async () => {
    const b = backend([jira1], "J1", { J1: [] });
    const input = await openPalette(b);
    fireEvent.change(input, { target: { value: "ABC-12" } });
    const item = await screen.findByRole("option", { name: "Fetch ABC-12 from Jira" });
    expect(screen.getByText("No local match — fetch from Jira or Linear below.")).toBeTruthy();
    fireEvent.click(item);
    await waitFor(() =>
      expect(toastError).toHaveBeenCalledWith("command fetch_remote_issue_into_workspace not found"),
    );
    expect(b.host.callsOf("fetch_remote_issue_into_workspace")).toEqual([
      { cmd: "fetch_remote_issue_into_workspace", args: { args: { workspaceId: "J1", lookup: "ABC-12" } } },
    ]);
  });

  it("notes mode searches after 200 ms and tells when notes search is missing", async () => {
    const b = backend([localA], "A");
    const input = await openPalette(b);
    vi.spyOn(console, "error").mockImplementation(() => {});
    fireEvent.change(input, { target: { value: "#  plan" } });
    fireEvent.change(input, { target: { value: "#  plans" } });
    await waitFor(() => expect(b.host.callsOf("search_brimel")).toHaveLength(1), { timeout: 1000 });
    expect(b.host.callsOf("search_brimel")[0]!.args).toEqual({ args: { query: "plans", limit: 12, workspaceId: "A" } });
    expect(await screen.findByText(/Notes search is not available in this build/)).toBeTruthy();
  });

  it("Mod+] switches the list to the next workspace and closes the palette", async () => {
    const b = backend([localA, localB], "A", { A: [ticket("a1")], B: [ticket("b1", { workspace_id: "B" })] });
    await openPalette(b);
    act(() => {
      fireEvent.keyDown(document.activeElement!, { key: "]", ctrlKey: true });
    });
    await waitFor(() => expect(b.activeId).toBe("B"));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Sorvel command palette" })).toBeNull());
    expect((screen.getByRole("combobox", { name: "Workspace" }) as HTMLSelectElement).value).toBe("B");
  });

  it("the sync item requests a sync and tells where to watch", async () => {
    const b = backend([jira1], "J1");
    const input = await openPalette(b);
    fireEvent.change(input, { target: { value: "sync" } });
    fireEvent.click(await screen.findByRole("option", { name: "Sync with Jira now" }));
    await waitFor(() => expect(toastInfo).toHaveBeenCalledWith("Sync started — watch the status bar for progress."));
    expect(b.host.callsOf("request_sync_now")).toHaveLength(1);
  });
});

describe("closing the window and quitting", () => {
  function withPendingEdit(send: () => Promise<unknown> | null) {
    fillMainSlots({
      UpdatePrompt: () => {
        usePendingEditSender(send);
        return null;
      },
    });
  }

  it("a hanging flush hides the window at 1500 ms; a second request meanwhile flushes nothing more", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const b = backend([localA], "A");
    const hang = deferred<null>();
    b.host.handle("update_ticket", () => hang.promise);
    let pending = true;
    withPendingEdit(() => {
      if (!pending) return null;
      pending = false;
      return call("update_ticket", { args: { ticketId: "a1", title: "New", status: "todo" } });
    });
    await mountReady(b);
    expect(b.host.callsOf("window|set_close_interception")).toEqual([
      { cmd: "window|set_close_interception", args: { enabled: true } },
    ]);
    act(() => b.host.dispatch("window://close-requested", { label: "main" }));
    act(() => b.host.dispatch("window://close-requested", { label: "main" }));
    await act(() => vi.advanceTimersByTimeAsync(1499));
    expect(b.host.callsOf("window|hide")).toHaveLength(0);
    await act(() => vi.advanceTimersByTimeAsync(1));
    await waitFor(() => expect(b.host.callsOf("window|hide")).toHaveLength(1));
    expect(b.host.callsOf("update_ticket")).toHaveLength(1);
  });

  it("a failed hide is tried once more", async () => {
    const b = backend([localA], "A");
    let fails = 1;
    b.host.handle("window|hide", () => {
      if (fails-- > 0) throw "not now";
      return null;
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    await mountReady(b);
    act(() => b.host.dispatch("window://close-requested", { label: "main" }));
    await waitFor(() => expect(b.host.callsOf("window|hide")).toHaveLength(2));
  });

  it("quitting sends the pending edit before exit_application, and does not wait past 1500 ms", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const b = backend([localA], "A");
    b.host.handle("update_ticket", () => new Promise<null>(() => {}));
    withPendingEdit(() => call("update_ticket", { args: { ticketId: "a1", title: "Late", status: "todo" } }));
    await mountReady(b);
    const quit = gracefulQuit();
    await act(() => vi.advanceTimersByTimeAsync(1500));
    await quit;
    const names = b.host.commandNames();
    expect(names.indexOf("update_ticket")).toBeGreaterThan(-1);
    expect(names.indexOf("update_ticket")).toBeLessThan(names.indexOf("exit_application"));
  });

  it("unmounting removes the quit flush and turns interception off", async () => {
    const b = backend([localA], "A");
    const view = await mountReady(b);
    view.unmount();
    expect(b.host.callsOf("window|set_close_interception").at(-1)?.args).toEqual({ enabled: false });
    await gracefulQuit();
    expect(b.host.commandNames().at(-1)).toBe("exit_application");
  });
});
