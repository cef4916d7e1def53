// Where the coach looks for its target and where it puts its card; plain DOM, no React.
import { TUTORIAL_COACH_HOST_ID } from "../../lib/desktopShell";

/** The coach's host: one div with its id directly in the body, made when missing. */
export function getTutorialCoachPortalHost(): HTMLElement {
  if (typeof document === "undefined") throw new Error("getTutorialCoachPortalHost: document is not available");
  const all = Array.from(document.querySelectorAll<HTMLElement>(`#${TUTORIAL_COACH_HOST_ID}`));
  for (const extra of all.slice(1)) extra.remove();
  if (all[0]) return all[0];
  const host = document.createElement("div");
  host.id = TUTORIAL_COACH_HOST_ID;
  document.body.appendChild(host);
  return host;
}

export function isInsideTutorialCoach(node: Node | null | undefined): boolean {
  if (!node || typeof document === "undefined") return false;
  const host = document.getElementById(TUTORIAL_COACH_HOST_ID);
  return host !== null && host.contains(node);
}

function hiddenByAncestor(el: Element): boolean {
  for (let node: Element | null = el; node; node = node.parentElement) {
    if (node.getAttribute("data-state") === "closed") return true;
    if (node.getAttribute("aria-hidden") === "true") return true;
    if (node.hasAttribute("inert")) return true;
  }
  return false;
}

/** Of the visible matches inside root, the one with the largest area (the first of equals). */
export function findBestVisibleTarget(root: ParentNode, selector: string): HTMLElement | null {
  let best: HTMLElement | null = null;
  let bestArea = 0;
  for (const el of Array.from(root.querySelectorAll<HTMLElement>(selector))) {
    if (el.hidden || hiddenByAncestor(el)) continue;
    const style = window.getComputedStyle(el);
    if (style.display === "none" || style.visibility === "hidden" || (style.opacity !== "" && Number(style.opacity) === 0)) continue;
    const rect = el.getBoundingClientRect();
    if (rect.width === 0 || rect.height === 0) continue;
    const area = rect.width * rect.height;
    if (area > bestArea) {
      best = el;
      bestArea = area;
    }
  }
  return best;
}

export interface AnchorRect {
  top: number;
  left: number;
  width: number;
  height: number;
}

const MARGIN = 16;
const GAP = 8;
const MAX_WIDTH = 576;
export const ASSUMED_CARD_HEIGHT = 320;

/** Top-left corner and width of the coach card for the anchor in a window of the given size. */
export function placeCoachCard(
  anchor: AnchorRect | null,
  cardHeight: number,
  viewport: { width: number; height: number },
): { top: number; left: number; width: number } {
  const w = Math.min(viewport.width - 2 * MARGIN, MAX_WIDTH);
  const h = Math.min(cardHeight, viewport.height - 2 * MARGIN);
  if (!anchor) {
    return { top: Math.max(MARGIN, (viewport.height - h) / 2), left: Math.max(MARGIN, (viewport.width - w) / 2), width: w };
  }
  const left = Math.min(Math.max(anchor.left + anchor.width / 2 - w / 2, MARGIN), viewport.width - MARGIN - w);
  const lowestTop = viewport.height - MARGIN - h;
  const bottom = anchor.top + anchor.height;
  let top = bottom + GAP;
  if (top > lowestTop) {
    if (anchor.top - GAP - h >= MARGIN) top = anchor.top - GAP - h;
    else top = Math.max(MARGIN, Math.min(bottom + GAP, lowestTop));
  }
  top = Math.max(top, MARGIN);
  if (top + h > viewport.height - MARGIN) top = Math.max(MARGIN, viewport.height - MARGIN - h);
  return { top, left, width: w };
}
