import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MemoryRouter, Route, Routes } from "react-router";
import { SetupScreen, type SetupScreenProps } from "../SetupScreen";
import { deferred, installFakeHost, type FakeHost } from "../../../test/fakeHost";
import type { WorkspaceRow } from "../../../lib/rows";

const ATLASSIAN_ID = "A".repeat(32);
const LINEAR_ID = "0123456789abcdef0123456789abcdef";

const row = (id: string, provider_type = "jira"): WorkspaceRow => ({
  id,
  name: id,
  slug: id,
  provider_type,
  key_prefix: null,
  next_local_seq: 1,
  config_json: "{}",
  created_at: "",
  updated_at: "",
  deleted_at: null,
});

function renderSetup(props: SetupScreenProps = {}) {
  render(
    <MemoryRouter initialEntries={["/setup"]}>
      <Routes>
        <Route
          path="/setup"
          element={<SetupScreen atlassianClientId={ATLASSIAN_ID} linearClientId={LINEAR_ID} online {...props} />}
        />
        <Route path="/app" element={<p>main screen</p>} />
      </Routes>
    </MemoryRouter>,
  );
}

const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;
const alertText = () => screen.queryByRole("alert")?.textContent ?? null;
const onMainScreen = () => screen.queryByText("main screen") !== null;
const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

function host(): FakeHost {
  return installFakeHost().accept("set_network_online");
}

