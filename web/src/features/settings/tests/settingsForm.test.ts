import { describe, expect, it } from "vitest";
import {
  applyFlowChange,
  buildConfig,
  defaultFlowSettings,
  isSavable,
  loadFormFromWorkspace,
  newWorkspaceForm,
  normalizeMappedFields,
  workspaceFacts,
  type SettingsForm,
} from "../settingsForm";
import { DEFAULT_JQL, DEFAULT_STANDUP_TEMPLATE, insertTemplateVariable } from "../../../lib/settingsDefaults";
import type { WorkspaceRow } from "../../../lib/rows";

const ws = (provider_type: string, config: unknown, name = "W"): WorkspaceRow => ({
  id: "w1",
  name,
  slug: "w",
  provider_type,
  key_prefix: null,
  next_local_seq: 1,
  config_json: typeof config === "string" ? config : JSON.stringify(config),
  created_at: "",
  updated_at: "",
  deleted_at: null,
});

const form = (patch: Partial<SettingsForm> = {}): SettingsForm => ({ ...newWorkspaceForm(), workspaceName: "W", ...patch });

describe("loading the form", () => {
  it("text that is not JSON loads as an empty configuration", () => {
    const f = loadFormFromWorkspace(ws("jira", "{not json"));
    expect(f.jqlQuery).toBe(DEFAULT_JQL);
    expect(f.standupTemplate).toBe(DEFAULT_STANDUP_TEMPLATE);
    expect(f.workspaceName).toBe("W");
  });

  it("takes keys only with their expected type, snake_case before camelCase, and never a secret", () => {
    const f = loadFormFromWorkspace(
      ws("jira", {
        domain: "acme.atlassian.net",
        email: 42,
        sync_worklogs: "yes",
        standup_template: "",
        linearWorklogCommentSync: true,
        linear_worklog_comment_template: "snake",
        linearWorklogCommentTemplate: "camel",
        github: { owner: "octo", repo: 5 },
        api_token: "secret",
      }),
    );
    expect(f).toMatchObject({
      domain: "acme.atlassian.net",
      email: "",
      syncWorklogs: false,
      standupTemplate: "",
      linearWorklogCommentSync: true,
      linearWorklogCommentTemplate: "snake",
      githubOwner: "octo",
      githubRepo: "",
      apiToken: "",
      linearAccessToken: "",
      githubAccessToken: "",
    });
  });

  it("keeps only mapped fields with a text id and label, normalising colour and mode", () => {
    const f = loadFormFromWorkspace(
      ws("jira", {
        mapped_fields: [
          { jira_id: "customfield_1", label: "Points", color: " #ABC ", display_mode: "header", jira_name: "Story points" },
          { jira_id: "customfield_2" },
          { jira_id: 3, label: "x" },
          "nope",
          { jira_id: "customfield_4", label: "Team", color: "teal", display_mode: "side" },
        ],
      }),
    );
    expect(f.mappedFields).toEqual([
      { jira_id: "customfield_1", label: "Points", jira_name: "Story points", color: "#aabbcc", display_mode: "header" },
      { jira_id: "customfield_4", label: "Team", color: "#14b8a6", display_mode: "list" },
    ]);
  });
});

describe("savable", () => {
  const stored = (providerType: string, config: Record<string, unknown>) => workspaceFacts(ws(providerType, config));
  it.each([
    ["a blank name never", form({ workspaceName: "   " }), null, "local", false],
    ["new local", form(), null, "local", true],
    ["new GitHub without token", form({ githubOwner: "o", githubRepo: "r" }), null, "github", false],
    ["new GitHub complete", form({ githubOwner: "o", githubRepo: "r", githubAccessToken: "t" }), null, "github", true],
    ["new Linear without key", form(), null, "linear", false],
    ["new Linear with key", form({ linearAccessToken: "k" }), null, "linear", true],
    ["new Jira without site", form({ email: "e", apiToken: "t" }), null, "jira", false],
    ["new Jira with token", form({ domain: "d", email: "e", apiToken: "t" }), null, "jira", true],
    ["new Jira with cloud id", form({ domain: "d", jiraCloudId: "c" }), null, "jira", true],
    ["new Jira with blank JQL", form({ domain: "d", jiraCloudId: "c", jqlQuery: " " }), null, "jira", false],
    ["editing local", form(), stored("local", {}), "local", true],
    ["editing GitHub via store", form({ githubOwner: "o", githubRepo: "r" }), stored("github", { github: { oauthViaStore: true } }), "local", true],
    ["editing GitHub without token", form({ githubOwner: "o", githubRepo: "r" }), stored("github", {}), "local", false],
    ["editing Linear via OAuth", form(), stored("linear", { linear: { oauthViaStore: true } }), "local", true],
    ["editing Linear with stored key", form(), stored("linear", { access_token_in_store: true }), "local", true],
    ["editing Linear with nothing", form(), stored("linear", {}), "local", false],
    ["editing Jira with stored API token", form({ domain: "d", email: "e" }), stored("jira", { api_token_in_store: true }), "local", true],
    ["editing Jira without credentials", form({ domain: "d", email: "e" }), stored("jira", {}), "local", false],
  ] as const)("%s", (_name, f, facts, type, expected) => {
    expect(isSavable(f, facts, type)).toBe(expected);
  });
});

