import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { SettingsDialog, settingsTabs, type SettingsDialogProps } from "../SettingsDialog";
import { installFakeHost, type FakeHost } from "../../../test/fakeHost";
import type { WorkspaceFlowSettingsRow, WorkspaceRow } from "../../../lib/rows";
import { defaultFlowSettings } from "../settingsForm";
import * as page from "../../../lib/page";
import * as toast from "../../../lib/toast";

const CLIENT_IDS = { atlassian: "A".repeat(32), linear: "b".repeat(32), github: "" };

const ws = (id: string, provider_type: string, config: Record<string, unknown> = {}, name = id): WorkspaceRow => ({
  id,
  name,
  slug: id,
  provider_type,
  key_prefix: null,
  next_local_seq: 1,
  config_json: JSON.stringify(config),
  created_at: "",
  updated_at: "",
  deleted_at: null,
});

function baseHost(): FakeHost {
  return installFakeHost()
    .handle("get_raycast_bridge_status", () => ({ enabled: false, running: false, port: null, hasToken: false }))
    .handle("get_mcp_server_status", () => ({ enabled: false, binaryPath: null }))
    .handle("get_workspace_flow_settings", ({ args }) => defaultFlowSettings(args.workspaceId));
}

function renderDialog(props: Partial<SettingsDialogProps> = {}) {
  const onSaved = vi.fn();
  const onOpenChange = vi.fn();
  const all: SettingsDialogProps = { open: true, isOnline: true, oauthClientIds: CLIENT_IDS, onSaved, onOpenChange, ...props };
  const view = render(<SettingsDialog {...all} />);
  const rerender = (more: Partial<SettingsDialogProps>) => {
    Object.assign(all, more);
    view.rerender(<SettingsDialog {...all} />);
  };
  return { onSaved, onOpenChange, rerender };
}

const tabNames = () =>
  within(screen.getByRole("navigation", { name: "Settings sections" }))
    .getAllByRole("button")
    .map((b) => b.textContent);
const currentTab = () =>
  within(screen.getByRole("navigation", { name: "Settings sections" }))
    .getAllByRole("button")
    .find((b) => b.getAttribute("aria-current") === "page")?.textContent;
const openTab = (name: string) =>
  fireEvent.click(within(screen.getByRole("navigation", { name: "Settings sections" })).getByRole("button", { name }));
const saveButton = () => screen.getByRole("button", { name: /^(Save Changes|Saving\.\.\.)$/ }) as HTMLButtonElement;
const errorLine = () => screen.queryByRole("alert")?.textContent ?? null;
const workCalls = (h: FakeHost) =>
  h.commandNames().filter((c) => !["get_raycast_bridge_status", "get_mcp_server_status", "get_workspace_flow_settings"].includes(c));

describe("tabs", () => {
  it("lists the tracker tab of the kind and Workflow only while editing", () => {
    expect(settingsTabs("jira", true)).toEqual(["general", "workspace", "jira", "templates", "workflow", "raycast", "mcp", "advanced"]);
    expect(settingsTabs("local", false)).toEqual(["general", "workspace", "templates", "raycast", "mcp", "advanced"]);
    expect(settingsTabs("github", false)[2]).toBe("github");
  });

  it("no workspace opens a new local one on General; a chosen type adds and removes its tab", async () => {
    baseHost();
    renderDialog({ activeWorkspace: null });
    expect(screen.getByRole("dialog", { name: "Workspace Settings" })).toBeTruthy();
    expect(currentTab()).toBe("General");
    expect(tabNames()).toEqual(["General", "Workspace", "Templates", "Raycast", "AI Agent (MCP)", "Advanced"]);
    openTab("Workspace");
    fireEvent.click(screen.getByRole("button", { name: /^Jira-connected/ }));
    expect(tabNames()[2]).toBe("Jira");
    openTab("Jira");
    expect(currentTab()).toBe("Jira");
    openTab("Workspace");
    fireEvent.click(screen.getByRole("button", { name: /^VornS only/ }));
    expect(tabNames()).not.toContain("Jira");
  });

  it("a blank name disables Save Changes", () => {
    baseHost();
    renderDialog({ activeWorkspace: null });
    openTab("Workspace");
    fireEvent.change(screen.getByLabelText("Workspace Name"), { target: { value: "   " } });
    expect(saveButton().disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("Workspace Name"), { target: { value: "Mine" } });
    expect(saveButton().disabled).toBe(false);
  });
});

