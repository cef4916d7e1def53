// Main screen at 10,000 (or VS_BENCH_TICKETS) tickets in "All Workspaces", the real
// program through WebKitWebDriver (see main_screen.sh). Every clock stops where the
// user's wait ends: the frame painted after the change is in the DOM (a rAF that sees
// the change, then a second rAF after that frame's paint).
// - Ctrl+K to the search input shown (goal <= 50 ms); peer, same run: a plain box of the
//   palette's size with an input and text rows, shown;
// - a six-character query typed into the palette, key to the result list painted: in the
//   first frame after the key at the median, by the second at p95; split into filter,
//   React render, layout and paint from the page's performance entries;
// - peer, same run, same page: the same keystrokes on a plain input that filters the same
//   number of titles and draws the first 200 matches as plain rows;
// - one silent reload, from the start of the load to the list applied (goal <= 100 ms).
// The tickets are seeded in one transaction straight into the program's database file,
// copying the columns of a ticket the program itself created.
import { test } from "node:test";
import { afterPageReload, invokeInPage, openSession, tempDataHome } from "../e2e/lib/harness.mjs";
import { WORDS, median, quantile, seedTickets } from "./lib/scale.mjs";

const TICKETS = Number(process.env.VS_BENCH_TICKETS ?? 10000);
const ROUNDS = Number(process.env.VS_BENCH_ROUNDS ?? 5);
const QUERY = "sprint";

