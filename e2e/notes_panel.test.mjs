// The notes panel in the real program: Mod+Shift+K opens it floating, "Pin to side" docks
// it beside the palette, a note saved there is found with "#ops" in the palette and opens
// on the palette's main column, a second note is linked, followed and left with Escape,
// the ticket view lists a note linked from it, and the storage settings switch to a vault
// folder. Elements are found by role and accessible name; each main state is captured.
import assert from "node:assert/strict";
import { join } from "node:path";
import { test } from "node:test";
import { invokeInPage, openSession, saveViewScreenshot, tempDataHome, tempDir, typeKeys } from "./lib/harness.mjs";
import { allByRole, byRole as byRoleShared, goneByRole, screenshotDir } from "./lib/roles.mjs";

// Roles the shared helper finds only when written out; here their elements carry them by tag.
const BY_TAG = { form: "form", list: "ul, ol", radio: 'input[type="radio"]' };

async function byRole(browser, role, name, { timeout = 15000 } = {}) {
  if (!BY_TAG[role]) return byRoleShared(browser, role, name, { timeout });
  let found = null;
  await browser.waitUntil(
    async () => {
      for (const el of await browser.$$(BY_TAG[role])) {
        if (!(await el.isDisplayed().catch(() => false))) continue;
        const label = (await el.getComputedLabel().catch(() => "")) ?? "";
        if (typeof name === "string" ? label.trim() === name : name.test(label)) {
          found = el;
          return true;
        }
      }
      return false;
    },
    { timeout, interval: 200, timeoutMsg: `no ${role} named ${name} is shown` },
  );
  return found;
}

const LOCAL_CONFIG = { domain: "", email: "", api_token: "" };

