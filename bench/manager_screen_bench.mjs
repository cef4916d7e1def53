// The manager screen over 50,000 (or VS_BENCH_TICKETS) tickets, the real program through
// WebKitWebDriver (see manager_screen.sh), on the demo manager view with the tickets seeded
// beside it. Both clocks stop at the frame painted after the change is on screen:
// - "Refresh section" of the demo's "Up next" zoom, from the click to its cards painted
//   (goal: median <= 500 ms); peer, same run and page: the same ticket read through the
//   same bridge, the sources' words matched in plain code and the matches drawn as plain rows;
// - the live search of a live standup: four letters typed, to the drop-down painted, less
//   the screen's own 280 ms wait (goal: median <= 400 ms).
import { test } from "node:test";
import { invokeInPage, must, openSession, tempDataHome } from "../e2e/lib/harness.mjs";
import { median, seedTickets } from "./lib/scale.mjs";

const TICKETS = Number(process.env.VS_BENCH_TICKETS ?? 50000);
const ROUNDS = Number(process.env.VS_BENCH_ROUNDS ?? 5);
const SEARCH_WAIT_MS = 280;

// Clicks the visible element of `role` named `name` in the page (null when there is none).
const clickRole = (browser, role, name) =>
  browser.execute(
    (role, name) => {
      const sel = role === "button" ? "button,[role=button]" : role === "region" ? "[role=region],section[aria-label]" : `[role=${role}]`;
      const hit = [...document.querySelectorAll(sel)].find(
        (e) =>
          (e.getAttribute("aria-label") ?? e.textContent ?? "").replace(/\s+/g, " ").trim() === name &&
          e.getClientRects().length > 0 &&
          getComputedStyle(e).visibility === "visible" &&
          !e.closest("[inert]"),
      );
      if (hit) hit.click();
      return !!hit;
    },
    role,
    name,
  );
const until = (browser, what, fn) => browser.waitUntil(fn, { timeout: 120000, interval: 200, timeoutMsg: what });

