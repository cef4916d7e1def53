// A signed update on a user install, in the real program built with the test hooks: the
// manifest and package come from the update fake, signed with the key the hooks tree made
// at configure time. The prompt offers the version, "Update now" installs it, `current`
// moves and the program quits; a copy outside a user install asks the fake nothing.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import {
  copyFileSync,
  existsSync,
  linkSync,
  mkdirSync,
  readFileSync,
  readlinkSync,
  symlinkSync,
  writeFileSync,
} from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { FAKES_BINARY, HOOKS_BINARY, control, openOnFakes, requireBuilt, startFakes } from "./lib/fakes.mjs";
import { invokeInPage, saveViewScreenshot, tempDir } from "./lib/harness.mjs";
import { screenshotDir } from "./lib/roles.mjs";
import { APP_VERSION } from "./lib/version.mjs";

const HOOKS = process.env.VS_HOOKS_DIR;
const SECRET_KEY = HOOKS && join(HOOKS, "test-keys", "updater.key");
const wrapper = fileURLToPath(new URL("./lib/record-exit.sh", import.meta.url));
// The running version's next minor: newer than any copy of this build.
const NEXT = APP_VERSION.replace(/^(\d+)\.(\d+)\..*$/, (_, major, minor) => `${major}.${Number(minor) + 1}.0`);

const requireHooksTree = () => requireBuilt(HOOKS_BINARY, FAKES_BINARY, SECRET_KEY);

/** A package of four small files, as scripts/update-package lays one out. */
function makePackage(dir, version) {
  const src = join(dir, "package-src");
  mkdirSync(join(src, "bin"), { recursive: true });
  mkdirSync(join(src, "icons"), { recursive: true });
  writeFileSync(join(src, "vorn-sorvel"), `#!/bin/sh\necho vorn-sorvel ${version}\n`, { mode: 0o755 });
  writeFileSync(join(src, "bin", "vorn-sorvel-mcp"), `#!/bin/sh\necho mcp ${version}\n`, { mode: 0o755 });
  writeFileSync(join(src, "icons", "icon.png"), "png");
  writeFileSync(join(src, "icons", "icon.ico"), "ico");
  const tar = join(dir, "package.tar");
  const out = join(dir, "package.tar.br");
  for (const [cmd, args] of [
    ["tar", ["--format=ustar", "-C", src, "-cf", tar, "vorn-sorvel", "bin/vorn-sorvel-mcp", "icons/icon.png", "icons/icon.ico"]],
    ["brotli", ["-f", "-o", out, tar]],
  ]) {
    const r = spawnSync(cmd, args, { stdio: "inherit" });
    assert.equal(r.status, 0, `${cmd} failed`);
  }
  return out;
}

/** <data>/com.vornsorvel.app/app/<running version> with the hooks program, and current pointing there. */
function makeUserInstall(dataHome) {
  const app = join(dataHome, "com.vornsorvel.app", "app");
  const version = join(app, APP_VERSION);
  mkdirSync(join(version, "bin"), { recursive: true });
  mkdirSync(join(version, "icons"), { recursive: true });
  try {
    linkSync(HOOKS_BINARY, join(version, "vorn-sorvel"));
  } catch {
    copyFileSync(HOOKS_BINARY, join(version, "vorn-sorvel"));
  }
  writeFileSync(join(version, "bin", "vorn-sorvel-mcp"), `mcp ${APP_VERSION}`, { mode: 0o755 });
  writeFileSync(join(version, "icons", "icon.png"), "png");
  writeFileSync(join(version, "icons", "icon.ico"), "ico");
  symlinkSync(APP_VERSION, join(app, "current"));
  return app;
}

function workDir(t) {
  // Inside the build tree, so the program can be hard-linked rather than copied.
  return tempDir(t, "e2e-update-", process.env.VS_BINARY_DIR ?? ".");
}

async function openMainScreen(browser) {
  await browser.waitUntil(() => browser.execute(() => !!window.__VORN_SORVEL__), { timeout: 20000 });
  const local = await invokeInPage(browser, "create_workspace", {
    args: { name: "Team", providerType: "local", config: { domain: "", email: "", api_token: "" } },
  });
  assert.equal(local.ok, true, JSON.stringify(local));
  await invokeInPage(browser, "set_active_workspace", { args: { workspaceId: local.value.id } });
  await invokeInPage(browser, "set_tutorial_state", {
    args: { state: { version: 1, status: "skipped", currentStepId: null, runId: null, startedAt: null } },
  });
  await browser.execute(() => window.location.replace("/app"));
}

