// The launcher's GET /today while hostile local clients run (e2e/lib/hostile_clients.mjs):
// p50 and p99 of its reads during the table beside the same launcher's reads on a quiet
// bridge in the same run, and the ratio. Goal: p99 during the table <= 50 ms. The real
// program with a Today board of 200 tickets, through WebKitWebDriver (bridge_hostile.sh).
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { test } from "node:test";
import { freePort, invokeInPage, must, openSession, tempDataHome } from "../e2e/lib/harness.mjs";
import { hostileCases, launcher, percentile } from "../e2e/lib/hostile_clients.mjs";

const QUIET_MS = Number(process.env.VS_BENCH_QUIET_MS ?? 10000);
const LOCK_MS = Number(process.env.VS_BENCH_LOCK_MS ?? 10000);
const TICKETS = 200;

const fmt = (x) => x.toFixed(2).padStart(8);

test("launcher /today while hostile clients run", { timeout: 600000 }, async (t) => {
  const dataHome = tempDataHome(t);
  const port = await freePort();
  const browser = await openSession(t, { env: { XDG_DATA_HOME: dataHome } });
  await browser.waitUntil(() => browser.execute(() => !!window.__VORN_SORVEL__), { timeout: 20000 });
  const ws = await must(
    await invokeInPage(browser, "create_workspace", {
      args: { name: "Bench", providerType: "local", config: { domain: "", email: "", api_token: "" } },
    }),
    "create_workspace",
  );
  for (let i = 0; i < TICKETS; i++) {
    await must(
      await invokeInPage(browser, "create_local_ticket", { args: { workspaceId: ws.id, title: `Board ticket ${i}`, description: null } }),
      "create_local_ticket",
    );
  }
  const dbPath = join(dataHome, "com.vornsorvel.app", "vorn-sorvel.db");
  execFileSync("sqlite3", [
    dbPath,
    ".timeout 5000",
    "UPDATE tickets SET local_track = CASE rowid % 3 WHEN 0 THEN 'active' WHEN 1 THEN 'stuck' ELSE 'next' END",
  ]);
  await must(await invokeInPage(browser, "set_raycast_bridge_port", { port }), "set_raycast_bridge_port");
  await must(await invokeInPage(browser, "set_raycast_bridge_enabled", { enabled: true }), "switch-on");
  const { token } = await must(await invokeInPage(browser, "generate_raycast_bridge_token"), "token");

  // Same launcher, quiet bridge.
  const stopQuiet = launcher(port, token, { pauseMs: 5 });
  await new Promise((r) => setTimeout(r, QUIET_MS));
  const quiet = await stopQuiet();

  const stopLoud = launcher(port, token, { pauseMs: 5 });
  const cases = hostileCases(port, { dbPath, token, lockMs: LOCK_MS });
  const lock = cases.find((c) => c.name.startsWith("another process"));
  const locked = lock.run();
  for (const c of cases) if (c !== lock) await c.run();
  await locked;
  const loud = await stopLoud();

  const row = (name, r) =>
    `${name.padEnd(22)} n=${String(r.latencies.length).padStart(6)} p50 ${fmt(percentile(r.latencies, 50))} ms  p99 ${fmt(
      percentile(r.latencies, 99),
    )} ms  max ${fmt(Math.max(...r.latencies))} ms  failures ${r.failures.length}`;
  console.log(row("quiet bridge", quiet));
  console.log(row("during hostile table", loud));
  const ratio = percentile(loud.latencies, 99) / percentile(quiet.latencies, 99);
  console.log(`p99 ratio (hostile / quiet): ${ratio.toFixed(2)}; goal p99 during the table <= 50 ms: ${
    percentile(loud.latencies, 99) <= 50 ? "met" : "NOT met"}`);
});