test("manager screen at scale", { timeout: 900000 }, async (t) => {
  const dataHome = tempDataHome(t);
  const browser = await openSession(t, { env: { XDG_DATA_HOME: dataHome } });
  await browser.setWindowSize(1280, 1000).catch(() => {});
  await browser.waitUntil(() => browser.execute(() => !!window.__VORN_SORVEL__), { timeout: 20000 });
  const team = await must(
    invokeInPage(browser, "create_workspace", { args: { name: "Team", providerType: "local", config: { domain: "", email: "", api_token: "" } } }),
    "create_workspace",
  );
  await must(invokeInPage(browser, "seed_dummy_data"), "seed_dummy_data");
  await seedTickets(browser, dataHome, TICKETS);
  await must(invokeInPage(browser, "set_active_workspace", { args: { workspaceId: team.id } }), "set_active_workspace");
  await browser.execute(() => window.location.replace("/"));
  await until(browser, "the main screen did not come back", () =>
    browser.execute(() => {
      for (const b of document.querySelectorAll("button")) if (b.textContent?.trim() === "Skip") b.click();
      return !!document.querySelector("#vorn-workspace-select");
    }),
  );

  // Palette, Mod+M, the demo view, the "Up next" zoom: its sources run once on arrival.
  await until(browser, "the palette did not open", async () => {
    const open = await browser.execute(() => {
      // The tour a fresh profile offers may come up late.
      for (const b of document.querySelectorAll("button")) if (b.textContent?.trim() === "Skip") b.click();
      // Shown: laid out, visible and not inside an inert part (a closed palette stays in the page).
      const input = document.querySelector("[cmdk-input]");
      return !!input && input.getClientRects().length > 0 && getComputedStyle(input).visibility === "visible" && !input.closest("[inert]");
    });
    if (open) return true;
    await browser.execute(() => document.dispatchEvent(new KeyboardEvent("keydown", { key: "k", ctrlKey: true, bubbles: true })));
    return false;
  });
  await browser.execute(() => document.querySelector("[cmdk-input]").focus());
  await browser.keys(["Control", "m"]);
  await until(browser, "no demo view", () => clickRole(browser, "button", "Vorn Sorvel Demo Sync"));
  await until(browser, "no Up next section", () => clickRole(browser, "button", "Up next"));
  await until(browser, "no zoom button", () => clickRole(browser, "button", "Edit section (add sources)"));
  const settled = () =>
    browser.execute(() => {
      const zoom = document.querySelector("[aria-label='Section zoom']");
      if (!zoom) return false;
      const text = zoom.textContent ?? "";
      return !text.includes("Refreshing...") && !text.includes("Last refresh: Never");
    });
  await until(browser, "the zoom's sources did not run", settled);

  const refresh = [];
  const peer = [];
  let shown = 0;
  for (let r = 0; r < ROUNDS; r++) {
    const got = await browser.executeAsync((done) => {
      const nextFrame = () => new Promise((res) => requestAnimationFrame(res));
      (async () => {
        const zoom = document.querySelector("[aria-label='Section zoom']");
        const button = [...zoom.querySelectorAll("button")].find((b) => b.textContent?.trim() === "Refresh section");
        await nextFrame();
        const t0 = performance.now();
        button.click();
        // The click marks every source refreshing in its own render; the cards are done when none is.
        do await nextFrame();
        while (zoom.textContent.includes("Refreshing..."));
        await nextFrame();
        const screen = performance.now() - t0;
        const matched = [...zoom.querySelectorAll("div")]
          .map((d) => /^Matched issues: (\d+)$/.exec(d.textContent ?? ""))
          .filter(Boolean)
          .reduce((n, m) => n + Number(m[1]), 0);
        // Peer: the same read through the same bridge, each source's words matched in plain
        // code, the matches drawn as plain rows.
        const words = [...zoom.querySelectorAll("section[aria-label^='Source ']")].map((s) => s.getAttribute("aria-label").slice(7).toLowerCase());
        const host = document.createElement("div");
        host.style.cssText = "position:fixed;inset:0;overflow:auto;z-index:99;background:#111214;color:#e2e8f0";
        document.body.append(host);
        const p0 = performance.now();
        const rows = await window.__VORN_SORVEL__.invoke("get_meta_workspace_tickets");
        const frag = document.createDocumentFragment();
        let n = 0;
        for (const w of words) {
          for (const t of rows) {
            if (n >= matched) break;
            if (!`${t.title} ${t.assignee_display_name ?? ""} ${t.external_key}`.toLowerCase().includes(w.split(" ")[0])) continue;
            const row = document.createElement("div");
            row.textContent = `${t.external_key} ${t.title}`;
            frag.append(row);
            n++;
          }
        }
        host.append(frag);
        await nextFrame();
        await nextFrame();
        const plain = performance.now() - p0;
        host.remove();
        done({ screen, plain, matched });
      })();
    });
    refresh.push(got.screen);
    peer.push(got.plain);
    shown = got.matched;
  }

  // The live standup's search.
  await browser.keys(["Escape"]);
  await until(browser, "no Active section", () => clickRole(browser, "button", "Active"));
  await until(browser, "no live standup", () => clickRole(browser, "button", "Start standup from selected section"));
  await until(browser, "no search box", () => browser.execute(() => !!document.querySelector("[aria-label='Search issues. Press slash to focus.']")));
  const searches = [];
  for (let r = 0; r < ROUNDS; r++) {
    const ms = await browser.executeAsync((word, done) => {
      const nextFrame = () => new Promise((res) => requestAnimationFrame(res));
      const box = document.querySelector("[aria-label='Search issues. Press slash to focus.']");
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      const type = (text) => {
        setter.call(box, text);
        box.dispatchEvent(new Event("input", { bubbles: true }));
      };
      (async () => {
        type("");
        while (document.querySelector("[aria-label='Search results']")) await nextFrame();
        await nextFrame();
        const t0 = performance.now();
        for (let i = 1; i <= word.length; i++) type(word.slice(0, i));
        while (!document.querySelector("[aria-label='Search results'] [role=option], [aria-label='Search results'] li")) await nextFrame();
        await nextFrame();
        done(performance.now() - t0);
      })();
    }, "task");
    searches.push(ms - SEARCH_WAIT_MS);
  }

  const f = (x) => `${x.toFixed(1)} ms`;
  const ref = median(refresh);
  const pr = median(peer);
  const s = median(searches);
  console.log(`manager screen, ${TICKETS} tickets beside the demo view:`);
  console.log(`  refresh section ("Up next", ${shown} matched), click to cards painted: median ${f(ref)} (goal <= 500 ms)${ref <= 500 ? "" : "  MISSED"}`);
  console.log(`  peer, same run: the same read, plain matching and rows: median ${f(pr)}; ratio ${(ref / pr).toFixed(2)}`);
  console.log(`  live search of four letters, end of the ${SEARCH_WAIT_MS} ms wait to the drop-down painted: median ${f(s)} (goal <= 400 ms)${s <= 400 ? "" : "  MISSED"}`);
});
