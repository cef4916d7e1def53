// Elements found by role and accessible name as the page itself defines them: the
// driver's computed label needs the accessibility bus, which some sessions run without.
const ROLE_SELECTORS = {
  button: 'button, [role="button"]',
  checkbox: 'input[type="checkbox"], [role="checkbox"]',
  combobox: 'select:not([multiple]), [role="combobox"]',
  dialog: '[role="dialog"], [role="alertdialog"]',
  option: '[role="option"]',
  region: 'section[aria-label], section[aria-labelledby], [role="region"]',
  textbox: 'input:not([type]), input[type="text"], textarea, [role="textbox"]',
  spinbutton: 'input[type="number"]',
  status: '[role="status"]',
  alert: '[role="alert"]',
  switch: '[role="switch"]',
};

// Marks the first shown element of the selector with the name (inside `root`, else the
// whole page); hidden and inert ones are left out.
function markInPage(selector, name, isRegExp, root) {
  const text = (el) => (el?.textContent ?? "").replace(/\s+/g, " ").trim();
  const nameOf = (el) => {
    const by = el.getAttribute("aria-labelledby");
    if (by) return by.split(/\s+/).map((id) => text(document.getElementById(id))).join(" ").trim();
    const label = el.getAttribute("aria-label");
    if (label) return label.trim();
    if (el.id) {
      const forLabel = document.querySelector(`label[for="${el.id}"]`);
      if (forLabel) return text(forLabel);
    }
    const wrap = el.closest("label");
    if (wrap && el.tagName !== "BUTTON") return text(wrap);
    if (el.tagName === "INPUT" || el.tagName === "TEXTAREA") return el.getAttribute("placeholder") ?? "";
    return text(el);
  };
  const wanted = isRegExp ? new RegExp(name) : null;
  for (const e of document.querySelectorAll("[data-e2e-hit]")) e.removeAttribute("data-e2e-hit");
  const hit = [...(root ?? document).querySelectorAll(selector)].find((el) => {
    const n = nameOf(el);
    // Shown: laid out, visible, and not inside an inert part (a closed palette stays in the page).
    const shownEl = el.getClientRects().length > 0 && getComputedStyle(el).visibility === "visible" && !el.closest("[inert]");
    return (wanted ? wanted.test(n) : n === name) && shownEl;
  });
  if (!hit) return false;
  hit.setAttribute("data-e2e-hit", "1");
  return true;
}

/** The shown element of the role and name, inside the element `within` when given. */
export async function find(browser, role, name, { timeout = 10000, within = null } = {}) {
  const isRegExp = name instanceof RegExp;
  const source = isRegExp ? name.source : name;
  try {
    await browser.waitUntil(() => browser.execute(markInPage, ROLE_SELECTORS[role], source, isRegExp, within), { timeout, interval: 150 });
  } catch {
    const text = await browser.execute(() => document.body.innerText.replace(/\s+/g, " ").slice(0, 600)).catch(() => "");
    throw new Error(`no ${role} named ${name}; the page shows: ${text}`);
  }
  return browser.$("[data-e2e-hit]");
}

export async function shown(browser, role, name) {
  const isRegExp = name instanceof RegExp;
  return browser.execute(markInPage, ROLE_SELECTORS[role], isRegExp ? name.source : name, isRegExp);
}

// Whether the marked element lies wholly inside the viewport and a click at its centre lands on it.
function reachableInPage() {
  const el = document.querySelector("[data-e2e-hit]");
  if (!el) return { ok: false, why: "not found" };
  const r = el.getBoundingClientRect();
  const inside = r.top >= 0 && r.left >= 0 && r.bottom <= window.innerHeight && r.right <= window.innerWidth;
  const atCentre = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  const hit = atCentre !== null && (atCentre === el || el.contains(atCentre));
  const over = hit || atCentre === null ? "" : `, covered by <${atCentre.tagName.toLowerCase()}> "${(atCentre.textContent ?? "").trim().slice(0, 80)}"`;
  return { ok: inside && hit, why: `at ${Math.round(r.top)}..${Math.round(r.bottom)} of ${window.innerHeight}${over}` };
}

/**
 * Fails unless the element of the role and name can be clicked without scrolling; resolves
 * it. A toast passing over it is waited out (an error toast stays 8 s), a lasting cover is not.
 */
export async function reachable(browser, role, name, options) {
  const el = await find(browser, role, name, options);
  let r = null;
  await browser
    .waitUntil(async () => (r = await browser.execute(reachableInPage)).ok, { timeout: 10000, interval: 250 })
    .catch(() => {
      throw new Error(`${role} "${name}" cannot be reached: ${r?.why}`);
    });
  return el;
}
