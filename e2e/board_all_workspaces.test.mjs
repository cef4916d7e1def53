// The Today board in the real window against the real MCP program on the same database:
// "All Workspaces" shows the done lane of every workspace, each under its own clear mode,
// as list_today_board without a workspace lists it (a clear made there is kept by the
// ticket's own workspace); and in session clear mode the board turns to the new day at
// local midnight without a reload, as MCP's board does. The second test moves the clock of
// both programs to a minute before midnight.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { invokeInPage, must, openSession, saveViewScreenshot, tempDataHome } from "./lib/harness.mjs";
import { laneIds, openBoard as openBoardOf, openMainScreen } from "./lib/board.mjs";
import { find } from "./lib/page_roles.mjs";

const SHOTS = join(process.env.VS_BINARY_DIR ?? "/tmp", "e2e-screenshots");
const MCP_BINARY = process.env.VS_MCP_BINARY;
const LOCAL_CONFIG = { domain: "", email: "", api_token: "" };
const LANES = ["ACTIVE", "STUCK", "NEXT", "CLEAR / DONE"];

const windowBoard = async (browser) => {
  const out = {};
  for (const lane of LANES) out[lane] = await laneIds(browser, lane);
  return out;
};

async function mcpBoard(t, dataHome, env, args) {
  const transport = new StdioClientTransport({
    command: MCP_BINARY,
    args: [],
    env: { XDG_DATA_HOME: dataHome, HOME: dataHome, ...env },
    stderr: "pipe",
  });
  const client = new Client({ name: "vorn-sorvel-board-check", version: "1.0.0" });
  await client.connect(transport);
  try {
    const r = await client.callTool({ name: "list_today_board", arguments: args });
    assert.notEqual(r.isError, true, r.content?.[0]?.text);
    const board = JSON.parse(r.content[0].text);
    const ids = (items) => items.map((x) => x.id).sort();
    return { date: board.date, lanes: { ACTIVE: ids(board.active), STUCK: ids(board.stuck), NEXT: ids(board.next), "CLEAR / DONE": ids(board.done) } };
  } finally {
    await client.close();
  }
}

/** The program with a fresh data folder, past the first-run screens, its board open. */
async function start(t, env = {}) {
  assert.ok(MCP_BINARY, "VS_MCP_BINARY is not set");
  mkdirSync(SHOTS, { recursive: true });
  const dataHome = tempDataHome(t);
  const browser = await openSession(t, { env: { XDG_DATA_HOME: dataHome, ...env } });
  await browser.setWindowSize(1280, 800).catch(() => {});
  await browser.waitUntil(() => browser.execute(() => !!window.__VORN_SORVEL__), { timeout: 20000 });
  const call = (cmd, args, what = cmd) => must(invokeInPage(browser, cmd, args), what);
  const workspace = async (name, settings) => {
    const ws = await call("create_workspace", { args: { name, providerType: "local", config: LOCAL_CONFIG } }, `create ${name}`);
    if (settings) {
      const row = await call("get_workspace_flow_settings", { args: { workspaceId: ws.id } });
      await call("update_workspace_flow_settings", { args: { ...row, workspaceId: ws.id, ...settings } }, `settings of ${name}`);
    }
    return ws;
  };
  const task = (ws, title) => call("create_local_ticket", { args: { workspaceId: ws.id, title, description: null } }, title);
  const track = (ticket, lane) => call("update_ticket_track", { ticketId: ticket.id, track: lane, note: null }, "track");
  const openMain = async (ws) => {
    await call("set_active_workspace", { args: { workspaceId: ws.id } });
    await openMainScreen(browser);
  };
  const openBoard = () => openBoardOf(browser);
  // A card picked the way a person picks it (its accessible name), then a board key.
  const pressOnCard = async (title, key) => {
    const card = await find(browser, "button", new RegExp(title));
    await card.moveTo();
    await browser.execute((c) => c.focus(), card);
    await browser.keys([key]);
  };
  return { browser, dataHome, call, workspace, task, track, openMain, openBoard, pressOnCard };
}

