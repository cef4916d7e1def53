// The Today board after Close day, in the real window and through the real MCP program
// on the same database: a task finished while pinned and a task cleared from the board
// stand in the window's CLEAR / DONE lane and in MCP's done lane alike; the unfinished
// pinned task stands in neither. PNGs of the board before and after are WebDriver's own
// view snapshots.
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, statSync } from "node:fs";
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

function hasDatabase(dir) {
  for (const entry of readdirSync(dir)) {
    const p = join(dir, entry);
    if (statSync(p).isDirectory() ? hasDatabase(p) : entry.endsWith(".db")) return true;
  }
  return false;
}


test("today board: the window and MCP agree after Close day", { timeout: 170000 }, async (t) => {
  assert.ok(MCP_BINARY, "VS_MCP_BINARY is not set");
  mkdirSync(SHOTS, { recursive: true });
  const dataHome = tempDataHome(t);
  const browser = await openSession(t, { env: { XDG_DATA_HOME: dataHome } });
  await browser.setWindowSize(1280, 800).catch(() => {});
  await browser.waitUntil(() => browser.execute(() => !!window.__VORN_SORVEL__), { timeout: 20000 });
  const shot = (name) => saveViewScreenshot(browser, join(SHOTS, `today-agreement-${name}.png`));

  const home = await must(
    invokeInPage(browser, "create_workspace", { args: { name: "Home", providerType: "local", config: LOCAL_CONFIG } }),
    "create Home",
  );
  await must(invokeInPage(browser, "set_active_workspace", { args: { workspaceId: home.id } }), "activate Home");
  const task = (title) => must(invokeInPage(browser, "create_local_ticket", { args: { workspaceId: home.id, title } }), title);
  const finished = await task("Finish the release notes");
  const open = await task("Review the login fix");
  const cleared = await task("Answer the support mail");
  const track = (ticketId, lane) => must(invokeInPage(browser, "update_ticket_track", { ticketId, track: lane, note: null }), "track");
  await track(finished.id, "active");
  await track(open.id, "next");
  await track(cleared.id, "stuck");
  await must(invokeInPage(browser, "update_ticket", { args: { ticketId: finished.id, title: finished.title, status: "done" } }), "done");

  await openMainScreen(browser);
  const openBoard = () => openBoardOf(browser);
  await openBoard();
  await browser.waitUntil(async () => (await laneIds(browser, "STUCK")).length === 1, {
    timeout: 8000,
    timeoutMsg: "the stuck task is not on the board",
  });

  // Cleared from the board the way a person does it: the card selected, then 0.
  await browser.execute((id) => document.querySelector(`[data-today-ticket-id="${id}"]`)?.focus(), cleared.id);
  await browser.keys(["0"]);
  await browser.waitUntil(async () => (await laneIds(browser, "CLEAR / DONE")).includes(cleared.id), {
    timeout: 8000,
    timeoutMsg: "0 did not clear the card",
  });
  await shot("before-close");

  await (await browser.$("[data-vorn-sorvel-palette-input]")).click();
  await browser.keys(["Control", "n"]);
  await find(browser, "region", "Daily Standup");
  await (await find(browser, "button", "Close day")).click();
  // The program asks in its own dialog.
  const confirm = await find(browser, "dialog", "Close day");
  await browser.execute((d) => [...d.querySelectorAll("button")].find((b) => b.textContent.trim() === "Close day").click(), confirm);
  await browser.waitUntil(
    async () => {
      const rows = await must(invokeInPage(browser, "get_workspace_tickets", { args: { workspaceId: home.id } }), "tickets");
      return rows.every((r) => r.local_track === null);
    },
    { timeout: 10000, timeoutMsg: "close day left tickets on a lane" },
  );
  await browser.keys(["Escape"]);
  await openBoard();
  const expectedDone = [finished.id, cleared.id].sort();
  await browser.waitUntil(async () => JSON.stringify(await laneIds(browser, "CLEAR / DONE")) === JSON.stringify(expectedDone), {
    timeout: 8000,
    timeoutMsg: "CLEAR / DONE does not hold the finished and the cleared task after Close day",
  });
  const clearText = await browser.execute(() => document.querySelector('section[aria-label="CLEAR / DONE"]')?.textContent ?? "");
  assert.doesNotMatch(clearText, /No cleared tickets/);
  assert.match(clearText, /Finish the release notes/);
  await shot("after-close");
  const window = {};
  for (const lane of ["ACTIVE", "STUCK", "NEXT", "CLEAR / DONE"]) window[lane] = await laneIds(browser, lane);

  await must(invokeInPage(browser, "set_mcp_server_enabled", { enabled: true }), "MCP on");
  assert.ok(hasDatabase(dataHome), "the program wrote no database under its data folder");
  const transport = new StdioClientTransport({ command: MCP_BINARY, args: [], env: { XDG_DATA_HOME: dataHome, HOME: dataHome }, stderr: "pipe" });
  const client = new Client({ name: "vorn-sorvel-today-agreement", version: "1.0.0" });
  await client.connect(transport);
  t.after(() => client.close());
  const r = await client.callTool({ name: "list_today_board", arguments: { workspace_id: home.id } });
  assert.notEqual(r.isError, true, r.content?.[0]?.text);
  const board = JSON.parse(r.content[0].text);
  const ids = (items) => items.map((x) => x.id).sort();
  assert.deepEqual(
    { ACTIVE: ids(board.active), STUCK: ids(board.stuck), NEXT: ids(board.next), "CLEAR / DONE": ids(board.done) },
    window,
  );
  assert.deepEqual(ids(board.done), expectedDone);
});
