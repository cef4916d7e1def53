// A first day with the program as a person lives it, in the test-hook build against the
// loopback fakes: the setup screen skipped, three tasks made with C, the Today lanes set
// with 1/2/3, a manual and a timed work log, the standup shown and the day closed; then a
// Jira workspace on the Jira fake and a comment sent from the ticket's detail; last, the
// official MCP client reads the same database through vorn-sorvel-mcp and must see what
// the screens showed. Elements are found by role and accessible name; PNGs of each main
// state come from the program's own window capture.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { test } from "node:test";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { invokeInPage, must, openSession, tempDataHome, typeKeys } from "./lib/harness.mjs";
import { find, shown } from "./lib/page_roles.mjs";
import { screenshotDir } from "./lib/roles.mjs";

const HOOKS = process.env.VS_HOOKS_DIR;
const HOOKS_BINARY = HOOKS && join(HOOKS, "desktop", "vorn-sorvel");
const FAKES_BINARY = HOOKS && join(HOOKS, "testing", "vorn-sorvel-fakes");
const MCP_BINARY = process.env.VS_MCP_BINARY;
const SHOTS = screenshotDir("journeys");

const JIRA_EMAIL = "dev@example.com";
const JIRA_TOKEN = "jira-api-token-1";
const JIRA_ACCOUNT = "5b10ac8d82e05b22cc7d4ef5";
const TASKS = ["Draft the quarterly plan", "Call the printer vendor", "Sort the shared inbox"];

/** The names of the cards of a Today lane as the screen shows them. */
const laneCards = (browser, lane) =>
  browser.execute(
    (lane) =>
      [...document.querySelectorAll(`section[aria-label="${lane}"] [data-today-ticket-id]`)].map((el) => ({
        id: el.getAttribute("data-today-ticket-id"),
        name: el.getAttribute("aria-label"),
      })),
    lane,
  );

async function startFakes(t) {
  const child = spawn(FAKES_BINARY, ["--exit-on-stdin-eof"], { stdio: ["pipe", "pipe", "inherit"] });
  t.after(() => {
    child.stdin.end();
    if (child.exitCode === null) child.kill("SIGTERM");
  });
  const line = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", resolve);
    child.once("exit", (code) => reject(new Error(`vorn-sorvel-fakes exited with ${code}`)));
  });
  return JSON.parse(line);
}

