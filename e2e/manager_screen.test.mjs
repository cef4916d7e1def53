// The manager screen in the real program on the demo data: Mod+M opens it from the
// palette, the demo view is chosen, a section zoom runs its sources, a live standup
// opens an issue in the sheet, Escape peels one layer at a time, the dashboard counts.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { invokeInPage, openSession, saveViewScreenshot, tempDataHome } from "./lib/harness.mjs";

const SHOTS = join(process.env.VS_BINARY_DIR ?? "/tmp", "e2e-screenshots");

/**
 * The displayed element with this role (explicit, or implied by its tag) and accessible
 * name (aria-label, else its text), marked in the page and found by that mark.
 */
async function byRole(browser, role, name) {
  const found = await browser.execute(
    (role, name) => {
      const implicit = {
        button: "button",
        searchbox: "input[type=search]",
        complementary: "aside",
        region: "section[aria-label]",
        listbox: "select[multiple]",
        checkbox: "input[type=checkbox]",
      };
      for (const e of document.querySelectorAll("[data-e2e-hit]")) e.removeAttribute("data-e2e-hit");
      const selector = [`[role="${role}"]`, implicit[role]].filter(Boolean).join(",");
      // a form field is named by its label
      const nameOf = (e) => (e.getAttribute("aria-label") ?? e.labels?.[0]?.textContent ?? e.textContent ?? "").replace(/\s+/g, " ").trim();
      const hit = [...document.querySelectorAll(selector)].find((e) => {
        const explicit = e.getAttribute("role");
        if (explicit && explicit !== role) return false;
        return nameOf(e) === name && e.getClientRects().length > 0;
      });
      if (!hit) return false;
      hit.setAttribute("data-e2e-hit", "1");
      return true;
    },
    role,
    name,
  );
  if (!found) throw new Error(`no ${role} named "${name}"`);
  return browser.$("[data-e2e-hit]");
}

async function waitRole(browser, role, name, timeout = 15000) {
  let last;
  await browser.waitUntil(
    async () => {
      try {
        await byRole(browser, role, name);
        return true;
      } catch (e) {
        last = e;
        return false;
      }
    },
    { timeout, timeoutMsg: `no ${role} named "${name}" (${last?.message ?? ""})` },
  );
  return byRole(browser, role, name);
}

async function escape(browser) {
  await browser.keys(["Escape"]);
  await browser.pause(250);
}

// WebDriver's own screenshot, answered within 2 s on every screen.
async function shot(browser, name) {
  await browser.pause(300);
  await saveViewScreenshot(browser, join(SHOTS, `manager-${name}.png`));
}

const lastRefresh = async (card) => (await card.getText()).split("\n").find((l) => l.startsWith("Last refresh:"));

