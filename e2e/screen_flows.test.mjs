// The main screen's flows as a new user meets them, in the test-hook program against the
// loopback fakes at 1280×800 (and 768 pixels high): a new task shown at once and put on
// Today with T, Space as a visible done toggle, T on the focused card, the focus back after
// a dialog, an error toast that stays, the search field's limit, a local task's stored
// comments, Close day asked in the program's own dialog; then a Jira workspace: a flash
// line inside the ticket detail, a conflict made on the Jira fake against a local edit and
// kept local from the board's box, a failing sync that stays visible until a good pass;
// last, the manager's issue sheet on the demo data. Elements are found by role and
// accessible name; a PNG of each state comes from WebDriver's view screenshot.
import assert from "node:assert/strict";
import { join } from "node:path";
import { test } from "node:test";
import { control, jiraRequest, jiraWorkspaceOnFake, JIRA_ACCOUNT, openOnFakes, startFakes } from "./lib/fakes.mjs";
import { invokeInPage, must, saveViewScreenshot, tempDataHome, typeKeys } from "./lib/harness.mjs";
import { clearSearch as clearBoardSearch, focusedCard, laneCards, openBoard, paletteSearch } from "./lib/board.mjs";
import { find, shown } from "./lib/page_roles.mjs";
import { screenshotDir } from "./lib/roles.mjs";

const SHOTS = screenshotDir("screen-flows");
// An error toast stays this long unless dismissed.
const ERROR_TOAST_MS = 8000;

const pageText = (browser) => browser.execute(() => document.body.innerText);

