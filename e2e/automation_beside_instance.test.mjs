// An automated copy (--automation) refuses to start while the user's copy runs on the same
// session: it would run a second sync loop and launcher bridge on the same database. Once
// the user's copy has ended, the automated one starts. A test-hook build (whose automated
// copies run side by side on purpose, each in its own folders) starts beside it.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { APP_BINARY, tempDataHome } from "./lib/harness.mjs";

const IDENTIFIER = "com.vornsorvel.app";

function nameOwned() {
  const r = spawnSync("gdbus", ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
    "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", IDENTIFIER], { encoding: "utf8" });
  return r.status === 0 && r.stdout.includes("true");
}

async function until(what, check, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}`);
}

/** Starts the program; `ended` settles with its status and standard error once it exits. */
function start(binary, args, env) {
  const child = spawn(binary, args, { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  child.stdout.on("data", () => {});
  const ended = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal, stderr })));
  return { child, ended, stderr: () => stderr };
}

async function stop(run) {
  if (run.child.exitCode === null && run.child.signalCode === null) run.child.kill("SIGTERM");
  return run.ended;
}

/** Whether the program is still running after `ms`. */
async function stillRunningAfter(run, ms) {
  const outcome = await Promise.race([run.ended, new Promise((r) => setTimeout(() => r(null), ms))]);
  return outcome === null;
}

function userCopyEnv(t) {
  const home = tempDataHome(t);
  return { XDG_DATA_HOME: join(home, "data"), XDG_CONFIG_HOME: join(home, "config"), XDG_CACHE_HOME: join(home, "cache") };
}

test("--automation beside a running copy", { timeout: 120000 }, async (t) => {
  assert.ok(!nameOwned(), "no copy may run on this session bus before the test");
  const env = userCopyEnv(t);

  const user = start(APP_BINARY, [], env);
  t.after(() => stop(user));
  await until("the user's copy to hold its name on the session bus", nameOwned);

  await t.test("is refused, naming why, and leaves the user's copy running", async () => {
    const automated = start(APP_BINARY, ["--automation"], env);
    const timer = setTimeout(() => automated.child.kill("SIGKILL"), 20000);
    const { code, signal, stderr } = await automated.ended;
    clearTimeout(timer);
    assert.equal(signal, null, `the automated copy did not end by itself:\n${stderr}`);
    assert.equal(code, 1, stderr);
    assert.ok(
      stderr.includes("[vorn-sorvel] --automation refused: Vorn Sorvel is already running; quit it first\n"),
      stderr,
    );
    assert.ok(!stderr.includes("sync"), `the refused copy started nothing:\n${stderr}`);
    assert.equal(user.child.exitCode, null, "the user's copy still runs");
    assert.ok(nameOwned());
  });

  await t.test("in a test-hook build it starts beside the user's copy", async (st) => {
    const hooks = process.env.VS_HOOKS_DIR && join(process.env.VS_HOOKS_DIR, "desktop", "vorn-sorvel");
    if (!hooks || !existsSync(hooks)) {
      st.skip("the test-hook tree is not built (make build-hooks)");
      return;
    }
    const automated = start(hooks, ["--automation"], userCopyEnv(st));
    assert.ok(await stillRunningAfter(automated, 3000), `it ended:\n${automated.stderr()}`);
    await stop(automated);
  });

  await t.test("starts once the user's copy has ended", async () => {
    await stop(user);
    await until("the name to be released", () => !nameOwned());
    const automated = start(APP_BINARY, ["--automation"], env);
    assert.ok(await stillRunningAfter(automated, 3000), `it ended:\n${automated.stderr()}`);
    await stop(automated);
  });
});
