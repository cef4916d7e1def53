// The run's start on the real main screen: the trigger, the placeholder that keeps a fresh
// install away from the setup screen while the run lasts, and what a failed run leaves.
import { render, screen, waitFor } from "@testing-library/react";
import { BrowserRouter, Route, Routes } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, installFakeHost, type FakeHost } from "../../test/fakeHost";
import { MainScreen } from "../../features/main/MainScreen";
import { clearMainSlotsForTests, fillMainSlots } from "../../lib/mainSlots";
import { WorkspaceProvider } from "../../components/WorkspaceContext";
import { workspace } from "../../test/rows";
import { useMarketingCapture } from "../../features/capture/useMarketingCapture";

vi.mock("../../lib/toast", () => ({ toastError: vi.fn(), toastSuccess: vi.fn(), toastWarning: vi.fn(), toastInfo: vi.fn() }));
import { toastError } from "../../lib/toast";

function freshInstall(): FakeHost {
  return installFakeHost()
    .handle("get_all_workspaces", () => [])
    .handle("get_active_workspace", () => null)
    .accept("set_network_online", "window|set_close_interception", "exit_application", "set_tutorial_state")
    .handle("get_app_settings", () => ({ brimel_default_note_scope: "global" }) as never)
    .handle("drain_pending_deep_links", () => []);
}

function withDemoWorkspace(): FakeHost {
  const demo = workspace("ws-demo", "local", { domain: "", email: "", api_token: "" }, "Vorn Sorvel Demo");
  return installFakeHost()
    .handle("get_all_workspaces", () => [demo])
    .handle("get_active_workspace", () => demo)
    .accept("set_network_online", "window|set_close_interception", "exit_application", "set_tutorial_state")
    .handle("set_active_workspace", () => null)
    .handle("get_workspace_tickets", () => [])
    .handle("get_workspace_flow_settings", () => ({ clearPersistenceMode: "day_boundary" }) as never)
    .handle("list_conflict_alerts", () => [])
    .handle("list_effective_cleared_ticket_ids", () => ({ ticketIds: [] }))
    .handle("get_app_settings", () => ({ brimel_default_note_scope: "global" }) as never)
    .handle("drain_pending_deep_links", () => []);
}

function mountAt(url: string) {
  window.history.replaceState(null, "", url);
  return render(
    <BrowserRouter>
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
    </BrowserRouter>,
  );
}

beforeEach(() => {
  fillMainSlots({ useMarketingCapture });
  vi.mocked(toastError).mockClear();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  clearMainSlotsForTests();
  vi.restoreAllMocks();
});

describe("useMarketingCapture on the main screen", () => {
  it("starts with =1, drops the parameter, and keeps the placeholder while the run lasts", async () => {
    const host = freshInstall();
    const seed = deferred<unknown>();
    host.handle("seed_dummy_data", () => seed.promise);
    mountAt("/app?marketing-capture=1");

    await waitFor(() => expect(host.callsOf("seed_dummy_data")).toHaveLength(1));
    expect(window.location.search).toBe("");
    expect(screen.getByText("Preparing marketing capture…")).toBeTruthy();
    expect(screen.queryByText("setup screen")).toBeNull();
    expect(host.callsOf("set_tutorial_state")[0]?.args).toMatchObject({ args: { state: { status: "skipped" } } });

    // A failed run: its message as a toast, and the usual rule (no workspace: setup) again.
    seed.reject("SQLite is busy. Please retry in a moment.");
    expect(await screen.findByText("setup screen")).toBeTruthy();
    expect(toastError).toHaveBeenCalledWith("SQLite is busy. Please retry in a moment.");
    expect(console.error).toHaveBeenCalledWith("[marketing-capture] failed", "SQLite is busy. Please retry in a moment.");
    expect(host.callsOf("exit_application")).toHaveLength(0);
    expect(host.callsOf("seed_dummy_data")).toHaveLength(1);
  });

  it.each(["/app?marketing-capture=yes", "/app"])("%s runs nothing", async (url) => {
    const host = freshInstall().handle("seed_dummy_data", () => "ws-demo");
    mountAt(url);
    expect(await screen.findByText("setup screen")).toBeTruthy();
    expect(host.callsOf("seed_dummy_data")).toHaveLength(0);
    expect(host.callsOf("set_tutorial_state")).toHaveLength(0);
  });

  it("an error without a message shows the fallback text", async () => {
    const host = freshInstall().handle("seed_dummy_data", () => {
      throw new Error("");
    });
    mountAt("/app?marketing-capture=auto");
    await screen.findByText("setup screen");
    expect(toastError).toHaveBeenCalledWith("Marketing capture failed.");
    expect(host.callsOf("seed_dummy_data")).toHaveLength(1);
  });

  it("keeps the guided tour away while the run lasts, and lets it back without the run", async () => {
    fillMainSlots({ GuidedTour: () => <p>tour offer</p> });
    const host = withDemoWorkspace();
    const seed = deferred<unknown>();
    host.handle("seed_dummy_data", () => seed.promise);
    const view = mountAt("/app?marketing-capture=1");
    await waitFor(() => expect(host.callsOf("seed_dummy_data")).toHaveLength(1));
    expect(screen.getByRole("button", { name: /to Sorvel$/, hidden: true })).toBeTruthy();
    expect(screen.queryByText("tour offer")).toBeNull();
    view.unmount();

    withDemoWorkspace();
    mountAt("/app");
    expect(await screen.findByText("tour offer")).toBeTruthy();
  });
});
