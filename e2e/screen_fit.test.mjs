// The window on a small screen, in the real program: its first size fits the screen, the
// dialogs' buttons can be reached, WebDriver's own screenshot answers on every screen
// walked, the setup screen's logins say why they are off, emoji are drawn in colour, and
// the standup view's empty range fields show nothing. Run once on the display the suite
// gives (1280x800) and once on a 1366x768 display of its own.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { test } from "node:test";
import { invokeInPage, must, openSession, ownDisplay, saveViewScreenshot, tempDataHome } from "./lib/harness.mjs";
import { find, reachable } from "./lib/page_roles.mjs";
import { screenshotDir } from "./lib/roles.mjs";

/** WebDriver's screenshot of the view as dir/name.png; resolves the file. */
async function shoot(browser, dir, name) {
  const file = join(dir, `${name}.png`);
  await saveViewScreenshot(browser, file);
  return file;
}

/** The part of a view screenshot the element covers, as a PNG file of its own. */
async function shootElement(browser, selector, dir, name) {
  const whole = await shoot(browser, dir, `${name}-view`);
  const r = await browser.execute((sel) => {
    const b = document.querySelector(sel).getBoundingClientRect();
    return { x: Math.round(b.left * devicePixelRatio), y: Math.round(b.top * devicePixelRatio), w: Math.round(b.width * devicePixelRatio), h: Math.round(b.height * devicePixelRatio) };
  }, selector);
  const file = join(dir, `${name}.png`);
  execFileSync("convert", [whole, "-crop", `${r.w}x${r.h}+${r.x}+${r.y}`, "+repage", file]);
  return file;
}

const magick = (args) => execFileSync("convert", args).toString().trim();
/** Distinct colours inside the image, a border of `inset` pixels left out. */
const coloursInside = (file, inset) =>
  Number(magick([file, "-shave", `${inset}x${inset}`, "-format", "%k", "info:"]));
/** The highest HSL saturation of any pixel (0..1): grey and white text stay near 0. */
const mostSaturated = (file) => Number(magick([file, "-colorspace", "HSL", "-channel", "G", "-separate", "-format", "%[fx:maxima]", "info:"]));

async function openPalette(browser) {
  const input = await browser.$("[cmdk-input]");
  await browser.waitUntil(
    async () => {
      if (await input.isDisplayed().catch(() => false)) return true;
      await browser.keys(["Control", "k"]);
      return false;
    },
    { timeout: 20000, interval: 1000, timeoutMsg: "the palette did not open" },
  );
  return input;
}

