// The assignee picker of a Jira ticket on an OAuth-connected workspace whose token was
// granted before the login asked for read:jira-user: Jira's user search refuses it (403
// from the Jira fake, which checks each operation's scope) and the picker tells the user
// to reconnect, in the test-hook build against the standalone fakes.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { test } from "node:test";
import { invokeInPage, must, openSession, tempDataHome, typeKeys } from "./lib/harness.mjs";
import { find, shown } from "./lib/page_roles.mjs";
import { screenshotDir } from "./lib/roles.mjs";

const HOOKS = process.env.VS_HOOKS_DIR;
const HOOKS_BINARY = HOOKS && join(HOOKS, "desktop", "vorn-sorvel");
const FAKES_BINARY = HOOKS && join(HOOKS, "testing", "vorn-sorvel-fakes");
const SHOTS = screenshotDir("jira_user_search");
const ACCOUNT = "5b10ac8d82e05b22cc7d4ef5";
const RECONNECT = "Reconnect Jira in Settings to allow searching for assignees.";

async function startFakes(t) {
  const child = spawn(FAKES_BINARY, ["--exit-on-stdin-eof"], { stdio: ["pipe", "pipe", "inherit"] });
  t.after(() => {
    child.stdin.end();
    if (child.exitCode === null) child.kill("SIGTERM");
  });
  const line = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", resolve);
    child.once("exit", (code) => reject(new Error(`vorn-sorvel-fakes exited with ${code}`)));
  });
  return JSON.parse(line);
}

async function control(fakes, method, path, body) {
  const res = await fetch(`${fakes.control}${path}`, {
    method,
    headers: { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  assert.ok(res.ok, `${method} ${path}: ${res.status} ${text}`);
  return text === "" ? null : JSON.parse(text);
}

test("a Jira token without the user-search scope: the picker asks to reconnect", { timeout: 170000 }, async (t) => {
  for (const f of [HOOKS_BINARY, FAKES_BINARY]) assert.ok(f && existsSync(f), `${f} is missing: run make build-hooks`);
  const fakes = await startFakes(t);
  await control(fakes, "POST", "/control/seed/jira", {
    issues: [{ key: "OPS-9", id: "10009", summary: "Rotate the deploy keys", status: "In Progress", issuetype: "Task", assignee: ACCOUNT }],
  });
  await control(fakes, "POST", "/control/token", {
    provider: "atlassian",
    token: "granted-before-read-jira-user",
    subject: ACCOUNT,
    scopes: ["read:jira-work", "write:jira-work", "offline_access"],
  });
  const env = { ...fakes.endpoints, VORN_SORVEL_TEST_EXTRA_CA: fakes.ca_file, XDG_DATA_HOME: tempDataHome(t), VORN_MARKETING_OUT_DIR: SHOTS };
  const browser = await openSession(t, { env, binary: HOOKS_BINARY });
  await browser.setWindowSize(1280, 800).catch(() => {});
  const shot = async (name) => {
    await browser.pause(300);
    await must(invokeInPage(browser, "dev_capture_window_png", { filename: `jira-user-search-${name}.png` }), `screenshot ${name}`);
  };

  const skip = await find(browser, "button", "Skip & use VornS only", { timeout: 30000 });
  await skip.click();
  await find(browser, "dialog", "Welcome — quick tour?", { timeout: 30000 });
  await (await find(browser, "button", "Skip")).click();
  await browser.waitUntil(async () => !(await shown(browser, "dialog", "Welcome — quick tour?")), { timeout: 5000 });

  // The OAuth connection as the login ends it: the site found through the gateway.
  const ws = await must(invokeInPage(browser, "create_workspace_oauth_connection", { accessToken: "granted-before-read-jira-user" }), "OAuth workspace");
  await must(invokeInPage(browser, "set_active_workspace", { args: { workspaceId: ws.id } }), "activate Jira");
  await must(invokeInPage(browser, "request_sync_now"), "sync now");
  await browser.waitUntil(
    async () => ((await invokeInPage(browser, "get_workspace_tickets", { args: { workspaceId: ws.id } })).value ?? []).some((r) => r.external_key === "OPS-9"),
    { timeout: 30000, timeoutMsg: "the Jira ticket never reached the database" },
  );
  await browser.execute(() => window.location.assign("/app"));
  await find(browser, "button", "Press Ctrl+K to Sorvel", { timeout: 20000 });
  if (!(await shown(browser, "region", "Today board"))) await browser.keys(["Control", "k"]);
  await find(browser, "region", "Today board");
  await (await browser.$("[data-vorn-sorvel-palette-input]")).click();
  await typeKeys(browser, "OPS-9");
  await find(browser, "option", /Rotate the deploy keys/);
  await browser.keys(["Enter"]);
  await find(browser, "region", "Ticket OPS-9");
  await shot("ticket");

  // A opens the assignee picker of a Jira ticket.
  await browser.keys(["a"]);
  const box = await find(browser, "textbox", "Search Jira users");
  await box.click();
  await typeKeys(browser, "dev");
  await browser.waitUntil(async () => (await browser.execute(() => document.body.innerText)).includes(RECONNECT), {
    timeout: 10000,
    timeoutMsg: "the picker does not show the reconnect text",
  });
  await shot("reconnect");
  const log = await control(fakes, "GET", "/control/log?service=jira");
  const searches = (log.jira ?? []).filter((x) => new URL(x.url, "https://x").pathname.endsWith("/rest/api/3/user/search"));
  assert.ok(searches.length > 0 && searches.every((x) => x.status === 403), JSON.stringify(searches.map((x) => x.status)));
});
