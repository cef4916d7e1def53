// Tour steps, their texts and the state transitions, apart from React.
import type { TutorialStateDto } from "../../lib/commands";

export const TOUR_STEPS = ["workspace", "palette_search", "palette_board", "palette_footer"] as const;
export type TourStepId = (typeof TOUR_STEPS)[number];

const LEGACY_PALETTE_IDS = ["today", "sorvel", "palette"];

export const PALETTE_STEPS: readonly string[] = ["palette_search", "palette_board", "palette_footer"];

/** The data-tutorial value each step highlights. */
export const STEP_TARGETS: Record<TourStepId, string> = {
  workspace: "tutorial-workspace",
  palette_search: "tutorial-palette-search",
  palette_board: "tutorial-palette-board",
  palette_footer: "tutorial-palette-footer",
};

export interface TutorialState {
  version: 1;
  status: "not_started" | "in_progress" | "completed" | "skipped";
  currentStepId: string | null;
  runId: string | null;
  startedAt: string | null;
}

const STATUSES = ["not_started", "in_progress", "completed", "skipped"];

/** The back end leaves null keys out; an unknown status reads as not started. */
export function readTutorialState(dto: TutorialStateDto | null | undefined): TutorialState {
  const status = STATUSES.includes(dto?.status ?? "") ? (dto!.status as TutorialState["status"]) : "not_started";
  return {
    version: 1,
    status,
    currentStepId: dto?.currentStepId ?? null,
    runId: dto?.runId ?? null,
    startedAt: dto?.startedAt ?? null,
  };
}

export const NOT_STARTED: TutorialState = { version: 1, status: "not_started", currentStepId: null, runId: null, startedAt: null };

/** The state legacy step ids must be rewritten to, or null when it is fine as stored. */
export function legacyRepair(state: TutorialState): TutorialState | null {
  if (state.status !== "in_progress") return null;
  if (state.currentStepId !== null && LEGACY_PALETTE_IDS.includes(state.currentStepId)) {
    return { ...state, currentStepId: "palette_search" };
  }
  if (state.currentStepId === "complete") return { ...state, status: "completed", currentStepId: null };
  return null;
}

/** The step shown, or null: only while in progress; legacy ids read as the search step. */
export function currentStep(state: TutorialState | null): TourStepId | null {
  if (!state || state.status !== "in_progress" || state.currentStepId === null) return null;
  const id = LEGACY_PALETTE_IDS.includes(state.currentStepId) ? "palette_search" : state.currentStepId;
  return (TOUR_STEPS as readonly string[]).includes(id) ? (id as TourStepId) : null;
}

export function newRunId(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  let suffix = "";
  for (let i = 0; i < 8; i++) suffix += Math.floor(Math.random() * 36).toString(36);
  return `run-${Date.now()}-${suffix}`;
}

export const startedState = (now: Date = new Date()): TutorialState => ({
  version: 1,
  status: "in_progress",
  currentStepId: "workspace",
  runId: newRunId(),
  startedAt: now.toISOString(),
});

export const skippedState = (from: TutorialState | null): TutorialState => ({
  version: 1,
  status: "skipped",
  currentStepId: null,
  runId: from?.runId ?? null,
  startedAt: from?.startedAt ?? null,
});

/** The state after "Next" on a step: the following step, or completed after the last. */
export function advancedState(from: TutorialState, step: string): TutorialState {
  const index = (TOUR_STEPS as readonly string[]).indexOf(step);
  const next = index >= 0 ? TOUR_STEPS[index + 1] : undefined;
  if (next === undefined) return { version: 1, status: "completed", currentStepId: null, runId: from.runId, startedAt: from.startedAt };
  return { version: 1, status: "in_progress", currentStepId: next, runId: from.runId, startedAt: from.startedAt };
}

export function isLastStep(step: string): boolean {
  return step === TOUR_STEPS[TOUR_STEPS.length - 1];
}

/** "⌘K" on Apple systems, else "Ctrl+K". */
export function shortcutLabel(platform: string = typeof navigator === "undefined" ? "" : navigator.platform): string {
  return /mac|iphone|ipod|ipad/i.test(platform) ? "⌘K" : "Ctrl+K";
}

export interface StepCopy {
  title: string;
  body: string;
}

export function stepCopy(step: string, workspacesCount: number, shortcut: string): StepCopy {
  switch (step) {
    case "workspace":
      return {
        title: "Workspaces",
        body:
          workspacesCount > 0
            ? "Switch the active account here."
            : `Connect a workspace in Settings: ${shortcut} opens the palette from the hub, then comma , opens Settings. Jira, Linear, and local-only are supported.`,
      };
    case "palette_search":
      return {
        title: "Search",
        body: `The palette is open with the search field highlighted. Type to filter tickets; arrow keys move the selection; Enter opens the focused row. If nothing matches locally but your query looks like a Jira/Linear issue id, use Fetch from provider to pull it down. Toggle the palette anytime with ${shortcut}.`,
      };
    case "palette_board":
      return {
        title: "Today board",
        body: "With the search box empty (as now), this area is the Today board: Active, Stuck, Next, and Clear/Done. J/K or arrows move between cards, number keys 1–3 set a lane, Space toggles Done. After you type in search, the same region shows the filtered list instead.",
      };
    case "palette_footer":
      return {
        title: "Shortcut hints",
        body: "This row summarizes what the footer shortcuts do: open the ticket, copy URL, cycle status or track work, and jump a lane to Today (T). They target the highlighted list row or the ticket you have open in detail.",
      };
    default:
      return { title: "Tour", body: "" };
  }
}
