import { describe, expect, it } from "vitest";
import { isWorkspaceConnected } from "../workspaceConnection";

const cfg = (value: unknown) => JSON.stringify(value);

describe("isWorkspaceConnected", () => {
  it.each([
    // local
    ["local without any config", "local", null, true],
    ["local with a broken config", "local", "{not json", true],

    // Jira
    ["jira: email with a stored API token", "jira", cfg({ domain: "acme.atlassian.net", email: "a@b.c", api_token: "", api_token_in_store: true }), true],
    ["jira: stored API token but no email", "jira", cfg({ domain: "acme.atlassian.net", email: "", api_token_in_store: true }), false],
    ["jira: email without a stored API token", "jira", cfg({ domain: "acme.atlassian.net", email: "a@b.c", api_token: "" }), false],
    ["jira: store mark false", "jira", cfg({ domain: "acme.atlassian.net", email: "a@b.c", api_token_in_store: false }), false],
    ["jira: OAuth access token in the store", "jira", cfg({ domain: "acme.atlassian.net", access_token: "", access_token_in_store: true }), true],
    ["jira: OAuth access token in the config", "jira", cfg({ domain: "acme.atlassian.net", access_token: "tok" }), true],
    ["jira: blank access token", "jira", cfg({ domain: "acme.atlassian.net", access_token: "   " }), false],
    ["jira: cloud id", "jira", cfg({ domain: "acme.atlassian.net", jira_cloud_id: "c-123" }), true],
    ["jira: blank cloud id", "jira", cfg({ domain: "acme.atlassian.net", jira_cloud_id: " \t" }), false],
    ["jira: no domain", "jira", cfg({ email: "a@b.c", api_token_in_store: true, jira_cloud_id: "c" }), false],
    ["jira: empty domain", "jira", cfg({ domain: "", access_token_in_store: true }), false],
    ["jira: domain not text", "jira", cfg({ domain: 7, access_token_in_store: true }), false],
    ["jira: mark as text is not a mark", "jira", cfg({ domain: "d", email: "a@b.c", api_token_in_store: "true" }), false],
    ["unknown provider tested as Jira", "gitlab", cfg({ domain: "d", jira_cloud_id: "c" }), true],
    ["jira: no config", "jira", null, false],
    ["jira: broken config", "jira", "{\"domain\":", false],
    ["jira: config is an array", "jira", cfg([{ domain: "d", jira_cloud_id: "c" }]), false],
    ["jira: config is null", "jira", "null", false],

    // Linear
    ["linear: OAuth via store", "linear", cfg({ linear: { oauthViaStore: true, accessToken: "" } }), true],
    ["linear: key under linear.accessToken", "linear", cfg({ linear: { accessToken: "lin_api_x" } }), true],
    ["linear: key under linear.access_token", "linear", cfg({ linear: { access_token: "lin_api_x" } }), true],
    ["linear: key under linear_access_token", "linear", cfg({ linear_access_token: "lin_api_x" }), true],
    ["linear: key under linearAccessToken", "linear", cfg({ linearAccessToken: "lin_api_x" }), true],
    ["linear: first non-empty key is blank", "linear", cfg({ linear: { accessToken: "  " }, linearAccessToken: "lin_api_x" }), false],
    ["linear: empty keys are skipped", "linear", cfg({ linear: { accessToken: "" }, linear_access_token: "lin_api_x" }), true],
    ["linear: nothing", "linear", cfg({ linear: { oauthViaStore: false } }), false],
    ["linear: broken config", "linear", "linear", false],

    // GitHub
    ["github: OAuth with owner and repo", "github", cfg({ github: { oauthViaStore: true, owner: "acme", repo: "app" } }), true],
    ["github: blank repo", "github", cfg({ github: { oauthViaStore: true, owner: "acme", repo: "  " } }), false],
    ["github: no owner", "github", cfg({ github: { oauthViaStore: true, repo: "app" } }), false],
    ["github: not via store", "github", cfg({ github: { owner: "acme", repo: "app" } }), false],
    ["github: no config", "github", null, false],
  ])("%s", (_name, provider_type, config_json, expected) => {
    expect(isWorkspaceConnected({ provider_type, config_json })).toBe(expected);
  });
});
