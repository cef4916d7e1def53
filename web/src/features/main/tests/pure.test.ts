import { describe, expect, it, vi } from "vitest";
import { ticket, workspace } from "../../../test/rows";
import { renderGate } from "../gate";
import { issueUrl, openIssueInBrowser } from "../../../lib/issueLinks";
import { PendingEditRegistry, raceTimeout } from "../../../lib/pendingEdits";
import { META_WORKSPACE } from "../../../lib/workspaces";
import { deferred, installFakeHost } from "../../../test/fakeHost";

vi.mock("../../../lib/toast", () => ({ toastError: vi.fn(), toastSuccess: vi.fn(), toastWarning: vi.fn(), toastInfo: vi.fn() }));
import { toastError, toastWarning } from "../../../lib/toast";

const local = workspace("loc1", "local");
const jiraOk = workspace("j1", "jira", { domain: "acme.atlassian.net", email: "a@b.c", api_token_in_store: true });
const jiraBroken = workspace("j2", "jira", { domain: "acme.atlassian.net" });
const linearOk = workspace("l1", "linear", { linear: { oauthViaStore: true } });
const linearBroken = workspace("l2", "linear", { linear: {} });
const github = workspace("g1", "github", null);

describe("render gate", () => {
  it.each([
    ["booting", false, local, [META_WORKSPACE, local], false, "loading"],
    ["no active workspace", true, null, [META_WORKSPACE], false, "setup"],
    ["all workspaces with none real", true, META_WORKSPACE, [META_WORKSPACE], false, "setup"],
    ["all workspaces with one real", true, META_WORKSPACE, [META_WORKSPACE, local], false, "main"],
    ["local", true, local, [META_WORKSPACE, local], false, "main"],
    ["usable Jira", true, jiraOk, [META_WORKSPACE, jiraOk], false, "main"],
    ["Jira without credentials", true, jiraBroken, [META_WORKSPACE, jiraBroken], false, "setup"],
    ["usable Linear", true, linearOk, [META_WORKSPACE, linearOk], false, "main"],
    ["Linear without a key", true, linearBroken, [META_WORKSPACE, linearBroken], false, "setup"],
    ["GitHub is not checked here", true, github, [META_WORKSPACE, github], false, "main"],
    ["screenshot run instead of setup", true, null, [META_WORKSPACE], true, "capture-wait"],
  ] as const)("%s", (_name, isBootstrapComplete, activeWorkspace, workspaces, marketingCapture, want) => {
    expect(renderGate({ isBootstrapComplete, activeWorkspace, workspaces, marketingCapture })).toBe(want);
  });
});

describe("issue addresses", () => {
  const list = [META_WORKSPACE, jiraOk, workspace("j3", "jira", { domain: "https://other.atlassian.net/" }), local];
  it.each([
    ["local", ticket("a"), null],
    ["linear", ticket("b", { provider_type: "linear", external_key: "ENG-12" }), "https://linear.app/issue/ENG-12"],
    [
      "github",
      ticket("c", { provider_type: "github", external_key: "acme/web.app#42" }),
      "https://github.com/acme/web.app/issues/42",
    ],
    ["github without owner/repo#n", ticket("d", { provider_type: "github", external_key: "42" }), null],
    ["jira of its own workspace", ticket("e", { provider_type: "jira", external_key: "ABC-1", workspace_id: "j1" }), "https://acme.atlassian.net/browse/ABC-1"],
    ["jira with a pasted scheme", ticket("f", { provider_type: "jira", external_key: "X-2", workspace_id: "j3" }), "https://other.atlassian.net/browse/X-2"],
    ["jira of an unknown workspace", ticket("g", { provider_type: "jira", external_key: "X-3", workspace_id: "nope" }), null],
  ] as const)("%s", (_n, t, want) => {
    expect(issueUrl(t, list)).toBe(want);
  });

  it("opening tells every refusal and failure", async () => {
    const host = installFakeHost().handle("opener|open_url", () => {
      throw "no handler";
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    await openIssueInBrowser(ticket("a"), list);
    expect(toastWarning).toHaveBeenCalledWith("VornS-only tasks cannot be opened in a browser.");
    await openIssueInBrowser(ticket("g", { provider_type: "jira", workspace_id: "nope" }), list);
    expect(toastError).toHaveBeenLastCalledWith("Could not determine workspace domain for Jira links.");
    await openIssueInBrowser(ticket("d", { provider_type: "github", external_key: "42" }), list);
    expect(toastError).toHaveBeenLastCalledWith("Could not build GitHub issue URL from this ticket key.");
    await openIssueInBrowser(ticket("b", { provider_type: "linear", external_key: "ENG-1" }), list);
    expect(toastError).toHaveBeenLastCalledWith("Failed to open Linear issue in browser.");
    expect(host.callsOf("opener|open_url")).toEqual([{ cmd: "opener|open_url", args: { url: "https://linear.app/issue/ENG-1" } }]);
  });
});

describe("pending edits", () => {
  it("starts every sender before waiting, and a failing one does not stop the others", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const order: string[] = [];
    const reg = new PendingEditRegistry();
    const slow = deferred<void>();
    reg.register(() => {
      order.push("title");
      return slow.promise;
    });
    reg.register(() => {
      order.push("track");
      return Promise.reject("busy");
    });
    reg.register(() => null);
    const done = reg.flush();
    expect(order).toEqual(["title", "track"]);
    let settled = false;
    void done.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    slow.resolve();
    await done;
  });

  it("raceTimeout ends at the limit when the work hangs", async () => {
    vi.useFakeTimers();
    let done = false;
    void raceTimeout(new Promise(() => {}), 1500).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(1499);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
    vi.useRealTimers();
  });
});