test("notes panel, palette notes, ticket notes and vault settings", { timeout: 170000 }, async (t) => {
  const dataHome = tempDataHome(t);
  const shots = screenshotDir("notes_panel");
  const vault = tempDir(t, "vs-vault-ll-");
  const browser = await openSession(t, { env: { XDG_DATA_HOME: dataHome, VORN_MARKETING_OUT_DIR: shots } });
  // WebDriver's own screenshot, answered within 2 s on every screen.
  const shoot = async (name) => {
    await browser.pause(250);
    await saveViewScreenshot(browser, join(shots, `${name}.png`));
  };
  const must = async (promise, what) => {
    const r = await promise;
    assert.equal(r.ok, true, `${what}: ${JSON.stringify(r)}`);
    return r.value;
  };
  const type = (text) => typeKeys(browser, text);
  const focusedAttr = (attr) => browser.execute((a) => document.activeElement?.hasAttribute(a) ?? false, attr);
  const editorTitle = async () => (await byRole(browser, "textbox", "Title")).getValue();

  await browser.waitUntil(() => browser.execute(() => !!window.__VORN_SORVEL__), { timeout: 20000 });
  const ws = await must(
    invokeInPage(browser, "create_workspace", { args: { name: "Alpha", providerType: "local", config: LOCAL_CONFIG } }),
    "create Alpha",
  );
  await must(
    invokeInPage(browser, "create_local_ticket", { args: { workspaceId: ws.id, title: "Ship the beta", description: null } }),
    "create ticket",
  );
  await must(invokeInPage(browser, "set_active_workspace", { args: { workspaceId: ws.id } }), "activate Alpha");
  // The tour, offered a moment after the page is drawn, would cover what the test clicks.
  await must(
    invokeInPage(browser, "set_tutorial_state", {
      args: { state: { version: 1, status: "skipped", currentStepId: null, runId: null, startedAt: null } },
    }),
    "tour skipped",
  );
  await browser.execute(() => window.location.assign("/app"));
  await byRole(browser, "button", "Open Vorn Brimel, shortcut Ctrl+Shift+K", { timeout: 30000 });

  await t.test("Mod+Shift+K opens the floating panel; a note is saved there", async () => {
    await browser.keys(["Control", "Shift", "k"]);
    const dialog = await byRole(browser, "dialog", "Vorn Brimel");
    await (await byRole(browser, "button", "New entry")).click();
    const form = await byRole(browser, "form", "New entry");
    await (await byRole(browser, "textbox", "New entry title")).click();
    await type("Plan #ops");
    await (await byRole(browser, "textbox", "New entry body")).click();
    await type("Steps for the ops plan");
    await (await byRole(browser, "button", "Save entry")).click();
    await byRole(browser, "button", "Plan #ops");
    assert.equal(await form.isExisting(), false, "the form closes after saving");
    await (await byRole(browser, "button", "Plan #ops")).click();
    await byRole(browser, "region", "Note editor");
    assert.equal(await editorTitle(), "Plan #ops");
    assert.ok(await dialog.isDisplayed());
    await shoot("modal");
  });

  await t.test("Pin to side docks it; Mod+Shift+K then opens the palette with the notes search focused", async () => {
    await (await byRole(browser, "button", "Pin to side")).click();
    await goneByRole(browser, "dialog", "Vorn Brimel");
    await browser.keys(["Control", "Shift", "k"]);
    await byRole(browser, "dialog", "Sorvel command palette");
    await byRole(browser, "region", "Vorn Brimel");
    await browser.waitUntil(() => focusedAttr("data-brimel-cmdk-input"), {
      timeout: 5000,
      timeoutMsg: "the notes search did not get the focus",
    });
    await byRole(browser, "button", "Unpin");
    await shoot("docked");
  });

  await t.test("#ops in the palette finds the note and opens it on the main column", async () => {
    // The note opened before takes the main column; back to the list, the palette shows results again.
    await (await byRole(browser, "button", "← Search")).click();
    await goneByRole(browser, "region", "Note editor");
    await (await byRole(browser, "combobox", "Sorvel command palette")).click();
    await type("#ops");
    const option = await byRole(browser, "option", /Plan #ops/);
    await option.click();
    await browser.waitUntil(
      () => browser.execute(() => !!document.querySelector('[data-vorn-brimel-main-host] [aria-label="Note editor"]')),
      { timeout: 8000, timeoutMsg: "the editor is not on the palette's main column" },
    );
    assert.equal(await editorTitle(), "Plan #ops");
    assert.equal(await (await byRole(browser, "textbox", "Body")).getValue(), "Steps for the ops plan");
    await shoot("editor-main");
  });

  await t.test("a second note is linked, followed, and Escape comes back", async () => {
    await must(
      invokeInPage(browser, "upsert_brimel_entry", {
        args: { id: null, title: "Deploy checklist", content: "1. tag 2. push", metadataJson: null, workspaceId: null, tags: [] },
      }),
      "second note",
    );
    await (await byRole(browser, "textbox", "Link a note")).click();
    await type("Deploy");
    await (await byRole(browser, "button", "Link Deploy checklist")).click();
    const follow = await byRole(browser, "button", "Deploy checklist");
    await follow.click();
    await browser.waitUntil(async () => (await editorTitle()) === "Deploy checklist", {
      timeout: 5000,
      timeoutMsg: "the link was not followed",
    });
    await byRole(browser, "button", "← Back");
    await (await byRole(browser, "textbox", "Title")).click();
    await browser.keys(["Escape"]);
    await browser.waitUntil(async () => (await editorTitle()) === "Plan #ops", {
      timeout: 5000,
      timeoutMsg: "Escape did not come back",
    });
    await byRole(browser, "dialog", "Sorvel command palette");
    await byRole(browser, "button", "← Search");
  });

  await t.test("the ticket view links the note and lists it", async () => {
    await (await byRole(browser, "button", "← Search")).click();
    await (await byRole(browser, "combobox", "Sorvel command palette")).click();
    await browser.keys(["Control", "a"]);
    await browser.keys(["Backspace"]);
    await type("beta");
    await (await byRole(browser, "option", /Ship the beta$/)).click();
    await byRole(browser, "region", /^Ticket /);
    const section = await byRole(browser, "region", "Brimel notes", { timeout: 5000 });
    await (await byRole(browser, "button", "Link note…")).click();
    await type("Plan");
    // The docked panel's list holds a button of that name too: choose inside the section. The
    // results are drawn anew when the answer comes, so they are looked for again each time.
    let hit = null;
    await browser.waitUntil(
      async () => {
        hit = null;
        for (const b of await section.$$("button")) if ((await b.getComputedLabel()) === "Plan #ops") hit = b;
        return hit !== null;
      },
      { timeout: 5000, timeoutMsg: "the section's search did not offer Plan #ops" },
    );
    await hit.click();
    // Linked: listed with its unlink button once the list is read again.
    await byRole(browser, "button", "Unlink note", { timeout: 5000 });
    const listed = [];
    for (const b of await (await byRole(browser, "region", "Brimel notes")).$$("button, a")) listed.push(await b.getComputedLabel());
    assert.ok(listed.includes("Plan #ops"), `the linked note is not listed in the ticket's notes: ${listed.join(", ")}`);
    await shoot("ticket-notes");
  });

  await t.test("with a vault folder the storage settings switch to standalone on Save Changes", async () => {
    await browser.keys(["Escape"]);
    await browser.keys(["Control", ","]);
    await byRole(browser, "dialog", "Workspace Settings");
    const nav = await byRole(browser, "navigation", "Settings sections");
    for (const b of await nav.$$("button")) if ((await b.getComputedLabel()) === "General") await b.click();
    await (await byRole(browser, "radio", "Standalone vault")).click();
    const field = await byRole(browser, "textbox", "Vault folder");
    await field.click();
    await browser.keys(["Control", "a"]);
    await browser.keys(["Backspace"]);
    await type(vault);
    await (await byRole(browser, "button", "Save Changes")).click();
    const stored = await must(invokeInPage(browser, "get_app_settings"), "settings");
    await browser.waitUntil(async () => (await must(invokeInPage(browser, "get_app_settings"), "settings")).brimel_storage_mode === "standalone", {
      timeout: 5000,
      timeoutMsg: `standalone was not stored: ${JSON.stringify(stored)}`,
    });
    const after = await must(invokeInPage(browser, "get_app_settings"), "settings");
    assert.equal(after.brimel_vault_path, vault);
    const status = await must(invokeInPage(browser, "get_brimel_vault_status"), "vault status");
    assert.equal(status.path, vault);
    // The dialog may close on save; shown again, the section reads the stored values.
    if ((await allByRole(browser, "dialog", "Workspace Settings")).length === 0) {
      await browser.keys(["Control", ","]);
      await byRole(browser, "dialog", "Workspace Settings");
    }
    const line = await byRole(browser, "status", "Vault status");
    assert.match(await line.getText(), new RegExp(`at ${vault.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`));
    await shoot("storage");
    await (await byRole(browser, "button", "Cancel")).click();
    await goneByRole(browser, "dialog", "Workspace Settings");
  });

  // The program ends itself: the driver loses this session's window at the end, and the
  // program it cannot close would outlive the test on the shared display.
  await browser
    .execute(() => void window.__VORN_SORVEL__.invoke("exit_application"))
    .catch(() => undefined);
  await new Promise((resolve) => setTimeout(resolve, 1000));
});
