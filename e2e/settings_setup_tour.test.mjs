// First run through the setup screen, the tour's welcome and coach, the settings dialog
// (rename, MCP snippets, every tab) and the complete data reset, in the real program.
import assert from "node:assert/strict";
import { test } from "node:test";
import { join } from "node:path";
import { afterPageReload, invokeInPage, openSession, saveViewScreenshot, tempDataHome } from "./lib/harness.mjs";
import { allByRole, byRole, goneByRole, screenshotDir } from "./lib/roles.mjs";

const SETTINGS_TABS = ["General", "Workspace", "Templates", "Workflow", "Raycast", "AI Agent (MCP)", "Advanced"];

test("setup, tour, settings and reset", { timeout: 170000 }, async (t) => {
  const dataHome = tempDataHome(t);
  const shots = screenshotDir("settings_setup_tour");
  const browser = await openSession(t, { env: { XDG_DATA_HOME: dataHome } });
  const shoot = (name) => saveViewScreenshot(browser, join(shots, `${name}.png`));
  const path = () => browser.execute(() => window.location.pathname);
  const openSettings = async () => {
    await browser.keys(["Control", ","]);
    return byRole(browser, "dialog", "Workspace Settings");
  };
  const tab = async (name) => {
    const nav = await byRole(browser, "navigation", "Settings sections");
    for (const b of await nav.$$("button")) {
      if ((await b.getComputedLabel()) === name) {
        await b.click();
        await browser.waitUntil(async () => (await b.getAttribute("aria-current")) === "page");
        return;
      }
    }
    assert.fail(`no settings tab ${name}`);
  };

  await t.test("a fresh installation starts on the setup screen", async () => {
    const skip = await byRole(browser, "button", "Skip & use VornS only", { timeout: 30000 });
    assert.equal(await path(), "/setup");
    await byRole(browser, "button", "Connect Atlassian via 1-Click OAuth");
    await shoot("setup");
    await skip.click();
  });

  await t.test("the welcome of the tour is offered once, and Skip closes it", async () => {
    await byRole(browser, "dialog", "Welcome — quick tour?", { timeout: 30000 });
    assert.equal(await path(), "/app");
    await shoot("welcome");
    await (await byRole(browser, "button", "Skip")).click();
    await goneByRole(browser, "dialog", "Welcome — quick tour?");
    const state = await invokeInPage(browser, "get_tutorial_state");
    assert.equal(state.value.status, "skipped");
  });

  await t.test("Mod+, opens the settings; a new name is saved", async () => {
    await openSettings();
    await tab("Workspace");
    const name = await byRole(browser, "textbox", "Workspace Name");
    await name.clearValue();
    await name.setValue("Team Board");
    await (await byRole(browser, "button", "Save Changes")).click();
    await goneByRole(browser, "dialog", "Workspace Settings");
    const active = await invokeInPage(browser, "get_active_workspace");
    assert.equal(active.value.name, "Team Board");
    await openSettings();
    await tab("Workspace");
    assert.equal(await (await byRole(browser, "textbox", "Workspace Name")).getValue(), "Team Board");
  });

  await t.test("every tab shows; the MCP switch shows the client snippets", async () => {
    for (const name of SETTINGS_TABS) {
      await tab(name);
      await browser.pause(150);
      await shoot(`settings-${name.replace(/[^A-Za-z]+/g, "-").toLowerCase()}`);
    }
    await tab("AI Agent (MCP)");
    const mcp = await byRole(browser, "switch", "MCP server");
    assert.equal(await mcp.getAttribute("aria-checked"), "false");
    await mcp.click();
    const region = await byRole(browser, "region", "Linux / macOS native configuration");
    const text = await (await region.$("pre")).getText();
    const config = JSON.parse(text);
    assert.ok(config.mcpServers["vorn-sorvel"].command.endsWith("vorn-sorvel-mcp"), text);
    assert.deepEqual(config.mcpServers["vorn-sorvel"].args, []);
    assert.equal((await invokeInPage(browser, "get_mcp_server_status")).value.enabled, true);
    await shoot("settings-mcp-enabled");
  });

  await t.test("restarting the tour offers the welcome again; a coach step is shown", async () => {
    await tab("Advanced");
    await (await byRole(browser, "button", "Restart guided tour")).click();
    await goneByRole(browser, "dialog", "Workspace Settings");
    await (await byRole(browser, "button", "Start tour", { timeout: 20000 })).click();
    const card = await byRole(browser, "dialog", "Tutorial step");
    assert.match(await card.getText(), /Workspaces/);
    await browser.pause(600);
    await shoot("coach-step");
    await (await byRole(browser, "button", "Skip tour")).click();
    await goneByRole(browser, "dialog", "Tutorial step");
  });

  await t.test("reset with RESET returns to the setup screen", async () => {
    await openSettings();
    await tab("Advanced");
    await (await byRole(browser, "button", "Reset app data")).click();
    const confirm = await byRole(browser, "button", "Confirm Reset");
    assert.equal(await confirm.isEnabled(), false);
    const field = await byRole(browser, "textbox", "Type RESET to confirm");
    await field.setValue("reset");
    assert.equal(await confirm.isEnabled(), false);
    await field.clearValue();
    await field.setValue("RESET");
    assert.equal(await confirm.isEnabled(), true);
    await shoot("settings-reset-confirm");
    await afterPageReload(browser, () => confirm.click());
    await byRole(browser, "button", "Skip & use VornS only", { timeout: 30000 });
    assert.equal(await path(), "/setup");
    assert.deepEqual((await invokeInPage(browser, "get_all_workspaces")).value, []);
    assert.equal((await allByRole(browser, "dialog", "Workspace Settings")).length, 0);
  });
});