async function control(fakes, method, path, body) {
  const res = await fetch(`${fakes.control}${path}`, {
    method,
    headers: { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  assert.ok(res.ok, `${method} ${path}: ${res.status} ${text}`);
  return text === "" ? null : JSON.parse(text);
}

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

test("journeys: a first day, a Jira comment, and the MCP client on the same data", { timeout: 300000 }, async (t) => {
  for (const f of [HOOKS_BINARY, FAKES_BINARY, MCP_BINARY]) {
    assert.ok(f && existsSync(f), `${f} is missing: run make build-normal build-hooks`);
  }
  const fakes = await startFakes(t);
  const dataHome = tempDataHome(t);
  const env = {
    ...fakes.endpoints,
    VORN_SORVEL_TEST_EXTRA_CA: fakes.ca_file,
    XDG_DATA_HOME: dataHome,
    VORN_MARKETING_OUT_DIR: SHOTS,
  };
  const browser = await openSession(t, { env, binary: HOOKS_BINARY });
  await browser.setWindowSize(1280, 800).catch(() => {});
  const shot = async (name) => {
    await browser.pause(300);
    await must(invokeInPage(browser, "dev_capture_window_png", { filename: `journey-${name}.png` }), `screenshot ${name}`);
  };
  const search = () => browser.$("[data-vorn-sorvel-palette-input]");
  const openPalette = async () => {
    if (await shown(browser, "region", "Today board")) return;
    await browser.keys(["Control", "k"]);
    await find(browser, "region", "Today board");
  };
  const clearSearch = async () => {
    await (await search()).click();
    await browser.keys(["Control", "a"]);
    await browser.keys(["Backspace"]);
  };
  let local = null;
  const localTickets = () => must(invokeInPage(browser, "get_workspace_tickets", { args: { workspaceId: local.id } }), "tickets");
  const logsOf = async (title) => {
    const row = (await localTickets()).find((r) => r.title === title);
    return must(invokeInPage(browser, "get_ticket_work_logs", { args: { ticketId: row.id } }), "logs");
  };
  const seen = {};

  await t.test("the first run skips the setup and lands on the main screen", async () => {
    const skip = await find(browser, "button", "Skip & use VornS only", { timeout: 30000 });
    await shot("setup");
    await skip.click();
    await find(browser, "dialog", "Welcome — quick tour?", { timeout: 30000 });
    await (await find(browser, "button", "Skip")).click();
    await browser.waitUntil(async () => !(await shown(browser, "dialog", "Welcome — quick tour?")), { timeout: 5000 });
    await find(browser, "button", "Press Ctrl+K to Sorvel", { timeout: 20000 });
    local = await must(invokeInPage(browser, "get_active_workspace"), "active workspace");
    assert.equal(local.provider_type ?? local.providerType, "local", JSON.stringify(local));
    await shot("main");
  });

  await t.test("C makes three tasks from the empty board", async () => {
    await openPalette();
    for (const title of TASKS) {
      // C is a board key: not while the search field has the focus.
      await (await search()).click();
      await browser.keys(["Tab"]);
      await browser.keys(["c"]);
      await find(browser, "dialog", "Create VornS task");
      const field = await find(browser, "textbox", "Title");
      await browser.waitUntil(() => field.isFocused(), { timeout: 3000, timeoutMsg: "the title field did not get the focus" });
      await field.addValue(title);
      await browser.keys(["Enter"]);
      await browser.waitUntil(async () => !(await shown(browser, "dialog", "Create VornS task")), { timeout: 5000 });
      // The new task is listed by its key; the board comes back with an empty search.
      await find(browser, "option", new RegExp(title));
      await clearSearch();
    }
    await find(browser, "status", /^3 issues not on the Today board yet/);
    assert.deepEqual((await localTickets()).map((r) => r.title).sort(), [...TASKS].sort());
    await shot("three-tasks");
  });

  await t.test("the tasks go on the board, and 1/2/3 spread them over Active, Stuck and Next", async () => {
    for (const title of TASKS) {
      await (await search()).click();
      await typeKeys(browser, title.split(" ")[0]);
      await find(browser, "option", new RegExp(title));
      // T acts on the list once the arrows walk it, not while a search is being typed.
      await browser.pause(500);
      await browser.keys(["ArrowDown"]);
      await browser.keys(["t"]);
      await find(browser, "dialog", "Today board track");
      await (await find(browser, "combobox", "Lane")).selectByVisibleText("Next");
      await (await find(browser, "button", "Save")).click();
      await browser.waitUntil(async () => !(await shown(browser, "dialog", "Today board track")), { timeout: 5000 });
      await clearSearch();
    }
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
    await (await search()).click();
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
    seen.activeTitle = (await localTickets()).find((r) => r.id === activeId).title;
    await (await search()).click();
    await browser.keys(["ArrowDown"]);
    await browser.keys(["Enter"]);
    await find(browser, "region", "Issue details");
    await (await find(browser, "button", "Add work log")).click();
    await find(browser, "dialog", "Add work log");
    const minutes = await find(browser, "spinbutton", "Duration (minutes)");
    await minutes.click();
    await browser.keys(["Control", "a"]);
    await browser.keys(["Backspace"]);
    await minutes.addValue("30");
    await browser.waitUntil(async () => (await minutes.getValue()) === "30", { timeout: 3000 });
    await (await find(browser, "textbox", "Comment (optional)")).setValue("Outlined the goals");
    await (await find(browser, "button", "Save work log")).click();
    await browser.waitUntil(async () => !(await shown(browser, "dialog", "Add work log")), { timeout: 5000 });
    await find(browser, "button", "Delete work log");
    assert.deepEqual((await logsOf(seen.activeTitle)).map((l) => l.time_spent_seconds), [1800]);

    await browser.keys(["Escape"]);
    await find(browser, "region", "Today board");
    await (await search()).click();
    await browser.keys(["Control", "Shift", "Enter"]);
    await browser.keys(["Control", "k"]);
    await find(browser, "status", "Active Work");
    await shot("timer");
    await browser.keys(["Control", "k"]);
    await find(browser, "region", "Today board");
    await browser.pause(1200);
    await browser.keys(["Control", "s"]);
    await find(browser, "dialog", "Log completed work");
    await (await find(browser, "textbox", "Completed work note")).addValue("Wrote the first draft");
    await browser.keys(["Enter"]);
    await browser.waitUntil(async () => (await logsOf(seen.activeTitle)).length === 2, { timeout: 5000, timeoutMsg: "the timed log was not stored" });
    const logs = await logsOf(seen.activeTitle);
    const timed = logs.find((l) => l.comment === "Wrote the first draft");
    assert.ok(timed && timed.time_spent_seconds >= 1, JSON.stringify(logs));
    seen.logs = logs;
  });

  await t.test("the standup shows the day's work, and Close day empties the lanes", async () => {
    await openPalette();
    await (await search()).click();
    await browser.keys(["Control", "n"]);
    await find(browser, "region", "Daily Standup");
    const pre = await browser.$('pre[aria-label="Standup text"]');
    await browser.waitUntil(async () => (await pre.getText()) !== "", { timeout: 5000, timeoutMsg: "no standup text" });
    const text = await pre.getText();
    for (const title of TASKS) assert.match(text, new RegExp(title), text);
    seen.standup = text;
    await shot("standup");
    await (await find(browser, "button", "Close day")).click();
    const confirm = await find(browser, "dialog", "Close day");
    await browser.execute((d) => [...d.querySelectorAll("button")].find((b) => b.textContent.trim() === "Close day").click(), confirm);
    await browser.waitUntil(async () => (await localTickets()).every((r) => r.local_track === null), {
      timeout: 10000,
      timeoutMsg: "close day left tickets on a lane",
    });
    await browser.keys(["Escape"]);
    await openPalette();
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
    await control(fakes, "POST", "/control/seed/jira", {
      accounts: [{ accountId: JIRA_ACCOUNT, displayName: "Dev Person", emailAddress: JIRA_EMAIL, api_token: JIRA_TOKEN }],
      issues: [
        { key: "OPS-7", id: "10007", summary: "Renew the TLS certificate", status: "In Progress", issuetype: "Task", assignee: JIRA_ACCOUNT },
      ],
    });
    const site = new URL(fakes.endpoints.VORN_SORVEL_ATLASSIAN_API_ORIGIN).host;
    jira = await must(
      invokeInPage(browser, "create_workspace", {
        args: { name: "Ops Jira", providerType: "jira", config: { domain: site, email: JIRA_EMAIL, api_token: JIRA_TOKEN } },
      }),
      "create the Jira workspace",
    );
    await must(invokeInPage(browser, "set_active_workspace", { args: { workspaceId: jira.id } }), "activate Jira");
    await must(invokeInPage(browser, "request_sync_now"), "sync now");
    await browser.waitUntil(
      async () => {
        const rows = (await invokeInPage(browser, "get_workspace_tickets", { args: { workspaceId: jira.id } })).value ?? [];
        jiraTicket = rows.find((r) => r.external_key === "OPS-7") ?? null;
        return jiraTicket !== null;
      },
      { timeout: 30000, timeoutMsg: "the Jira ticket never reached the database" },
    );
    await browser.execute(() => window.location.assign("/app"));
    await find(browser, "button", "Press Ctrl+K to Sorvel", { timeout: 20000 });
    assert.equal(await (await find(browser, "combobox", "Workspace")).getValue(), jira.id);
    await openPalette();
    await (await search()).click();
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
    await clearSearch();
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
    await clearSearch();
    // Put the Jira ticket on the Today board so the MCP reading has a lane to compare.
    await (await search()).click();
    await typeKeys(browser, "OPS-7");
    await find(browser, "option", /Renew the TLS certificate/);
    await browser.pause(500);
    await browser.keys(["ArrowDown"]);
    await browser.keys(["t"]);
    await find(browser, "dialog", "Today board track");
    await (await find(browser, "combobox", "Lane")).selectByVisibleText("Active");
    await (await find(browser, "button", "Save")).click();
    await browser.waitUntil(async () => !(await shown(browser, "dialog", "Today board track")), { timeout: 5000 });
    await clearSearch();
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
    await find(browser, "dialog", "Workspace Settings");
    await (await find(browser, "button", "AI Agent (MCP)")).click();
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
