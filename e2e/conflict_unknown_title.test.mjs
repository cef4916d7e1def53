// A conflict made on the Jira fake whose remote title cannot be read: the issue comes back
// with a null summary (Jira's issue fields are a free map, so a field may come back null or
// not at all). The conflict view shows "Unknown" with the reason as its tooltip, that side
// cannot be chosen, and resolving keeps the local title. Test-hook program, 1280×800.
import assert from "node:assert/strict";
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { control, startFakes } from "./lib/fakes.mjs";
import { invokeInPage, must, openSession, saveViewScreenshot, tempDataHome, typeKeys } from "./lib/harness.mjs";
import { find, shown } from "./lib/page_roles.mjs";

const HOOKS = process.env.VS_HOOKS_DIR;
const HOOKS_BINARY = HOOKS && join(HOOKS, "desktop", "vorn-sorvel");
const FAKES_BINARY = HOOKS && join(HOOKS, "testing", "vorn-sorvel-fakes");
const SHOTS = join(process.env.VS_BINARY_DIR ?? "/tmp", "e2e-screenshots");
const JIRA = { email: "dev@example.com", token: "jira-api-token-1", account: "5b10ac8d82e05b22cc7d4ef5" };

/** Jira's form of a time stamp: milliseconds and a +hhmm offset. */
const jiraTime = (ms) => new Date(ms).toISOString().replace("Z", "+0000");

/** A radio button by its accessible name (its aria-label), inside the named region. */
async function radio(browser, region, name) {
  const el = await browser.$(`section[aria-label="${region}"] input[type="radio"][aria-label="${name}"]`);
  await el.waitForExist({ timeout: 5000, timeoutMsg: `no radio named ${name}` });
  return el;
}

test("conflict view: a remote title that cannot be read shows Unknown with its reason", { timeout: 170000 }, async (t) => {
  for (const f of [HOOKS_BINARY, FAKES_BINARY]) assert.ok(f && existsSync(f), `${f} is missing: run make build-hooks`);
  mkdirSync(SHOTS, { recursive: true });
  const fakes = await startFakes(t, FAKES_BINARY);
  const env = { ...fakes.endpoints, VORN_SORVEL_TEST_EXTRA_CA: fakes.ca_file, XDG_DATA_HOME: tempDataHome(t) };
  const browser = await openSession(t, { env, binary: HOOKS_BINARY });
  await browser.setWindowSize(1280, 800).catch(() => {});
  await browser.waitUntil(() => browser.execute(() => !!window.__VORN_SORVEL__), { timeout: 20000 });
  const call = (cmd, args, what = cmd) => must(invokeInPage(browser, cmd, args), what);

  await control(fakes, "POST", "/control/seed/jira", {
    accounts: [{ accountId: JIRA.account, displayName: "Dev Person", emailAddress: JIRA.email, api_token: JIRA.token }],
    issues: [{ key: "OPS-7", id: "10007", summary: "Renew the TLS certificate", status: "In Progress", issuetype: "Task", assignee: JIRA.account }],
  });
  const site = new URL(fakes.endpoints.VORN_SORVEL_ATLASSIAN_API_ORIGIN).host;
  const jira = await call("create_workspace", {
    args: { name: "Ops Jira", providerType: "jira", config: { domain: site, email: JIRA.email, api_token: JIRA.token } },
  });
  await call("set_active_workspace", { args: { workspaceId: jira.id } });
  const rows = () => call("get_workspace_tickets", { args: { workspaceId: jira.id } });
  const ops = async () => (await rows()).find((r) => r.external_key === "OPS-7") ?? null;
  await call("request_sync_now");
  await browser.waitUntil(async () => (await ops()) !== null, { timeout: 30000, timeoutMsg: "OPS-7 never reached the database" });

  await browser.execute(() => window.location.assign("/app"));
  await find(browser, "button", "Press Ctrl+K to Sorvel", { timeout: 20000 });
  const skip = await find(browser, "button", "Skip", { timeout: 3000 }).catch(() => null);
  if (skip) await skip.click();
  if (!(await shown(browser, "region", "Today board"))) await browser.keys(["Control", "k"]);
  const search = () => browser.$("[data-vorn-sorvel-palette-input]");
  const openOps = async () => {
    await (await search()).click();
    await browser.keys(["Control", "a"]);
    await browser.keys(["Backspace"]);
    await typeKeys(browser, "OPS-7");
    await find(browser, "option", /Renew the TLS certificate/);
    await browser.keys(["Enter"]);
  };
  await openOps();
  await find(browser, "region", "Issue details");
  // The local edit, waiting for its push…
  const title = await find(browser, "textbox", "Title");
  await title.click();
  await browser.keys(["End"]);
  await typeKeys(browser, " (local)");
  await browser.waitUntil(async () => (await ops()).sync_status === "pending_push", { timeout: 5000 });
  await browser.keys(["Escape"]);

  // …meets an issue changed on Jira's side since, whose summary comes back null, both to
  // the push's look before writing and to the pull.
  const issue = {
    id: "10007",
    key: "OPS-7",
    self: `${fakes.endpoints.VORN_SORVEL_ATLASSIAN_API_ORIGIN}/rest/api/3/issue/10007`,
    fields: {
      summary: null,
      status: { name: "In Progress", statusCategory: { key: "indeterminate", name: "In Progress" } },
      updated: jiraTime(Date.now() + 3600_000),
    },
  };
  await control(fakes, "POST", "/control/fault/jira", { route: "jira.issue.get", status: 200, body: issue, times: 1000 });
  await control(fakes, "POST", "/control/fault/jira", { route: "jira.search", status: 200, body: { issues: [issue], isLast: true }, times: 1000 });
  t.after(() => control(fakes, "DELETE", "/control/fault/jira").catch(() => {}));
  await call("request_sync_now");
  await browser.waitUntil(async () => (await ops()).sync_status === "conflict", {
    timeout: 30000,
    timeoutMsg: "the push did not meet the remote change",
  });

  await openOps();
  await find(browser, "region", "Resolve conflict", { timeout: 10000 });
  const remote = await radio(browser, "Resolve conflict", "Title: Jira");
  const card = await browser.execute((r) => {
    const label = r.closest("label");
    return { text: label?.textContent ?? "", tooltip: label?.getAttribute("title") ?? null };
  }, remote);
  assert.match(card.text, /Unknown/, card.text);
  assert.equal(card.tooltip, "Could not parse Jira title from conflict state");
  assert.equal(await remote.isEnabled(), false, "the unreadable side can be chosen");
  await remote.moveTo();
  await browser.pause(1200);
  await saveViewScreenshot(browser, join(SHOTS, "conflict-unknown-title.png"));

  await control(fakes, "DELETE", "/control/fault/jira");
  await (await find(browser, "button", "Resolve & Push")).click();
  await browser.waitUntil(async () => (await ops()).sync_status !== "conflict", { timeout: 8000, timeoutMsg: "the conflict stayed" });
  assert.equal((await ops()).title, "Renew the TLS certificate (local)");
});
