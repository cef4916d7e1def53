// The main screen in the real program: two local workspaces with tickets, the command
// palette opened from the keyboard, a search that opens a ticket, Escape out of the
// detail and out of the palette, Mod+] to the next workspace, and the window hidden on
// close. Elements are found by role and accessible name; PNGs of each main state are
// written to VS_E2E_SHOTS (default: the build tree's e2e-shots folder).
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { invokeInPage, must, openSession, tempDataHome, typeKeys } from "./lib/harness.mjs";
import { APP_VERSION } from "./lib/version.mjs";

// A local workspace still carries the configuration record, with its fields empty.
const LOCAL_CONFIG = { domain: "", email: "", api_token: "" };
const SHOTS = process.env.VS_E2E_SHOTS ?? join(process.env.VS_BINARY_DIR ?? ".", "e2e-shots");

// Elements that carry each role, explicitly or by their tag.
const ROLE_SELECTORS = {
  button: 'button, [role="button"]',
  combobox: 'select:not([multiple]), [role="combobox"]',
  dialog: '[role="dialog"]',
  listbox: '[role="listbox"]',
  option: '[role="option"]',
  region: 'section[aria-label], section[aria-labelledby], [role="region"]',
  status: '[role="status"]',
};

// The accessible name as the page defines it: aria-labelledby, aria-label, a <label for>,
// else the element's text. Computed in the page (WebKitWebDriver's computed label needs
// the accessibility bus, which the test session runs without). Elements not shown (a
// closed palette stays in the page, hidden and inert) have no name.
function namesInPage(selector) {
  const text = (el) => (el?.textContent ?? "").replace(/\s+/g, " ").trim();
  return Array.from(document.querySelectorAll(selector)).map((el) => {
    if (el.getClientRects().length === 0 || getComputedStyle(el).visibility !== "visible" || el.closest("[inert]")) return "";
    const by = el.getAttribute("aria-labelledby");
    if (by) return by.split(/\s+/).map((id) => text(document.getElementById(id))).join(" ").trim();
    const label = el.getAttribute("aria-label");
    if (label) return label.trim();
    if (el.id) {
      const forLabel = document.querySelector(`label[for="${el.id}"]`);
      if (forLabel) return text(forLabel);
    }
    return text(el);
  });
}

async function namesOf(browser, role) {
  return browser.execute(namesInPage, ROLE_SELECTORS[role]);
}

/** The first element of `role` whose accessible name equals `name` (or matches a RegExp). */
async function findByRole(browser, role, name, { timeout = 5000 } = {}) {
  let index = -1;
  await browser.waitUntil(
    async () => {
      const names = await namesOf(browser, role);
      index = names.findIndex((n) => (name instanceof RegExp ? name.test(n) : n === name));
      return index >= 0;
    },
    { timeout, timeoutMsg: `no ${role} named ${name}` },
  );
  return (await browser.$$(ROLE_SELECTORS[role]))[index];
}

const allByRole = async (browser, role) => Array.from(await browser.$$(ROLE_SELECTORS[role]));