describe("Save Changes", () => {
  const github = ws("gh", "github", { github: { owner: "octo", repo: "hello", oauthViaStore: true } }, "Repo");

  type Step = "update_settings" | "update_workspace_flow_settings" | "refresh_workspace_github_oauth_connection";
  const steps: Step[] = ["update_settings", "update_workspace_flow_settings", "refresh_workspace_github_oauth_connection"];

  it("writes settings, flow settings and the typed token in order, then reports and closes", async () => {
    const h = baseHost().accept(...steps);
    const { onSaved, onOpenChange } = renderDialog({ activeWorkspace: github });
    openTab("GitHub");
    fireEvent.change(screen.getByLabelText("Personal access token (OAuth or fine-grained PAT)"), { target: { value: " ghp_new " } });
    await waitFor(() => expect(h.callsOf("get_workspace_flow_settings")).toHaveLength(1));
    await act(async () => {});
    fireEvent.click(saveButton());
    await waitFor(() => expect(onOpenChange).toHaveBeenCalledWith(false));
    expect(workCalls(h)).toEqual(steps);
    expect(h.callsOf("update_settings")[0]!.args).toMatchObject({
      args: { workspaceId: "gh", name: "Repo", config: { github: { owner: "octo", repo: "hello", oauthViaStore: true } } },
    });
    expect(h.callsOf("refresh_workspace_github_oauth_connection")[0]!.args).toEqual({
      workspaceId: "gh",
      accessToken: "ghp_new",
      refreshToken: null,
    });
    expect(onSaved).toHaveBeenCalledTimes(1);
  });

  for (const failing of steps) {
    it(`stops at a failing ${failing} and keeps the dialog open`, async () => {
      const h = baseHost();
      for (const s of steps) {
        h.handle(s, () => {
          if (s === failing) throw `${s} refused`;
          return null as never;
        });
      }
      const { onSaved, onOpenChange } = renderDialog({ activeWorkspace: github });
      openTab("GitHub");
      fireEvent.change(screen.getByLabelText("Personal access token (OAuth or fine-grained PAT)"), { target: { value: "t" } });
      await act(async () => {});
      fireEvent.click(saveButton());
      await waitFor(() => expect(errorLine()).toBe(`${failing} refused`));
      expect(workCalls(h)).toEqual(steps.slice(0, steps.indexOf(failing) + 1));
      expect(onSaved).not.toHaveBeenCalled();
      expect(onOpenChange).not.toHaveBeenCalled();
      expect(saveButton().textContent).toBe("Save Changes");
    });
  }

  it("flow settings that failed to load are shown as such and never written", async () => {
    const h = baseHost()
      .handle("get_workspace_flow_settings", () => {
        throw "database is locked";
      })
      .accept("update_settings", "update_workspace_flow_settings");
    vi.spyOn(console, "error").mockImplementation(() => {});
    const local = ws("l", "local", {}, "Local");
    const { onOpenChange } = renderDialog({ activeWorkspace: local });
    openTab("Workflow");
    await waitFor(() => expect(errorLine()).toBe("Could not load workflow settings: database is locked"));
    fireEvent.click(saveButton());
    await waitFor(() => expect(onOpenChange).toHaveBeenCalledWith(false));
    expect(h.callsOf("update_workspace_flow_settings")).toEqual([]);

    // Retry loads them and shows the controls.
    h.handle("get_workspace_flow_settings", ({ args }) => defaultFlowSettings(args.workspaceId));
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await waitFor(() => expect(screen.getByLabelText("Done conflict behavior")).toBeTruthy());
  });

  it("a failing notes-storage save stops everything else", async () => {
    const h = baseHost().accept("update_settings");
    renderDialog({
      activeWorkspace: ws("l", "local"),
      renderNotesStorage: (ref) => {
        ref.current = () => Promise.reject("Vault path is not writable");
        return <p>notes storage</p>;
      },
    });
    await act(async () => {});
    fireEvent.click(saveButton());
    await waitFor(() => expect(errorLine()).toBe("Vault path is not writable"));
    expect(h.callsOf("update_settings")).toEqual([]);
  });

  it("a new GitHub workspace whose token failed stays edited, and the next save stores the token on it", async () => {
    const created = ws("new-gh", "github", { github: { owner: "o", repo: "r", oauthViaStore: true } }, "Mine");
    let tokenFails = true;
    const h = baseHost()
      .handle("create_workspace", () => created)
      .accept("update_settings", "update_workspace_flow_settings")
      .handle("refresh_workspace_github_oauth_connection", () => {
        if (tokenFails) throw "keyring locked";
        return created;
      });
    const { onSaved, onOpenChange, rerender } = renderDialog({ activeWorkspace: null });
    openTab("Workspace");
    fireEvent.change(screen.getByLabelText("Workspace Name"), { target: { value: "Mine" } });
    fireEvent.click(screen.getByRole("button", { name: /^GitHub-connected/ }));
    openTab("GitHub");
    fireEvent.change(screen.getByLabelText("Owner or organization"), { target: { value: "o" } });
    fireEvent.change(screen.getByLabelText("Repository name"), { target: { value: "r" } });
    fireEvent.change(screen.getByLabelText("Personal access token (OAuth or fine-grained PAT)"), { target: { value: "ghp_1" } });
    fireEvent.click(saveButton());
    const message = "Workspace created, but the GitHub token was not saved: keyring locked";
    await waitFor(() => expect(errorLine()).toBe(message));
    expect(onSaved).toHaveBeenCalledTimes(1);
    expect(onOpenChange).not.toHaveBeenCalled();

    // The host reloads and hands in the new workspace: tab, token and error stay.
    rerender({ activeWorkspace: { ...created } });
    await act(async () => {});
    expect(currentTab()).toBe("GitHub");
    expect((screen.getByLabelText("Personal access token (OAuth or fine-grained PAT)") as HTMLInputElement).value).toBe("ghp_1");
    expect(errorLine()).toBe(message);

    tokenFails = false;
    fireEvent.click(saveButton());
    await waitFor(() => expect(onOpenChange).toHaveBeenCalledWith(false));
    expect(h.callsOf("create_workspace")).toHaveLength(1);
    expect(h.callsOf("refresh_workspace_github_oauth_connection").map((c) => c.args)).toEqual([
      { workspaceId: "new-gh", accessToken: "ghp_1", refreshToken: null },
      { workspaceId: "new-gh", accessToken: "ghp_1", refreshToken: null },
    ]);
  });

  it("a new Jira workspace is created with its configuration and type", async () => {
    const h = baseHost().handle("create_workspace", () => ws("j", "jira"));
    renderDialog({ activeWorkspace: null });
    openTab("Workspace");
    fireEvent.change(screen.getByLabelText("Workspace Name"), { target: { value: " Acme " } });
    fireEvent.click(screen.getByRole("button", { name: /^Jira-connected/ }));
    openTab("Jira");
    fireEvent.click(screen.getByRole("button", { name: "Having trouble? Use manual setup instead" }));
    fireEvent.change(screen.getByLabelText("Jira email"), { target: { value: "me@acme.test" } });
    fireEvent.change(screen.getByLabelText("Jira API token"), { target: { value: "tok" } });
    fireEvent.change(screen.getByLabelText("Domain"), { target: { value: "acme.atlassian.net" } });
    fireEvent.click(saveButton());
    await waitFor(() => expect(h.callsOf("create_workspace")).toHaveLength(1));
    expect(h.callsOf("create_workspace")[0]!.args).toMatchObject({
      args: { name: "Acme", providerType: "jira", config: { domain: "acme.atlassian.net", email: "me@acme.test", apiToken: "tok" } },
    });
  });
});

