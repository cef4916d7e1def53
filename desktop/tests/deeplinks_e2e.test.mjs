// The real vorn-sorvel under Xvfb, driven through WebKitWebDriver: a launch link held for
// the first drain, window screenshots and the marker, the tray, the global shortcut and
// the terminal hand-off, all through the page's own IPC.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { invokeInPage, openSession, tempDir } from "../../e2e/lib/harness.mjs";

test("deep links, screenshots, tray and shortcut in the real program", { timeout: 150000 }, async (t) => {
  const home = tempDir(t, "vs-deeplinks-e2e-");
  const shots = join(home, "shots");
  const browser = await openSession(t, {
    env: {
      XDG_DATA_HOME: join(home, "data"),
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_CACHE_HOME: join(home, "cache"),
      VORN_MARKETING_OUT_DIR: shots,
    },
    args: ["--automation", "vornsorvel://open?ticket_id=E2E-1"],
  });

  await t.test("the launch link waits for the first drain", async () => {
    assert.deepEqual(await invokeInPage(browser, "drain_pending_deep_links"), {
      ok: true,
      value: [{ event: "vorn-sorvel:navigate-ticket", payload: "E2E-1" }],
    });
    assert.deepEqual(await invokeInPage(browser, "drain_pending_deep_links"), { ok: true, value: [] });
    assert.deepEqual(await invokeInPage(browser, "deep_link|get_current"), {
      ok: false,
      reason: "deep_link|get_current is not allowed",
    });
  });

  await t.test("the window is captured as a PNG, and the marker written", async () => {
    await browser.pause(500); // let the window paint
    const shot = await invokeInPage(browser, "dev_capture_window_png", { filename: " 01-start.png " });
    assert.deepEqual(shot, { ok: true, value: join(shots, "01-start.png") });
    const png = readFileSync(shot.value);
    assert.equal(png.subarray(1, 4).toString(), "PNG");
    assert.ok(png.readUInt32BE(16) >= 400 && png.readUInt32BE(20) >= 300, "the image has the window's size");
    assert.equal(png[25], 6, "8-bit RGBA");
    for (const filename of ["a/b.png", "a\\b.png", "x..y.png", "shot.jpg", "  "]) {
      assert.deepEqual(await invokeInPage(browser, "dev_capture_window_png", { filename }), {
        ok: false,
        reason: "Screenshot filename must be a simple .png name",
      });
    }
    const marker = await invokeInPage(browser, "dev_write_marketing_capture_complete");
    assert.deepEqual(marker, { ok: true, value: join(shots, ".marketing-capture-complete") });
    assert.equal(readFileSync(marker.value, "utf8"), "ok");
  });

  await t.test("the tray icon is created, found and removed", async () => {
    const icon = await invokeInPage(browser, "app|default_window_icon");
    assert.equal(icon.ok, true);
    const args = {
      id: "e2e-tray",
      icon: icon.value ? "default" : null,
      tooltip: "Vorn Sorvel",
      showMenuOnLeftClick: true,
      menu: [
        { id: "show", text: "Show Vorn Sorvel" },
        { id: "quit", text: "Quit Vorn Sorvel" },
      ],
    };
    assert.deepEqual(await invokeInPage(browser, "tray|create", args), { ok: true, value: null });
    assert.deepEqual(await invokeInPage(browser, "tray|get_by_id", { id: "e2e-tray" }), { ok: true, value: true });
    assert.deepEqual(await invokeInPage(browser, "tray|set_menu", { id: "e2e-tray", menu: [{ id: "x", text: "X" }] }), {
      ok: true,
      value: null,
    });
    assert.deepEqual(await invokeInPage(browser, "tray|remove_by_id", { id: "e2e-tray" }), { ok: true, value: null });
    assert.deepEqual(await invokeInPage(browser, "tray|get_by_id", { id: "e2e-tray" }), { ok: true, value: false });
  });

  await t.test("a registered global shortcut reaches the page", async () => {
    const shortcut = "CommandOrControl+Shift+K";
    assert.deepEqual(await invokeInPage(browser, "global_shortcut|register", { shortcut }), { ok: true, value: null });
    assert.deepEqual(await invokeInPage(browser, "global_shortcut|is_registered", { shortcut }), {
      ok: true,
      value: true,
    });
    await browser.execute(() => {
      window.__e2eShortcut = null;
      window.__VORN_SORVEL__.listen("global-shortcut://pressed", (e) => {
        window.__e2eShortcut = e.payload;
      });
    });
    // Other tests may type on the same display at once; a spoilt key sequence is sent again.
    let arrived = false;
    for (let attempt = 0; attempt < 4 && !arrived; attempt++) {
      const press = spawnSync("xdotool", ["key", "ctrl+shift+k"]);
      assert.equal(press.status, 0, String(press.stderr));
      arrived = await browser
        .waitUntil(() => browser.execute(() => window.__e2eShortcut !== null), { timeout: 2500 })
        .then(() => true, () => false);
    }
    assert.ok(arrived, "no global-shortcut://pressed event");
    assert.deepEqual(await browser.execute(() => window.__e2eShortcut), { shortcut, state: "Pressed" });
    assert.deepEqual(await invokeInPage(browser, "global_shortcut|unregister", { shortcut }), { ok: true, value: null });
    assert.deepEqual(await invokeInPage(browser, "global_shortcut|is_registered", { shortcut }), {
      ok: true,
      value: false,
    });
  });

  await t.test("a hand-off without a vornterm handler is refused with the opener's text", async () => {
    const r = await invokeInPage(browser, "open_terminal_composer", { text: "", label: "" });
    assert.equal(r.ok, false);
    assert.equal(typeof r.reason, "string");
    assert.ok(r.reason.length > 0);
    assert.match((await invokeInPage(browser, "open_terminal_ai_note", { text: "x" })).reason, /invalid args/);
  });
});