test("main screen at scale", { timeout: 900000 }, async (t) => {
  const dataHome = tempDataHome(t);
  const browser = await openSession(t, { env: { XDG_DATA_HOME: dataHome } });
  await browser.waitUntil(() => browser.execute(() => !!window.__VORN_SORVEL__), { timeout: 20000 });

  const { ids } = await seedTickets(browser, dataHome, TICKETS);

  await invokeInPage(browser, "set_active_workspace", { args: { workspaceId: ids[0] } });
  // The main screen's own address (a fresh profile's first page went to the setup screen);
  // the driver can stay on the page that went away: the wait returns to the new one.
  await afterPageReload(browser, () => browser.execute(() => void setTimeout(() => location.assign("/app"), 0)));
  await browser
    .waitUntil(() => browser.execute(() => !!document.querySelector("#vorn-workspace-select")), { timeout: 120000 })
    .catch(async (e) => {
      throw new Error(`${e.message}; the page shows: ${await browser.execute(() => `${location.href} ${document.body.innerText.slice(0, 300)}`)}`);
    });
  // Skip the guided tour a fresh profile offers.
  await browser.execute(() => {
    for (const b of document.querySelectorAll("button")) if (b.textContent?.trim() === "Skip") b.click();
  });
  // "All Workspaces" with its shortcut (entry 1 of the list), as a person would.
  const chooseAll = () =>
    browser.execute(() =>
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "1", ctrlKey: true, bubbles: true })),
    );
  await chooseAll();
  let last = null;
  await browser.waitUntil(
    async () => {
      last = await browser.execute(() => ({
        active: document.querySelector('[data-testid="workspace-context"]')?.getAttribute("data-active-workspace-id"),
        loads: performance.getEntriesByName("vs:tickets-load").map((e) => e.detail?.rows ?? null),
      }));
      if (last.active !== "META") await chooseAll();
      return last.active === "META" && last.loads.includes(TICKETS);
    },
    { timeout: 120000, timeoutMsg: "the all-workspaces list did not load" },
  ).catch((e) => {
    throw new Error(`${e.message}: ${JSON.stringify(last)}`);
  });

  // One round in the page: open the palette, type the query key by key, then the peer.
  const round = (query, tickets, words) =>
    browser.executeAsync(
      async (query, tickets, words, done) => {
        const nextFrame = () => new Promise((r) => requestAnimationFrame(r));
        // The page's frame interval at rest, to tell in which frame after the key the list
        // was painted (the closing rAF comes one frame after that paint).
        const stamps = [];
        for (let i = 0; i < 13; i++) stamps.push(await nextFrame());
        const gaps = stamps.slice(1).map((s, i) => s - stamps[i]).sort((a, b) => a - b);
        const interval = gaps[Math.floor(gaps.length / 2)];
        const frameOf = (t0, painted) => Math.max(1, Math.ceil((painted - t0) / interval - 1 - 1e-6));
        // Waits frame by frame until `ready()`; then forces layout (timed) and waits for
        // the frame after the paint. Returns the frame the change appeared in (1 = the
        // first frame after t0) and the times.
        const untilPainted = async (t0, ready) => {
          let frames = 0;
          for (;;) {
            await nextFrame();
            frames++;
            if (ready()) break;
            if (performance.now() - t0 > 10000) return null;
          }
          const seen = performance.now();
          void document.body.offsetHeight;
          const laidOut = performance.now();
          await nextFrame();
          return { frames, seen, laidOut, painted: performance.now() };
        };
        const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
        const type = (input, text) => {
          setter.call(input, text);
          input.dispatchEvent(new Event("input", { bubbles: true }));
        };

        const out = { open: null, openPeer: null, keys: [], peer: [], shown: 0, interval };
        const o0 = performance.now();
        document.dispatchEvent(new KeyboardEvent("keydown", { key: "k", ctrlKey: true, bubbles: true }));
        // Shown: laid out, visible and not inside an inert part (a closed palette stays in the page).
        const opened = await untilPainted(o0, () => {
          const input = document.querySelector("[data-vorn-sorvel-palette-input]");
          return !!input && input.getClientRects().length > 0 && getComputedStyle(input).visibility === "visible" && !input.closest("[inert]");
        });
        out.open = opened && opened.painted - o0;
        const input = document.querySelector("[data-vorn-sorvel-palette-input]");
        const box = document.querySelector("[data-vorn-sorvel-palette-root]")?.getBoundingClientRect();
        for (let i = 1; i <= query.length; i++) {
          const text = query.slice(0, i);
          performance.clearMeasures("vs:palette-filter");
          performance.clearMarks("vs:palette-list-commit");
          const t0 = performance.now();
          type(input, text);
          const p = await untilPainted(t0, () => document.querySelector("[data-results-for]")?.getAttribute("data-results-for") === text);
          if (!p) {
            out.keys.push(null);
            continue;
          }
          const filter = performance.getEntriesByName("vs:palette-filter").reduce((s, e) => s + e.duration, 0);
          const commit = performance.getEntriesByName("vs:palette-list-commit").at(-1)?.startTime ?? p.seen;
          out.keys.push({
            total: p.painted - t0,
            frames: frameOf(t0, p.painted),
            filter,
            render: Math.max(0, commit - t0 - filter),
            effects: Math.max(0, p.seen - commit),
            layout: p.laidOut - p.seen,
            paint: p.painted - p.laidOut,
          });
        }
        // Rows listed, mounted or not (a windowed list mounts only those in view).
        out.shown = [...document.querySelectorAll("[cmdk-group]")].reduce((n, g) => {
          const row = g.querySelector("[data-ticket-id]");
          return n + (row ? Number(row.getAttribute("aria-setsize") ?? g.querySelectorAll("[data-ticket-id]").length) : 0);
        }, 0);
        type(input, "");
        document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
        input.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
        await nextFrame();

        // Peer of the opening: a plain box of the palette's size, with an input and a board's
        // worth of text rows, shown and focused, no framework.
        const openHost = document.createElement("div");
        openHost.style.cssText = `position:fixed;left:${box?.left ?? 0}px;top:${box?.top ?? 0}px;width:${box?.width ?? 800}px;height:${box?.height ?? 500}px;z-index:99;background:#111214;color:#e2e8f0;display:none;overflow:hidden`;
        const openInput = document.createElement("input");
        openHost.append(openInput);
        for (let i = 0; i < 40; i++) {
          const row = document.createElement("div");
          row.style.cssText = "padding:.375rem .5rem;font-size:.875rem";
          row.textContent = `${words[i % words.length]} ${words[(i * 7) % words.length]} task ${i}`;
          openHost.append(row);
        }
        document.body.append(openHost);
        await nextFrame();
        const p0 = performance.now();
        openHost.style.display = "block";
        openInput.focus();
        const peerOpened = await untilPainted(p0, () => openInput.getClientRects().length > 0);
        out.openPeer = peerOpened && peerOpened.painted - p0;
        openHost.remove();
        await nextFrame();

        // Peer: a plain input and list of the same size, no framework.
        const titles = Array.from({ length: tickets }, (_, i) =>
          `${words[i % words.length]} ${words[(i * 7) % words.length]} ${i % 50 === 0 ? "sprint" : "task"} ${i}`,
        );
        const lower = titles.map((s) => s.toLowerCase());
        const host = document.createElement("div");
        host.style.cssText = "position:fixed;left:50%;top:50%;transform:translate(-50%,-50%);width:min(72rem,100vw - 2rem);z-index:99;background:#111214;color:#e2e8f0";
        const peerInput = document.createElement("input");
        const list = document.createElement("div");
        list.style.cssText = "max-height:min(60vh,400px);overflow:auto";
        host.append(peerInput, list);
        document.body.append(host);
        peerInput.addEventListener("input", () => {
          const q = peerInput.value.toLowerCase();
          const frag = document.createDocumentFragment();
          let n = 0;
          for (let i = 0; i < lower.length && n < 200; i++) {
            if (!lower[i].includes(q)) continue;
            const row = document.createElement("div");
            row.style.cssText = "display:flex;gap:.5rem;padding:.375rem .5rem;font-size:.875rem";
            row.textContent = titles[i];
            frag.append(row);
            n++;
          }
          list.replaceChildren(frag);
          list.dataset.peerFor = peerInput.value;
        });
        for (let i = 1; i <= query.length; i++) {
          const text = query.slice(0, i);
          const t0 = performance.now();
          type(peerInput, text);
          const p = await untilPainted(t0, () => list.dataset.peerFor === text);
          out.peer.push(p ? { total: p.painted - t0, frames: frameOf(t0, p.painted) } : null);
        }
        host.remove();
        await nextFrame();
        done(out);
      },
      query,
      tickets,
      words,
    );

  const opens = [];
  const openPeers = [];
  const keys = [];
  const peer = [];
  let missing = 0;
  const intervals = [];
  for (let r = 0; r < ROUNDS; r++) {
    const got = await round(QUERY, TICKETS, WORDS);
    if (got.open !== null) opens.push(got.open);
    if (got.openPeer !== null) openPeers.push(got.openPeer);
    intervals.push(got.interval);
    got.keys.forEach((k, i) => (k ? keys.push({ ...k, at: i }) : missing++));
    for (const k of got.peer) if (k) peer.push(k);
    if (r === 0) console.log(`  "${QUERY}" lists ${got.shown} tickets`);
  }

  // Silent reloads, started the way a sync pass ends.
  const reloads = [];
  for (let r = 0; r < ROUNDS; r++) {
    const before = await browser.execute(() => performance.getEntriesByName("vs:tickets-load").length);
    await invokeInPage(browser, "event|emit", { event: "sync-status", payload: { status: "idle" } });
    await browser.waitUntil(
      () => browser.execute((n) => performance.getEntriesByName("vs:tickets-load").length > n, before),
      { timeout: 30000 },
    );
    reloads.push(await browser.execute(() => performance.getEntriesByName("vs:tickets-load").at(-1).duration));
  }

  const ms = (x) => `${x.toFixed(1)} ms`;
  const col = (field) => keys.map((k) => k[field]);
  const kMed = median(col("total"));
  const kP95 = quantile(col("total"), 0.95);
  const fMed = Math.ceil(median(col("frames")));
  const fP95 = Math.ceil(quantile(col("frames"), 0.95));
  const peerMed = median(peer.map((k) => k.total));
  const peerFrames = median(peer.map((k) => k.frames));
  const o = median(opens);
  const r = median(reloads);
  const miss = (ok) => (ok ? "" : "  MISSED");
  console.log(`main screen, ${TICKETS} tickets in all workspaces (frame interval at rest ${ms(median(intervals))}):`);
  const oPeer = median(openPeers);
  console.log(
    `  Ctrl+K to input painted, median of ${opens.length}: ${ms(o)} (goal <= 50 ms)${miss(o <= 50)}; ` +
      `peer, a plain box of the same size shown, same run: ${ms(oPeer)}; ratio ${(o / oPeer).toFixed(2)}`,
  );
  console.log(
    `  key to list painted, ${keys.length} keystrokes${missing ? ` (${missing} never painted)` : ""}: median ${ms(kMed)}, p95 ${ms(kP95)}; ` +
      `painted in frame ${fMed} after the key (median), ${fP95} (p95) (goal: 1 and <= 2)${miss(fMed <= 1 && fP95 <= 2 && missing === 0)}`,
  );
  console.log(
    `    split (medians): filter ${ms(median(col("filter")))}, React render ${ms(median(col("render")))}, ` +
      `effects and wait for the frame ${ms(median(col("effects")))}, ` +
      `layout ${ms(median(col("layout")))}, paint to next frame ${ms(median(col("paint")))}`,
  );
  const byKey = [...QUERY].map((_, i) => `"${QUERY.slice(0, i + 1)}" ${ms(median(keys.filter((k) => k.at === i).map((k) => k.total)))}`);
  console.log(`    by keystroke (medians): ${byKey.join(", ")}`);
  console.log(`  peer, plain list of the same size, same run: median ${ms(peerMed)} (frame ${peerFrames}, p95 ${ms(quantile(peer.map((k) => k.total), 0.95))}); ratio ${(kMed / peerMed).toFixed(2)}`);
  console.log(`  silent reload to list applied, median of ${reloads.length}: ${ms(r)} (goal <= 100 ms)${miss(r <= 100)}`);
});
