import { describe, expect, it } from "vitest";
import {
  advancedState,
  currentStep,
  legacyRepair,
  readTutorialState,
  shortcutLabel,
  stepCopy,
  type TutorialState,
} from "../tourSteps";

const inProgress = (currentStepId: string | null): TutorialState => ({
  version: 1,
  status: "in_progress",
  currentStepId,
  runId: "r",
  startedAt: "2026-01-01T00:00:00.000Z",
});

describe("tour state", () => {
  it("reads the back end's answer with absent keys as null", () => {
    expect(readTutorialState({ version: 1, status: "skipped" })).toEqual({
      version: 1,
      status: "skipped",
      currentStepId: null,
      runId: null,
      startedAt: null,
    });
  });

  it.each([
    ["today", "palette_search"],
    ["sorvel", "palette_search"],
    ["palette", "palette_search"],
    ["palette_board", "palette_board"],
    ["unknown", null],
    [null, null],
  ])("step %s is shown as %s", (id, shown) => {
    expect(currentStep(inProgress(id))).toBe(shown);
  });

  it("repairs legacy ids and the old finished marker, nothing else", () => {
    expect(legacyRepair(inProgress("palette"))).toEqual(inProgress("palette_search"));
    expect(legacyRepair(inProgress("complete"))).toEqual({ ...inProgress(null), status: "completed" });
    expect(legacyRepair(inProgress("workspace"))).toBeNull();
    expect(legacyRepair({ ...inProgress("palette"), status: "skipped" })).toBeNull();
  });

  it("advances through the four steps and finishes keeping the run", () => {
    let s = inProgress("workspace");
    const seen: (string | null)[] = [];
    for (let i = 0; i < 4; i++) {
      s = advancedState(s, s.currentStepId!);
      seen.push(s.currentStepId);
    }
    expect(seen).toEqual(["palette_search", "palette_board", "palette_footer", null]);
    expect(s).toEqual({ version: 1, status: "completed", currentStepId: null, runId: "r", startedAt: "2026-01-01T00:00:00.000Z" });
    expect(advancedState(inProgress("other"), "other").status).toBe("completed");
  });

  it("labels the shortcut by platform and fills it into the copy", () => {
    expect(shortcutLabel("MacIntel")).toBe("⌘K");
    expect(shortcutLabel("iPad")).toBe("⌘K");
    expect(shortcutLabel("Linux x86_64")).toBe("Ctrl+K");
    expect(stepCopy("workspace", 2, "Ctrl+K").body).toBe("Switch the active account here.");
    expect(stepCopy("workspace", 0, "⌘K").body).toMatch(/^Connect a workspace in Settings: ⌘K opens/);
    expect(stepCopy("palette_search", 1, "Ctrl+K").body.endsWith("Toggle the palette anytime with Ctrl+K.")).toBe(true);
    expect(stepCopy("nope", 1, "Ctrl+K")).toEqual({ title: "Tour", body: "" });
  });
});