describe("logins in the dialog", () => {
  it("a login started for Linear that comes back from Atlassian creates nothing", async () => {
    const h = baseHost().handle("start_linear_oauth_flow", () => "f1");
    renderDialog({ activeWorkspace: ws("j", "jira", { domain: "d", jira_cloud_id: "c" }) });
    fireEvent.click(screen.getByRole("button", { name: "Workspace actions" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Add New Linear Connection" }));
    await waitFor(() => expect(h.callsOf("start_linear_oauth_flow")).toHaveLength(1));
    await act(async () => {});
    act(() => h.dispatch("oauth-success", { flow_id: "f1", access_token: "at", oauthProvider: "atlassian" }));
    await waitFor(() =>
      expect(errorLine()).toBe("OAuth response did not match the connection type you started. Close the browser tab and try again."),
    );
    expect(h.commandNames().filter((c) => c.startsWith("create_"))).toEqual([]);
  });

  it("without a GitHub client id the GitHub menu item is disabled", () => {
    baseHost();
    renderDialog({ activeWorkspace: ws("j", "jira") });
    fireEvent.click(screen.getByRole("button", { name: "Workspace actions" }));
    expect((screen.getByRole("menuitem", { name: "Add New GitHub Connection" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("menuitem", { name: "Create New Workspace" }) as HTMLButtonElement).disabled).toBe(false);
  });
});

describe("service tabs", () => {
  it("the MCP switch shows the snippets and hides them when turned off", async () => {
    let enabled = false;
    baseHost()
      .handle("get_mcp_server_status", () => ({ enabled, binaryPath: "/opt/Vorn Sorvel/vorn-sorvel-mcp" }))
      .handle("set_mcp_server_enabled", (a) => {
        enabled = a.enabled;
        return null;
      });
    renderDialog({ activeWorkspace: ws("l", "local") });
    openTab("AI Agent (MCP)");
    const sw = screen.getByRole("switch", { name: "MCP server" });
    fireEvent.click(sw);
    const region = await screen.findByRole("region", { name: "Linux / macOS native configuration" });
    expect(JSON.parse(region.querySelector("pre")!.textContent!).mcpServers["vorn-sorvel"].command).toBe("/opt/Vorn Sorvel/vorn-sorvel-mcp");
    fireEvent.click(screen.getByRole("switch", { name: "MCP server" }));
    await waitFor(() => expect(screen.queryByRole("region", { name: "Linux / macOS native configuration" })).toBeNull());
  });

  it("the bridge tab: off shows only the switch; a generated token is shown once", async () => {
    let status = { enabled: false, running: false, port: null as number | null, hasToken: false };
    const h = baseHost()
      .handle("get_raycast_bridge_status", () => status)
      .handle("set_raycast_bridge_enabled", (a) => {
        status = { ...status, enabled: a.enabled, running: a.enabled, port: a.enabled ? 17847 : null };
        return status;
      })
      .handle("generate_raycast_bridge_token", () => {
        status = { ...status, hasToken: true };
        return { token: "tok-43", port: 17847, bridgeUrl: null };
      });
    const { rerender } = renderDialog({ activeWorkspace: ws("l", "local") });
    openTab("Raycast");
    await act(async () => {});
    expect(screen.queryByRole("region", { name: "Bridge Port" })).toBeNull();
    fireEvent.click(screen.getByRole("switch", { name: "Raycast bridge" }));
    await screen.findByText(/No token configured yet/);
    expect(screen.getByText("Running")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Generate token" }));
    await screen.findByText("tok-43");
    expect(h.callsOf("get_raycast_bridge_status").length).toBeGreaterThanOrEqual(2);
    rerender({ open: false });
    rerender({ open: true });
    openTab("Raycast");
    await screen.findByText(/A token is already set/);
    expect(screen.queryByText("tok-43")).toBeNull();
  });

  it("the bridge port is typed freely, saved on leaving the field, and a refused port goes back", async () => {
    const toastError = vi.spyOn(toast, "toastError").mockImplementation(() => "");
    let status = { enabled: true, running: true, port: 17847 as number | null, hasToken: true };
    const h = baseHost()
      .handle("get_raycast_bridge_status", () => status)
      .handle("set_raycast_bridge_port", (a) => {
        if (a.port === 20002) throw "raycast bridge server failed to start";
        status = { ...status, port: a.port };
        return null;
      });
    renderDialog({ activeWorkspace: ws("l", "local") });
    openTab("Raycast");
    const field = (await screen.findByRole("spinbutton", { name: "Bridge port" })) as HTMLInputElement;
    for (const typed of ["2", "20", "200", "2000", "20001"]) fireEvent.change(field, { target: { value: typed } });
    expect(field.value).toBe("20001");
    expect(h.callsOf("set_raycast_bridge_port")).toEqual([]);
    fireEvent.blur(field);
    await waitFor(() => expect(h.callsOf("set_raycast_bridge_port").map((c) => c.args)).toEqual([{ port: 20001 }]));
    await waitFor(() => expect(field.value).toBe("20001"));
    fireEvent.change(field, { target: { value: "20002" } });
    fireEvent.blur(field);
    await waitFor(() => expect(toastError).toHaveBeenCalledWith("raycast bridge server failed to start"));
    await waitFor(() => expect(field.value).toBe("20001"));
    fireEvent.change(field, { target: { value: "80" } });
    fireEvent.blur(field);
    expect(field.value).toBe("20001");
    expect(h.callsOf("set_raycast_bridge_port").length).toBe(2);
  });

  it("a bridge whose commands fail shows the switch off and the failure", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    baseHost().handle("get_raycast_bridge_status", () => {
      throw "command get_raycast_bridge_status not found";
    });
    renderDialog({ activeWorkspace: ws("l", "local") });
    openTab("Raycast");
    await screen.findByText("Could not read the bridge status: command get_raycast_bridge_status not found");
    expect(screen.getByRole("switch", { name: "Raycast bridge" }).getAttribute("aria-checked")).toBe("false");
  });

  it("the reset needs RESET exactly, then reloads the page", async () => {
    const reload = vi.spyOn(page, "reloadPage").mockImplementation(() => {});
    const h = baseHost().accept("dev_nuke_database");
    renderDialog({ activeWorkspace: ws("l", "local") });
    openTab("Advanced");
    fireEvent.click(screen.getByRole("button", { name: "Reset app data" }));
    const confirm = screen.getByRole("button", { name: "Confirm Reset" }) as HTMLButtonElement;
    const field = screen.getByLabelText("Type RESET to confirm");
    for (const [text, ok] of [["reset", false], ["RESETx", false], [" RESET ", true]] as const) {
      fireEvent.change(field, { target: { value: text } });
      expect(confirm.disabled).toBe(!ok);
    }
    fireEvent.click(confirm);
    await waitFor(() => expect(reload).toHaveBeenCalledTimes(1));
    expect(h.callsOf("dev_nuke_database")).toHaveLength(1);
  });

  it("copying workflow settings asks first and shows the copied values", async () => {
    const source: WorkspaceFlowSettingsRow = { ...defaultFlowSettings("other"), doneConflictMode: "prompt" };
    const h = baseHost()
      .handle("get_workspace_flow_settings", ({ args }) => (args.workspaceId === "other" ? source : defaultFlowSettings(args.workspaceId)))
      .handle("dialog|confirm", () => true)
      .accept("update_workspace_flow_settings");
    renderDialog({ activeWorkspace: ws("l", "local"), workflowCopyCandidates: [{ id: "other", name: "Other" }] });
    openTab("Workflow");
    await screen.findByLabelText("Done conflict behavior");
    fireEvent.change(screen.getByLabelText("Workspace to copy from"), { target: { value: "other" } });
    fireEvent.click(screen.getByRole("button", { name: "Copy into this workspace" }));
    await waitFor(() => expect(h.callsOf("update_workspace_flow_settings")).toHaveLength(1));
    expect(h.callsOf("update_workspace_flow_settings")[0]!.args).toEqual({ args: { ...source, workspaceId: "l" } });
    await waitFor(() => expect((screen.getByLabelText("Done conflict behavior") as HTMLSelectElement).value).toBe("prompt"));
  });
});
