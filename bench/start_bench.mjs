// Start at 10,000 (or VS_BENCH_TICKETS) tickets, the real program under a virtual display
// (see start.sh). Two clocks, both stopped at a painted frame:
// - launch to the ticket list painted: the program started as WebKitWebDriver starts it (a
//   wrapper stamps the launch), the palette asked for with Ctrl+K as soon as the main card
//   is there, the clock stopped at the frame painted after the Today board shows the first
//   rows loaded (goal <= 1,000 ms; the whole list's paint is printed after it), split by the page's own timeline: up to the page's start,
//   the bundle, the round trips before the list is asked for, the list read, and its render;
// - the window shown to its first painted page and launch to that paint, of this program
//   and of MiniBrowser (the same WebKit) on a plain page, the same run, from the screen's
//   own pixels (vs_host_start_probe; goals <= 100 ms and <= 1.2x MiniBrowser's).
import { execFileSync } from "node:child_process";
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { APP_BINARY, afterPageReload, invokeInPage, openSession, tempDataHome } from "../e2e/lib/harness.mjs";
import { median, seedTickets } from "./lib/scale.mjs";

const TICKETS = Number(process.env.VS_BENCH_TICKETS ?? 10000);
const ROUNDS = Number(process.env.VS_BENCH_ROUNDS ?? 5);
const PROBE = process.env.VS_START_PROBE;
const PEER = process.env.VS_START_PEER;
// VS_START_FRAMES=DIR keeps the probe's screen grabs from the window's appearance on.

// A page of the size and colours of the main card, for the peer browser.
const PEER_PAGE = `<!doctype html><html><head><meta charset="utf-8"><title>peer</title></head>
<body style="margin:0;background:#0a0a0a;color:#e2e8f0;font-family:sans-serif">
<div style="margin:20vh auto;width:60rem;padding:1.5rem;border:1px solid #334155;border-radius:1rem;background:#111214">
${Array.from({ length: 12 }, (_, i) => `<p style="color:hsl(${i * 30},70%,70%)">Row ${i} of the peer page: alpha budget review</p>`).join("\n")}
</div></body></html>`;

