// The real vorn-sorvel under Xvfb, driven through WebKitWebDriver: the embedded front end
// loads from the program's own scheme, the frame mounts, IPC reaches real commands and
// built-in operations, unknown names reject, and the page's security policy holds.
import assert from "node:assert/strict";
import { test } from "node:test";
import { invokeInPage, openSession, tempDataHome } from "./lib/harness.mjs";
import { APP_VERSION } from "./lib/version.mjs";

test("the desktop program serves its front end and answers IPC", { timeout: 120000 }, async (t) => {
  const dataHome = tempDataHome(t);
  const browser = await openSession(t, { env: { XDG_DATA_HOME: dataHome } });

  await t.test("the page comes from the embedded assets", async () => {
    const url = await browser.getUrl();
    assert.match(url, /^vornsorvel-app:\/\/localhost\//);
    const scripts = await browser.execute(() =>
      Array.from(document.querySelectorAll("script[src]")).map((s) => new URL(s.src).pathname),
    );
    assert.ok(scripts.length >= 1 && scripts.every((p) => p.startsWith("/assets/")), JSON.stringify(scripts));
  });

  await t.test("the web frame mounts", async () => {
    await browser.waitUntil(() => browser.execute(() => document.querySelector("#root")?.childElementCount > 0), {
      timeout: 20000,
      timeoutMsg: "nothing rendered into #root",
    });
    const screens = await browser.execute(() =>
      Array.from(document.querySelectorAll("[data-testid]")).map((e) => e.getAttribute("data-testid")),
    );
    assert.ok(!screens.includes("error-screen"), `the frame fell into its error screen: ${screens}`);
    assert.ok(screens.length > 0, "no screen of the frame is shown");
  });

  await t.test("the workspace context loads real workspaces", async () => {
    const contextState = () =>
      browser.execute(() => {
        const el = document.querySelector('[data-testid="workspace-context"]');
        if (!el) return null;
        return {
          complete: el.getAttribute("data-bootstrap-complete"),
          active: el.getAttribute("data-active-workspace-id"),
          count: Number(el.getAttribute("data-workspace-count")),
        };
      });
    const settle = async (want) => {
      let last = null;
      await browser.waitUntil(
        async () => {
          last = await contextState();
          return last !== null && last.complete === "true" && want(last);
        },
        { timeout: 20000, timeoutMsg: "the workspace context did not settle" },
      ).catch((e) => assert.fail(`${e.message}: ${JSON.stringify(last)}`));
      return last;
    };
    // A fresh data folder has no workspace: the main screen sends the user to the setup screen.
    await browser.waitUntil(() => browser.execute(() => window.location.pathname === "/setup"), {
      timeout: 20000,
      timeoutMsg: "a fresh data folder did not lead to the setup screen",
    });
    const created = await invokeInPage(browser, "initialize_local_workspace");
    assert.equal(created.ok, true, JSON.stringify(created));
    await browser.execute(() => window.location.assign("/app"));
    const loaded = await settle((s) => s.active !== "META");
    assert.equal(loaded.active, created.value.id);
    assert.equal(loaded.count, 2);
  });

  await t.test("the host marker is present", async () => {
    const marker = await browser.execute(() => {
      const h = window.__VORN_SORVEL__;
      return { host: h.host, version: h.version, label: h.windowLabel, frozen: Object.isFrozen(h) };
    });
    assert.deepEqual(marker, { host: "vorn-sorvel", version: APP_VERSION, label: "main", frozen: true });
  });

  await t.test("invoke reaches real commands", async () => {
    assert.deepEqual(await invokeInPage(browser, "app|version"), { ok: true, value: APP_VERSION });
    assert.deepEqual(await invokeInPage(browser, "set_network_online", { online: false }), { ok: true, value: null });
    assert.deepEqual(await invokeInPage(browser, "set_network_online", {}), {
      ok: false,
      reason: "invalid args for command set_network_online: missing field `online`",
    });
    assert.deepEqual(await invokeInPage(browser, "request_sync_now"), { ok: true, value: null });
    // A command that reads the database the start-up created in the private data folder.
    const settings = await invokeInPage(browser, "get_app_settings");
    assert.equal(settings.ok, true, JSON.stringify(settings));
    assert.equal(settings.value.brimel_storage_mode, "embedded");
    assert.ok("mcp_server_enabled" in settings.value);
    assert.deepEqual(await invokeInPage(browser, "window|title"), { ok: true, value: "Vorn Sorvel" });
    assert.deepEqual(await invokeInPage(browser, "window|is_visible"), { ok: true, value: true });
    assert.deepEqual(await invokeInPage(browser, "window|is_decorated"), { ok: true, value: true });
    // The default window icon is the embedded icon asset.
    const icon = await invokeInPage(browser, "app|default_window_icon");
    assert.equal(icon.ok, true);
    assert.ok(icon.value.width > 0 && icon.value.height > 0, JSON.stringify(icon));
  });

  await t.test("unknown names and refused operations reject", async () => {
    assert.deepEqual(await invokeInPage(browser, "update_tickets"), { ok: false, reason: "command update_tickets not found" });
    assert.deepEqual(await invokeInPage(browser, "Exit_application"), {
      ok: false,
      reason: "command Exit_application not found",
    });
    assert.deepEqual(await invokeInPage(browser, "window|set_title", { title: "x" }), {
      ok: false,
      reason: "window|set_title is not allowed",
    });
    assert.deepEqual(await invokeInPage(browser, "webview|size"), { ok: false, reason: "not supported by this host" });
    const file = await invokeInPage(browser, "shell|open", { path: "file:///etc/passwd" });
    assert.equal(file.ok, false);
    assert.match(file.reason, /only http, https, mailto and tel/);
  });

  await t.test("events reach the page's listeners", async () => {
    const got = await browser.executeAsync((done) => {
      const h = window.__VORN_SORVEL__;
      const id = h.listen("e2e-probe", (e) => {
        h.unlisten(id);
        done(e);
      });
      h.invoke("event|emit", { event: "e2e-probe", payload: { n: 1 } });
    });
    assert.deepEqual(got, { event: "e2e-probe", payload: { n: 1 } });
  });

  await t.test("close interception turns the close button into an event", async () => {
    const got = await browser.executeAsync((done) => {
      const h = window.__VORN_SORVEL__;
      const id = h.listen("window://close-requested", (e) => {
        h.unlisten(id);
        done(e.payload);
      });
      h.invoke("window|set_close_interception", { enabled: true }).then(() => h.invoke("window|close"));
    });
    assert.deepEqual(got, { label: "main" });
    // The window was not destroyed: the main screen may hide it (its own close handling), but
    // the page still answers and the window comes back.
    assert.deepEqual(await invokeInPage(browser, "app|version"), { ok: true, value: APP_VERSION });
    assert.deepEqual(await invokeInPage(browser, "window|show"), { ok: true, value: null });
    assert.deepEqual(await invokeInPage(browser, "window|is_visible"), { ok: true, value: true });
  });

  await t.test("the page's policy refuses inline script and allows injected styles", async () => {
    const result = await browser.executeAsync((done) => {
      const s = document.createElement("script");
      s.textContent = "window.__e2eInline = true;";
      document.head.appendChild(s);
      const style = document.createElement("style");
      style.textContent = "#e2e-style-probe { width: 123px; }";
      document.head.appendChild(style);
      const div = document.createElement("div");
      div.id = "e2e-style-probe";
      document.body.appendChild(div);
      setTimeout(() => done({ inline: window.__e2eInline === true, width: getComputedStyle(div).width }), 100);
    });
    assert.deepEqual(result, { inline: false, width: "123px" });
  });

  await t.test("navigation stays on the program's own scheme", async () => {
    await browser.execute(() => {
      window.location.href = "https://example.invalid/";
    });
    await new Promise((r) => setTimeout(r, 500));
    assert.match(await browser.getUrl(), /^vornsorvel-app:\/\/localhost\//);
    const frame = await browser.executeAsync((done) => {
      const f = document.createElement("iframe");
      f.src = "vornsorvel-app://localhost/index.html";
      document.body.appendChild(f);
      setTimeout(() => done(f.contentWindow?.__VORN_SORVEL__ === undefined), 500);
    });
    assert.equal(frame, true, "a frame must not get the host object");
  });
});
