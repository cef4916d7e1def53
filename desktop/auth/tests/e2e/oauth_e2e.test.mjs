// The real program (test-hook build) against the standalone fakes: a login started from
// the page opens the authorize page in the "browser" (a test https handler), the page's
// callback link comes back as a second launch, "oauth-success" reaches the page, and the
// first-run command binds the workspace with its tokens only in the store.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { invokeInPage, openSession, tempDir } from "../../../../e2e/lib/harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const FAKES = process.env.VS_FAKES_BINARY;

async function startFakes(t) {
  assert.ok(FAKES && existsSync(FAKES), `the fakes program is missing (${FAKES}): run make build-hooks`);
  const child = spawn(FAKES, ["--exit-on-stdin-eof"], { stdio: ["pipe", "pipe", "inherit"] });
  t.after(() => {
    child.stdin.end();
    if (child.exitCode === null) child.kill("SIGTERM");
  });
  const lines = createInterface({ input: child.stdout });
  const first = await new Promise((resolve, reject) => {
    lines.once("line", resolve);
    child.once("exit", (code) => reject(new Error(`fakes exited with ${code}`)));
  });
  return JSON.parse(first);
}

test("an Atlassian login in the real program binds the first workspace", { timeout: 150000 }, async (t) => {
  assert.ok(existsSync(process.env.VS_APP_BINARY), `${process.env.VS_APP_BINARY} is missing: run make build-hooks`);
  const home = tempDir(t, "vs-oauth-e2e-");
  const fakes = await startFakes(t);

  // The test's browser is the desktop's https handler in these XDG folders.
  const data = join(home, "data");
  const config = join(home, "config");
  mkdirSync(join(data, "applications"), { recursive: true });
  mkdirSync(config, { recursive: true });
  const browserScript = join(home, "browser.sh");
  writeFileSync(browserScript, `#!/bin/sh\nexec "${process.execPath}" "${join(here, "test_browser.mjs")}" "$1"\n`);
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
    ...fakes.endpoints,
    VORN_SORVEL_TEST_EXTRA_CA: fakes.ca_file,
    NODE_EXTRA_CA_CERTS: fakes.ca_file,
    XDG_DATA_HOME: data,
    XDG_CONFIG_HOME: config,
    XDG_CACHE_HOME: join(home, "cache"),
    VS_TEST_BROWSER_LOG: browserLog,
  };
  const browser = await openSession(t, { env, args: ["--automation-single-instance"] });

  // The page listens first, as the setup screen will.
  await browser.execute(() => {
    window.__oauthEvents = [];
    for (const name of ["oauth-success", "oauth-error"]) {
      window.__VORN_SORVEL__.listen(name, (e) => window.__oauthEvents.push(e));
    }
  });
  const started = await invokeInPage(browser, "start_oauth_flow", { clientId: " atlassian-test-client " });
  assert.equal(started.ok, true, JSON.stringify(started));
  const flowId = started.value;

  let events = [];
  const deadline = Date.now() + 60000;
  while (Date.now() < deadline && events.length === 0) {
    await browser.pause(250);
    events = await browser.execute(() => window.__oauthEvents);
  }
  const log = readFileSync(browserLog, "utf8");
  assert.equal(events.length, 1, `no OAuth event; browser log:\n${log}`);
  const [event] = events;
  assert.equal(event.event, "oauth-success", JSON.stringify(event));
  assert.equal(event.payload.flow_id, flowId);
  assert.equal(event.payload.oauthProvider, "atlassian");
  assert.equal(typeof event.payload.access_token, "string");

  // The opened address was the fake's authorize page, with this login's state.
  const opened = new URL(log.split("\n")[0]);
  assert.equal(opened.origin, fakes.endpoints.VORN_SORVEL_ATLASSIAN_AUTH_ORIGIN);
  assert.equal(opened.pathname, "/authorize");
  assert.equal(opened.searchParams.get("state"), flowId);
  assert.match(log, /second launch ended 0/);

  const bound = await invokeInPage(browser, "initialize_workspace_oauth", {
    accessToken: event.payload.access_token,
    refreshToken: event.payload.refresh_token,
  });
  assert.equal(bound.ok, true, JSON.stringify(bound));
  assert.equal(bound.value.name, "My Workspace");
  assert.equal(bound.value.provider_type, "jira");
  const stored = JSON.parse(bound.value.config_json);
  assert.equal(stored.domain, new URL(fakes.endpoints.VORN_SORVEL_ATLASSIAN_API_ORIGIN).host);
  assert.equal(stored.client_id, "atlassian-test-client"); // the test-hook build's setting
  assert.equal(stored.access_token, "");
  assert.equal(stored.refresh_token, "");
  assert.equal(stored.access_token_in_store, true);
  assert.ok(!bound.value.config_json.includes(event.payload.access_token));

  const active = await invokeInPage(browser, "get_active_workspace");
  assert.equal(active.value.id, bound.value.id);
  // One login, one page opened.
  assert.equal(readFileSync(browserLog, "utf8").split("\n").filter((l) => l.startsWith("https://")).length, 1);
});