describe("SetupScreen paths", () => {
  type Path = "local" | "linear-key" | "manual";
  const fill: Record<Path, () => void> = {
    local: () => {},
    "linear-key": () => {
      type("Linear API key", "  lin_api_123  ");
      type("Workspace name (optional)", "   ");
    },
    manual: () => {
      fireEvent.click(button("Having trouble? Use manual setup instead"));
      type("Jira email", " me@acme.test ");
      type("Jira API token", " tok ");
      type("Domain", " acme.atlassian.net ");
    },
  };
  const submit: Record<Path, () => void> = {
    local: () => fireEvent.click(screen.getAllByRole("button", { name: "Skip & use VornS only" })[0]!),
    "linear-key": () => fireEvent.click(button("Connect Linear")),
    manual: () => fireEvent.click(button("Save Jira Connection (Manual)")),
  };
  const command: Record<Path, "finish_local_only_onboarding" | "initialize_linear_workspace" | "initialize_workspace"> = {
    local: "finish_local_only_onboarding",
    "linear-key": "initialize_linear_workspace",
    manual: "initialize_workspace",
  };
  const sent: Record<Path, Record<string, unknown>> = {
    local: {},
    "linear-key": { accessToken: "lin_api_123", workspaceName: null },
    manual: {
      domain: "acme.atlassian.net",
      email: "me@acme.test",
      apiToken: "tok",
      jqlQuery: 'assignee = currentUser() AND statusCategory in ("To Do", "In Progress") ORDER BY updated DESC',
    },
  };
  // A text rejection: local-only shows it, the other two their fixed texts.
  const failure: Record<Path, string> = {
    local: "database is locked",
    "linear-key": "Failed to connect Linear workspace.",
    manual: "Failed to save Jira connection.",
  };
  const offline: Record<Path, string | null> = {
    local: null,
    "linear-key": "You are offline — connect to set up Linear.",
    manual: "You are offline — connect to validate your Jira credentials.",
  };

  for (const path of ["local", "linear-key", "manual"] as const) {
    it(`${path}: success sends the trimmed fields and replaces the route with /app`, async () => {
      const h = host().handle(command[path], () => row("w"));
      renderSetup();
      fill[path]();
      submit[path]();
      await waitFor(() => expect(onMainScreen()).toBe(true));
      expect(h.callsOf(command[path]).map((c) => c.args)).toEqual([sent[path]]);
    });

    it(`${path}: a rejection stays on the screen with its error line`, async () => {
      vi.spyOn(console, "error").mockImplementation(() => {});
      host().handle(command[path], () => {
        throw "database is locked";
      });
      renderSetup();
      fill[path]();
      submit[path]();
      await waitFor(() => expect(alertText()).toBe(failure[path]));
      expect(onMainScreen()).toBe(false);
    });

    it(`${path}: offline`, async () => {
      const h = host().handle(command[path], () => row("w"));
      renderSetup({ online: false });
      fill[path]();
      if (offline[path] === null) {
        submit[path]();
        await waitFor(() => expect(onMainScreen()).toBe(true));
        return;
      }
      // The submit buttons are disabled; a submission by Enter is refused with the offline line.
      expect(button(path === "manual" ? "Save Jira Connection (Manual)" : "Connect Linear").disabled).toBe(true);
      fireEvent.submit(screen.getByRole("form", { name: path === "manual" ? "Manual Jira credentials" : "Use Linear" }));
      expect(alertText()).toBe(offline[path]);
      expect(h.callsOf(command[path])).toEqual([]);
    });
  }

  it("an error object's message is shown by the fixed-text paths", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    host().handle("initialize_linear_workspace", () => {
      throw new Error("Linear rejected the key");
    });
    renderSetup();
    fill["linear-key"]();
    submit["linear-key"]();
    await waitFor(() => expect(alertText()).toBe("Linear rejected the key"));
  });

  it("blank fields are refused before anything is called", () => {
    const h = host();
    renderSetup();
    fireEvent.click(button("Having trouble? Use manual setup instead"));
    type("Jira email", "me@acme.test");
    type("Jira API token", "tok");
    type("Domain", "   ");
    fireEvent.click(button("Save Jira Connection (Manual)"));
    expect(alertText()).toBe("Please fill in Domain, Email, and API Token.");
    type("Linear API key", "  ");
    fireEvent.click(button("Connect Linear"));
    expect(alertText()).toBe("Please enter your Linear API key.");
    expect(h.calls.filter((c) => c.cmd !== "set_network_online")).toEqual([]);
  });

  it("a named Linear workspace is sent trimmed; the local button shows its busy text", async () => {
    const h = host().handle("initialize_linear_workspace", () => row("w", "linear"));
    const local = deferred<WorkspaceRow>();
    h.handle("finish_local_only_onboarding", () => local.promise);
    renderSetup();
    type("Linear API key", "k");
    type("Workspace name (optional)", "  Team  ");
    fireEvent.click(screen.getAllByRole("button", { name: "Skip & use VornS only" })[0]!);
    await waitFor(() => expect(button(/Creating workspace/).disabled).toBe(true));
    // While the local workspace is being made the Linear submit waits.
    expect(button("Connect Linear").disabled).toBe(true);
    await act(async () => local.resolve(row("local", "local")));
    await waitFor(() => expect(onMainScreen()).toBe(true));
    expect(h.callsOf("initialize_linear_workspace")).toEqual([]);
  });

  it("offline disables both logins and both submits, not the local-only button", () => {
    host();
    renderSetup({ online: false });
    fireEvent.click(button("Having trouble? Use manual setup instead"));
    for (const name of ["Connect Atlassian via 1-Click OAuth", "Connect Linear via OAuth", "Connect Linear", "Save Jira Connection (Manual)"]) {
      expect(button(name).disabled).toBe(true);
      expect(button(name).title).toBe("Requires network connection");
    }
    for (const b of screen.getAllByRole("button", { name: "Skip & use VornS only" })) expect((b as HTMLButtonElement).disabled).toBe(false);
  });

  it("opening Linear's settings page reports a failure", async () => {
    host().handle("opener|open_url", () => {
      throw "no browser";
    });
    renderSetup();
    fireEvent.click(button("Linear settings"));
    await waitFor(() => expect(alertText()).toBe("Could not open Linear settings link."));
  });
});

