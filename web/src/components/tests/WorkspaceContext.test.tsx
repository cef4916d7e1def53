import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, renderHook, screen, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { useWorkspace, WorkspaceProvider } from "../WorkspaceContext";
import type { WorkspaceRow } from "../../lib/workspaces";
import { deferred, installFakeHost, type FakeHost } from "../../test/fakeHost";

vi.mock("../../lib/toast", () => ({
  toastError: vi.fn(),
  toastSuccess: vi.fn(),
  toastWarning: vi.fn(),
  toastInfo: vi.fn(),
}));
import { toastError } from "../../lib/toast";

function row(id: string, provider_type: string, config: unknown = null): WorkspaceRow {
  return {
    id,
    name: `Workspace ${id}`,
    slug: id,
    provider_type,
    key_prefix: provider_type === "local" ? "LOC" : null,
    next_local_seq: 1,
    config_json: config === null ? null : JSON.stringify(config),
    created_at: "2026-01-01T00:00:00.000Z",
    updated_at: "2026-01-01T00:00:00.000Z",
    deleted_at: null,
  };
}

const jiraUnconnected = row("jira1", "jira", { domain: "acme.atlassian.net", email: "" });
const jiraConnected = row("jira2", "jira", { domain: "acme.atlassian.net", email: "a@b.c", api_token_in_store: true });
const linear = row("lin1", "linear", { linear: { oauthViaStore: true } });
const local = row("loc1", "local");

/** A back end with a live list and an active pointer that set_active_workspace moves. */
function backend(live: WorkspaceRow[], activeId: string | null) {
  const state = { live, activeId };
  const host = installFakeHost()
    .handle("get_all_workspaces", () => state.live)
    .handle("get_active_workspace", () => state.live.find((w) => w.id === state.activeId) ?? null)
    .handle("set_active_workspace", (args) => {
      state.activeId = (args.args as { workspaceId: string }).workspaceId;
      return null;
    });
  return { host, state };
}

const wrapper = ({ children }: { children: ReactNode }) => <WorkspaceProvider>{children}</WorkspaceProvider>;

async function mountContext() {
  const hook = renderHook(() => useWorkspace(), { wrapper });
  await waitFor(() => expect(hook.result.current.isBootstrapComplete).toBe(true));
  return hook;
}

const storedIds = (host: FakeHost) =>
  host.callsOf("set_active_workspace").map((c) => (c.args.args as { workspaceId: string }).workspaceId);

describe("refresh", () => {
  it("with no live workspace the pseudo workspace is active and nothing is stored", async () => {
    const { host } = backend([], null);
    const { result } = await mountContext();
    expect(result.current.workspaces.map((w) => w.id)).toEqual(["META"]);
    expect(result.current.activeWorkspaceId).toBe("META");
    expect(result.current.isMetaMode).toBe(true);
    expect(result.current.isLocalMode).toBe(false);
    expect(result.current.activeWorkspace?.name).toBe("All Workspaces");
    expect(storedIds(host)).toEqual([]);
  });

  it("takes the back end's active workspace unchanged, even when it is not connected", async () => {
    const { host } = backend([jiraUnconnected, jiraConnected], "jira1");
    const { result } = await mountContext();
    expect(result.current.workspaces.map((w) => w.id)).toEqual(["META", "jira1", "jira2"]);
    expect(result.current.activeWorkspaceId).toBe("jira1");
    expect(result.current.isJiraMode).toBe(true);
    expect(storedIds(host)).toEqual([]);
  });

  it.each([
    ["no active answer", null],
    ["an active answer outside the live list", "deleted-ws"],
  ])("with %s it picks the first connected workspace and stores it", async (_name, activeId) => {
    const { host } = backend([jiraUnconnected, linear, local], activeId);
    if (activeId) host.handle("get_active_workspace", () => row(activeId, "jira"));
    const { result } = await mountContext();
    expect(result.current.activeWorkspaceId).toBe("lin1");
    expect(result.current.isLinearMode).toBe(true);
    expect(storedIds(host)).toEqual(["lin1"]);
  });

  it("falls back to the first live workspace when none is connected", async () => {
    const { host } = backend([jiraUnconnected], null);
    const { result } = await mountContext();
    expect(result.current.activeWorkspaceId).toBe("jira1");
    expect(storedIds(host)).toEqual(["jira1"]);
  });

  it("a failed store during refresh still shows the chosen workspace", async () => {
    const { host } = backend([local], null);
    host.handle("set_active_workspace", () => {
      throw "database is locked";
    });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { result } = await mountContext();
    expect(result.current.activeWorkspaceId).toBe("loc1");
    expect(result.current.isLocalMode).toBe(true);
    expect(error).toHaveBeenCalled();
  });

  it("a list answer that is not a list counts as no workspaces", async () => {
    const { host } = backend([], null);
    host.handle("get_all_workspaces", () => ({ not: "a list" }) as never);
    const { result } = await mountContext();
    expect(result.current.workspaces.map((w) => w.id)).toEqual(["META"]);
    expect(result.current.activeWorkspaceId).toBe("META");
  });

  it("reports loading while a refresh runs", async () => {
    const { host } = backend([local], "loc1");
    const { result } = await mountContext();
    const held = deferred<WorkspaceRow[]>();
    host.handle("get_all_workspaces", () => held.promise);
    let done!: Promise<void>;
    act(() => {
      done = result.current.refreshWorkspaces();
    });
    expect(result.current.isLoading).toBe(true);
    await act(async () => {
      held.resolve([local]);
      await done;
    });
    expect(result.current.isLoading).toBe(false);
  });
});

