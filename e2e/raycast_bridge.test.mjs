// The launcher bridge of the real program: switched on and given a token in the settings
// dialog's Raycast tab, read by a plain HTTP client on loopback, started again by itself at
// the next launch, and its port free once exit_application has ended the program.
import assert from "node:assert/strict";
import { connect } from "node:net";
import { test } from "node:test";
import { join } from "node:path";
import { freePort, invokeInPage, openSession, saveViewScreenshot, tempDataHome } from "./lib/harness.mjs";
import { byRole, goneByRole, screenshotDir } from "./lib/roles.mjs";

/** True once nothing accepts connections on the port. */
function refused(port) {
  return new Promise((resolve) => {
    const socket = connect({ host: "127.0.0.1", port });
    socket.once("connect", () => {
      socket.destroy();
      resolve(false);
    });
    socket.once("error", () => resolve(true));
  });
}

async function waitFor(check, what, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`timed out waiting for ${what}`);
}

const get = (port, path, token) =>
  fetch(`http://127.0.0.1:${port}${path}`, { headers: token ? { Authorization: `Bearer ${token}` } : {} });

/** The status of GET path, or 0 while nothing answers. */
const statusOf = (port, path) => get(port, path).then((r) => r.status, () => 0);

async function exitAndFree(browser, port) {
  await invokeInPage(browser, "exit_application").catch(() => {});
  await waitFor(() => refused(port), `port ${port} to be freed after exit_application`);
}

test("the bridge from the Raycast tab, on loopback, after a restart and at exit", { timeout: 170000 }, async (t) => {
  const dataHome = tempDataHome(t);
  const shots = screenshotDir("raycast_bridge");
  // Ports of the test's own, so the default one stays free for anything else on the machine.
  const firstPort = await freePort();
  const port = await freePort();
  let token;

  await t.test("enabled and given a token in the tab, the bridge answers /today with it", async (t1) => {
    const browser = await openSession(t1, { env: { XDG_DATA_HOME: dataHome } });
    const shoot = (name) => saveViewScreenshot(browser, join(shots, `${name}.png`));
    await (await byRole(browser, "button", "Skip & use VornS only", { timeout: 30000 })).click();
    await (await byRole(browser, "button", "Skip", { timeout: 30000 })).click();
    await goneByRole(browser, "dialog", "Welcome — quick tour?");
    assert.equal((await invokeInPage(browser, "set_raycast_bridge_port", { port: firstPort })).ok, true);

    await browser.keys(["Control", ","]);
    await byRole(browser, "dialog", "Workspace Settings");
    await (await byRole(browser, "button", "Raycast")).click();
    const bridgeSwitch = await byRole(browser, "switch", "Raycast bridge");
    assert.equal(await bridgeSwitch.getAttribute("aria-checked"), "false");
    await shoot("raycast-off");
    await bridgeSwitch.click();
    await browser.waitUntil(async () => (await bridgeSwitch.getAttribute("aria-checked")) === "true");
    await waitFor(async () => (await statusOf(firstPort, "/health")) === 200, "the bridge on its first port");

    // A new port moves the running bridge there. (WebKit gives a number field the textbox role.)
    const field = await byRole(browser, "textbox", "Bridge port");
    assert.equal(await field.getValue(), String(firstPort));
    await field.clearValue();
    await field.setValue(String(port));
    await (await byRole(browser, "heading", "Raycast Integration")).click();
    await waitFor(async () => (await invokeInPage(browser, "get_raycast_bridge_status")).value.port === port,
      "the bridge to move to the new port");
    assert.equal(await refused(firstPort), true);

    await (await byRole(browser, "button", "Generate token")).click();
    const tokenRegion = await byRole(browser, "region", "Bridge Token");
    await browser.waitUntil(async () => (await tokenRegion.$$("pre")).length > 0);
    token = (await (await tokenRegion.$("pre")).getText()).trim();
    assert.match(token, /^[A-Za-z0-9_-]{43}$/);
    await byRole(browser, "button", "Copy token");
    await shoot("raycast-token");

    const today = await get(port, "/today", token);
    assert.equal(today.status, 200);
    assert.equal(today.headers.get("content-type"), "application/json");
    const board = await today.json();
    assert.deepEqual(Object.keys(board), ["active", "stuck", "next", "done", "date"]);
    assert.match(board.date, /^\d{4}-\d{2}-\d{2}$/);
    assert.equal((await get(port, "/today")).status, 401);
    assert.equal((await get(port, "/today", token.slice(1) + "A")).status, 401);
    const status = await invokeInPage(browser, "get_raycast_bridge_status");
    assert.deepEqual(status.value, { enabled: true, running: true, port, hasToken: true });

    await exitAndFree(browser, port);
  });

  await t.test("the next launch starts the bridge by itself, and exit frees the port again", async (t2) => {
    const browser = await openSession(t2, { env: { XDG_DATA_HOME: dataHome } });
    await waitFor(async () => (await statusOf(port, "/health")) === 200, "the bridge to start with the program", 30000);
    const health = await (await get(port, "/health", token)).json();
    assert.equal(health.ok, true);
    assert.equal(health.port, port);
    assert.equal((await get(port, "/workspaces", token)).status, 200);
    await browser.waitUntil(() => browser.execute(() => !!window.__VORN_SORVEL__), { timeout: 20000 });
    await exitAndFree(browser, port);
  });
});
