// Finding elements as a person does: by their accessible role and name, as the web view
// itself computes them (WebDriver's computed role and label).
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { tmpdir } from "node:os";

const CANDIDATES = {
  button: 'button, [role="button"]',
  switch: '[role="switch"]',
  checkbox: 'input[type="checkbox"], [role="checkbox"]',
  textbox: 'input:not([type]), input[type="text"], input[type="email"], input[type="password"], input[type="number"], textarea, [role="textbox"]',
  dialog: '[role="dialog"], [role="alertdialog"], dialog',
  navigation: 'nav, [role="navigation"]',
  menuitem: '[role="menuitem"]',
  alert: '[role="alert"]',
  heading: "h1, h2, h3, h4, [role=heading]",
  region: 'section, [role="region"]',
};

const matches = (label, name) => (typeof name === "string" ? label.trim() === name : name.test(label));

/** Every displayed element of the role whose accessible name is `name` (text or RegExp). */
export async function allByRole(browser, role, name) {
  const out = [];
  for (const el of await browser.$$(CANDIDATES[role] ?? `[role="${role}"]`)) {
    if (!(await el.isDisplayed().catch(() => false))) continue;
    const [r, label] = await Promise.all([el.getComputedRole(), el.getComputedLabel()]).catch(() => ["", ""]);
    if (r === role && matches(label ?? "", name)) out.push(el);
  }
  return out;
}

/** Waits for the element of the role and name and returns it. */
export async function byRole(browser, role, name, { timeout = 15000 } = {}) {
  let found = null;
  await browser.waitUntil(
    async () => {
      found = (await allByRole(browser, role, name))[0] ?? null;
      return found !== null;
    },
    { timeout, interval: 200, timeoutMsg: `no ${role} named ${name} is shown` },
  );
  return found;
}

/** Waits until no element of the role and name is shown. */
export async function goneByRole(browser, role, name, { timeout = 15000 } = {}) {
  await browser.waitUntil(async () => (await allByRole(browser, role, name)).length === 0, {
    timeout,
    interval: 200,
    timeoutMsg: `the ${role} named ${name} is still shown`,
  });
}

/** Where the screenshots of a test go: the build tree, else the temp folder. */
export function screenshotDir(name) {
  const dir = join(process.env.VS_BINARY_DIR ?? tmpdir(), "e2e-screenshots", name);
  mkdirSync(dir, { recursive: true });
  return dir;
}