describe("switching", () => {
  it("META is kept across refreshes until a real workspace is chosen", async () => {
    const { host } = backend([local, linear], "loc1");
    const { result } = await mountContext();
    expect(result.current.activeWorkspaceId).toBe("loc1");

    await act(() => result.current.setWorkspace("META"));
    expect(result.current.activeWorkspaceId).toBe("META");
    expect(result.current.isMetaMode).toBe(true);
    expect(result.current.isLocalMode).toBe(false);
    expect(storedIds(host)).toEqual([]);

    await act(() => result.current.refreshWorkspaces());
    expect(result.current.activeWorkspaceId).toBe("META");

    await act(() => result.current.setWorkspace("lin1"));
    expect(storedIds(host)).toEqual(["lin1"]);
    expect(result.current.activeWorkspaceId).toBe("lin1");
    expect(result.current.isMetaMode).toBe(false);
    expect(result.current.isLinearMode).toBe(true);
  });

  it("a failed switch rejects with the back end's text and keeps the shown workspace", async () => {
    const { host } = backend([local, linear], "loc1");
    const { result } = await mountContext();
    await act(() => result.current.setWorkspace("META"));
    host.handle("set_active_workspace", () => {
      throw "Workspace not found";
    });
    let caught: unknown;
    await act(async () => {
      caught = await result.current.setWorkspace("lin1").catch((e: unknown) => e);
    });
    expect(caught).toBe("Workspace not found");
    expect(result.current.activeWorkspaceId).toBe("META");

    // The all-workspaces choice is already cleared: the next refresh follows the back end.
    await act(() => result.current.refreshWorkspaces());
    expect(result.current.activeWorkspaceId).toBe("loc1");
  });

  it("choosing META while a refresh waits is not overwritten by that refresh", async () => {
    const { host } = backend([local], "loc1");
    const { result } = await mountContext();
    const held = deferred<WorkspaceRow[]>();
    host.handle("get_all_workspaces", () => held.promise);
    let refresh!: Promise<void>;
    act(() => {
      refresh = result.current.refreshWorkspaces();
    });
    await act(() => result.current.setWorkspace("META"));
    await act(async () => {
      held.resolve([local]);
      await refresh;
    });
    expect(result.current.activeWorkspaceId).toBe("META");
  });

  it("useWorkspace outside the provider fails with a clear message", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(() => useWorkspace())).toThrow("useWorkspace must be used within WorkspaceProvider");
  });
});

describe("failed refreshes never look like 'no workspace'", () => {
  function Probe() {
    const ws = useWorkspace();
    return (
      <div data-testid="probe">
        {ws.activeWorkspaceId ?? "none"}|{ws.workspaces.map((w) => w.id).join(",")}
      </div>
    );
  }

  it("a failed first refresh shows an error state whose retry loads the workspaces", async () => {
    const { host } = backend([local], "loc1");
    host.handle("get_all_workspaces", () => {
      throw "unable to open database file";
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    render(
      <WorkspaceProvider>
        <Probe />
      </WorkspaceProvider>,
    );
    await screen.findByTestId("workspace-load-error");
    expect(screen.getByTestId("workspace-load-error-message").textContent).toBe("unable to open database file");
    expect(screen.queryByTestId("probe")).toBeNull();

    host.handle("get_all_workspaces", () => [local]);
    fireEvent.click(screen.getByTestId("workspace-load-retry"));
    expect((await screen.findByTestId("probe")).textContent).toBe("loc1|META,loc1");
    expect(screen.queryByTestId("workspace-load-error")).toBeNull();
  });

  it("a failed later refresh keeps the previous state and shows a toast", async () => {
    const { host } = backend([local, linear], "lin1");
    const { result } = await mountContext();
    host.handle("get_active_workspace", () => {
      throw "SQLite is busy. Please retry in a moment.";
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    await act(() => result.current.refreshWorkspaces());
    expect(result.current.activeWorkspaceId).toBe("lin1");
    expect(result.current.workspaces.map((w) => w.id)).toEqual(["META", "loc1", "lin1"]);
    expect(result.current.loadError).toBe("SQLite is busy. Please retry in a moment.");
    expect(result.current.isLoading).toBe(false);
    expect(toastError).toHaveBeenCalledWith("Could not refresh workspaces", {
      description: "SQLite is busy. Please retry in a moment.",
    });
  });
});

describe("overlapping refreshes", () => {
  it("a superseded refresh neither publishes nor completes the bootstrap", async () => {
    const { host } = backend([local, linear], "lin1");
    const first = deferred<WorkspaceRow[]>();
    const second = deferred<WorkspaceRow[]>();
    const answers = [first, second];
    host.handle("get_all_workspaces", () => answers.shift()!.promise);
    // Two mounts of the provider's effect (as under StrictMode) start two refreshes.
    const { result } = renderHook(() => useWorkspace(), {
      wrapper: ({ children }: { children: ReactNode }) => <WorkspaceProvider>{children}</WorkspaceProvider>,
    });
    let extra!: Promise<void>;
    act(() => {
      extra = result.current.refreshWorkspaces();
    });
    await act(async () => {
      first.resolve([local]);
      await Promise.resolve();
    });
    expect(result.current.isBootstrapComplete).toBe(false);
    expect(result.current.activeWorkspace).toBeNull();
    await act(async () => {
      second.resolve([local, linear]);
      await extra;
    });
    expect(result.current.isBootstrapComplete).toBe(true);
    expect(result.current.activeWorkspaceId).toBe("lin1");
    expect(result.current.workspaces.map((w) => w.id)).toEqual(["META", "loc1", "lin1"]);
  });
});
