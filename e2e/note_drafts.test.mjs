// Unsaved text of a note survives closing the window and restarting the real program:
// it is offered back as a draft when the note opens again, the stored note and what the
// MCP server reads stay as saved, and a save removes the draft.
import assert from "node:assert/strict";
import { test } from "node:test";
import { invokeInPage, must, openSession, tempDataHome, typeKeys } from "./lib/harness.mjs";
import { find, shown } from "./lib/page_roles.mjs";
import { screenshotDir } from "./lib/roles.mjs";

const LOCAL_CONFIG = { domain: "", email: "", api_token: "" };

async function shoot(browser, dir, name) {
  await browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
  await browser.saveScreenshot(`${dir}/${name}.png`);
}

/** Opens the floating notes panel and the note titled `title` from its list. */
async function openNote(browser, title) {
  await (await find(browser, "button", "Open Vorn Brimel, shortcut Ctrl+Shift+K", { timeout: 30000 })).click();
  await find(browser, "dialog", "Vorn Brimel", { timeout: 20000 });
  await (await find(browser, "button", title, { timeout: 15000 })).click();
  await find(browser, "region", "Note editor");
}

async function toApp(browser) {
  // The tour, offered a moment after the page is drawn, would cover what the test clicks.
  await must(
    invokeInPage(browser, "set_tutorial_state", {
      args: { state: { version: 1, status: "skipped", currentStepId: null, runId: null, startedAt: null } },
    }),
    "tour skipped",
  );
  await browser.execute(() => window.location.assign("/app"));
  await find(browser, "button", "Open Vorn Brimel, shortcut Ctrl+Shift+K", { timeout: 30000 });
}

async function quit(browser) {
  await invokeInPage(browser, "exit_application").catch(() => {});
  await browser.pause(1500);
}

test("a note's unsaved text survives close and restart", { timeout: 170000 }, async (t) => {
  const dataHome = tempDataHome(t);
  const shots = screenshotDir("note_drafts");
  const env = { XDG_DATA_HOME: dataHome };
  let noteId;

  await t.test("typed text is kept when the window closes and the program quits", async (tt) => {
    const browser = await openSession(tt, { env });
    await browser.waitUntil(() => browser.execute(() => !!window.__VORN_SORVEL__), { timeout: 20000 });
    const ws = await must(
      invokeInPage(browser, "create_workspace", { args: { name: "Alpha", providerType: "local", config: LOCAL_CONFIG } }),
      "create Alpha",
    );
    await must(invokeInPage(browser, "set_active_workspace", { args: { workspaceId: ws.id } }), "activate Alpha");
    const note = await must(
      invokeInPage(browser, "upsert_brimel_entry", {
        args: { id: null, title: "Runbook", content: "Step one", metadataJson: null, workspaceId: null, tags: [] },
      }),
      "note",
    );
    noteId = note.id;
    await toApp(browser);
    await openNote(browser, "Runbook");
    const body = await find(browser, "textbox", "Body");
    await body.click();
    await browser.keys(["End"]);
    await typeKeys(browser, " then two");
    await shoot(browser, shots, "typed");
    // closed at once: the hide itself keeps the text, not only the keystroke's timer
    await invokeInPage(browser, "window|close");
    await browser.waitUntil(async () => (await invokeInPage(browser, "window|is_visible")).value === false, { timeout: 5000 });
    const stored = await must(invokeInPage(browser, "get_brimel_entry", { args: { id: noteId } }), "stored note");
    assert.equal(stored.content, "Step one", "the draft is not written into the note");
    await quit(browser);
  });

  await t.test("after a restart the note offers the draft back; Restore puts it in the editor", async (tt) => {
    const browser = await openSession(tt, { env });
    await browser.waitUntil(() => browser.execute(() => !!window.__VORN_SORVEL__), { timeout: 20000 });
    await toApp(browser);
    await openNote(browser, "Runbook");
    const offer = await find(browser, "status", "Unsaved draft");
    assert.match(await offer.getText(), /unsaved text from/);
    const body = await find(browser, "textbox", "Body");
    assert.equal(await body.getValue(), "Step one", "the stored text shows until the draft is taken");
    await shoot(browser, shots, "offered");
    await (await find(browser, "button", "Restore draft")).click();
    await browser.waitUntil(async () => (await (await find(browser, "textbox", "Body")).getValue()) === "Step one then two", {
      timeout: 5000,
      timeoutMsg: "the draft's text did not come back",
    });
    // the notes tables hold only what was saved
    const stored = await must(invokeInPage(browser, "get_brimel_entry", { args: { id: noteId } }), "stored note");
    assert.equal(stored.content, "Step one");
    const hits = await must(invokeInPage(browser, "search_brimel", { args: { query: "two", workspaceId: null } }), "search");
    assert.equal(hits.length, 0, "the draft's words are not searchable");
    await shoot(browser, shots, "restored");

    await (await find(browser, "textbox", "Body")).click();
    await browser.keys(["Control", "s"]);
    await browser.waitUntil(
      async () => (await must(invokeInPage(browser, "get_brimel_entry", { args: { id: noteId } }), "saved")).content === "Step one then two",
      { timeout: 5000, timeoutMsg: "Ctrl+S did not save" },
    );
    assert.equal(
      await browser.execute((id) => window.localStorage.getItem(`vorn.brimel.draft.${id}`), noteId),
      null,
      "a save removes the draft",
    );
    await quit(browser);
  });

  await t.test("once saved, the next start offers nothing", async (tt) => {
    const browser = await openSession(tt, { env });
    await browser.waitUntil(() => browser.execute(() => !!window.__VORN_SORVEL__), { timeout: 20000 });
    await toApp(browser);
    await openNote(browser, "Runbook");
    assert.equal(await (await find(browser, "textbox", "Body")).getValue(), "Step one then two");
    await browser.pause(500);
    assert.equal(await shown(browser, "status", "Unsaved draft"), false);
    await shoot(browser, shots, "after-save");
    await quit(browser);
  });
});
