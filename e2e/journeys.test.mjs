// A first day with the program as a person lives it, in the test-hook build against the
// loopback fakes: the setup screen skipped, three tasks made with C, the Today lanes set
// with 1/2/3, a manual and a timed work log, the standup shown and the day closed; then a
// Jira workspace on the Jira fake and a comment sent from the ticket's detail; last, the
// official MCP client reads the same database through vorn-sorvel-mcp and must see what
// the screens showed. The day's dialogs are walked again on a 1366x768 display of their
// own, their buttons on the screen. Elements are found by role and accessible name; a PNG
// of each main state comes from WebDriver's view screenshot.
import assert from "node:assert/strict";
import { readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { control, FAKES_BINARY, JIRA_ACCOUNT, HOOKS_BINARY, jiraWorkspaceOnFake, openOnFakes, requireBuilt, startFakes } from "./lib/fakes.mjs";
import { invokeInPage, must, openSession, ownDisplay, saveViewScreenshot, tempDataHome, typeKeys } from "./lib/harness.mjs";
import { clearSearch, focusedCard, laneCards, openBoard, paletteSearch } from "./lib/board.mjs";
import { find, reachable, shown } from "./lib/page_roles.mjs";
import { screenshotDir } from "./lib/roles.mjs";

const MCP_BINARY = process.env.VS_MCP_BINARY;
const SHOTS = screenshotDir("journeys");

const TASKS = ["Draft the quarterly plan", "Call the printer vendor", "Sort the shared inbox"];

/** Every text node of an Atlassian document, in order. */
const adfText = (node) =>
  node == null ? "" : typeof node === "string" ? node : node.type === "text" ? node.text : (node.content ?? []).map(adfText).join("");

function findDatabase(dir) {
  for (const entry of readdirSync(dir)) {
    const p = join(dir, entry);
    if (statSync(p).isDirectory()) {
      const inner = findDatabase(p);
      if (inner) return inner;
    } else if (entry.endsWith(".db")) {
      return p;
    }
  }
  return null;
}

const gone = (browser, role, name) =>
  browser.waitUntil(async () => !(await shown(browser, role, name)), { timeout: 5000, timeoutMsg: `the ${role} ${name} stayed open` });

// The steps of the day that go through a dialog, each dialog's buttons checked on the
// screen as they are used. `shot(name)` keeps a PNG of the state.

/** The setup screen skipped and the tour's welcome declined: the main screen. */
async function skipSetupAndTour(browser, shot) {
  await find(browser, "button", "Skip & use VornS only", { timeout: 30000 });
  const skip = await reachable(browser, "button", "Skip & use VornS only");
  await shot("setup");
  await skip.click();
  await find(browser, "dialog", "Welcome — quick tour?", { timeout: 30000 });
  await reachable(browser, "button", "Start tour");
  const no = await reachable(browser, "button", "Skip");
  await shot("welcome");
  await no.click();
  await gone(browser, "dialog", "Welcome — quick tour?");
  await find(browser, "button", "Press Ctrl+K to Sorvel", { timeout: 20000 });
}

/** C on the board's keys makes a task; it is listed by its key once stored. */
async function createTask(browser, title, shot) {
  // C is a board key: not while the search field has the focus.
  await (await paletteSearch(browser)).click();
  await browser.keys(["Tab"]);
  await browser.keys(["c"]);
  const dialog = await find(browser, "dialog", "Create VornS task");
  const field = await find(browser, "textbox", "Title");
  await browser.waitUntil(() => field.isFocused(), { timeout: 3000, timeoutMsg: "the title field did not get the focus" });
  await field.addValue(title);
  await reachable(browser, "button", "Cancel", { within: dialog });
  await reachable(browser, "button", "Create task", { within: dialog });
  if (shot) await shot("create-task");
  await browser.keys(["Enter"]);
  await gone(browser, "dialog", "Create VornS task");
  await find(browser, "option", new RegExp(title));
  await clearSearch(browser);
}

/** T on the ticket found by its title's first word, the lane chosen and saved. */
async function putOnToday(browser, query, title, lane, shot) {
  await (await paletteSearch(browser)).click();
  await typeKeys(browser, query);
  await find(browser, "option", new RegExp(title));
  // T acts on the list once the arrows walk it, not while a search is being typed.
  await browser.pause(500);
  await browser.keys(["ArrowDown"]);
  await browser.keys(["t"]);
  const dialog = await find(browser, "dialog", "Today board track");
  await (await find(browser, "combobox", "Lane")).selectByVisibleText(lane);
  await reachable(browser, "button", "Cancel", { within: dialog });
  const save = await reachable(browser, "button", "Save", { within: dialog });
  if (shot) await shot("track-dialog");
  await save.click();
  await gone(browser, "dialog", "Today board track");
  await clearSearch(browser);
}

/** From an open ticket detail: a manual work log of `minutes`, saved from its dialog. */
async function addManualLog(browser, minutes, comment, shot) {
  await (await find(browser, "button", "Add work log")).click();
  const dialog = await find(browser, "dialog", "Add work log");
  const field = await find(browser, "spinbutton", "Duration (minutes)");
  await field.click();
  await browser.keys(["Control", "a"]);
  await browser.keys(["Backspace"]);
  await field.addValue(String(minutes));
  await browser.waitUntil(async () => (await field.getValue()) === String(minutes), { timeout: 3000 });
  await (await find(browser, "textbox", "Comment (optional)")).setValue(comment);
  await reachable(browser, "button", "Cancel", { within: dialog });
  const save = await reachable(browser, "button", "Save work log", { within: dialog });
  if (shot) await shot("work-log-dialog");
  await save.click();
  await gone(browser, "dialog", "Add work log");
  await find(browser, "button", "Delete work log");
}

/** The standup composed from the board (Ctrl+N); resolves its text. */
async function openStandup(browser) {
  await openBoard(browser);
  await (await paletteSearch(browser)).click();
  await browser.keys(["Control", "n"]);
  await find(browser, "region", "Daily Standup");
  const pre = await browser.$('pre[aria-label="Standup text"]');
  await browser.waitUntil(async () => (await pre.getText()) !== "", { timeout: 5000, timeoutMsg: "no standup text" });
  return pre.getText();
}

/** Close day from the open standup, confirmed in the program's own dialog. */
async function closeDay(browser, shot) {
  await (await find(browser, "button", "Close day")).click();
  const dialog = await find(browser, "dialog", "Close day");
  await reachable(browser, "button", "Cancel", { within: dialog });
  const confirm = await reachable(browser, "button", "Close day", { within: dialog });
  if (shot) await shot("close-day-dialog");
  await confirm.click();
  await gone(browser, "dialog", "Close day");
}

test("journeys: a first day, a Jira comment, and the MCP client on the same data", { timeout: 300000 }, async (t) => {
  requireBuilt(HOOKS_BINARY, FAKES_BINARY, MCP_BINARY);
  const fakes = await startFakes(t);
  const dataHome = tempDataHome(t);
  const browser = await openOnFakes(t, fakes, { XDG_DATA_HOME: dataHome });
  await browser.setWindowSize(1280, 800).catch(() => {});
  const shot = (name) => saveViewScreenshot(browser, join(SHOTS, `${name}.png`));
  let local = null;
  const localTickets = () => must(invokeInPage(browser, "get_workspace_tickets", { args: { workspaceId: local.id } }), "tickets");
  const logsOf = async (title) => {
    const row = (await localTickets()).find((r) => r.title === title);
    return must(invokeInPage(browser, "get_ticket_work_logs", { args: { ticketId: row.id } }), "logs");
  };
  const seen = {};

  await t.test("the first run skips the setup and lands on the main screen", async () => {
    await skipSetupAndTour(browser, shot);
    local = await must(invokeInPage(browser, "get_active_workspace"), "active workspace");
    assert.equal(local.provider_type ?? local.providerType, "local", JSON.stringify(local));
    await shot("main");
  });

  await t.test("C makes three tasks from the empty board", async () => {
    await openBoard(browser);
    for (const [n, title] of TASKS.entries()) await createTask(browser, title, n === 0 ? shot : null);
    await find(browser, "status", /^3 issues not on the Today board yet/);
    assert.deepEqual((await localTickets()).map((r) => r.title).sort(), [...TASKS].sort());
    await shot("three-tasks");
  });

  await t.test("the tasks go on the board, and 1/2/3 spread them over Active, Stuck and Next", async () => {
    for (const [n, title] of TASKS.entries()) await putOnToday(browser, title.split(" ")[0], title, "Next", n === 0 ? shot : null);
    await browser.waitUntil(async () => (await laneCards(browser, "NEXT")).length === 3, {
      timeout: 5000,
      timeoutMsg: "the three tasks are not in NEXT",
    });
    // The arrows walk the cards in reading order; each digit sends the selected card to its lane.
    const cardFocused = () =>
      browser.waitUntil(() => browser.execute(() => !!document.activeElement?.closest?.("[data-today-ticket-id]")), {
        timeout: 5000,
        timeoutMsg: "no card has the focus",
      });
    await browser.pause(300);
    await (await paletteSearch(browser)).click();
    await browser.keys(["ArrowDown"]);
    await cardFocused();
    await browser.keys(["1"]);
    await browser.waitUntil(async () => (await laneCards(browser, "ACTIVE")).length === 1, { timeout: 5000, timeoutMsg: "1 did not move a card to ACTIVE" });
    await browser.keys(["j"]);
    await browser.keys(["2"]);
    await browser.waitUntil(async () => (await laneCards(browser, "STUCK")).length === 1, { timeout: 5000, timeoutMsg: "2 did not move a card to STUCK" });
    await browser.keys(["k"]);
    await browser.keys(["3"]);
    await browser.waitUntil(async () => (await laneCards(browser, "ACTIVE")).length === 0, { timeout: 5000, timeoutMsg: "3 did not move the active card back to NEXT" });
    await browser.keys(["1"]);
    await browser.waitUntil(async () => (await laneCards(browser, "ACTIVE")).length === 1, { timeout: 5000, timeoutMsg: "1 did not move it to ACTIVE again" });
    const screen = {};
    for (const lane of ["ACTIVE", "STUCK", "NEXT"]) screen[lane] = (await laneCards(browser, lane)).map((c) => c.id);
    assert.deepEqual([screen.ACTIVE.length, screen.STUCK.length, screen.NEXT.length], [1, 1, 1], JSON.stringify(screen));
    // The lanes are stored, not only drawn.
    const rows = await localTickets();
    for (const [lane, track] of [["ACTIVE", "active"], ["STUCK", "stuck"], ["NEXT", "next"]]) {
      assert.equal(rows.find((r) => r.id === screen[lane][0]).local_track, track, lane);
    }
    seen.lanes = screen;
    await shot("lanes");
  });

  await t.test("a manual work log and a timed one on the active task", async () => {
    const activeId = seen.lanes.ACTIVE[0];
    const active = (await localTickets()).find((r) => r.id === activeId);
    seen.activeTitle = active.title;
    // From the search field the arrow goes to the first card, ACTIVE's; the keys wait for the
    // field's focus, or they would reach the card the lane keys left focused.
    const field = await paletteSearch(browser);
    await field.click();
    await browser.waitUntil(() => field.isFocused(), { timeout: 3000 }).catch(async () => {
      const holder = await browser.execute(() => {
        const a = document.activeElement;
        return a ? `<${a.tagName.toLowerCase()}> ${a.getAttribute("aria-label") ?? a.textContent?.trim().slice(0, 60)}` : "nothing";
      });
      throw new Error(`a click in the search field left the focus on ${holder}`);
    });
    await browser.keys(["ArrowDown"]);
    await browser.waitUntil(async () => (await focusedCard(browser)) === activeId, {
      timeout: 3000,
      timeoutMsg: "the arrow from the search did not focus the ACTIVE card",
    });
    await browser.keys(["Enter"]);
    const detail = await find(browser, "region", "Issue details");
    // Enter opens the card that has the focus (the board's own selection may lag behind it).
    const key = new RegExp(`(^|\\W)${active.external_key}(\\W|$)`);
    let opened = "";
    await browser
      .waitUntil(async () => key.test((opened = await detail.getText())), { timeout: 3000 })
      .catch(() => assert.fail(`Enter on the focused ACTIVE card ${active.external_key} opened: ${opened.replace(/\s+/g, " ").slice(0, 120)}`));
    await addManualLog(browser, 30, "Outlined the goals", shot);
    assert.deepEqual((await logsOf(seen.activeTitle)).map((l) => l.time_spent_seconds), [1800]);

    await browser.keys(["Escape"]);
    await find(browser, "region", "Today board");
    await (await paletteSearch(browser)).click();
    await browser.keys(["Control", "Shift", "Enter"]);
    await browser.keys(["Control", "k"]);
    await find(browser, "status", "Active Work");
    await shot("timer");
    await browser.keys(["Control", "k"]);
    await find(browser, "region", "Today board");
    await browser.pause(1200);
    await browser.keys(["Control", "s"]);
    await find(browser, "dialog", "Log completed work");
    const note = await reachable(browser, "textbox", "Completed work note");
    await note.addValue("Wrote the first draft");
    await shot("log-completed-work");
    await browser.keys(["Enter"]);
    await browser.waitUntil(async () => (await logsOf(seen.activeTitle)).length === 2, { timeout: 5000, timeoutMsg: "the timed log was not stored" });
    const logs = await logsOf(seen.activeTitle);
    const timed = logs.find((l) => l.comment === "Wrote the first draft");
    assert.ok(timed && timed.time_spent_seconds >= 1, JSON.stringify(logs));
    seen.logs = logs;
  });

  await t.test("the standup shows the day's work, and Close day empties the lanes", async () => {
    const text = await openStandup(browser);
    for (const title of TASKS) assert.match(text, new RegExp(title), text);
    seen.standup = text;
    await shot("standup");
    await closeDay(browser, shot);
    await browser.waitUntil(async () => (await localTickets()).every((r) => r.local_track === null), {
      timeout: 10000,
      timeoutMsg: "close day left tickets on a lane",
    });
    await browser.keys(["Escape"]);
    await openBoard(browser);
    await browser.waitUntil(
      async () => (await laneCards(browser, "ACTIVE")).length + (await laneCards(browser, "STUCK")).length + (await laneCards(browser, "NEXT")).length === 0,
      { timeout: 8000, timeoutMsg: "the lanes still show cards" },
    );
    await shot("closed-day");
    await browser.keys(["Escape"]);
  });

  let jira = null;
  let jiraTicket = null;
  await t.test("a Jira workspace on the fake: its ticket opened and a comment sent from the detail", async () => {
    ({ workspace: jira, ticket: jiraTicket } = await jiraWorkspaceOnFake(browser, fakes, {
      issues: [{ key: "OPS-7", id: "10007", summary: "Renew the TLS certificate", status: "In Progress", issuetype: "Task", assignee: JIRA_ACCOUNT.account }],
    }));
    assert.equal(await (await find(browser, "combobox", "Workspace")).getValue(), jira.id);
    await openBoard(browser);
    await (await paletteSearch(browser)).click();
    await typeKeys(browser, "OPS-7");
    await find(browser, "option", /Renew the TLS certificate/);
    await browser.keys(["Enter"]);
    await find(browser, "region", "Ticket OPS-7");
    const sync = await find(browser, "checkbox", "Sync comment to Jira");
    if (!(await sync.isSelected())) await sync.click();
    const draft = await find(browser, "textbox", "Add a comment");
    await draft.click();
    await draft.addValue("Ordered the new certificate");
    await browser.keys(["Enter"]);
    await browser.waitUntil(
      async () => (await browser.execute(() => document.body.innerText)).includes("Ordered the new certificate") &&
        (await draft.getValue()) === "",
      { timeout: 8000, timeoutMsg: "the comment is not shown under the ticket" },
    );
    await shot("jira-comment");
    // The comment waits for the next sync; the palette's sync command runs one now.
    await browser.keys(["Escape"]);
    await find(browser, "option", /Renew the TLS certificate/);
    await clearSearch(browser);
    await typeKeys(browser, ">sync");
    await find(browser, "option", "Sync with Jira now");
    await browser.keys(["Enter"]);
    // It reached Jira with the typed text.
    let log = null;
    await browser.waitUntil(
      async () => {
        log = await control(fakes, "GET", "/control/log?service=jira");
        const sent = (log.jira ?? []).filter((x) => /\/issue\/OPS-7\/comment$/.test(new URL(x.url, "https://x").pathname) && x.status === 201);
        return sent.some((x) => adfText((typeof x.body === "string" ? JSON.parse(x.body) : x.body).body).includes("Ordered the new certificate"));
      },
      { timeout: 15000, timeoutMsg: "the comment never reached the Jira fake" },
    ).catch((e) => {
      throw new Error(`${e.message}; the fake saw: ${(log?.jira ?? []).map((x) => `${x.method} ${x.url} ${x.status}`).join(", ")}`);
    });
    await clearSearch(browser);
    // Put the Jira ticket on the Today board so the MCP reading has a lane to compare.
    await putOnToday(browser, "OPS-7", "Renew the TLS certificate", "Active");
    await browser.waitUntil(async () => (await laneCards(browser, "ACTIVE")).length === 1, { timeout: 5000, timeoutMsg: "OPS-7 is not in ACTIVE" });
    seen.jiraActive = (await laneCards(browser, "ACTIVE")).map((c) => c.id);
    await shot("jira-board");
    await browser.keys(["Escape"]);
    // The workspace picker lives on the main card, under the palette.
    seen.workspaceOptions = await browser.execute(
      (el) => Array.from(el.options).map((o) => o.text),
      await find(browser, "combobox", "Workspace"),
    );
  });

  await t.test("the MCP switch is turned on in the settings", async () => {
    await browser.keys(["Control", ","]);
    const settings = await find(browser, "dialog", "Workspace Settings");
    await (await find(browser, "button", "AI Agent (MCP)")).click();
    await reachable(browser, "button", "Save Changes", { within: settings });
    await reachable(browser, "button", "Cancel", { within: settings });
    const mcp = await find(browser, "switch", "MCP server");
    if ((await mcp.getAttribute("aria-checked")) !== "true") await mcp.click();
    await browser.waitUntil(async () => (await invokeInPage(browser, "get_mcp_server_status")).value?.enabled === true, {
      timeout: 5000,
      timeoutMsg: "the switch did not store the setting",
    });
    await shot("mcp-on");
    await browser.keys(["Escape"]);
  });

  await t.test("the MCP client reads what the screens showed", async () => {
    assert.ok(findDatabase(dataHome), "the program wrote no database under its data folder");
    // The server finds the file by the same rule as the program: only the data folder is given.
    const transport = new StdioClientTransport({ command: MCP_BINARY, args: [], env: { XDG_DATA_HOME: dataHome, HOME: dataHome }, stderr: "pipe" });
    const client = new Client({ name: "vorn-sorvel-journeys", version: "1.0.0" });
    await client.connect(transport);
    t.after(() => client.close());
    const call = async (name, args = {}) => {
      const r = await client.callTool({ name, arguments: args });
      assert.notEqual(r.isError, true, `${name}: ${r.content?.[0]?.text}`);
      return JSON.parse(r.content[0].text);
    };

    const workspaces = await call("list_workspaces");
    assert.deepEqual(workspaces.map((w) => w.id).sort(), [local.id, jira.id].sort());
    assert.deepEqual(seen.workspaceOptions.filter((o) => o !== "All Workspaces").sort(), workspaces.map((w) => w.name).sort());
    assert.equal((await call("get_active_workspace")).id, jira.id);

    const board = await call("list_today_board", { workspace_id: jira.id });
    assert.deepEqual(board.active.map((x) => x.id), seen.jiraActive);
    assert.deepEqual([board.stuck.length, board.next.length], [0, 0]);
    // The day was closed: no local task is left on a lane.
    const localBoard = await call("list_today_board", { workspace_id: local.id });
    assert.deepEqual([localBoard.active.length, localBoard.stuck.length, localBoard.next.length], [0, 0, 0], JSON.stringify(localBoard));

    const tickets = await call("list_tickets", { workspace_id: local.id });
    assert.deepEqual(tickets.map((x) => x.title).sort(), [...TASKS].sort());
    const jiraRead = await call("get_ticket", { external_key: "OPS-7" });
    assert.equal(jiraRead.id, jiraTicket.id);
    assert.equal(jiraRead.title, "Renew the TLS certificate");

    const comments = await call("list_ticket_comments", { ticket_id: jiraTicket.id });
    // Pushed and pulled back, the comment is stored as Jira's document; the tool answers with
    // the words the screen showed.
    assert.deepEqual(comments.map((c) => c.body), ["Ordered the new certificate"]);

    const active = tickets.find((x) => x.title === seen.activeTitle);
    const logs = await call("list_work_logs", { ticket_id: active.id });
    assert.deepEqual(
      logs.map((l) => [l.id, l.time_spent_seconds, l.comment]).sort(),
      seen.logs.map((l) => [l.id, l.time_spent_seconds, l.comment]).sort(),
    );
    // Every logged task is in the standup the screen showed.
    assert.match(seen.standup, new RegExp(seen.activeTitle));
  });
});

// The same dialogs on a screen 768 pixels high, on a display of its own: one task through
// each, in the normal program (no tracker is needed).
test("journeys on a 1366x768 screen: each dialog of the day has its buttons on the screen", { timeout: 170000 }, async (t) => {
  const shots = screenshotDir("journeys-1366x768");
  const display = await ownDisplay(t, "1366x768");
  const browser = await openSession(t, { env: { XDG_DATA_HOME: tempDataHome(t), DISPLAY: display } });
  const shot = (name) => saveViewScreenshot(browser, join(shots, `${name}.png`));
  const size = await browser.execute(() => [screen.width, screen.height]);
  assert.deepEqual(size, [1366, 768], "the program runs on the display of this run");

  await skipSetupAndTour(browser, shot);
  await openBoard(browser);
  await createTask(browser, TASKS[0], shot);
  await putOnToday(browser, "Draft", TASKS[0], "Active", shot);
  await (await paletteSearch(browser)).click();
  await typeKeys(browser, "Draft");
  await find(browser, "option", new RegExp(TASKS[0]));
  await browser.keys(["Enter"]);
  await find(browser, "region", "Issue details");
  await addManualLog(browser, 15, "Outlined the goals", shot);
  await browser.keys(["Escape"]);
  await find(browser, "option", new RegExp(TASKS[0]));
  await clearSearch(browser);
  assert.match(await openStandup(browser), new RegExp(TASKS[0]));
  await shot("standup");
  await closeDay(browser, shot);
});
