// The browser logins as a person starts them, in the test-hook build with client ids set,
// against the standalone fakes: the setup screen's Atlassian and Linear buttons and the
// settings dialog's GitHub button open the fake's authorize page in the "browser" (a test
// https handler), the callback comes back as a second launch, and the page turns the
// login into a workspace whose tokens are only in the store.
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { openOnFakes, startFakes } from "./lib/fakes.mjs";
import { APP_BINARY, invokeInPage, saveViewScreenshot, tempDir } from "./lib/harness.mjs";
import { byRole, goneByRole, screenshotDir } from "./lib/roles.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const BROWSER = join(here, "..", "desktop", "auth", "tests", "e2e", "test_browser.mjs");
const FAKES = process.env.VS_FAKES_BINARY;
const shots = screenshotDir("setup_logins");

/** A fresh profile whose https handler is the test browser; the program started on it. */
async function start(t) {
  const home = tempDir(t, "vs-setup-logins-");
  const fakes = await startFakes(t, FAKES);
  const data = join(home, "data");
  const config = join(home, "config");
  mkdirSync(join(data, "applications"), { recursive: true });
  mkdirSync(config, { recursive: true });
  const browserScript = join(home, "browser.sh");
  writeFileSync(browserScript, `#!/bin/sh\nexec "${process.execPath}" "${BROWSER}" "$1"\n`);
  chmodSync(browserScript, 0o755);
  writeFileSync(
    join(data, "applications", "vs-test-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${browserScript} %u\n` +
      "MimeType=x-scheme-handler/https;x-scheme-handler/http;\nNoDisplay=true\n",
  );
  writeFileSync(
    join(config, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/https=vs-test-browser.desktop\nx-scheme-handler/http=vs-test-browser.desktop\n",
  );
  const browserLog = join(home, "browser.log");
  writeFileSync(browserLog, "");
  const env = {
    NODE_EXTRA_CA_CERTS: fakes.ca_file,
    XDG_DATA_HOME: data,
    XDG_CONFIG_HOME: config,
    XDG_CACHE_HOME: join(home, "cache"),
    VS_TEST_BROWSER_LOG: browserLog,
  };
  const browser = await openOnFakes(t, fakes, env, { binary: APP_BINARY, args: ["--automation-single-instance"] });
  const shoot = (name) => saveViewScreenshot(browser, join(shots, `${name}.png`));
  const opened = () =>
    readFileSync(browserLog, "utf8")
      .split("\n")
      .filter((l) => l.startsWith("https://"))
      .map((l) => new URL(l));
  return { browser, fakes, shoot, opened, log: () => readFileSync(browserLog, "utf8") };
}

const path = (browser) => browser.execute(() => window.location.pathname);

/** The stored configuration of a workspace made from a login keeps no token, only the mark that the store has it. */
function assertTokensOnlyInStore(row) {
  const stored = JSON.parse(row.config_json);
  assert.equal(stored.access_token ?? "", "", row.config_json);
  assert.equal(stored.refresh_token ?? "", "", row.config_json);
  if (row.provider_type === "linear") {
    assert.equal(stored.linear.accessToken, "", row.config_json);
    assert.equal(stored.linear.oauthViaStore, true, row.config_json);
  } else if (row.provider_type === "github") {
    assert.equal(stored.github.oauthViaStore, true, row.config_json);
  } else {
    assert.equal(stored.access_token_in_store, true, row.config_json);
  }
}

for (const [provider, button, providerType, authPath] of [
  ["Atlassian", "Connect Atlassian via 1-Click OAuth", "jira", "/authorize"],
  ["Linear", "Connect Linear via OAuth", "linear", "/oauth/authorize"],
]) {
  test(`the setup screen's ${provider} button signs in and opens the main screen`, { timeout: 150000 }, async (t) => {
    const s = await start(t);
    const connect = await byRole(s.browser, "button", button, { timeout: 30000 });
    assert.equal(await path(s.browser), "/setup");
    assert.equal(await connect.isEnabled(), true, `${button} is enabled when its client id is set`);
    if (provider === "Atlassian") await s.shoot("setup-with-logins");
    await connect.click();

    await s.browser.waitUntil(async () => (await path(s.browser)) === "/app", {
      timeout: 60000,
      timeoutMsg: `the login did not reach the main screen; browser log:\n${s.log()}`,
    });
    const [page] = s.opened();
    assert.equal(page.pathname, authPath);
    assert.equal(page.searchParams.get("client_id"), `${provider.toLowerCase()}-test-client`);
    assert.match(s.log(), /second launch ended 0/);

    const active = await invokeInPage(s.browser, "get_active_workspace");
    assert.equal(active.ok, true, JSON.stringify(active));
    assert.equal(active.value.provider_type, providerType);
    assertTokensOnlyInStore(active.value);
    await s.shoot(`after-${provider.toLowerCase()}-login`);
    assert.equal(s.opened().length, 1, "one login, one page opened");
    await invokeInPage(s.browser, "exit_application").catch(() => {});
  });
}

test("the settings dialog's GitHub button creates a repository workspace", { timeout: 150000 }, async (t) => {
  const s = await start(t);
  const b = s.browser;
  await (await byRole(b, "button", "Skip & use VornS only", { timeout: 30000 })).click();
  const welcome = await byRole(b, "button", "Skip", { timeout: 30000 }).catch(() => null);
  if (welcome) await welcome.click();
  await b.keys(["Control", ","]);
  await byRole(b, "dialog", "Workspace Settings");
  await (await byRole(b, "button", "Workspace actions")).click();
  await (await byRole(b, "menuitem", "Create New Workspace")).click();
  const nav = await byRole(b, "navigation", "Settings sections");
  const openTab = async (name) => {
    for (const tab of await nav.$$("button")) {
      if ((await tab.getComputedLabel()) === name) {
        await tab.click();
        return;
      }
    }
    assert.fail(`no settings tab ${name}`);
  };
  await openTab("Workspace");
  const types = await byRole(b, "group", "Workspace type");
  let picked = false;
  for (const option of await types.$$("button")) {
    if ((await option.getText()).startsWith("GitHub")) {
      await option.click();
      picked = true;
    }
  }
  assert.ok(picked, "a GitHub workspace type is offered");
  await openTab("GitHub");
  await (await byRole(b, "textbox", "Owner or organization")).setValue("acme");
  await (await byRole(b, "textbox", "Repository name")).setValue("app");
  const connect = await byRole(b, "button", "Create workspace via GitHub OAuth");
  assert.equal(await connect.isEnabled(), true);
  await connect.click();

  const dialog = await byRole(b, "dialog", "Workspace Settings");
  let shown = "";
  await b
    .waitUntil(
      async () => {
        shown = await dialog.getText();
        return shown.includes("GitHub OAuth successful. Name your workspace and save.");
      },
      { timeout: 60000 },
    )
    .catch(() => assert.fail(`no GitHub login; the dialog shows:\n${shown}\nbrowser log:\n${s.log()}`));
  const [page] = s.opened();
  assert.equal(page.pathname, "/login/oauth/authorize");
  assert.equal(page.searchParams.get("client_id"), "github-test-client");
  await s.shoot("settings-github-login");

  const all = await invokeInPage(b, "get_all_workspaces");
  const github = all.value.filter((w) => w.provider_type === "github");
  assert.equal(github.length, 1, JSON.stringify(all.value.map((w) => w.provider_type)));
  const stored = JSON.parse(github[0].config_json);
  assert.equal(stored.github.owner, "acme", github[0].config_json);
  assert.equal(stored.github.repo, "app", github[0].config_json);
  assertTokensOnlyInStore(github[0]);
  await b.keys(["Escape"]);
  await goneByRole(b, "dialog", "Workspace Settings").catch(() => {});
  await invokeInPage(b, "exit_application").catch(() => {});
});