test("start at scale", { timeout: 900000 }, async (t) => {
  const dataHome = tempDataHome(t);
  const scratch = mkdtempSync(join(tmpdir(), "vs-start-bench-"));
  t.after(() => rmSync(scratch, { recursive: true, force: true }));

  // The data folder: the tickets, the workspace chosen and the tour skipped, as a user's
  // second day looks; the program that made it is ended before the timed starts.
  await t.test("seed", async (tt) => {
    const browser = await openSession(tt, { env: { XDG_DATA_HOME: dataHome } });
    await browser.waitUntil(() => browser.execute(() => !!window.__VORN_SORVEL__), { timeout: 20000 });
    const { ids } = await seedTickets(browser, dataHome, TICKETS, { oneWorkspace: true });
    await invokeInPage(browser, "set_active_workspace", { args: { workspaceId: ids[0] } });
    // The main screen's own address (a fresh profile's first page went to the setup screen);
    // the driver can stay on the page that went away: the wait returns to the new one.
    await afterPageReload(browser, () => browser.execute(() => void setTimeout(() => location.assign("/app"), 0)));
    await browser.waitUntil(() => browser.execute(() => !!document.querySelector("#vorn-workspace-select")), { timeout: 120000 });
    await browser.waitUntil(
      () =>
        browser.execute(() => {
          for (const b of document.querySelectorAll("button")) if (b.textContent?.trim() === "Skip") b.click();
          return performance.getEntriesByName("vs:tickets-load").length > 0;
        }),
      { timeout: 120000 },
    );
    await new Promise((r) => setTimeout(r, 1500));
  });

  // Launch to the list painted, through the driver.
  const stamp = join(scratch, "launched");
  const wrapper = join(scratch, "launch.sh");
  writeFileSync(wrapper, `#!/bin/sh\ndate +%s%N > '${stamp}'\nexec '${APP_BINARY}' "$@"\n`);
  chmodSync(wrapper, 0o755);
  const runs = [];
  for (let r = 0; r < ROUNDS; r++) {
    await t.test(`launch ${r + 1}`, async (tt) => {
      rmSync(stamp, { force: true });
      const browser = await openSession(tt, { env: { XDG_DATA_HOME: dataHome }, binary: wrapper });
      // One-workspace seeding leaves the second ticket in "South".
      const got = await browser.executeAsync((tickets, done) => {
        const nextFrame = () => new Promise((res) => requestAnimationFrame(res));
        const epoch = (t) => performance.timeOrigin + t;
        (async () => {
          while (!document.querySelector("#vorn-workspace-select")) await nextFrame();
          const asked = performance.now();
          const press = () => document.dispatchEvent(new KeyboardEvent("keydown", { key: "k", ctrlKey: true, bubbles: true }));
          // Shown: laid out, visible and not inside an inert part (a closed palette stays in the page).
          const shown = (el) => !!el && el.getClientRects().length > 0 && getComputedStyle(el).visibility === "visible" && !el.closest("[inert]");
          const open = () => shown(document.querySelector("[data-vorn-sorvel-palette-input]"));
          press();
          // The user's wait ends at the first rows painted; the whole list follows them.
          const loads = () => performance.getEntriesByName("vs:tickets-load");
          const whole = () => loads().find((e) => (e.detail?.rows ?? 0) >= tickets);
          const loaded = () => loads().find((e) => e.detail?.partial || (e.detail?.rows ?? 0) >= tickets);
          const board = () => [...document.querySelectorAll("h2")].some((h) => h.textContent === "Today Dashboard" && shown(h));
          let pressed = performance.now();
          while (!(loaded() && board())) {
            await nextFrame();
            // A key before the screen listens is lost; a person presses again.
            if (!open() && performance.now() - pressed > 500) {
              press();
              pressed = performance.now();
            }
            if (performance.now() - asked > 20000) {
              done({ stuck: { open: open(), loads: performance.getEntriesByName("vs:tickets-load").map((e) => e.detail), text: document.body.innerText.slice(0, 400) } });
              return;
            }
          }
          await nextFrame();
          const painted = performance.now();
          while (!whole()) {
            await nextFrame();
            if (performance.now() - asked > 20000) {
              done({ stuck: { whole: false, loads: loads().map((e) => e.detail) } });
              return;
            }
          }
          await nextFrame();
          const wholePainted = performance.now();
          const nav = performance.getEntriesByType("navigation")[0];
          const load = loaded();
          done({
            origin: performance.timeOrigin,
            bundle: nav ? epoch(nav.domInteractive) : null,
            loadEvent: nav ? epoch(nav.loadEventEnd) : null,
            firstPaint: performance.getEntriesByType("paint").map((e) => ({ name: e.name, at: epoch(e.startTime) })),
            listAsked: epoch(load.startTime),
            listRead: epoch(load.startTime + load.duration),
            asked: epoch(asked),
            painted: epoch(painted),
            firstRows: !!load.detail?.partial,
            wholePainted: epoch(wholePainted),
          });
        })();
      }, TICKETS - 1);
      if (got.stuck) throw new Error(`the list was not painted: ${JSON.stringify(got.stuck)}`);
      const launched = Number(readFileSync(stamp, "utf8").trim()) / 1e6;
      runs.push({ ...got, launched });
      // The driver ends the program with the session; a window already gone is no failure.
      await browser.deleteSession().catch(() => {});
    });
  }

  const ms = (x) => `${Math.round(x)} ms`;
  const med = (f) => median(runs.map(f));
  const list = med((x) => x.painted - x.launched);
  console.log(`start, ${TICKETS} tickets in the active workspace, median of ${runs.length} launches:`);
  console.log(`  launch to the ticket list painted (Ctrl+K at the main card): ${ms(list)} (goal <= 1,000 ms)${list <= 1000 ? "" : "  MISSED"}`);
  console.log(
    `    split: to the page's start ${ms(med((x) => x.origin - x.launched))}, bundle to DOM ready ${ms(med((x) => x.bundle - x.origin))}, ` +
      `on to the list asked ${ms(med((x) => x.listAsked - x.bundle))}, list read ${ms(med((x) => x.listRead - x.listAsked))}, ` +
      `list applied to painted ${ms(med((x) => x.painted - x.listRead))} (main card at ${ms(med((x) => x.asked - x.launched))})`,
  );
  console.log(
    `    painted from the first rows in ${runs.filter((x) => x.firstRows).length} of ${runs.length} launches; ` +
      `the whole list painted ${ms(med((x) => x.wholePainted - x.launched))} after launch`,
  );
  const fcp = runs.map((x) => x.firstPaint.find((p) => p.name === "first-contentful-paint")).filter(Boolean);
  if (fcp.length === runs.length) console.log(`    page's first contentful paint: ${ms(med((x) => x.firstPaint.find((p) => p.name === "first-contentful-paint").at - x.launched))} after launch`);

  // The window and its first paint from the screen's pixels, against the peer browser.
  if (!PROBE || !PEER) {
    console.log("  window shown to first paint: not measured (VS_START_PROBE and VS_START_PEER name the probe and MiniBrowser)");
    return;
  }
  const page = join(scratch, "peer.html");
  writeFileSync(page, PEER_PAGE);
  const frames = process.env.VS_START_FRAMES ? ["--frames", process.env.VS_START_FRAMES] : [];
  const out = execFileSync(PROBE, ["--data", dataHome, "--peer", PEER, `file://${page}`, "--no-memory", ...frames, APP_BINARY, String(ROUNDS)], {
    encoding: "utf8",
    stdio: ["ignore", "pipe", "inherit"],
  });
  for (const line of out.trim().split("\n")) console.log(`  ${line}`);
  const peerPaint = Number(/start to first painted page median (\d+) ms/.exec(out)?.[1]);
  if (peerPaint > 0) {
    console.log(`  launch to the ticket list painted against the peer's start to first paint, same run: ${ms(list)} / ${ms(peerPaint)}, ratio ${(list / peerPaint).toFixed(2)}`);
  }
});