describe("the configuration sent", () => {
  it("Jira and local: trimmed credentials, JQL as typed, normalised fields", () => {
    const f = form({
      domain: " d ",
      email: " e ",
      apiToken: " t ",
      jqlQuery: " project = X ",
      mappedFields: [
        { jira_id: " cf1 ", label: " ", jira_name: " Points ", color: "#FFF", display_mode: "list" },
        { jira_id: " ", label: "gone", color: "", display_mode: "list" },
      ],
    });
    const c = buildConfig(f, "jira", null);
    expect(Object.keys(c)).toEqual([
      "domain",
      "jiraCloudId",
      "email",
      "clientId",
      "apiToken",
      "accessToken",
      "refreshToken",
      "syncWorklogs",
      "standupTemplate",
      "linearWorklogCommentSync",
      "linearWorklogCommentTemplate",
      "jql_query",
      "mapped_fields",
    ]);
    expect(c).toMatchObject({ domain: "d", email: "e", apiToken: "t", jql_query: " project = X " });
    expect(c.mapped_fields).toEqual([{ jira_id: "cf1", label: "Points", jira_name: "Points", color: "#ffffff", display_mode: "list" }]);
  });

  it("Linear: a typed key turns store-held OAuth off; none keeps it", () => {
    const viaStore = workspaceFacts(ws("linear", { linear: { oauthViaStore: true } }));
    expect(buildConfig(form({ linearAccessToken: " lin " }), "linear", viaStore).linear).toEqual({ accessToken: "lin", oauthViaStore: false });
    expect(buildConfig(form(), "linear", viaStore).linear).toEqual({ accessToken: "", oauthViaStore: true });
    const c = buildConfig(form({ domain: "x" }), "linear", null);
    expect(c).toMatchObject({ domain: "", jql_query: "", mapped_fields: [], syncWorklogs: false, linear: { accessToken: "", oauthViaStore: false } });
    expect("github" in c).toBe(false);
  });

  it("GitHub: owner and repository trimmed, held through the store", () => {
    const c = buildConfig(form({ githubOwner: " o ", githubRepo: " r ", githubWorklogCommentSync: true }), "github", null);
    expect(c.github).toEqual({ owner: "o", repo: "r", oauthViaStore: true });
    expect(c).toMatchObject({ githubWorklogCommentSync: true, mapped_fields: [], jql_query: "" });
    expect("linear" in c).toBe(false);
  });

  it("normalising fills label and name from each other", () => {
    expect(normalizeMappedFields([{ jira_id: "a", label: "L", color: "#abc", display_mode: "detail" }])).toEqual([
      { jira_id: "a", label: "L", jira_name: "L", color: "#aabbcc", display_mode: "detail" },
    ]);
  });
});

describe("flow settings values", () => {
  it("fixed zone defaults to UTC, back to the device clears it, blanks store null", () => {
    let row = defaultFlowSettings("w");
    row = applyFlowChange(row, "timezoneMode", "fixed");
    expect(row.timezoneId).toBe("UTC");
    row = applyFlowChange(row, "timezoneMode", "workspace");
    expect(row).toMatchObject({ timezoneMode: "workspace", timezoneId: null });
    row = applyFlowChange(applyFlowChange(row, "timezoneMode", "fixed"), "timezoneId", "   ");
    expect(row.timezoneId).toBeNull();
    row = applyFlowChange(row, "timezoneId", " Europe/Berlin ");
    expect(row.timezoneId).toBe("Europe/Berlin");
    expect(applyFlowChange(row, "timezoneMode", "fixed").timezoneId).toBe("Europe/Berlin");
    expect(applyFlowChange(row, "clearPersistenceMode", "forever").clearPersistenceMode).toBe("day_boundary");
    expect(applyFlowChange(row, "doneConflictMode", "prompt").doneConflictMode).toBe("prompt");
  });

  it("inserting a variable starts a new line", () => {
    expect(insertTemplateVariable("", "active_items")).toBe("\n{active_items}");
    expect(insertTemplateVariable("a\n", "x")).toBe("a\n{x}");
    expect(insertTemplateVariable("a", "x")).toBe("a\n{x}");
  });
});