test("main screen: palette, search, detail, workspace keys, close", { timeout: 150000 }, async (t) => {
  mkdirSync(SHOTS, { recursive: true });
  const dataHome = tempDataHome(t);
  const browser = await openSession(t, { env: { XDG_DATA_HOME: dataHome } });
  // Each shot after the frame showing the last change is painted.
  const shot = async (name) => {
    await browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    await browser.saveScreenshot(join(SHOTS, `main-${name}.png`));
  };

  await browser.waitUntil(() => browser.execute(() => !!window.__VORN_SORVEL__), { timeout: 20000 });

  // Two local workspaces, the first active, each with tickets of its own.
  const alpha = await must(
    invokeInPage(browser, "create_workspace", { args: { name: "Alpha", providerType: "local", config: LOCAL_CONFIG } }),
    "create Alpha",
  );
  const beta = await must(
    invokeInPage(browser, "create_workspace", { args: { name: "Beta", providerType: "local", config: LOCAL_CONFIG } }),
    "create Beta",
  );
  for (const [ws, title] of [
    [alpha, "Write the release notes"],
    [alpha, "Fix the login redirect"],
    [alpha, "Plan the offsite"],
    [beta, "Order new monitors"],
    [beta, "Review the budget"],
  ]) {
    await must(
      invokeInPage(browser, "create_local_ticket", { args: { workspaceId: ws.id, title, description: null } }),
      `create ${title}`,
    );
  }
  await must(invokeInPage(browser, "set_active_workspace", { args: { workspaceId: alpha.id } }), "activate Alpha");
  // A fresh start may already have gone on to the setup screen; a refresh would stay there.
  await browser.execute(() => window.location.assign("/app"));

  const workspaceSelect = () => findByRole(browser, "combobox", "Workspace");
  await t.test("the main card shows the workspaces and the launcher", async () => {
    const launcher = await findByRole(browser, "button", "Press Ctrl+K to Sorvel", { timeout: 20000 }).catch(async (e) => {
      const text = await browser.execute(() => document.body.innerText.slice(0, 400));
      throw new Error(`${e.message}; the page shows: ${text}`);
    });
    await launcher.waitForDisplayed({ timeout: 5000 });
    // A fresh profile offers the guided tour first.
    const skip = await findByRole(browser, "button", "Skip", { timeout: 3000 }).catch(() => null);
    if (skip) {
      await skip.click();
      await browser.waitUntil(async () => !(await namesOf(browser, "button")).includes("Skip"), { timeout: 3000 });
    }
    const select = await workspaceSelect();
    assert.equal(await select.getValue(), alpha.id);
    const options = await browser.execute((el) => Array.from(el.options).map((o) => o.text), select);
    assert.deepEqual(options, ["All Workspaces", "Alpha", "Beta"]);
    assert.ok(await (await findByRole(browser, "button", "Open Vorn Brimel, shortcut Ctrl+Shift+K")).isDisplayed());
    assert.equal(await (await findByRole(browser, "status", "VornS")).getText(), "VornS");
  });

  const palette = () => browser.$('[role="dialog"][data-vorn-sorvel-palette-root]');
  // A closed palette stays in the page, hidden.
  const paletteOpen = async () => (await palette()).isDisplayed();
  const search = () => findByRole(browser, "combobox", "Sorvel command palette");
  // Typed as a person would: the input is controlled by the page's state.
  const clearSearch = async () => {
    await browser.keys(["Control", "a"]);
    await browser.keys(["Backspace"]);
  };

  await t.test("Mod+K opens the palette with the board view and the search focused", async () => {
    await browser.keys(["Control", "k"]);
    await findByRole(browser, "dialog", "Sorvel command palette");
    await findByRole(browser, "region", "Today board");
    assert.ok(await (await findByRole(browser, "button", "Generate Daily Standup (Ctrl+N)")).isDisplayed());
    const input = await search();
    await browser.waitUntil(async () => (await input.isFocused()) === true, { timeout: 3000 });
    await shot("board");
  });

  await t.test("a search lists the matching ticket and Enter opens its detail", async () => {
    await typeKeys(browser, "login");
    await findByRole(browser, "listbox", "Results");
    const item = await findByRole(browser, "option", /Fix the login redirect$/);
    await browser.waitUntil(async () => (await allByRole(browser, "option")).length === 1, {
      timeout: 5000,
      timeoutMsg: "the list did not narrow to one ticket",
    });
    assert.equal(await item.getAttribute("aria-selected"), "true");
    await shot("results");
    await browser.keys(["Enter"]);
    await findByRole(browser, "region", /^Ticket ALP-/);
  });

  await t.test("Escape leaves the detail, a second Escape closes the palette", async () => {
    await browser.keys(["Escape"]);
    // Back on the list the search left.
    await findByRole(browser, "option", /Fix the login redirect$/);
    assert.ok(!(await namesOf(browser, "region")).some((n) => n.startsWith("Ticket ")), "the detail stayed open");
    assert.ok(await paletteOpen(), "the palette must stay open");
    await browser.keys(["Escape"]);
    await browser.waitUntil(async () => !(await paletteOpen()), { timeout: 3000, timeoutMsg: "the palette stayed open" });
  });

  await t.test("command mode lists only commands", async () => {
    await browser.keys(["Control", "k"]);
    await findByRole(browser, "dialog", "Sorvel command palette");
    const input = await search();
    await clearSearch();
    await typeKeys(browser, ">");
    await browser.waitUntil(async () => (await input.getValue()) === ">", { timeout: 3000 });
    await findByRole(browser, "option", "Preferences / Settings");
    const names = await namesOf(browser, "option");
    assert.ok(names.includes("Beta"), JSON.stringify(names));
    assert.ok(!names.some((n) => n.includes("release notes")), JSON.stringify(names));
    await shot("commands");
    await clearSearch();
    await browser.keys(["Escape"]);
    await browser.waitUntil(async () => !(await paletteOpen()), { timeout: 3000 });
    await shot("card");
  });

  await t.test("Mod+] switches the list to the next workspace", async () => {
    await browser.keys(["Control", "]"]);
    await browser.waitUntil(async () => (await (await workspaceSelect()).getValue()) === beta.id, {
      timeout: 5000,
      timeoutMsg: "Beta did not become active",
    });
    await browser.keys(["Control", "k"]);
    await findByRole(browser, "dialog", "Sorvel command palette");
    await typeKeys(browser, "the");
    await findByRole(browser, "option", /Review the budget$/);
    const titles = await namesOf(browser, "option");
    assert.ok(!titles.some((x) => x.includes("Plan the offsite")), JSON.stringify(titles));
    const stored = await must(invokeInPage(browser, "get_active_workspace"), "active workspace");
    assert.equal(stored.id, beta.id);
    await browser.keys(["Escape"]);
  });

  await t.test("a long list: the keys move the highlight past the rows in view and Enter opens it", async () => {
    for (let i = 0; i < 80; i++) {
      await must(
        invokeInPage(browser, "create_local_ticket", { args: { workspaceId: beta.id, title: `Batch item ${i}`, description: null } }),
        `create batch ${i}`,
      );
    }
    await invokeInPage(browser, "event|emit", { event: "sync-status", payload: { status: "idle" } });
    await browser.keys(["Control", "k"]);
    await findByRole(browser, "dialog", "Sorvel command palette");
    await search();
    await clearSearch();
    await typeKeys(browser, "batch");
    // The reload may land after the first keys: wait for the whole batch.
    await browser.waitUntil(
      () => browser.execute(() => document.querySelector('[role="option"][data-ticket-id]')?.getAttribute("aria-setsize") === "80"),
      { timeout: 10000, timeoutMsg: "the 80 batch tickets were not listed" },
    );
    const mounted = (await namesOf(browser, "option")).filter((n) => n.includes("Batch item")).length;
    assert.ok(mounted < 80, `all ${mounted} rows are mounted`);
    // The pointer away from the list: a row scrolled under it would take the highlight.
    await browser.action("pointer").move({ x: 2, y: 2, origin: "viewport" }).perform();
    for (let i = 0; i < 40; i++) await browser.keys(["ArrowDown"]);
    const seen = await browser.execute(() => {
      const row = document.querySelector('[role="option"][aria-selected="true"]');
      const list = document.querySelector('[role="listbox"]');
      if (!row || !list) return null;
      const r = row.getBoundingClientRect();
      const l = list.getBoundingClientRect();
      return { name: row.getAttribute("aria-label"), pos: row.getAttribute("aria-posinset"), inside: r.top >= l.top - 1 && r.bottom <= l.bottom + 1, scrolled: list.scrollTop };
    });
    assert.ok(seen, "no highlighted row");
    assert.equal(seen.pos, "41", JSON.stringify(seen));
    assert.ok(seen.inside && seen.scrolled > 0, `the highlighted row is not in view: ${JSON.stringify(seen)}`);
    await shot("long-list");
    await browser.keys(["Enter"]);
    await findByRole(browser, "region", `Ticket ${seen.name.split(" ")[0]}`);
    await browser.keys(["Escape"]);
    await findByRole(browser, "option", seen.name);
    await clearSearch();
    await browser.keys(["Escape"]);
    await browser.waitUntil(async () => !(await paletteOpen()), { timeout: 3000 });
  });

  await t.test("closing the window hides it and keeps the program running", async () => {
    assert.deepEqual(await invokeInPage(browser, "window|is_visible"), { ok: true, value: true });
    await invokeInPage(browser, "window|close");
    await browser.waitUntil(
      async () => (await invokeInPage(browser, "window|is_visible")).value === false,
      { timeout: 5000, timeoutMsg: "the window stayed visible" },
    );
    // Still answering: the page and its state live on.
    assert.deepEqual(await invokeInPage(browser, "app|version"), { ok: true, value: APP_VERSION });
    await invokeInPage(browser, "window|show");
    const select = await workspaceSelect();
    assert.equal(await select.getValue(), beta.id);
  });
});
