// The assignee picker of a Jira ticket on an OAuth-connected workspace whose token was
// granted before the login asked for read:jira-user: Jira's user search refuses it (403
// from the Jira fake, which checks each operation's scope) and the picker tells the user
// to reconnect, in the test-hook build against the standalone fakes.
import assert from "node:assert/strict";
import { join } from "node:path";
import { test } from "node:test";
import { control, JIRA_ACCOUNT, jiraWorkspaceOnFake, openOnFakes, startFakes } from "./lib/fakes.mjs";
import { invokeInPage, must, saveViewScreenshot, tempDataHome, typeKeys } from "./lib/harness.mjs";
import { find, shown } from "./lib/page_roles.mjs";
import { screenshotDir } from "./lib/roles.mjs";

const SHOTS = screenshotDir("jira_user_search");
const RECONNECT = "Reconnect Jira in Settings to allow searching for assignees.";

test("a Jira token without the user-search scope: the picker asks to reconnect", { timeout: 170000 }, async (t) => {
  const fakes = await startFakes(t);
  await control(fakes, "POST", "/control/token", {
    provider: "atlassian",
    token: "granted-before-read-jira-user",
    subject: JIRA_ACCOUNT.account,
    scopes: ["read:jira-work", "write:jira-work", "offline_access"],
  });
  const browser = await openOnFakes(t, fakes, { XDG_DATA_HOME: tempDataHome(t) });
  await browser.setWindowSize(1280, 800).catch(() => {});
  const shot = (name) => saveViewScreenshot(browser, join(SHOTS, `${name}.png`));

  const skip = await find(browser, "button", "Skip & use VornS only", { timeout: 30000 });
  await skip.click();
  await find(browser, "dialog", "Welcome — quick tour?", { timeout: 30000 });
  await (await find(browser, "button", "Skip")).click();
  await browser.waitUntil(async () => !(await shown(browser, "dialog", "Welcome — quick tour?")), { timeout: 5000 });

  // The OAuth connection as the login ends it: the site found through the gateway.
  await jiraWorkspaceOnFake(browser, fakes, {
    issues: [{ key: "OPS-9", id: "10009", summary: "Rotate the deploy keys", status: "In Progress", issuetype: "Task", assignee: JIRA_ACCOUNT.account }],
    connect: () => must(invokeInPage(browser, "create_workspace_oauth_connection", { accessToken: "granted-before-read-jira-user" }), "OAuth workspace"),
  });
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