test("screen flows: the faults a new user met, in the real window", { timeout: 420000 }, async (t) => {
  const fakes = await startFakes(t);
  const browser = await openOnFakes(t, fakes, { XDG_DATA_HOME: tempDataHome(t) });
  await browser.setWindowSize(1280, 800).catch(() => {});
  const shot = (name) => saveViewScreenshot(browser, join(SHOTS, `${name}.png`));
  const search = () => paletteSearch(browser);
  const openPalette = () => openBoard(browser);
  const clearSearch = () => clearBoardSearch(browser);
  let local = null;
  const rows = (workspaceId) => must(invokeInPage(browser, "get_workspace_tickets", { args: { workspaceId } }), "tickets");
  const newTask = async (title) => {
    await (await search()).click();
    await browser.keys(["Tab"]);
    await browser.keys(["c"]);
    await find(browser, "dialog", "Create VornS task");
    const field = await find(browser, "textbox", "Title");
    await browser.waitUntil(() => field.isFocused(), { timeout: 3000, timeoutMsg: "the title field did not get the focus" });
    await field.addValue(title);
    await browser.keys(["Enter"]);
    await browser.waitUntil(async () => !(await shown(browser, "dialog", "Create VornS task")), { timeout: 5000 });
  };
  const trackDialogLane = async () => (await find(browser, "combobox", "Lane")).getValue();
  // Each flow below starts from a freshly loaded main screen, so one that fails leaves the
  // next one its own start (the data stays: the page reloads, the program does not restart).
  const fresh = async () => {
    await browser.execute(() => window.location.assign("/app"));
    await find(browser, "button", "Press Ctrl+K to Sorvel", { timeout: 20000 });
    await openPalette();
  };

  await t.test("the first run lands on the main screen", async () => {
    await (await find(browser, "button", "Skip & use VornS only", { timeout: 30000 })).click();
    await find(browser, "dialog", "Welcome — quick tour?", { timeout: 30000 });
    await (await find(browser, "button", "Skip")).click();
    await find(browser, "button", "Press Ctrl+K to Sorvel", { timeout: 20000 });
    local = await must(invokeInPage(browser, "get_active_workspace"), "active workspace");
  });

  await t.test("/ focuses the search on an empty board, as its banner says", async () => {
    await openPalette();
    await (await search()).click();
    await browser.keys(["Tab"]);
    assert.equal(await (await search()).isFocused(), false, "Tab left the search field");
    await browser.keys(["/"]);
    await browser.waitUntil(async () => (await search()).isFocused(), { timeout: 3000, timeoutMsg: "/ did not focus the search" });
    assert.equal(await (await search()).getValue(), "", "the / is not typed into the search");
  });

  let first = null;
  await t.test("a created task is listed at once, highlighted, and T puts it on Today with Active chosen", async () => {
    await newTask("Draft the quarterly plan");
    first = (await rows(local.id)).find((r) => r.title === "Draft the quarterly plan");
    assert.ok(first, "the task was stored");
    await find(browser, "status", `Created ${first.external_key} — T puts it on Today`, { timeout: 3000 });
    const option = await find(browser, "option", new RegExp(first.title));
    assert.equal(await option.getAttribute("aria-selected"), "true", "the new task is the highlighted item");
    await shot("created-task");
    await browser.keys(["t"]);
    await find(browser, "dialog", "Today board track");
    assert.equal(await trackDialogLane(), "active", "a ticket not on Today opens with Active chosen");
    await shot("track-dialog-active");
    await (await find(browser, "button", "Save")).click();
    await browser.waitUntil(async () => !(await shown(browser, "dialog", "Today board track")), { timeout: 5000 });
    await clearSearch();
    await browser.waitUntil(async () => (await laneCards(browser, "ACTIVE")).some((c) => c.id === first.id), {
      timeout: 5000,
      timeoutMsg: "the task is not in ACTIVE",
    });
    assert.equal((await rows(local.id)).find((r) => r.id === first.id).local_track, "active");
  });

  let second = null;
  await t.test("T acts on the focused card, not on the palette's highlighted ticket", async () => {
    await fresh();
    await newTask("Call the printer vendor");
    second = (await rows(local.id)).find((r) => r.title === "Call the printer vendor");
    await browser.pause(500);
    await browser.keys(["t"]);
    await find(browser, "dialog", "Today board track");
    await (await find(browser, "combobox", "Lane")).selectByVisibleText("Next");
    await (await find(browser, "button", "Save")).click();
    await browser.waitUntil(async () => !(await shown(browser, "dialog", "Today board track")), { timeout: 5000 });
    await clearSearch();
    await browser.waitUntil(async () => (await laneCards(browser, "NEXT")).length === 1, { timeout: 5000, timeoutMsg: "no card in NEXT" });
    // The palette's highlight goes to the second task, the focus to the first card.
    await (await search()).click();
    await typeKeys(browser, "printer");
    await find(browser, "option", /Call the printer vendor/);
    await browser.keys(["ArrowDown"]);
    await clearSearch();
    await browser.keys(["ArrowDown"]);
    await browser.waitUntil(async () => (await focusedCard(browser)) === first.id, { timeout: 3000, timeoutMsg: "the first card has no focus" });
    await browser.pause(500);
    await browser.keys(["t"]);
    const dialog = await find(browser, "dialog", "Today board track");
    const text = await dialog.getText();
    assert.match(text, new RegExp(`${first.external_key} — choose a lane`), text);
    assert.equal(await trackDialogLane(), "active");
    await shot("track-dialog-focused-card");
    await browser.keys(["Escape"]);
    await browser.waitUntil(async () => !(await shown(browser, "dialog", "Today board track")), { timeout: 5000 });
  });

  await t.test("Space marks the focused card done where it can be seen, and a second Space clears it", async () => {
    await fresh();
    await (await search()).click();
    await browser.keys(["ArrowDown"]);
    await browser.waitUntil(async () => (await focusedCard(browser)) === first.id, { timeout: 3000, timeoutMsg: "the first card has no focus" });
    const look = () =>
      browser.execute((id) => {
        const card = document.querySelector(`[data-today-ticket-id="${id}"]`);
        const title = card?.querySelector(`div[title]`);
        return {
          check: !!card?.querySelector('[role="img"][aria-label="Done"]'),
          struck: title ? getComputedStyle(title).textDecorationLine.includes("line-through") : false,
        };
      }, first.id);
    await browser.keys([" "]);
    await browser.waitUntil(async () => (await rows(local.id)).find((r) => r.id === first.id).status === "done", { timeout: 5000 });
    assert.deepEqual(await look(), { check: true, struck: true });
    await shot("space-done");
    await browser.keys([" "]);
    await browser.waitUntil(async () => (await rows(local.id)).find((r) => r.id === first.id).status === "todo", { timeout: 5000 });
    assert.deepEqual(await look(), { check: false, struck: false });
  });

  await t.test("closing the new-task or settings dialog puts the focus back where it was", async () => {
    await fresh();
    await (await search()).click();
    await browser.keys(["ArrowDown"]);
    await browser.keys(["j"]);
    await browser.waitUntil(async () => (await focusedCard(browser)) === second.id, { timeout: 3000 });
    await browser.keys(["c"]);
    await find(browser, "dialog", "Create VornS task");
    await browser.keys(["Escape"]);
    await browser.waitUntil(async () => !(await shown(browser, "dialog", "Create VornS task")), { timeout: 5000 });
    await browser.waitUntil(async () => (await focusedCard(browser)) === second.id, {
      timeout: 3000,
      timeoutMsg: "the focus did not come back to the card",
    });
    // The board's keys work again without a click.
    await browser.keys(["k"]);
    await browser.waitUntil(async () => (await focusedCard(browser)) === first.id, { timeout: 3000, timeoutMsg: "k did nothing" });

    await browser.keys(["Control", ","]);
    await find(browser, "dialog", "Workspace Settings");
    await shot("settings");
    await browser.keys(["Escape"]);
    await browser.waitUntil(async () => !(await shown(browser, "dialog", "Workspace Settings")), { timeout: 5000 });
    await browser.waitUntil(async () => (await search()).isFocused(), { timeout: 3000, timeoutMsg: "the focus is not in the palette's search" });
  });

  await t.test("an error toast has its own colour and mark and stays past 4 s until dismissed", async () => {
    await fresh();
    await (await search()).click();
    await browser.keys(["Tab"]);
    await browser.keys(["c"]);
    await find(browser, "dialog", "Create VornS task");
    // The dialog's own screenshot first: the toast's then answers at once, well inside its stay.
    await shot("create-task-dialog");
    await browser.keys(["Enter"]);
    // Colours as the page draws them, read back through a canvas as red, green and blue.
    const toast = () =>
      browser.execute(() => {
        const el = [...document.querySelectorAll("[data-sonner-toast]")].find((x) => x.textContent.includes("Title is required."));
        if (!el) return null;
        const rgb = (colour) => {
          const ctx = document.createElement("canvas").getContext("2d");
          ctx.fillStyle = colour;
          ctx.fillRect(0, 0, 1, 1);
          return [...ctx.getImageData(0, 0, 1, 1).data.slice(0, 3)];
        };
        const icon = el.querySelector("[data-icon] svg");
        return {
          type: el.getAttribute("data-type"),
          border: rgb(getComputedStyle(el).borderTopColor),
          icon: icon ? rgb(getComputedStyle(icon).color) : null,
        };
      });
    // A loaded machine may draw it late; it is meant to be there for its whole stay.
    await browser.waitUntil(async () => (await toast()) !== null, { timeout: ERROR_TOAST_MS, interval: 100, timeoutMsg: "no toast" });
    const appeared = Date.now();
    const first = await toast();
    await shot("error-toast");
    assert.equal(first.type, "error");
    // Red, not the teal of the other kinds: the red channel leads.
    for (const [what, [r, g, b]] of [["border", first.border], ["icon", first.icon ?? [0, 0, 0]]]) {
      assert.ok(r > g && r > b, `the ${what} is not red: ${[r, g, b]}`);
    }
    // Past the 4 s of the other kinds, before its own 8 s are up.
    await browser.pause(Math.max(0, appeared + 5500 - Date.now()));
    assert.notEqual(await toast(), null, `the error toast was gone after ${((Date.now() - appeared) / 1000).toFixed(1)} s`);
    await browser.execute(() => {
      const el = [...document.querySelectorAll("[data-sonner-toast]")].find((x) => x.textContent.includes("Title is required."));
      el?.querySelector("[data-close-button]")?.click();
    });
    await browser.waitUntil(async () => (await toast()) === null, { timeout: 3000, timeoutMsg: "the close button left the toast" });
    await browser.keys(["Escape"]);
    await browser.waitUntil(async () => !(await shown(browser, "dialog", "Create VornS task")), { timeout: 5000 });
  });

  await t.test("the palette's search field takes at most 1,000 characters", async () => {
    await fresh();
    await openPalette();
    const input = await search();
    await input.click();
    await input.setValue("abcdefghij".repeat(101));
    assert.equal((await input.getValue()).length, 1000);
    await clearSearch();
  });

  await t.test("a local task's stored comments are listed read-only", async () => {
    await fresh();
    await must(invokeInPage(browser, "add_comment", { ticketId: second.id, body: "Stored through the MCP tools", syncToProvider: false }), "add a comment");
    await (await search()).click();
    await typeKeys(browser, "printer");
    await find(browser, "option", /Call the printer vendor/);
    await browser.keys(["Enter"]);
    await find(browser, "region", "Issue details");
    const comments = await find(browser, "region", "COMMENTS");
    assert.match(await comments.getText(), /Stored through the MCP tools/);
    assert.equal(await shown(browser, "textbox", "Add a comment"), false, "a local task takes no new comment");
    await shot("local-comments");
    await browser.keys(["Escape"]);
    await clearSearch();
  });

  await t.test("Close day asks in the program's own dialog, with its texts", async () => {
    await fresh();
    await (await search()).click();
    await browser.keys(["Control", "n"]);
    await find(browser, "region", "Daily Standup");
    await (await find(browser, "button", "Close day")).click();
    const dialog = await find(browser, "dialog", "Close day");
    const alertShown = await browser.getAlertText().then(() => true, () => false);
    assert.equal(alertShown, false, "the web view's own confirm box was opened");
    assert.match(
      await dialog.getText(),
      /Close the day\? This saves a standup snapshot for this workspace, clears Today lanes for tracked tickets, and writes ledger events\. This cannot be undone\./,
    );
    await shot("close-day-dialog");
    const labels = await browser.execute((d) => [...d.querySelectorAll("button")].map((b) => b.textContent.trim()), dialog);
    assert.deepEqual(labels, ["Cancel", "Close day"]);
    await browser.execute((d) => [...d.querySelectorAll("button")].find((b) => b.textContent.trim() === "Close day").click(), dialog);
    await browser.waitUntil(async () => (await rows(local.id)).every((r) => r.local_track === null), {
      timeout: 10000,
      timeoutMsg: "close day left tickets on a lane",
    });
    await browser.keys(["Escape"]);
  });

  let jira = null;
  let ops = null;
  await t.test("a Jira workspace: a flash message of the ticket detail is shown in the detail", async () => {
    ({ workspace: jira, ticket: ops } = await jiraWorkspaceOnFake(browser, fakes, {
      issues: [{ key: "OPS-7", id: "10007", summary: "Renew the TLS certificate", status: "In Progress", issuetype: "Task", assignee: JIRA_ACCOUNT.account }],
    }));
    await openPalette();
    await (await search()).click();
    await typeKeys(browser, "OPS-7");
    await find(browser, "option", /Renew the TLS certificate/);
    await browser.keys(["Enter"]);
    await find(browser, "region", "Issue details");
    await (await find(browser, "button", "Today: off")).click();
    await find(browser, "dialog", "Today board track");
    assert.equal(await trackDialogLane(), "active");
    await (await find(browser, "button", "Save")).click();
    const detail = await find(browser, "region", "Ticket OPS-7");
    await browser.waitUntil(async () => /Today track updated/.test(await detail.getText()), {
      timeout: 3000,
      timeoutMsg: "the flash message is not shown in the detail",
    });
    await shot("detail-flash");
    await browser.waitUntil(async () => (await rows(jira.id)).find((r) => r.id === ops.id).local_track === "active", { timeout: 5000 });
  });

  await t.test("a conflict made on the Jira fake is listed in the board's box and Keep local resolves it", async () => {
    await fresh();
    await (await search()).click();
    await typeKeys(browser, "OPS-7");
    await find(browser, "option", /Renew the TLS certificate/);
    await browser.keys(["Enter"]);
    await find(browser, "region", "Issue details");
    // The local edit, waiting for its push…
    const title = await find(browser, "textbox", "Title");
    await title.click();
    await browser.keys(["End"]);
    await typeKeys(browser, " (local)");
    await browser.waitUntil(async () => (await rows(jira.id)).find((r) => r.id === ops.id).sync_status === "pending_push", { timeout: 5000 });
    // …and a change on Jira's side after the last sync.
    await browser.pause(1100);
    await jiraRequest(fakes, "PUT", "/rest/api/3/issue/OPS-7", { fields: { summary: "Renew the TLS certificate by Friday" } }, JIRA_ACCOUNT);
    await must(invokeInPage(browser, "request_sync_now"), "sync now");
    await browser.waitUntil(async () => (await rows(jira.id)).find((r) => r.id === ops.id).sync_status === "conflict", {
      timeout: 30000,
      timeoutMsg: "the push did not meet the remote change",
    });
    await browser.keys(["Escape"]);
    await clearSearch();
    const box = await find(browser, "region", "Unresolved done conflicts", { timeout: 15000 });
    const text = await box.getText();
    assert.match(text, /OPS-7 fallback: local/, text);
    assert.match(text, /Local: Renew the TLS certificate \(local\) \(\w+\) \| Remote: Renew the TLS certificate by Friday \(\w+\)/, text);
    assert.doesNotMatch(text, /undefined/, text);
    await shot("conflict-box");
    await (await find(browser, "button", "Keep local")).click();
    await browser.waitUntil(async () => (await rows(jira.id)).find((r) => r.id === ops.id).sync_status !== "conflict", {
      timeout: 8000,
      timeoutMsg: "Keep local left the ticket in conflict",
    });
    assert.equal((await rows(jira.id)).find((r) => r.id === ops.id).title, "Renew the TLS certificate (local)");
    await browser.waitUntil(async () => !(await shown(browser, "region", "Unresolved done conflicts")), { timeout: 8000 });
    await browser.keys(["Escape"]);
  });

  await t.test("a failing Jira sync stays in the status pill until a later pass of it goes through", async () => {
    await control(fakes, "POST", "/control/fault/jira", { route: "jira.search", status: 500, body: { errorMessages: ["boom"] }, times: 1000 });
    await must(invokeInPage(browser, "request_sync_now"), "sync now");
    const pill = () =>
      browser.execute(() =>
        [...document.querySelectorAll('[role="status"]')].map((e) => e.textContent.trim()).filter((x) => x !== "" && !/Background engine/.test(x)),
      );
    await browser.waitUntil(async () => (await pill()).some((x) => x !== "Ready" && !/^Syncing|^Fetching|^Pushing|^Pulling/.test(x)), {
      timeout: 20000,
      timeoutMsg: "no error in the pill",
    });
    // Well after the pass's closing "idle", the error is still shown.
    await browser.pause(2500);
    const held = await pill();
    assert.ok(!held.includes("Ready"), JSON.stringify(held));
    await shot("sync-error-kept");
    await control(fakes, "DELETE", "/control/fault/jira");
    await must(invokeInPage(browser, "request_sync_now"), "sync now");
    await browser.waitUntil(async () => (await pill()).includes("Ready"), { timeout: 20000, timeoutMsg: "a good pass did not clear the error" });
    await shot("sync-ready");
  });

  await t.test("768 pixels high, the detail's flash line and the Close day dialog's buttons are on the screen", async () => {
    // 1366×768 is asked for; a display narrower than that (the suites' 1280×800) keeps its width.
    await browser.setWindowSize(1366, 768).catch(() => {});
    const viewport = await browser.execute(() => `${window.innerWidth}×${window.innerHeight}`);
    const inView = (el) =>
      browser.execute((e) => {
        const r = e.getBoundingClientRect();
        return r.top >= 0 && r.left >= 0 && r.bottom <= window.innerHeight && r.right <= window.innerWidth;
      }, el);
    await fresh();
    await (await search()).click();
    await typeKeys(browser, "OPS-7");
    await find(browser, "option", /Renew the TLS certificate/);
    await browser.keys(["Enter"]);
    await find(browser, "region", "Issue details");
    await (await find(browser, "button", /^Today: /)).click();
    await find(browser, "dialog", "Today board track");
    await (await find(browser, "button", "Save")).click();
    const flash = await find(browser, "status", "Today track updated", { timeout: 3000 });
    assert.equal(await inView(flash), true, `the flash line is off the screen (${viewport})`);
    await shot("detail-flash-1366");
    await browser.keys(["Escape"]);
    await clearSearch();
    await browser.keys(["Control", "n"]);
    await find(browser, "region", "Daily Standup");
    await (await find(browser, "button", "Close day")).click();
    const dialog = await find(browser, "dialog", "Close day");
    for (const name of ["Cancel", "Close day"]) {
      const onScreen = await browser.execute(
        (d, name) => {
          const b = [...d.querySelectorAll("button")].find((x) => x.textContent.trim() === name);
          const r = b.getBoundingClientRect();
          return r.top >= 0 && r.bottom <= window.innerHeight && r.right <= window.innerWidth;
        },
        dialog,
        name,
      );
      assert.equal(onScreen, true, `${name} is off the screen (${viewport})`);
    }
    await shot("close-day-1366");
    await browser.execute((d) => [...d.querySelectorAll("button")].find((b) => b.textContent.trim() === "Cancel").click(), dialog);
    await browser.setWindowSize(1280, 800).catch(() => {});
  });

  await t.test("the manager's issue sheet shows the ticket in the shared detail view", async () => {
    await must(invokeInPage(browser, "seed_dummy_data"), "seed the demo data");
    await fresh();
    await (await search()).click();
    await browser.keys(["Control", "m"]);
    await find(browser, "region", "Manager Views", { timeout: 15000 });
    await (await find(browser, "button", "Vorn Sorvel Demo Sync", { timeout: 15000 })).click();
    await (await find(browser, "button", "Active")).click();
    await (await find(browser, "button", "Start standup from selected section")).click();
    await (await find(browser, "button", "Open VORN-101", { timeout: 15000 })).click();
    const detail = await find(browser, "region", "Issue details", { timeout: 15000 });
    // The detail view's meta line, labels and sections, not a form of the sheet's own (the
    // demo tickets are VornS tasks: no tracker link, no comment box, a creation date).
    await find(browser, "button", "Send ticket context to Vorn Terminal");
    const status = await find(browser, "combobox", "Status");
    const label = await browser.execute((el) => el.selectedOptions[0]?.textContent ?? "", status);
    assert.ok(["Backlog", "Todo", "In Progress", "Done", "Canceled"].includes(label), `raw status shown: ${label}`);
    const text = await detail.getText();
    assert.match(text, /Work History/, text);
    assert.match(text, /Date: /, text);
    assert.equal(await shown(browser, "textbox", "New comment"), false, "the sheet's own comment form is gone");
    assert.equal(await shown(browser, "button", "Add work log"), false, "work logging stays on the main screen");
    // The narrow sheet must not cut off the detail's own buttons at its edge.
    const cut = await browser.execute((region) => {
      const box = region.getBoundingClientRect();
      return [...region.querySelectorAll("nav button, button")]
        .filter((b) => b.closest('[aria-label="Issue details"]') === region && b.getBoundingClientRect().width > 0)
        .filter((b) => {
          const r = b.getBoundingClientRect();
          return r.left < box.left || r.right > box.right;
        })
        .map((b) => b.textContent.trim());
    }, detail);
    assert.deepEqual(cut, [], "buttons cut off at the sheet's edge");
    await shot("manager-issue-sheet");
    await browser.keys(["Escape"]);
  });
});