test("the manager screen on the demo data", { timeout: 170000 }, async (t) => {
  const dataHome = tempDataHome(t);
  mkdirSync(SHOTS, { recursive: true });
  const browser = await openSession(t, { env: { XDG_DATA_HOME: dataHome, VORN_MARKETING_OUT_DIR: SHOTS } });
  // the whole virtual screen (scripts/test runs a 1280x800 one): a larger window would reach past its edge
  await browser.setWindowSize(1280, 800).catch(() => {});
  await browser.waitUntil(() => browser.execute(() => document.querySelector("#root")?.childElementCount > 0), { timeout: 20000 });
  // The demo tickets live in a demo Jira workspace without a login; a local workspace
  // stays active so the main screen opens instead of the setup.
  const local = await invokeInPage(browser, "create_workspace", {
    args: {
      name: "Team",
      providerType: "local",
      // a mapped field of the active workspace becomes an issue-list column
      config: {
        domain: "",
        email: "",
        api_token: "",
        mapped_fields: [{ jira_id: "customfield_10016", label: "Points", jira_name: "Story Points", color: "#F59E0B", display_mode: "header" }],
      },
    },
  });
  assert.equal(local.ok, true, JSON.stringify(local));
  const seeded = await invokeInPage(browser, "seed_dummy_data");
  assert.equal(seeded.ok, true, JSON.stringify(seeded));
  const active = await invokeInPage(browser, "set_active_workspace", { args: { workspaceId: local.value.id } });
  assert.equal(active.ok, true, JSON.stringify(active));
  // the first load went to the setup page; the main screen lives at the root
  await browser.execute(() => window.location.replace("/"));
  await browser.pause(1000);
  await browser.waitUntil(() => browser.execute(() => document.querySelector("#root")?.childElementCount > 0), { timeout: 20000 });
  await browser.pause(1500);
  await shot(browser, "start");
  // A fresh profile offers the guided tour first.
  const skip = await byRole(browser, "button", "Skip").catch(() => null);
  if (skip) await skip.click();
  await t.test("Mod+M in the palette opens the screen on the demo view", async () => {
    const input = await browser.$("[cmdk-input]");
    await browser.waitUntil(async () => {
      if (await input.isDisplayed().catch(() => false)) return true;
      await browser.keys(["Control", "k"]);
      return false;
    }, { timeout: 20000, interval: 1000, timeoutMsg: "the palette did not open" });
    await input.click();
    await browser.keys(["Control", "m"]);
    await waitRole(browser, "region", "Manager Views");
    const viewButton = await waitRole(browser, "button", "Vorn Sorvel Demo Sync");
    await viewButton.click();
    await waitRole(browser, "button", "Active");
    await waitRole(browser, "button", "Blockers");
    await shot(browser, "prepare");
  });

  await t.test("zooming a section runs its sources once", async () => {
    await (await byRole(browser, "button", "Up next")).click();
    await (await byRole(browser, "button", "Edit section (add sources)")).click();
    await waitRole(browser, "region", "Section zoom");
    const points = await waitRole(browser, "checkbox", "Points");
    assert.equal(await points.isSelected(), true, "the first mapped field is shown on arrival");
    const card = await waitRole(browser, "region", "Source Next watchlist");
    await browser.waitUntil(async () => (await card.getText()).includes("Matched issues: 2"), {
      timeout: 10000,
      timeoutMsg: "the watchlist did not match its two demo tickets",
    });
    const mira = await byRole(browser, "region", "Source Mira Castell");
    await browser.waitUntil(async () => !(await mira.getText()).includes("Last refresh: Never"), { timeout: 10000 });
    // a second run would stamp a new time on the card
    const stamped = await lastRefresh(card);
    await browser.pause(1500);
    assert.equal(await lastRefresh(card), stamped, "the zoom ran its sources once");
    await shot(browser, "zoom");
    // Escape in Prepare clears the zoom and keeps the screen
    await escape(browser);
    await waitRole(browser, "region", "Section browser");
    await waitRole(browser, "region", "Manager Views");
  });

  await t.test("a live standup opens an issue in the sheet; Escape peels sheet, search, zoom and then asks", async () => {
    await (await byRole(browser, "button", "Active")).click();
    await (await byRole(browser, "button", "Start standup from selected section")).click();
    await waitRole(browser, "tree", "Section navigation");
    const issue = await waitRole(browser, "button", "Open VORN-101");
    await issue.click();
    // the mapped field's chip on the card; the demo tickets carry no value for it
    assert.equal(
      await browser.execute(() => document.querySelector("[data-issue-card='VORN-101']")?.textContent?.includes("Points: -")),
      true,
      "the header chip of the mapped field",
    );
    const sheet = await waitRole(browser, "complementary", "Issue details");
    await browser.waitUntil(async () => !(await sheet.getText()).includes("Resolving local ticket"), { timeout: 10000 });
    await waitRole(browser, "separator", "Resize issue panel");
    await shot(browser, "live-standup-sheet");

    await escape(browser);
    assert.equal(await (await browser.$("aside[aria-label='Issue details']")).isExisting(), false, "the sheet closes first");

    // The card is one control: the keyboard reaches it and Enter opens the sheet.
    const card = await waitRole(browser, "button", "Open VORN-101");
    await browser.execute((el) => el.focus(), card);
    assert.equal(await browser.execute(() => document.activeElement?.getAttribute("data-issue-card")), "VORN-101", "the card takes the focus");
    await browser.keys(["Enter"]);
    await waitRole(browser, "complementary", "Issue details");
    await escape(browser);
    assert.equal(await (await browser.$("aside[aria-label='Issue details']")).isExisting(), false);

    // The screen's buttons look like buttons: a border or a fill, and a focus ring on the keyboard's way.
    const looks = await browser.execute(() => {
      const screen = document.querySelector("[data-testid='manager-screen']");
      return [...screen.querySelectorAll("button")]
        .filter((b) => b.getClientRects().length > 0)
        .map((b) => {
          const cs = getComputedStyle(b);
          const filled = cs.backgroundColor !== "rgba(0, 0, 0, 0)" && cs.backgroundColor !== "transparent";
          const bordered = parseFloat(cs.borderTopWidth) > 0 && cs.borderTopStyle !== "none";
          return { name: (b.getAttribute("aria-label") ?? b.textContent ?? "").trim(), shaped: filled || bordered };
        });
    });
    const bare = looks.filter((l) => !l.shaped).map((l) => l.name);
    assert.ok(looks.length > 5, `buttons on the screen: ${looks.length}`);
    assert.deepEqual(bare, [], "buttons drawn as bare text");
    const endButton = await waitRole(browser, "button", "End standup");
    await browser.execute((el) => el.focus({ focusVisible: true }), endButton);
    await browser.keys(["Shift", "Tab"]);
    await browser.keys(["Tab"]);
    const ring = await browser.execute(() => {
      const el = document.activeElement;
      const cs = getComputedStyle(el);
      return { name: el.textContent?.trim(), outline: cs.outlineStyle, width: cs.outlineWidth };
    });
    assert.notEqual(ring.outline, "none", `no focus ring on ${ring.name}`);
    await shot(browser, "focus-ring");

    const search = await waitRole(browser, "searchbox", "Search issues. Press slash to focus.");
    await search.click();
    await search.setValue("VORN-10");
    await waitRole(browser, "listbox", "Search results").catch(() => {});
    await browser.waitUntil(async () => (await (await browser.$("[aria-label='Search results']")).getText()).includes("VORN-102"), {
      timeout: 10000,
      timeoutMsg: "the live search found no demo ticket",
    });
    await shot(browser, "live-search");
    await escape(browser);
    assert.equal(await search.getValue(), "", "the search clears next");
    await waitRole(browser, "region", "Section zoom");

    await escape(browser);
    await waitRole(browser, "tree", "Section navigation");
    assert.equal(await (await browser.$("[aria-label='Section zoom']")).isExisting(), false, "the zoom clears next");

    await browser.keys(["Escape"]);
    await browser.waitUntil(async () => (await browser.getAlertText().catch(() => null)) !== null, {
      timeout: 5000,
      timeoutMsg: "Escape did not ask to end the standup",
    });
    assert.equal(await browser.getAlertText(), "End live standup and return to Prepare?");
    await browser.acceptAlert();
    const prepare = await waitRole(browser, "tab", "Prepare");
    assert.equal(await prepare.getAttribute("aria-selected"), "true");
    await waitRole(browser, "region", "Manager Views");
  });

  await t.test("Add standup walks the guided setup and opens the new view's section", async () => {
    await (await byRole(browser, "button", "Add standup")).click();
    const panel = await waitRole(browser, "region", "Guided setup");
    const next = async () => (await byRole(browser, "button", "Next")).click();
    const type = async (label, value) => {
      const field = await panel.$(`label=${label}`).then((l) => l.$("input"));
      await field.setValue(value);
    };
    await next();
    assert.match(await panel.getText(), /View name is required\./);
    await type("Manager view name", "Platform Daily");
    await next();
    await type("Initial section name", "Mira");
    await next();
    await (await panel.$("select")).selectByVisibleText("Watchlist");
    await type("Initial source name", "Mira queue");
    await next();
    await type("Issue keys (comma separated)", "vorn-101, ");
    await shot(browser, "guided-setup");
    await (await byRole(browser, "button", "Create manager view")).click();
    await waitRole(browser, "region", "Section zoom");
    await waitRole(browser, "button", "Platform Daily");
    const zoomText = await (await byRole(browser, "region", "Section zoom")).getText();
    assert.match(zoomText, /Section Zoom: Mira/);
    assert.match(zoomText, /Mira queue/);
    // the new watchlist ran on opening and found its demo ticket, whatever the letter case
    const card = await waitRole(browser, "region", "Source Mira queue");
    await browser.waitUntil(async () => (await card.getText()).includes("Matched issues: 1"), { timeout: 10000 });
    assert.equal(await (await browser.$("section[aria-label='Guided setup']")).isExisting(), false, "the panel closes");

    // the stopwatch of the advanced setup
    await (await byRole(browser, "button", "Show advanced setup")).click();
    await (await waitRole(browser, "button", "Start Engineering Sync")).click();
    const status = await browser.$("[aria-label='Benchmark status']");
    assert.match(await status.getText(), /^Active: Engineering Leadership Sync • Time: \d+s • Sections: 0 • Sources: 0 • Prompts: 0$/);
    await (await byRole(browser, "button", "Complete run")).click();
    assert.match(await (await browser.$("[aria-label='Benchmark runs']")).getText(), /^Engineering Leadership Sync: \d+s, sections 0, sources 0, prompts 0$/);
    await shot(browser, "advanced-setup");
    await (await byRole(browser, "button", "Hide advanced setup")).click();
    await escape(browser);
    await (await waitRole(browser, "button", "Vorn Sorvel Demo Sync")).click();
    await waitRole(browser, "button", "Blockers");
  });

  await t.test("the dashboard shows its counters", async () => {
    await (await byRole(browser, "tab", "Dashboard")).click();
    const counters = await browser.$("[aria-label='Counters']");
    await counters.waitForDisplayed({ timeout: 15000 });
    await waitRole(browser, "group", "Blocker concentration");
    await shot(browser, "dashboard");
    const text = await counters.getText();
    for (const label of ["Total tickets", "Active work", "Blockers", "Throughput", "Aging", "Follow-up risk"]) {
      assert.ok(text.includes(label), `${label} missing in ${text}`);
    }
    const total = await browser.execute(() => {
      const dt = [...document.querySelectorAll("[aria-label='Counters'] dt")].find((e) => e.textContent === "Total tickets");
      return Number(dt?.nextElementSibling?.textContent);
    });
    assert.ok(total >= 5, `the demo view counts its tickets (${total})`);
    await waitRole(browser, "group", "Blocker concentration");
    // nothing of the dashboard reaches past the right edge of the screen's content
    const overflow = await browser.execute(() => {
      const main = document.querySelector("main[aria-label='Manager content']");
      const edge = main.getBoundingClientRect().right;
      const past = [...main.querySelectorAll("section[aria-label='Manager dashboard'] *")]
        .filter((e) => e.getBoundingClientRect().right > edge + 1)
        .map((e) => `${e.tagName}.${e.className}`);
      const screen = document.querySelector("[data-testid='manager-screen']").getBoundingClientRect().right;
      return { past: past.slice(0, 5), width: window.innerWidth, scroll: main.scrollWidth - main.clientWidth, screen };
    });
    assert.deepEqual(overflow.past, [], `at ${overflow.width} px wide`);
    assert.equal(overflow.scroll, 0, `no sideways scrolling at ${overflow.width} px wide`);
    assert.ok(overflow.screen <= overflow.width, `the screen ends inside the window (${overflow.screen} of ${overflow.width} px)`);
    // nothing left to peel: Escape closes the screen
    await escape(browser);
    assert.equal(await (await browser.$("[data-testid='manager-screen']")).isExisting(), false);
  });
});