async function walk(t, { screen, display }) {
  const [screenW, screenH] = screen.split("x").map(Number);
  const shots = screenshotDir(`screen_fit-${screen}`);
  const dataHome = tempDataHome(t);
  const env = { XDG_DATA_HOME: dataHome, ...(display ? { DISPLAY: display } : {}) };
  const browser = await openSession(t, { env });
  await browser.waitUntil(() => browser.execute(() => document.querySelector("#root")?.childElementCount > 0), { timeout: 20000 });

  await t.test("the first size keeps the width and fits the screen's height", async () => {
    const size = await browser.execute(() => ({ w: window.innerWidth, h: window.innerHeight, sw: screen.width, sh: screen.height }));
    assert.deepEqual([size.sw, size.sh], [screenW, screenH], "the program runs on the display of this run");
    assert.equal(size.w, 1000, "1000 wide where it fits");
    assert.ok(size.h <= screenH, `the window is ${size.h} px tall on a ${screenH} px screen`);
    assert.equal(size.h, Math.min(900, screenH), "as tall as it may be");
  });

  await t.test("the setup screen: the Atlassian login is off in a build without its client id, and says why", async () => {
    const atlassian = await find(browser, "button", "Connect Atlassian via 1-Click OAuth", { timeout: 30000 });
    assert.equal(await atlassian.isEnabled(), false, "the button is disabled");
    assert.match(await atlassian.getAttribute("title"), /Atlassian OAuth client id/);
    const reason = await browser.execute(() => {
      const b = document.querySelector("[data-e2e-hit]");
      return document.getElementById(b.getAttribute("aria-describedby") ?? "")?.textContent ?? "";
    });
    assert.match(reason, /^Atlassian sign-in needs the Atlassian OAuth client id/);
    const linear = await find(browser, "button", "Connect Linear via OAuth");
    assert.equal(await linear.isEnabled(), false);
    await reachable(browser, "button", "Skip & use VornS only");
    await shoot(browser, shots, "setup");
  });

  await t.test("the tour's welcome and coach buttons are on screen", async () => {
    await (await find(browser, "button", "Skip & use VornS only")).click();
    await find(browser, "dialog", "Welcome — quick tour?", { timeout: 30000 });
    await reachable(browser, "button", "Start tour");
    await reachable(browser, "button", "Skip");
    await shoot(browser, shots, "tour-welcome");
    await (await find(browser, "button", "Start tour")).click();
    await find(browser, "dialog", "Tutorial step");
    await browser.pause(600);
    await reachable(browser, "button", "Skip tour");
    await shoot(browser, shots, "tour-coach");
    await (await find(browser, "button", "Skip tour")).click();
  });

  await t.test("every settings tab answers a screenshot; the footer's buttons are on screen", async () => {
    await browser.keys(["Control", ","]);
    await find(browser, "dialog", "Workspace Settings");
    const tabs = await browser.execute(() =>
      [...document.querySelectorAll("nav[aria-label='Settings sections'] button")].map((b) => b.textContent.replace(/\s+/g, " ").trim()),
    );
    assert.ok(tabs.length >= 5, `tabs: ${tabs}`);
    for (const name of tabs) {
      await (await find(browser, "button", name)).click();
      await reachable(browser, "button", "Save Changes");
      await reachable(browser, "button", "Cancel");
      await shoot(browser, shots, `settings-${name.replace(/[^A-Za-z]+/g, "-").toLowerCase()}`);
    }
    await (await find(browser, "button", "Cancel")).click();
  });

  await t.test("emoji are drawn from a colour font the page names", async () => {
    const stacks = await browser.execute(() => [getComputedStyle(document.body).fontFamily]);
    assert.match(stacks[0], /Noto Color Emoji/, "the page's font stack names the emoji font");
    const active = await must(invokeInPage(browser, "get_active_workspace"), "active workspace");
    const task = await must(
      invokeInPage(browser, "create_local_ticket", { args: { workspaceId: active.id, title: "Launch 🚀🍏 today" } }),
      "create task",
    );
    const probe = await browser.execute((title) => {
      const span = document.createElement("span");
      span.id = "e2e-emoji";
      span.textContent = title;
      span.style.cssText = "position:fixed;left:8px;top:8px;font-size:32px;background:#111;color:#ddd;z-index:99999;padding:4px";
      document.body.append(span);
      return getComputedStyle(span).fontFamily;
    }, task.title);
    assert.match(probe, /Noto Color Emoji/);
    const file = await shootElement(browser, "#e2e-emoji", shots, "emoji");
    await browser.execute(() => document.getElementById("e2e-emoji")?.remove());
    assert.ok(mostSaturated(file) > 0.5, `the emoji are drawn in colour (${file})`);
  });

  await t.test("the manager screen's shortcut area is on screen", async () => {
    const input = await openPalette(browser);
    await shoot(browser, shots, "palette");
    await input.click();
    await browser.keys(["Control", "m"]);
    await find(browser, "region", "Manager Views");
    const footer = await browser.execute(() => {
      const f = document.querySelector("footer[aria-label='Shortcuts']");
      if (!f) return null;
      const r = f.getBoundingClientRect();
      return { top: r.top, bottom: r.bottom, h: window.innerHeight };
    });
    assert.notEqual(footer, null, "the shortcut footer is there");
    assert.ok(footer.bottom <= footer.h && footer.top >= 0, `the footer at ${footer.top}..${footer.bottom} of ${footer.h}`);
    await shoot(browser, shots, "manager");
    await browser.keys(["Escape"]);
    await browser.pause(300);
  });

  await t.test("the standup view's empty range fields show nothing", async () => {
    const input = await openPalette(browser);
    await input.click();
    await browser.keys(["Control", "n"]);
    await find(browser, "region", "Daily Standup", { timeout: 15000 });
    await browser.pause(500);
    for (const [n, label] of ["Manual range start", "Manual range end"].entries()) {
      const field = await browser.$(`label=${label}`).then((l) => l.$("input"));
      assert.equal(await field.getValue(), "", `${label} holds no value`);
      await browser.execute((i) => document.querySelectorAll("section[aria-label='Daily Standup'] input[type='datetime-local']")[i].setAttribute("data-e2e-range", ""), n);
      const file = await shootElement(browser, "[data-e2e-range]", shots, `standup-${label.replace(/ /g, "-").toLowerCase()}`);
      await browser.execute(() => document.querySelector("[data-e2e-range]")?.removeAttribute("data-e2e-range"));
      // the box's own fill only: no digits, no separators
      assert.ok(coloursInside(file, 6) <= 2, `${label} draws something while empty (${file})`);
    }
    await shoot(browser, shots, "standup");
  });
}

test("on the suite's 1280x800 screen", { timeout: 170000 }, async (t) => {
  await walk(t, { screen: "1280x800" });
});

test("on a 1366x768 screen", { timeout: 170000 }, async (t) => {
  const display = await ownDisplay(t, "1366x768");
  await walk(t, { screen: "1366x768", display });
});