test("All Workspaces: the done lane of every workspace, as MCP lists it without a workspace", { timeout: 170000 }, async (t) => {
  const s = await start(t);
  const home = await s.workspace("Home");
  // Kept until pinned again, and the lane moves no status: only the clear memory keeps it.
  const errands = await s.workspace("Errands", { clearPersistenceMode: "until_repin", todayTrackStatusParity: false });
  const released = await s.task(home, "Finish the release notes");
  const review = await s.task(home, "Review the login fix");
  const stamps = await s.task(errands, "Buy stamps");
  const dentist = await s.task(errands, "Book the dentist");
  await s.call("update_ticket", { args: { ticketId: released.id, title: released.title, status: "done" } });
  await s.track(review, "next");
  await s.track(stamps, "active");
  await s.track(dentist, "stuck");

  await s.openMain(home);
  await (await find(s.browser, "combobox", "Workspace")).selectByVisibleText("All Workspaces");
  await s.openBoard();
  await s.browser.waitUntil(async () => (await laneIds(s.browser, "CLEAR / DONE")).includes(released.id), {
    timeout: 10000,
    timeoutMsg: "All Workspaces shows no CLEAR / DONE card for the task finished today",
  });

  // Cleared from the board of all workspaces; a reload later (the board reads every 5 s)
  // it is still there, kept by its own workspace.
  await s.pressOnCard("Book the dentist", "0");
  await s.browser.waitUntil(async () => (await laneIds(s.browser, "CLEAR / DONE")).includes(dentist.id), {
    timeout: 8000,
    timeoutMsg: "0 did not clear the card",
  });
  await s.browser.pause(6500);
  const window = await windowBoard(s.browser);
  assert.deepEqual(window["CLEAR / DONE"], [released.id, dentist.id].sort(), "the cleared card left CLEAR / DONE on the next read");
  const clearText = await s.browser.execute(() => document.querySelector('section[aria-label="CLEAR / DONE"]')?.textContent ?? "");
  assert.doesNotMatch(clearText, /No cleared tickets/);
  await saveViewScreenshot(s.browser, join(SHOTS, "board-all-workspaces.png"));

  await s.call("set_mcp_server_enabled", { enabled: true });
  const mcp = await mcpBoard(t, s.dataHome, {}, {});
  assert.deepEqual(mcp.lanes, window);
  assert.deepEqual(window, {
    ACTIVE: [stamps.id],
    STUCK: [],
    NEXT: [review.id],
    "CLEAR / DONE": [released.id, dentist.id].sort(),
  });
});

// The clock near midnight. The back end and MCP take a fixed-offset zone (POSIX form) whose
// local time reads 23:58:55 now; the page's engine knows only named zones and reads that
// form as UTC, so its clock is moved on by the same offset, the one outside input a
// person cannot set. Both then read the same local time and reach midnight together.
function clockNearMidnight(now = Date.now()) {
  const day = 86400;
  const utc = Math.floor(now / 1000) % day;
  const offset = (((23 * 3600 + 58 * 60 + 55 - utc) % day) + day) % day;
  const hms = [Math.floor(offset / 3600), Math.floor((offset % 3600) / 60), offset % 60].map((n) => String(n).padStart(2, "0")).join(":");
  // POSIX offsets are west of Greenwich: a zone ahead of UTC is written with a minus.
  return { TZ: `<LOC>-${hms}`, shiftMs: offset * 1000 };
}

const shiftPageClock = (browser, shiftMs) =>
  browser.execute((shift) => {
    const Real = Date;
    class Shifted extends Real {
      constructor(...args) {
        if (args.length === 0) super(Real.now() + shift);
        else super(...args);
      }
      static now() {
        return Real.now() + shift;
      }
    }
    window.Date = Shifted;
    return new Date().getTimezoneOffset();
  }, shiftMs);

test("session clear mode: at local midnight the board turns to the new day without a reload", { timeout: 170000 }, async (t) => {
  const { TZ, shiftMs } = clockNearMidnight();
  const s = await start(t, { TZ });
  const localNow = () => s.browser.execute(() => ({ date: new Date().toDateString(), h: new Date().getHours(), m: new Date().getMinutes() }));
  const home = await s.workspace("Home", { clearPersistenceMode: "session" });
  const letter = await s.task(home, "Post the letter");
  const plan = await s.task(home, "Plan tomorrow");
  await s.track(letter, "active");
  await s.track(plan, "next");
  await s.openMain(home);
  assert.equal(await shiftPageClock(s.browser, shiftMs), 0, `the page reads ${TZ} as a zone of its own`);
  assert.equal((await localNow()).h, 23);
  await s.openBoard();
  await s.browser.waitUntil(async () => (await laneIds(s.browser, "ACTIVE")).includes(letter.id), { timeout: 10000 });

  // Finished before midnight: taken off the board into CLEAR / DONE.
  await s.pressOnCard("Post the letter", "0");
  await s.browser.waitUntil(async () => (await laneIds(s.browser, "CLEAR / DONE")).includes(letter.id), {
    timeout: 8000,
    timeoutMsg: "0 did not clear the card",
  });
  assert.equal((await localNow()).h, 23, "the clear came after midnight: the set-up took too long");
  await saveViewScreenshot(s.browser, join(SHOTS, "board-session-before-midnight.png"));
  await s.call("set_mcp_server_enabled", { enabled: true });
  const late = await mcpBoard(t, s.dataHome, { TZ }, { workspace_id: home.id });
  assert.deepEqual(late.lanes["CLEAR / DONE"], [letter.id], "MCP lists the task finished today");

  // Past midnight the page is not reloaded; the board shows the new day within its 5 s reads.
  await s.browser.waitUntil(async () => (await localNow()).h === 0, { timeout: 90000, interval: 1000, timeoutMsg: "midnight never came" });
  await s.browser.waitUntil(async () => !(await laneIds(s.browser, "CLEAR / DONE")).includes(letter.id), {
    timeout: 12000,
    timeoutMsg: "the task finished yesterday is still in CLEAR / DONE after midnight",
  });
  await saveViewScreenshot(s.browser, join(SHOTS, "board-session-after-midnight.png"));
  const next = await mcpBoard(t, s.dataHome, { TZ }, { workspace_id: home.id });
  assert.notEqual(next.date, late.date);
  assert.deepEqual(await windowBoard(s.browser), next.lanes);
  assert.deepEqual(next.lanes, { ACTIVE: [], STUCK: [], NEXT: [plan.id], "CLEAR / DONE": [] });
});
