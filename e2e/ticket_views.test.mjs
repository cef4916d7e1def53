// A local workspace worked end to end in the real program: tasks created from the
// board, moved between Today lanes from the keyboard, marked done, opened; a title
// typed and the window closed at once; a manual work log and a timed one; the standup
// composed and the day closed. Elements are found by role and accessible name; a PNG
// of each main state comes from WebDriver's view screenshot.
import assert from "node:assert/strict";
import { join } from "node:path";
import { test } from "node:test";
import { invokeInPage, must, openSession, saveViewScreenshot, tempDataHome, typeKeys } from "./lib/harness.mjs";
import { find, shown } from "./lib/page_roles.mjs";
import { screenshotDir } from "./lib/roles.mjs";

const SHOTS = screenshotDir("ticket_views");
const LOCAL_CONFIG = { domain: "", email: "", api_token: "" };

const shot = (browser, name) => saveViewScreenshot(browser, join(SHOTS, `${name}.png`));

/** Each card of a lane, by its accessible name. */
const laneCards = (browser, lane) =>
  browser.execute(
    (lane) =>
      [...document.querySelectorAll(`section[aria-label="${lane}"] [data-today-ticket-id]`)].map((el) => el.getAttribute("aria-label")),
    lane,
  );

test("ticket views: a local workspace worked end to end", { timeout: 170000 }, async (t) => {
  const dataHome = tempDataHome(t);
  const browser = await openSession(t, { env: { XDG_DATA_HOME: dataHome } });
  await browser.setWindowSize(1280, 800).catch(() => {});
  await browser.waitUntil(() => browser.execute(() => !!window.__VORN_SORVEL__), { timeout: 20000 });

  const home = await must(
    invokeInPage(browser, "create_workspace", { args: { name: "Home", providerType: "local", config: LOCAL_CONFIG } }),
    "create Home",
  );
  await must(invokeInPage(browser, "set_active_workspace", { args: { workspaceId: home.id } }), "activate Home");
  await browser.execute(() => window.location.assign("/app"));
  await find(browser, "button", "Press Ctrl+K to Sorvel", { timeout: 20000 });
  const skip = await find(browser, "button", "Skip", { timeout: 3000 }).catch(() => null);
  if (skip) await skip.click();

  const openPalette = async () => {
    if (await shown(browser, "region", "Today board")) return;
    await browser.keys(["Control", "k"]);
    await find(browser, "region", "Today board");
  };
  const search = () => browser.$("[data-vorn-sorvel-palette-input]");

  await t.test("C on the empty board creates two tasks", async () => {
    await openPalette();
    await find(browser, "button", "Create task");
    await shot(browser, "welcome");
    for (const title of ["Write the release notes", "Fix the login redirect"]) {
      // C is a board key: it does not act while the search field has the focus.
      await (await search()).click();
      await browser.keys(["Tab"]);
      await browser.keys(["c"]);
      await find(browser, "dialog", "Create VornS task");
      const field = await find(browser, "textbox", "Title");
      await browser.waitUntil(() => field.isFocused(), { timeout: 3000, timeoutMsg: "the title field did not get the focus" });
      await field.addValue(title);
      assert.equal(await field.getValue(), title);
      await browser.keys(["Enter"]);
      await browser.waitUntil(async () => !(await shown(browser, "dialog", "Create VornS task")), { timeout: 5000 });
      // The new task is listed by its key; the board comes back with an empty search.
      await find(browser, "option", new RegExp(title));
      await (await search()).click();
      await browser.keys(["Control", "a"]);
      await browser.keys(["Backspace"]);
    }
    await find(browser, "status", /^2 issues not on the Today board yet/);
  });

  await t.test("the Today-track dialog pins a task, 1/2/3 move it, Space marks it done", async () => {
    for (const [title, lane] of [
      ["release", "Active"],
      ["login", "Next"],
    ]) {
      await (await search()).click();
      await typeKeys(browser, title);
      await find(browser, "option", new RegExp(title));
      // T acts on the list once the arrows walk it, not while a search is being typed.
      await browser.pause(500);
      await browser.keys(["ArrowDown"]);
      await browser.keys(["t"]);
      await find(browser, "dialog", "Today board track");
      await (await find(browser, "combobox", "Lane")).selectByVisibleText(lane);
      await (await find(browser, "button", "Save")).click();
      await browser.waitUntil(async () => !(await shown(browser, "dialog", "Today board track")), { timeout: 5000 });
      await (await search()).click();
      await browser.keys(["Control", "a"]);
      await browser.keys(["Backspace"]);
    }
    await find(browser, "button", /Write the release notes$/);
    await browser.waitUntil(
      async () => (await laneCards(browser, "ACTIVE")).length === 1 && (await laneCards(browser, "NEXT")).length === 1,
      { timeout: 5000, timeoutMsg: "the two pinned tasks are not in ACTIVE and NEXT" },
    );
    await shot(browser, "board");

    // The first card in reading order is the active one.
    await (await search()).click();
    await browser.keys(["ArrowDown"]);
    await browser.keys(["2"]);
    await browser.waitUntil(async () => (await laneCards(browser, "STUCK")).length === 1, { timeout: 5000, timeoutMsg: "2 did not move the card to STUCK" });
    await browser.keys(["3"]);
    await browser.waitUntil(async () => (await laneCards(browser, "NEXT")).length === 2, { timeout: 5000, timeoutMsg: "3 did not move the card to NEXT" });
    await browser.keys(["1"]);
    await browser.waitUntil(async () => (await laneCards(browser, "ACTIVE")).length === 1, { timeout: 5000, timeoutMsg: "1 did not move the card to ACTIVE" });
    await browser.keys([" "]);
    await browser.waitUntil(
      async () => {
        const rows = await must(invokeInPage(browser, "get_workspace_tickets", { args: { workspaceId: home.id } }), "tickets");
        return rows.find((r) => r.title === "Write the release notes")?.status === "done";
      },
      { timeout: 5000, timeoutMsg: "Space did not store the task as done" },
    );
    await shot(browser, "board-moved");
  });

  let loginKey = "";
  await t.test("Enter opens a task; a title typed and the window closed at once is stored", async () => {
    // Reading order: the active card, then the next one.
    await (await search()).click();
    await browser.keys(["ArrowDown"]);
    await browser.keys(["j"]);
    await browser.keys(["Enter"]);
    const region = await find(browser, "region", "Issue details");
    assert.ok(region);
    loginKey = (await find(browser, "region", /^Ticket /).then((r) => r.getAttribute("aria-label"))).replace("Ticket ", "");
    const title = await find(browser, "textbox", "Title");
    await title.click();
    await browser.keys(["End"]);
    await title.addValue(" today");
    await invokeInPage(browser, "window|close");
    await browser.waitUntil(async () => (await invokeInPage(browser, "window|is_visible")).value === false, { timeout: 5000 });
    const row = await must(invokeInPage(browser, "find_ticket_by_lookup", { args: { lookup: loginKey } }), "lookup");
    assert.equal(row.title, "Fix the login redirect today");
    await invokeInPage(browser, "window|show");
    await shot(browser, "detail");
  });

  await t.test("a manual work log, then a timer started with Mod+Shift+Enter and logged with Mod+S", async () => {
    await (await find(browser, "button", "Add work log")).click();
    await find(browser, "dialog", "Add work log");
    const minutes = await find(browser, "spinbutton", "Duration (minutes)");
    await minutes.click();
    await browser.keys(["Control", "a"]);
    await browser.keys(["Backspace"]);
    await minutes.addValue("45");
    await browser.waitUntil(async () => (await minutes.getValue()) === "45", { timeout: 3000, timeoutMsg: "the duration did not take 45" });
    await (await find(browser, "textbox", "Comment (optional)")).setValue("Read the redirect code");
    await shot(browser, "manual-log");
    await (await find(browser, "button", "Save work log")).click();
    await browser.waitUntil(async () => !(await shown(browser, "dialog", "Add work log")), { timeout: 5000 });
    await find(browser, "button", "Delete work log");
    const logs = async () => {
      const row = await must(invokeInPage(browser, "find_ticket_by_lookup", { args: { lookup: loginKey } }), "lookup");
      return must(invokeInPage(browser, "get_ticket_work_logs", { args: { ticketId: row.id } }), "logs");
    };
    assert.deepEqual((await logs()).map((l) => l.time_spent_seconds), [2700]);

    // Back on the board the opened task stays highlighted: the timer starts on it.
    await browser.keys(["Escape"]);
    await find(browser, "region", "Today board");
    await (await search()).click();
    await browser.keys(["Control", "Shift", "Enter"]);
    // The bar lives on the main card, which the open palette covers.
    await browser.keys(["Control", "k"]);
    await find(browser, "status", "Active Work");
    await shot(browser, "timer");
    await browser.keys(["Control", "k"]);
    await find(browser, "region", "Today board");
    await browser.pause(1200);
    await browser.keys(["Control", "s"]);
    await find(browser, "dialog", "Log completed work");
    await (await find(browser, "textbox", "Completed work note")).addValue("Paired on the fix");
    await shot(browser, "stop-and-log");
    await browser.keys(["Enter"]);
    await browser.waitUntil(async () => (await logs()).length === 2, { timeout: 5000, timeoutMsg: "the timed log was not stored" });
    const timed = (await logs()).find((l) => l.comment === "Paired on the fix");
    assert.ok(timed && timed.time_spent_seconds >= 1);
  });

  await t.test("Mod+N composes the standup; Close day empties the lanes", async () => {
    await openPalette();
    await (await search()).click();
    await browser.keys(["Control", "n"]);
    const standup = await find(browser, "region", "Daily Standup");
    assert.ok(standup);
    const pre = await browser.$('pre[aria-label="Standup text"]');
    await browser.waitUntil(async () => (await pre.getText()) !== "", { timeout: 5000, timeoutMsg: "no standup text" });
    const text = await pre.getText();
    assert.match(text, /Write the release notes/);
    assert.match(text, new RegExp(`${loginKey} Fix the login redirect today`));
    await shot(browser, "standup");
    await (await find(browser, "button", "Close day")).click();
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
    await openPalette();
    await browser.waitUntil(async () => (await laneCards(browser, "ACTIVE")).length + (await laneCards(browser, "NEXT")).length === 0, {
      timeout: 8000,
      timeoutMsg: "the lanes still show cards",
    });
    await shot(browser, "closed-day");
  });
});
