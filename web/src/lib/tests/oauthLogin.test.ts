import { describe, expect, it } from "vitest";
import { completeLogin, isEventForPendingLogin, saveGithubToken, type LoginTarget } from "../oauthLogin";
import { installFakeHost } from "../../test/fakeHost";
import type { WorkspaceRow } from "../rows";

const row = { id: "new" } as WorkspaceRow;
const payload = (extra: Record<string, unknown> = {}) => ({ flow_id: "f", access_token: " at ", refresh_token: "rt", ...extra });

describe("isEventForPendingLogin", () => {
  it.each([
    ["no login pending", false, null, { flow_id: "f" }, false],
    ["before the flow id is known", true, null, { flow_id: "f" }, true],
    ["the pending flow", true, "f", { flow_id: "f" }, true],
    ["another flow", true, "f", { flow_id: "g" }, false],
    ["an event without flow id once the id is known", true, "f", { message: "x" }, false],
    ["a payload that is not an object", true, "f", null, false],
  ])("%s", (_name, pending, flowId, event, taken) => {
    expect(isEventForPendingLogin(pending, flowId, event)).toBe(taken);
  });
});

describe("completeLogin", () => {
  const cases: Array<[string, LoginTarget, Record<string, unknown>, string, Record<string, unknown>]> = [
    ["setup, no provider", { kind: "setup" }, {}, "initialize_workspace_oauth", { accessToken: "at", refreshToken: "rt" }],
    [
      "setup, Linear",
      { kind: "setup" },
      { oauthProvider: "linear", refresh_token: "  " },
      "create_linear_workspace_from_oauth_tokens",
      { accessToken: "at", refreshToken: null, workspaceName: null },
    ],
    ["create Jira", { kind: "create", provider: "atlassian" }, {}, "create_workspace_oauth_connection", { accessToken: "at", refreshToken: "rt" }],
    [
      "create GitHub",
      { kind: "create", provider: "github", owner: " octo ", repo: " hello " },
      { oauthProvider: "github" },
      "create_github_workspace_from_oauth_tokens",
      { accessToken: "at", refreshToken: "rt", workspaceName: null, owner: "octo", repo: "hello" },
    ],
    [
      "refresh Linear",
      { kind: "refresh", workspaceId: "w", providerType: "linear" },
      { oauthProvider: "linear" },
      "refresh_workspace_linear_oauth_connection",
      { workspaceId: "w", accessToken: "at", refreshToken: "rt" },
    ],
    [
      "refresh a Jira workspace",
      { kind: "refresh", workspaceId: "w", providerType: "jira" },
      {},
      "refresh_workspace_oauth_connection",
      { workspaceId: "w", accessToken: "at", refreshToken: "rt" },
    ],
  ];
  it.each(cases)("%s", async (_name, target, extra, cmd, args) => {
    const host = installFakeHost().handle(cmd as "initialize_workspace_oauth", () => row);
    await expect(completeLogin(payload(extra), target)).resolves.toBe(row);
    expect(host.calls).toEqual([{ cmd, args }]);
  });

  it("refuses a provider other than the one started, and a GitHub creation without repository", async () => {
    const host = installFakeHost();
    await expect(completeLogin(payload({ oauthProvider: "atlassian" }), { kind: "create", provider: "linear" })).rejects.toThrow(
      "OAuth response did not match the connection type you started. Close the browser tab and try again.",
    );
    await expect(
      completeLogin(payload({ oauthProvider: "github" }), { kind: "create", provider: "github", owner: "o", repo: " " }),
    ).rejects.toThrow("GitHub owner and repository name are required.");
    expect(host.calls).toEqual([]);
  });

  it("a blank access token calls nothing; rejections pass unchanged", async () => {
    const host = installFakeHost().handle("initialize_workspace_oauth", () => {
      throw "accessToken is required";
    });
    await expect(completeLogin(payload({ access_token: "  " }), { kind: "setup" })).resolves.toBeNull();
    expect(host.calls).toEqual([]);
    await expect(completeLogin(payload(), { kind: "setup" })).rejects.toBe("accessToken is required");
  });

  it("a pasted GitHub token goes through the GitHub refresh command", async () => {
    const host = installFakeHost().handle("refresh_workspace_github_oauth_connection", () => row);
    await saveGithubToken("w", " ghp_x ");
    expect(host.calls).toEqual([
      { cmd: "refresh_workspace_github_oauth_connection", args: { workspaceId: "w", accessToken: "ghp_x", refreshToken: null } },
    ]);
  });
});