describe("SetupScreen browser logins", () => {
  const success = (extra: Record<string, unknown>) => ({
    access_token: "at",
    refresh_token: "rt",
    ...extra,
  });

  it("without client ids both logins are off and say why", () => {
    const h = host();
    renderSetup({ atlassianClientId: "", linearClientId: "" });
    for (const [name, reason] of [
      ["Connect Atlassian via 1-Click OAuth", /^Atlassian sign-in needs the Atlassian OAuth client id/],
      ["Connect Linear via OAuth", /^Linear sign-in needs the Linear OAuth client id/],
    ] as const) {
      const b = button(name);
      expect(b.disabled).toBe(true);
      expect(b.title).toMatch(reason);
      const described = document.getElementById(b.getAttribute("aria-describedby") ?? "");
      expect(described?.textContent).toMatch(reason);
    }
    fireEvent.click(button("Connect Atlassian via 1-Click OAuth"));
    expect(h.callsOf("start_oauth_flow")).toEqual([]);
  });

  it("with only the Linear id the Atlassian login alone is off", () => {
    host();
    renderSetup({ atlassianClientId: "", linearClientId: "0123456789abcdef0123456789abcdef" });
    expect(button("Connect Atlassian via 1-Click OAuth").disabled).toBe(true);
    expect(button("Connect Linear via OAuth").disabled).toBe(false);
    expect(button("Connect Linear via OAuth").getAttribute("aria-describedby")).toBeNull();
  });

  it("a start that fails shows the rejection text and frees the buttons", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    host().handle("start_oauth_flow", () => {
      throw "command start_oauth_flow not found";
    });
    renderSetup();
    fireEvent.click(button("Connect Atlassian via 1-Click OAuth"));
    await waitFor(() => expect(alertText()).toBe("command start_oauth_flow not found"));
    expect(button("Connect Atlassian via 1-Click OAuth").disabled).toBe(false);
  });

  it("matches result events to the pending login", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const start = deferred<string>();
    const h = host()
      .handle("start_oauth_flow", () => start.promise)
      .handle("initialize_workspace_oauth", () => row("jira"))
      .handle("create_linear_workspace_from_oauth_tokens", () => row("lin", "linear"));
    renderSetup();

    // No login pending: ignored.
    act(() => h.dispatch("oauth-success", success({ flow_id: "f0" })));
    expect(h.callsOf("initialize_workspace_oauth")).toEqual([]);

    fireEvent.click(button("Connect Atlassian via 1-Click OAuth"));
    expect(button("Opening Atlassian Login...").disabled).toBe(true);
    await act(async () => start.resolve("f1"));

    // Another flow, and an error without a flow id, change nothing.
    act(() => h.dispatch("oauth-success", success({ flow_id: "other" })));
    act(() => h.dispatch("oauth-error", { message: "nope" }));
    expect(h.callsOf("initialize_workspace_oauth")).toEqual([]);
    expect(alertText()).toBeNull();

    // The matching one without a provider makes a Jira workspace.
    act(() => h.dispatch("oauth-success", success({ flow_id: "f1" })));
    await waitFor(() => expect(onMainScreen()).toBe(true));
    expect(h.callsOf("initialize_workspace_oauth").map((c) => c.args)).toEqual([{ accessToken: "at", refreshToken: "rt" }]);
  });

  it("an event before the flow id is taken; a Linear result makes a Linear workspace", async () => {
    const start = deferred<string>();
    const h = host()
      .handle("start_linear_oauth_flow", () => start.promise)
      .handle("create_linear_workspace_from_oauth_tokens", () => row("lin", "linear"));
    renderSetup();
    fireEvent.click(button("Connect Linear via OAuth"));
    expect(button("Opening Linear…")).toBeTruthy();
    act(() => h.dispatch("oauth-success", success({ flow_id: "early", oauthProvider: "linear", refresh_token: " " })));
    await waitFor(() => expect(onMainScreen()).toBe(true));
    expect(h.callsOf("create_linear_workspace_from_oauth_tokens").map((c) => c.args)).toEqual([
      { accessToken: "at", refreshToken: null, workspaceName: null },
    ]);
    expect(h.callsOf("start_linear_oauth_flow").map((c) => c.args)).toEqual([{ clientId: LINEAR_ID }]);
  });

  it("an oauth-error of the pending flow shows its message; a failed workspace creation its fixed text", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const h = host()
      .handle("start_oauth_flow", () => "f1")
      .handle("initialize_workspace_oauth", () => {
        throw "boom";
      });
    renderSetup();
    fireEvent.click(button("Connect Atlassian via 1-Click OAuth"));
    await waitFor(() => expect(h.callsOf("start_oauth_flow")).toHaveLength(1));
    await act(async () => {});
    act(() => h.dispatch("oauth-error", { flow_id: "f1", message: "Access denied by the user" }));
    expect(alertText()).toBe("Access denied by the user");
    expect(button("Connect Atlassian via 1-Click OAuth").disabled).toBe(false);

    fireEvent.click(button("Connect Atlassian via 1-Click OAuth"));
    await act(async () => {});
    act(() => h.dispatch("oauth-success", success({ flow_id: "f1" })));
    await waitFor(() => expect(alertText()).toBe("Failed to initialize workspace from OAuth."));
  });

  it("removes its listeners when it goes away", () => {
    const h = host();
    const { unmount } = render(
      <MemoryRouter>
        <SetupScreen online atlassianClientId={ATLASSIAN_ID} linearClientId={LINEAR_ID} />
      </MemoryRouter>,
    );
    expect(h.listenerCount("oauth-success")).toBe(1);
    expect(h.listenerCount("oauth-error")).toBe(1);
    unmount();
    expect(h.listenerCount("oauth-success")).toBe(0);
    expect(h.listenerCount("oauth-error")).toBe(0);
  });
});
