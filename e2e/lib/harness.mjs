// Shared pieces of the whole-program tests: a private data folder per test, a free
// loopback port, WebKitWebDriver started and stopped, a WebDriver session on the real
// program (started with its --automation flag).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { remote } from "webdriverio";

export const APP_BINARY = process.env.VS_APP_BINARY;
if (!APP_BINARY) throw new Error("VS_APP_BINARY must name the built vorn-sorvel program");

// A test's after-hooks run in the order they were added, so a folder made before the
// session would be removed while the program still writes into it (WebKit's shader cache
// lands mid-removal and the removal fails). Every hook of ours first ends the test's
// sessions; each ends once, whichever hook comes first.
const sessionEnds = new WeakMap();

/** Ends every session `t` opened (the programs with them); later calls wait on the same end. */
export async function endSessions(t) {
  for (const end of sessionEnds.get(t) ?? []) await end();
}

/** A fresh folder for the test (under `parent`, the system's temp folder by default), removed after its sessions end. */
export function tempDir(t, prefix = "vs-e2e-", parent = tmpdir()) {
  const dir = mkdtempSync(join(parent, prefix));
  t.after(async () => {
    await endSessions(t);
    rmSync(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
  });
  return dir;
}

/** A fresh XDG_DATA_HOME, so a test never touches the user's data. */
export function tempDataHome(t) {
  return tempDir(t);
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.unref();
    srv.on("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

async function waitForStatus(port, child, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${child.exitCode}`);
    try {
      const res = await fetch(`http://127.0.0.1:${port}/status`);
      if (res.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error("WebKitWebDriver did not answer /status");
}

// Each driver runs in a process group of its own, holding the program it starts: a program
// the session lost (a test cut short, a page that reloaded itself) must not outlive the test
// and hold the display's global shortcut or windows for the next one.
const driverGroups = new Set();
const killGroup = (pid, signal) => {
  try {
    process.kill(-pid, signal);
  } catch {
    // the group is gone
  }
};
process.once("exit", () => {
  for (const pid of driverGroups) killGroup(pid, "SIGKILL");
});
for (const [signal, code] of [["SIGTERM", 143], ["SIGINT", 130]]) {
  process.once(signal, () => process.exit(code));
}

/**
 * Starts WebKitWebDriver with `env` (the program inherits it) and opens a session on
 * `binary`. Returns the webdriverio browser; everything is torn down after the test.
 */
export async function openSession(t, { env, binary = APP_BINARY, args = ["--automation"] }) {
  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
    env: { ...process.env, ...env },
    // Piped, not inherited: the program the driver starts must never hold the test
    // runner's output open.
    stdio: ["ignore", "pipe", "pipe"],
    detached: true,
  });
  driverGroups.add(driver.pid);
  driver.stdout.on("data", (d) => process.stderr.write(d));
  driver.stderr.on("data", (d) => process.stderr.write(d));
  const driverExited = new Promise((resolve) => driver.once("exit", resolve));
  let browser;
  // In order: end the session (the driver ends the program), then the driver.
  const endSession = async () => {
    if (browser) {
      try {
        await browser.deleteSession();
      } catch {
        // the program may already be gone
      }
    }
    killGroup(driver.pid, "SIGTERM");
    const ended = await Promise.race([driverExited.then(() => true), new Promise((r) => setTimeout(() => r(false), 5000))]);
    killGroup(driver.pid, "SIGKILL");
    driverGroups.delete(driver.pid);
    if (!ended) await driverExited;
  };
  let ending;
  const end = () => (ending ??= endSession());
  if (!sessionEnds.has(t)) sessionEnds.set(t, []);
  sessionEnds.get(t).push(end);
  t.after(end);
  await waitForStatus(port, driver);
  browser = await remote({
    hostname: "127.0.0.1",
    port,
    path: "/",
    logLevel: "warn",
    connectionRetryCount: 0,
    connectionRetryTimeout: 60000,
    capabilities: {
      "wdio:enforceWebDriverClassic": true,
      "webkitgtk:browserOptions": { binary, args },
    },
  });
  await untilWindowShown(browser);
  return browser;
}

// The program shows its window once the page has painted its first screen; a click sent
// before that reaches no window (as no person could send one), so a session starts there.
// A page that is not the program's, or a window that stays hidden, is left as it is.
async function untilWindowShown(browser, timeout = 10000) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    const visible = await browser
      .executeAsync((done) => {
        const host = window.__VORN_SORVEL__;
        if (!host) return done(null);
        host.invoke("window|is_visible").then(done, () => done(null));
      })
      .catch(() => null);
    if (visible === true) return;
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** A virtual display of the size ("1366x768") for the test, ended after it; resolves its name. */
export async function ownDisplay(t, size) {
  const xvfb = spawn("Xvfb", ["-displayfd", "1", "-screen", "0", `${size}x24`, "-nolisten", "tcp"], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  const exited = new Promise((resolve) => xvfb.once("exit", resolve));
  t.after(async () => {
    if (xvfb.exitCode === null) xvfb.kill("SIGTERM");
    await exited;
  });
  const number = await new Promise((resolve, reject) => {
    let out = "";
    xvfb.stdout.on("data", (d) => {
      out += d;
      if (out.includes("\n")) resolve(out.trim());
    });
    xvfb.once("exit", (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
  return `:${number}`;
}

/**
 * Runs `action`, which makes the page reload itself (the front end asks for it), and waits
 * for the new page. The driver's context stays on the page that went away, so every
 * look-up would wait on it: the wait goes back to the window's top level each time.
 */
export async function afterPageReload(browser, action) {
  await browser.execute(() => {
    window.__vsPageBeforeReload = true;
  });
  const [handle] = await browser.getWindowHandles();
  await action();
  await browser.waitUntil(
    async () => {
      await browser.switchToWindow(handle).catch(() => {});
      return browser.execute(() => window.__vsPageBeforeReload !== true).catch(() => false);
    },
    { timeout: 20000, interval: 200, timeoutMsg: "the page did not reload" },
  );
}

/**
 * Runs invoke(cmd, args) in the page; resolves {ok, value} or {ok: false, reason}.
 * (Not `error`: webdriverio takes a result with an `error` key for a failed command.)
 */
export function invokeInPage(browser, cmd, args) {
  return browser.executeAsync(
    (cmd, args, done) => {
      window.__VORN_SORVEL__.invoke(cmd, args).then(
        (value) => done({ ok: true, value: value === undefined ? null : value }),
        (reason) => done({ ok: false, reason }),
      );
    },
    cmd,
    args ?? {},
  );
}

/** The value of an invokeInPage answer; fails the test with the answer when it was refused. */
export async function must(result, what) {
  const r = await result;
  assert.equal(r.ok, true, `${what}: ${JSON.stringify(r)}`);
  return r.value;
}

// Types text into the focused element, one key per action: within one action the driver
// presses every key before releasing any, so a repeated character ("ll", two spaces)
// would arrive once.
export async function typeKeys(browser, text) {
  for (const ch of text) await browser.keys([ch]);
}

/**
 * WebDriver's own screenshot of the view, saved as a PNG; fails when it gives no answer
 * within `limitMs` once the screen has settled (the view snapshot waits for a painted frame).
 */
export async function saveViewScreenshot(browser, file, { limitMs = 2000 } = {}) {
  // the page settled: its animations done and two frames painted since
  await browser.executeAsync((done) => {
    const running = document.getAnimations().filter((a) => a.playState === "running" && a.effect?.getTiming().iterations !== Infinity);
    Promise.all(running.map((a) => a.finished.catch(() => {}))).then(() =>
      requestAnimationFrame(() => requestAnimationFrame(() => done())),
    );
  });
  const within = async (ms) => {
    let timer;
    const data = await Promise.race([
      browser.takeScreenshot(),
      new Promise((resolve) => {
        timer = setTimeout(() => resolve(null), ms);
      }),
    ]);
    clearTimeout(timer);
    return data;
  };
  // The first one of a screen may wait while the compositor builds its layers on a loaded
  // machine; the one kept must answer within the limit.
  const started = Date.now();
  assert.notEqual(await within(15000), null, `the screenshot for ${file} gave no answer within 15 s`);
  // A slow first one is said in the log: the sign of a screen whose snapshot stalls.
  const firstMs = Date.now() - started;
  if (firstMs > limitMs) process.stderr.write(`screenshot ${file}: the first answer took ${firstMs} ms\n`);
  const data = await within(limitMs);
  assert.notEqual(data, null, `the screenshot for ${file} gave no answer within ${limitMs} ms`);
  writeFileSync(file, Buffer.from(data, "base64"));
}
