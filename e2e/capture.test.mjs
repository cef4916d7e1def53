// The scripted screenshot run in the real program: opened with the parameter on a fresh
// data folder and on one that already holds the demo data, it saves its nine PNGs and the
// marker, leaves the tour skipped and ends with status 0; with "yes" nothing runs. The
// PNGs stay in VS_E2E_SHOTS (default: the build tree's e2e-shots folder) to be looked at.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { APP_BINARY, invokeInPage, openSession, tempDataHome } from "./lib/harness.mjs";

const wrapper = fileURLToPath(new URL("./lib/record-exit.sh", import.meta.url));
const SHOTS = process.env.VS_E2E_SHOTS ?? join(process.env.VS_BINARY_DIR ?? ".", "e2e-shots");
const EXPECTED = [
  ".marketing-capture-complete",
  "00-hero-poster.png",
  "01-hero-launcher.png",
  "02-today-board.png",
  "03-issue-detail.png",
  "04-command-palette.png",
  "05-standup.png",
  "06-manager-view.png",
  "07-brimel.png",
  "08-settings-local.png",
];
const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

async function start(t, name, { recordExit = true } = {}) {
  const dataHome = tempDataHome(t);
  const out = join(SHOTS, `capture-${name}`);
  rmSync(out, { recursive: true, force: true });
  mkdirSync(out, { recursive: true });
  const exitFile = join(dataHome, "exit-status");
  const browser = await openSession(t, {
    ...(recordExit ? { binary: wrapper } : {}),
    env: {
      XDG_DATA_HOME: dataHome,
      VORN_MARKETING_OUT_DIR: out,
      VS_E2E_REAL_BINARY: APP_BINARY,
      VS_E2E_EXIT_FILE: exitFile,
    },
  });
  await browser.waitUntil(() => browser.execute(() => document.querySelector("#root")?.childElementCount > 0), {
    timeout: 20000,
  });
  return { browser, out, exitFile };
}

const dialogNames = () =>
  Array.from(document.querySelectorAll('[role="dialog"], [role="alertdialog"]')).map((el) => {
    const by = el.getAttribute("aria-labelledby");
    const label = by ? document.getElementById(by)?.textContent : el.getAttribute("aria-label");
    return (label ?? el.textContent ?? "").replace(/\s+/g, " ").trim();
  });

/** Waits for the program to end; every dialog seen on the way is returned with the status. */
async function waitForExit(browser, exitFile, timeoutMs) {
  const seen = new Set();
  const deadline = Date.now() + timeoutMs;
  while (!existsSync(exitFile) && Date.now() < deadline) {
    const names = await browser.execute(dialogNames).catch(() => []);
    for (const n of names) seen.add(n);
    await new Promise((r) => setTimeout(r, 250));
  }
  assert.ok(existsSync(exitFile), "the program did not end after the run");
  return { status: readFileSync(exitFile, "utf8").trim(), dialogs: [...seen] };
}

/** Opens the page with the parameter, checks the run started and ran skipped, waits for the end. */
async function runCapture(browser, out, exitFile) {
  // The run's window fits the screen's free area (there is no window frame under Xvfb), so
  // every shot is that whole window; a narrower one would be a window cut off at an edge.
  const [freeWidth, freeHeight] = await browser.execute(() => [window.screen.availWidth, window.screen.availHeight]);
  const want = [Math.min(1280, freeWidth), Math.min(800, freeHeight)];
  await browser.execute(() => window.location.replace("/?marketing-capture=auto"));
  // The run takes the parameter off the address as it starts, and stores the tour as skipped.
  await browser.waitUntil(
    async () => {
      const tour = await invokeInPage(browser, "get_tutorial_state").catch(() => null);
      const search = await browser.execute(() => window.location.search).catch(() => "?");
      return tour?.ok && tour.value.status === "skipped" && search === "";
    },
    { timeout: 20000, interval: 200, timeoutMsg: "the run did not start" },
  );
  const { status, dialogs } = await waitForExit(browser, exitFile, 120000);
  assert.equal(status, "0");
  // The tour, offered over the screens, would be in every screenshot.
  assert.deepEqual(
    dialogs.filter((n) => /quick tour/i.test(n)),
    [],
    `dialogs seen during the run: ${JSON.stringify(dialogs)}`,
  );
  assert.deepEqual(readdirSync(out).sort(), EXPECTED);
  assert.equal(readFileSync(join(out, ".marketing-capture-complete"), "utf8"), "ok");
  for (const name of EXPECTED.slice(1)) {
    const png = readFileSync(join(out, name));
    assert.ok(png.subarray(0, 8).equals(PNG_SIGNATURE), `${name} is not a PNG`);
    // The image header: the whole window of the run's size.
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], want, `${name}: size of the shot`);
  }
}

test("the screenshot run on a fresh data folder", { timeout: 170000 }, async (t) => {
  const { browser, out, exitFile } = await start(t, "fresh");
  await runCapture(browser, out, exitFile);
});

test("the screenshot run on a data folder with the demo data", { timeout: 170000 }, async (t) => {
  const { browser, out, exitFile } = await start(t, "seeded");
  const seeded = await invokeInPage(browser, "seed_dummy_data");
  assert.equal(seeded.ok, true, JSON.stringify(seeded));
  const onboarded = await invokeInPage(browser, "finish_local_only_onboarding");
  assert.equal(onboarded.ok, true, JSON.stringify(onboarded));
  await runCapture(browser, out, exitFile);
});

test("with marketing-capture=yes nothing runs", { timeout: 60000 }, async (t) => {
  // The program keeps running here, so the driver ends it (no exit recorder in between).
  const { browser, out, exitFile } = await start(t, "not-asked", { recordExit: false });
  await browser.execute(() => window.location.replace("/app?marketing-capture=yes"));
  // A fresh install without the run goes to the first-run setup, and stays running.
  await browser.waitUntil(() => browser.execute(() => window.location.pathname === "/setup"), { timeout: 20000 });
  await browser.pause(4000);
  assert.deepEqual(readdirSync(out), []);
  assert.equal(existsSync(exitFile), false);
  const tour = await invokeInPage(browser, "get_tutorial_state");
  assert.notEqual(tour.value?.status, "skipped");
});
