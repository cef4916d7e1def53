import { describe, expect, it } from "vitest";
import { findBestVisibleTarget, getTutorialCoachPortalHost, isInsideTutorialCoach, placeCoachCard } from "../coachLayout";

function box(html: string): HTMLElement {
  const root = document.createElement("div");
  root.innerHTML = html;
  document.body.appendChild(root);
  // jsdom lays nothing out: each element's size comes from data-size="WxH".
  for (const el of Array.from(root.querySelectorAll<HTMLElement>("[data-size]"))) {
    const [w, h] = el.dataset.size!.split("x").map(Number);
    el.getBoundingClientRect = () => ({ top: 0, left: 0, width: w!, height: h!, right: w!, bottom: h!, x: 0, y: 0, toJSON() {} });
  }
  return root;
}

describe("findBestVisibleTarget", () => {
  it("skips hidden, closed, aria-hidden, inert, undisplayed, invisible, transparent and empty matches", () => {
    const root = box(`
      <i class="t" id="hidden" hidden data-size="900x900"></i>
      <div data-state="closed"><i class="t" id="closed" data-size="900x900"></i></div>
      <div aria-hidden="true"><i class="t" id="aria" data-size="900x900"></i></div>
      <div inert><i class="t" id="inert" data-size="900x900"></i></div>
      <i class="t" id="none" style="display:none" data-size="900x900"></i>
      <i class="t" id="invisible" style="visibility:hidden" data-size="900x900"></i>
      <i class="t" id="clear" style="opacity:0" data-size="900x900"></i>
      <i class="t" id="flat" data-size="900x0"></i>
      <i class="t" id="small" data-size="10x10"></i>
      <i class="t" id="big" data-size="20x20"></i>
      <i class="t" id="big-too" data-size="40x10"></i>`);
    expect(findBestVisibleTarget(root, ".t")?.id).toBe("big");
    expect(findBestVisibleTarget(root, ".none")).toBeNull();
    root.remove();
  });
});

describe("placeCoachCard", () => {
  const vp = { width: 1000, height: 800 };
  it.each([
    // anchor, card height, expected
    ["below the anchor", { top: 100, left: 100, width: 200, height: 40 }, 300, { top: 148, left: 16, width: 576 }],
    ["centred on the anchor", { top: 100, left: 400, width: 200, height: 40 }, 300, { top: 148, left: 212, width: 576 }],
    ["clamped at the right edge", { top: 100, left: 900, width: 100, height: 40 }, 300, { top: 148, left: 408, width: 576 }],
    ["above an anchor near the bottom", { top: 700, left: 400, width: 200, height: 40 }, 300, { top: 392, left: 212, width: 576 }],
    ["as low as fits without room above", { top: 200, left: 400, width: 200, height: 500 }, 300, { top: 484, left: 212, width: 576 }],
  ])("%s", (_name, anchor, height, expected) => {
    expect(placeCoachCard(anchor, height, vp)).toEqual(expected);
  });

  it("a card taller than the window is held at the margin; no anchor centres it; narrow windows shrink it", () => {
    expect(placeCoachCard({ top: 10, left: 0, width: 10, height: 10 }, 2000, vp).top).toBe(16);
    expect(placeCoachCard(null, 320, vp)).toEqual({ top: 240, left: 212, width: 576 });
    expect(placeCoachCard(null, 320, { width: 400, height: 800 }).width).toBe(368);
  });
});

describe("coach host", () => {
  it("keeps one host in the body and tells what lies inside it", () => {
    for (let i = 0; i < 2; i++) {
      const extra = document.createElement("div");
      extra.id = "vorn-tutorial-coach-host";
      document.body.appendChild(extra);
    }
    const host = getTutorialCoachPortalHost();
    expect(document.querySelectorAll("#vorn-tutorial-coach-host")).toHaveLength(1);
    const inner = document.createElement("span");
    host.appendChild(inner);
    expect(isInsideTutorialCoach(inner)).toBe(true);
    expect(isInsideTutorialCoach(document.body)).toBe(false);
    host.remove();
    const made = getTutorialCoachPortalHost();
    expect(made.parentElement).toBe(document.body);
    made.remove();
  });
});
