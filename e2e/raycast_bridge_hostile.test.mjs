// The launcher bridge of the real program under hostile local clients (e2e/lib/hostile_clients.mjs):
// each gets its answer while a launcher with the token reads /today, every read is
// answered within a second, and the program's peak memory grows by at most 50 MB. Then
// switching the bridge off, and the program's exit, each with a client dribbling its
// head, end within a second.
import assert from "node:assert/strict";
import { connect } from "node:net";
import { join } from "node:path";
import { test } from "node:test";
import { APP_BINARY, freePort, invokeInPage, must, openSession, tempDataHome } from "./lib/harness.mjs";
import { hostileCases, launcher, peakMemory, programPid } from "./lib/hostile_clients.mjs";

const refused = (port) =>
  new Promise((resolve) => {
    const socket = connect({ host: "127.0.0.1", port });
    socket.once("connect", () => {
      socket.destroy();
      resolve(false);
    });
    socket.once("error", () => resolve(true));
  });

async function until(check, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (await check()) return true;
    await new Promise((r) => setTimeout(r, 10));
  }
  return false;
}

/** A client sending a header byte every 100 ms until the server closes it. */
function dribbler(port) {
  const socket = connect({ host: "127.0.0.1", port });
  socket.on("error", () => {});
  socket.on("connect", () => socket.write(`GET /today HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nX-Slow: `));
  const timer = setInterval(() => {
    if (!socket.destroyed) socket.write("a");
  }, 100);
  return () => {
    clearInterval(timer);
    socket.destroy();
  };
}

async function bridgeOn(browser, port) {
  await browser.waitUntil(() => browser.execute(() => !!window.__VORN_SORVEL__), { timeout: 20000 });
  await must(await invokeInPage(browser, "set_raycast_bridge_port", { port }), "set_raycast_bridge_port");
  await must(await invokeInPage(browser, "set_raycast_bridge_enabled", { enabled: true }), "set_raycast_bridge_enabled");
  return (await must(await invokeInPage(browser, "generate_raycast_bridge_token"), "generate_raycast_bridge_token")).token;
}

test("the bridge under hostile local clients", { timeout: 170000 }, async (t) => {
  const dataHome = tempDataHome(t);
  const port = await freePort();
  const browser = await openSession(t, { env: { XDG_DATA_HOME: dataHome } });
  const token = await bridgeOn(browser, port);
  const pid = programPid(APP_BINARY, dataHome);
  assert.ok(pid > 0, "the program's pid");
  const dbPath = join(dataHome, "com.vornsorvel.app", "vorn-sorvel.db");

  await t.test("each hostile client gets its answer; the launcher is served; memory stays bounded", async () => {
    const stopLauncher = launcher(port, token);
    await new Promise((r) => setTimeout(r, 500));
    const peakBefore = peakMemory(pid);
    const cases = hostileCases(port, { dbPath, token, lockMs: 30000 });
    // The lock holder runs beside all the others.
    const lock = cases.find((c) => c.name.startsWith("another process"));
    const locked = lock.run();
    const seen = [];
    try {
      for (const c of cases) {
        if (c === lock) continue;
        const r = await c.run();
        seen.push([c, r]);
      }
    } finally {
      // The other process lets go of the lock before anything else runs.
      await locked;
    }
    for (const [c, r] of seen) assert.ok(c.expect(r), `${c.name}: got ${r.status}`);
    const held = await locked;
    assert.ok(lock.expect(held), `${lock.name}: got ${held.status} after ${Math.round(held.waitedMs)} ms`);
    const { latencies, failures } = await stopLauncher();
    const growth = peakMemory(pid) - peakBefore;
    assert.deepEqual(failures, [], "every launcher read answered 200");
    assert.ok(latencies.length > 100, `launcher reads: ${latencies.length}`);
    assert.ok(Math.max(...latencies) < 1000, `slowest launcher read ${Math.round(Math.max(...latencies))} ms`);
    assert.ok(growth <= 50 * 1024 * 1024, `peak memory grew ${Math.round(growth / 1048576)} MB`);
  });

  await t.test("switch-off with a dribbling client ends within a second", async () => {
    const stop = dribbler(port);
    await new Promise((r) => setTimeout(r, 300));
    const t0 = performance.now();
    const off = await must(await invokeInPage(browser, "set_raycast_bridge_enabled", { enabled: false }), "switch-off");
    const took = performance.now() - t0;
    stop();
    assert.deepEqual(off, { enabled: false, running: false, port: null, hasToken: false });
    assert.ok(took < 1000, `switch-off took ${Math.round(took)} ms`);
    assert.equal(await refused(port), true);
  });

  await t.test("exit with a dribbling client frees the port within a second", async () => {
    await bridgeOn(browser, port);
    const stop = dribbler(port);
    await new Promise((r) => setTimeout(r, 300));
    const t0 = performance.now();
    invokeInPage(browser, "exit_application").catch(() => {});
    const freed = await until(() => refused(port), 1000);
    const took = performance.now() - t0;
    stop();
    assert.ok(freed, `port still open ${Math.round(took)} ms after exit_application`);
    assert.ok(await until(async () => programPid(APP_BINARY, dataHome) === 0, 5000), "the program ended");
  });
});
