// The command palette and its Today board as a person works them from the keyboard.
import { invokeInPage, must } from "./harness.mjs";
import { find, shown } from "./page_roles.mjs";

/** The cards of a Today lane ("ACTIVE", "STUCK", "NEXT") as the screen shows them. */
export const laneCards = (browser, lane) =>
  browser.execute(
    (lane) =>
      [...document.querySelectorAll(`section[aria-label="${lane}"] [data-today-ticket-id]`)].map((el) => ({
        id: el.getAttribute("data-today-ticket-id"),
        name: el.getAttribute("aria-label"),
      })),
    lane,
  );

/** The ticket ids of one lane, sorted (lanes compared as sets). */
export const laneIds = async (browser, lane) => (await laneCards(browser, lane)).map((c) => c.id).sort();

/** The id of the card that has the keyboard focus, or null. */
export const focusedCard = (browser) =>
  browser.execute(() => document.activeElement?.closest?.("[data-today-ticket-id]")?.getAttribute("data-today-ticket-id") ?? null);

/** The palette's search field. */
export const paletteSearch = (browser) => browser.$("[data-vorn-sorvel-palette-input]");

/**
 * The main screen loaded afresh, with the tour stored as skipped first: offered a moment
 * after the page is drawn, it would cover what the test does next.
 */
export async function openMainScreen(browser) {
  await must(
    invokeInPage(browser, "set_tutorial_state", {
      args: { state: { version: 1, status: "skipped", currentStepId: null, runId: null, startedAt: null } },
    }),
    "tour skipped",
  );
  await browser.execute(() => window.location.assign("/app"));
  await find(browser, "button", "Press Ctrl+K to Sorvel", { timeout: 20000 });
}

/** The palette open on its Today board (Ctrl+K when it is not shown). */
export async function openBoard(browser) {
  if (await shown(browser, "region", "Today board")) return;
  await browser.keys(["Control", "k"]);
  await find(browser, "region", "Today board");
}

/** The search emptied from the keyboard: the Today board comes back. */
export async function clearSearch(browser) {
  await (await paletteSearch(browser)).click();
  await browser.keys(["Control", "a"]);
  await browser.keys(["Backspace"]);
  await find(browser, "region", "Today board");
}
