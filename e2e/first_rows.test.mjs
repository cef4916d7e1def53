// The list at launch in the real program: a workspace of 10,000 tickets opens on its first
// rows, the Today board already holding a card from far down the list, and the whole list
// follows in their place (a search finds a ticket past the first rows) without the board
// changing: its card and its count of the rest stay as first painted. Elements by role and
// accessible name; PNGs of the board and the search go to the build tree's e2e-screenshots
// folder.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { invokeInPage, must, openSession, saveViewScreenshot, tempDataHome, typeKeys } from "./lib/harness.mjs";
import { laneCards, openBoard, openMainScreen, paletteSearch } from "./lib/board.mjs";
import { find } from "./lib/page_roles.mjs";

const SHOTS = join(process.env.VS_BINARY_DIR ?? "/tmp", "e2e-screenshots");
const LOCAL_CONFIG = { domain: "", email: "", api_token: "" };
const SEEDED = 10000;

test("launch: the first rows are painted first, the whole list follows", { timeout: 170000 }, async (t) => {
  mkdirSync(SHOTS, { recursive: true });
  const dataHome = tempDataHome(t);

  // One local workspace: two tickets made first (the oldest), one of them on the board's
  // ACTIVE lane, and 10,000 newer ones.
  const seeding = await openSession(t, { env: { XDG_DATA_HOME: dataHome } });
  await seeding.waitUntil(() => seeding.execute(() => !!window.__VORN_SORVEL__), { timeout: 20000 });
  const ws = await must(
    invokeInPage(seeding, "create_workspace", { args: { name: "Inbox", providerType: "local", config: LOCAL_CONFIG } }),
    "create Inbox",
  );
  const make = (title) =>
    must(invokeInPage(seeding, "create_local_ticket", { args: { workspaceId: ws.id, title, description: null } }), title);
  const onBoard = await make("Oldest on the board");
  const deep = await make("Deep in the list");
  await must(invokeInPage(seeding, "update_ticket_track", { ticketId: onBoard.id, track: "active", note: "Kept in view" }), "track");
  await must(invokeInPage(seeding, "set_active_workspace", { args: { workspaceId: ws.id } }), "active workspace");
  await openMainScreen(seeding);
  // The rest through the program's own command, as a user's tickets are made, from the page.
  await seeding.setTimeout({ script: 150000 });
  const made = await seeding.executeAsync(
    (workspaceId, n, done) => {
      (async () => {
        const host = window.__VORN_SORVEL__;
        for (let i = 1; i <= n; i++) {
          await host.invoke("create_local_ticket", { args: { workspaceId, title: `Seeded row ${i}`, description: null } });
        }
        const rows = await host.invoke("get_workspace_tickets", { args: { workspaceId } });
        done(rows.length);
      })().catch((err) => done(String(err)));
    },
    ws.id,
    SEEDED,
  );
  assert.equal(made, SEEDED + 2);
  await seeding.deleteSession().catch(() => {});

  // Launched again: every frame from the page's start is looked at until the whole list is in.
  const browser = await openSession(t, { env: { XDG_DATA_HOME: dataHome } });
  const frames = await browser.executeAsync(
    (onBoardId, whole, done) => {
      const nextFrame = () => new Promise((res) => requestAnimationFrame(res));
      // Shown: laid out, visible and not inside an inert part (a closed palette stays in the page).
      const shown = (el) => (el && el.getClientRects().length > 0 && getComputedStyle(el).visibility === "visible" && !el.closest("[inert]") ? el : null);
      (async () => {
        const seen = [];
        let after = 0;
        const started = performance.now();
        for (;;) {
          const loads = performance.getEntriesByName("vs:tickets-load").map((e) => e.detail);
          const board = shown(document.querySelector('section[aria-label="Today board"]'));
          if (!board && document.querySelector("#vorn-workspace-select") && !shown(document.querySelector("[data-vorn-sorvel-palette-input]"))) {
            document.dispatchEvent(new KeyboardEvent("keydown", { key: "k", ctrlKey: true, bubbles: true }));
          }
          const cards = [...document.querySelectorAll('section[aria-label="ACTIVE"] [data-today-ticket-id]')];
          const status = board?.querySelector('[role="status"]')?.textContent ?? null;
          const at = document.activeElement;
          const focused = at
            ? `${at.tagName} ${at.closest?.("[data-today-ticket-id]")?.getAttribute("data-today-ticket-id") ?? at.getAttribute("aria-label") ?? ""}`
            : null;
          seen.push({ loads, board: !!board, status, focused, active: cards.map((c) => c.getAttribute("data-today-ticket-id")) });
          // Ten frames more after the whole list is in, to see it settle.
          if (loads.some((l) => l.rows >= whole) && board && ++after > 10) break;
          if (performance.now() - started > 30000) break;
          await nextFrame();
        }
        done(seen);
      })();
    },
    onBoard.id,
    SEEDED + 2,
  );
  const last = frames.at(-1);
  assert.ok(last.loads.some((l) => l.rows === SEEDED + 2), `the whole list was applied: ${JSON.stringify(last.loads)}`);
  // The first load applied was the first rows: the first 200 and the board's card from the end.
  assert.deepEqual(last.loads[0], { silent: true, partial: true, rows: 201 });
  assert.equal(last.loads[1]?.partial, false);
  // Frames painted on the first rows alone showed the board with its card, and it stayed.
  const onFirstRows = frames.filter((f) => f.board && f.loads.length === 1);
  assert.ok(onFirstRows.length > 0, `a frame showed the board on the first rows: ${frames.length} frames looked at`);
  // The swap takes no keyboard focus away: once the whole list is in, the focus stays in the
  // palette's search box (where the board's screen puts it) frame after frame.
  const swap = frames.findIndex((f) => f.loads.length > 1);
  assert.ok(swap > 0, `the whole list came after a frame on the first rows: ${JSON.stringify(frames.map((f) => f.loads.length))}`);
  const focus = JSON.stringify(frames.map((f) => [f.loads.length, f.focused]));
  assert.ok(frames.slice(swap).every((f) => f.focused === frames.at(-1).focused), focus);
  assert.match(frames.at(-1).focused ?? "", /^INPUT /, focus);
  // The count of the rest is the whole list's from the first frame on. A load's mark is set
  // as its rows are handed to the screen, which renders them by the next frame: a frame
  // counts once the load it names was there in the frame before.
  const rendered = frames.filter((f, i) => f.board && f.loads.length > 0 && i > 0 && frames[i - 1].loads.length === f.loads.length);
  assert.ok(rendered.length > 0, JSON.stringify(frames.map((x) => [x.board, x.loads.length])));
  for (const f of rendered) {
    assert.deepEqual(f.active, [onBoard.id], `frame ${frames.indexOf(f)} of ${JSON.stringify(frames.map((x) => [x.board, x.loads.length, x.active.length]))}`);
    assert.match(f.status ?? "", new RegExp(`^${SEEDED + 1} issues not on the Today board yet`), JSON.stringify(f));
  }

  // By role and name, on the whole list.
  await find(browser, "region", "Today board", { timeout: 20000 });
  await openBoard(browser);
  const cards = await laneCards(browser, "ACTIVE");
  assert.deepEqual(cards.map((c) => c.id), [onBoard.id]);
  await saveViewScreenshot(browser, join(SHOTS, "first-rows-board.png"));
  await (await paletteSearch(browser)).click();
  await typeKeys(browser, "Deep in the list");
  await find(browser, "option", new RegExp(`${deep.external_key} Deep in the list`));
  await saveViewScreenshot(browser, join(SHOTS, "first-rows-search.png"));
});
