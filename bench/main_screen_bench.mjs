// Main screen at 10,000 tickets in "All Workspaces": a six-character query typed into
// the palette, key to updated list (median per keystroke, goal <= 30 ms), and one silent
// reload of the list, from the start of the load to the list applied (median, goal
// <= 100 ms). Runs the real program through WebKitWebDriver (see main_screen.sh).
import { test } from "node:test";
import { invokeInPage, openSession, tempDataHome } from "../e2e/lib/harness.mjs";

const TICKETS = Number(process.env.VS_BENCH_TICKETS ?? 10000);
const ROUNDS = Number(process.env.VS_BENCH_ROUNDS ?? 5);
const QUERY = "sprint";
const LOCAL_CONFIG = { domain: "", email: "", api_token: "" };
const WORDS = ["alpha", "budget", "review", "login", "docs", "release", "offsite", "monitor", "design", "api"];

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

test("main screen at scale", { timeout: 900000 }, async (t) => {
  const browser = await openSession(t, { env: { XDG_DATA_HOME: tempDataHome(t) } });
  await browser.waitUntil(() => browser.execute(() => !!window.__VORN_SORVEL__), { timeout: 20000 });

  const ids = [];
  for (const name of ["North", "South"]) {
    const r = await invokeInPage(browser, "create_workspace", { args: { name, providerType: "local", config: LOCAL_CONFIG } });
    if (!r.ok) throw new Error(`create_workspace: ${JSON.stringify(r)}`);
    ids.push(r.value.id);
  }
  // One sprint ticket in fifty, so the query narrows to a list of a few hundred. Seeded
  // through the real command, in chunks that stay inside the driver's script timeout.
  const CHUNK = 400;
  for (let from = 0; from < TICKETS; from += CHUNK) {
    const made = await browser.executeAsync(
      (ids, from, to, words, done) => {
        const h = window.__VORN_SORVEL__;
        let next = from;
        const one = () => {
          if (next >= to) return Promise.resolve();
          const i = next++;
          const title = `${words[i % words.length]} ${words[(i * 7) % words.length]} ${i % 50 === 0 ? "sprint" : "task"} ${i}`;
          return h
            .invoke("create_local_ticket", { args: { workspaceId: ids[i % ids.length], title, description: null } })
            .then(one);
        };
        Promise.all(Array.from({ length: 8 }, one)).then(() => done(to - from), (e) => done(String(e)));
      },
      ids,
      from,
      Math.min(from + CHUNK, TICKETS),
      WORDS,
    );
    if (typeof made !== "number") throw new Error(`seeding stopped: ${made}`);
  }
  await invokeInPage(browser, "set_active_workspace", { args: { workspaceId: ids[0] } });
  await browser.refresh();
  await browser.waitUntil(() => browser.execute(() => !!document.querySelector("#vorn-workspace-select")), { timeout: 30000 });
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
    { timeout: 60000, timeoutMsg: "the all-workspaces list did not load" },
  ).catch((e) => {
    throw new Error(`${e.message}: ${JSON.stringify(last)}`);
  });

  // Typing: each key sets the input as the browser would and waits for the next frame
  // after React has applied it.
  const typing = [];
  for (let round = 0; round < ROUNDS; round++) {
    const times = await browser.executeAsync(async (query, done) => {
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "k", ctrlKey: true, bubbles: true }));
      await new Promise((r) => setTimeout(r, 200));
      const input = document.querySelector("[data-vorn-sorvel-palette-input]");
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const out = [];
      for (let i = 1; i <= query.length; i++) {
        const t0 = performance.now();
        setter.call(input, query.slice(0, i));
        input.dispatchEvent(new Event("input", { bubbles: true }));
        await frame();
        out.push(performance.now() - t0);
      }
      const shown = document.querySelectorAll("[data-ticket-id]").length;
      setter.call(input, "");
      input.dispatchEvent(new Event("input", { bubbles: true }));
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
      input.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
      await frame();
      done({ out, shown });
    }, QUERY);
    typing.push(...times.out);
    if (round === 0) console.log(`  "${QUERY}" lists ${times.shown} tickets`);
  }

  // Silent reloads, started the way a sync pass ends.
  const reloads = [];
  for (let round = 0; round < ROUNDS; round++) {
    const before = await browser.execute(() => performance.getEntriesByName("vs:tickets-load").length);
    await invokeInPage(browser, "event|emit", { event: "sync-status", payload: { status: "idle" } });
    await browser.waitUntil(
      () => browser.execute((n) => performance.getEntriesByName("vs:tickets-load").length > n, before),
      { timeout: 30000 },
    );
    reloads.push(await browser.execute(() => performance.getEntriesByName("vs:tickets-load").at(-1).duration));
  }

  const k = median(typing);
  const r = median(reloads);
  console.log(`main screen, ${TICKETS} tickets in all workspaces:`);
  console.log(`  key to updated list, median of ${typing.length} keystrokes: ${k.toFixed(1)} ms (goal <= 30 ms)${k <= 30 ? "" : "  MISSED"}`);
  console.log(`  silent reload to list applied, median of ${reloads.length}: ${r.toFixed(1)} ms (goal <= 100 ms)${r <= 100 ? "" : "  MISSED"}`);
});