/** The first element of `role` named `name`, by the page's own labels. */
async function byRole(browser, selector, name, timeout = 20000) {
  let index = -1;
  await browser.waitUntil(
    async () => {
      const names = await browser.execute(
        (sel) =>
          Array.from(document.querySelectorAll(sel)).map((el) => {
            const by = el.getAttribute("aria-labelledby");
            const text = by ? document.getElementById(by)?.textContent : (el.getAttribute("aria-label") ?? el.textContent);
            return (text ?? "").replace(/\s+/g, " ").trim();
          }),
        selector,
      );
      index = names.findIndex((n) => (name instanceof RegExp ? name.test(n) : n === name));
      return index >= 0;
    },
    { timeout, timeoutMsg: `nothing named ${name}` },
  );
  return (await browser.$$(selector))[index];
}

test("a signed update installs on a user install and the program quits", { timeout: 170000 }, async (t) => {
  requireHooksTree();
  const dir = workDir(t);
  const dataHome = join(dir, "data");
  const app = makeUserInstall(dataHome);
  const fakes = await startFakes(t);
  await control(fakes, "POST", "/control/seed/update", {
    version: `v${NEXT}`,
    notes: "Faster sync and a new Today board.",
    package_file: makePackage(dir, NEXT),
    secret_key_file: SECRET_KEY,
  });
  const shots = screenshotDir("update");
  const exitFile = join(dir, "exit-status");
  const browser = await openOnFakes(
    t,
    fakes,
    {
      XDG_DATA_HOME: dataHome,
      // Through the lasting link, as ~/.local/bin/vorn-sorvel starts it.
      VS_E2E_REAL_BINARY: join(app, "current", "vorn-sorvel"),
      VS_E2E_EXIT_FILE: exitFile,
    },
    { binary: wrapper },
  );
  await openMainScreen(browser);

  await byRole(browser, '[role="dialog"]', `Update v${NEXT} is available`);
  const notes = await browser.execute(() => document.querySelector('[role="dialog"] pre')?.textContent);
  assert.equal(notes, "Faster sync and a new Today board.");
  await saveViewScreenshot(browser, join(shots, "update-offered.png"));

  await (await byRole(browser, "button", "Update now")).click();
  const deadline = Date.now() + 60000;
  while (!existsSync(exitFile) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 200));
  assert.ok(existsSync(exitFile), "the program did not quit after the install");
  assert.equal(readFileSync(exitFile, "utf8").trim(), "0");

  assert.equal(readlinkSync(join(app, "current")), NEXT);
  assert.equal(readFileSync(join(app, "current", "vorn-sorvel"), "utf8"), `#!/bin/sh\necho vorn-sorvel ${NEXT}\n`);
  assert.equal(readFileSync(join(app, APP_VERSION, "bin", "vorn-sorvel-mcp"), "utf8"), `mcp ${APP_VERSION}`);
  const log = await control(fakes, "GET", "/control/log?service=update");
  assert.deepEqual(
    log.update.map((e) => e.url.replace(/\?.*/, "")),
    ["/public/stable/updater.json", "/packages/vorn-sorvel_linux-x86_64.tar.gz"],
  );
});

test("a copy outside a user install sends no update request", { timeout: 90000 }, async (t) => {
  requireHooksTree();
  const dir = workDir(t);
  const fakes = await startFakes(t);
  await control(fakes, "POST", "/control/seed/update", {
    version: NEXT,
    package_file: makePackage(dir, NEXT),
    secret_key_file: SECRET_KEY,
  });
  await control(fakes, "DELETE", "/control/log");
  const browser = await openOnFakes(t, fakes, { XDG_DATA_HOME: join(dir, "data") });
  await openMainScreen(browser);
  await byRole(browser, "button", /to Sorvel$/);
  // The check runs 1500 ms after the main screen appears.
  await browser.pause(4000);
  const check = await invokeInPage(browser, "updater|check");
  assert.deepEqual(check, { ok: true, value: null });
  const log = await control(fakes, "GET", "/control/log?service=update");
  assert.deepEqual(log.update ?? [], []);
  // Shown ones: the closed palette stays in the page, hidden.
  const shownDialogs = () =>
    [...document.querySelectorAll('[role="dialog"]')].filter(
      (d) => d.getClientRects().length > 0 && getComputedStyle(d).visibility === "visible" && !d.closest("[inert]"),
    ).length;
  assert.equal(await browser.execute(shownDialogs), 0);
});
