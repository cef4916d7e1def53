// The scripted screenshot run: a fixed tour of the main screens from the demo data, a
// PNG of the window at each stop, then the program quits. It starts only when the page
// was opened with "marketing-capture" set to "auto" or "1".
import { call } from "../../lib/commands";
import { centerWindow, setWindowFocus, setWindowSize, showWindow, windowInnerSize, windowOuterSize, windowScaleFactor } from "../../lib/host";
import { isMarketingCaptureQuery } from "../../lib/marketingCapture";
import type { TicketRow } from "../../lib/rows";
import { toastSuccess } from "../../lib/toast";

/** Every pause of the run is multiplied by this. */
export const CAPTURE_SPEED_FACTOR = 1;
export const CAPTURE_WINDOW_WIDTH = 1280;
export const CAPTURE_WINDOW_HEIGHT = 800;
export const DEMO_TICKET_KEY = "VORN-101";

export const TICKETS_TIMEOUT_MESSAGE = "Timed out waiting for demo tickets to load.";
export const DEMO_TICKET_MISSING_MESSAGE = `Demo ticket ${DEMO_TICKET_KEY} not found — run seed first.`;
export const CAPTURE_COMPLETE_MESSAGE = "Marketing capture complete — PNGs saved.";

/** True when this page's own address asks for the run; false without a page. */
export function isMarketingCaptureRun(): boolean {
  if (typeof window === "undefined" || !window.location) return false;
  return isMarketingCaptureQuery(new URLSearchParams(window.location.search));
}

export function sleepScaled(ms: number): Promise<void> {
  const wait = Math.max(0, Math.round(ms * CAPTURE_SPEED_FACTOR));
  return new Promise((resolve) => setTimeout(resolve, wait));
}

/** What a step may do to the main screen; built by `useMarketingCapture`. */
export interface CaptureController {
  closeAll(): void;
  openPalette(): void;
  closePalette(): void;
  clearSearch(): void;
  setActiveTicket(ticket: TicketRow | null): void;
  generateStandup(): Promise<void>;
  openManagerView(): void;
  closeManagerView(): void;
  openBrimel(): void;
  closeBrimel(): void;
  openSettings(): void;
  closeSettings(): void;
  waitForTickets(count?: number): Promise<void>;
  getWorkspaceId(): string | null;
  fetchTicketByKey(externalKey: string): Promise<TicketRow | null>;
  /** The run's own preparation: the demo workspace becomes the active one. */
  setWorkspaceId(id: string): void;
  refreshWorkspaces(): Promise<void>;
  switchWorkspace(id: string): Promise<void>;
  fetchActiveTickets(id: string): Promise<void>;
}

export interface CaptureStep {
  id: string;
  label: string;
  screenshot?: string;
  holdMs: number;
  action: (c: CaptureController) => void | Promise<void>;
}

export const MARKETING_CAPTURE_STEPS: readonly CaptureStep[] = [
  { id: "hero", label: "Hero launcher", screenshot: "01-hero-launcher.png", holdMs: 2000, action: (c) => c.closeAll() },
  { id: "open-palette", label: "Open command palette", holdMs: 900, action: (c) => c.openPalette() },
  { id: "today-board", label: "Today board", screenshot: "02-today-board.png", holdMs: 3500, action: () => undefined },
  {
    id: "issue-detail",
    label: "Issue detail",
    screenshot: "03-issue-detail.png",
    holdMs: 4500,
    action: async (c) => {
      const ticket = await c.fetchTicketByKey(DEMO_TICKET_KEY);
      if (!ticket) throw new Error(DEMO_TICKET_MISSING_MESSAGE);
      c.setActiveTicket(ticket);
    },
  },
  {
    id: "back-to-board",
    label: "Return to Today board",
    holdMs: 700,
    action: (c) => {
      c.setActiveTicket(null);
      c.clearSearch();
    },
  },
  {
    id: "palette-footer",
    label: "Command palette footer",
    screenshot: "04-command-palette.png",
    holdMs: 2800,
    action: (c) => {
      c.openPalette();
      c.clearSearch();
    },
  },
  {
    id: "standup",
    label: "Daily standup",
    screenshot: "05-standup.png",
    holdMs: 4500,
    action: async (c) => {
      c.openPalette();
      c.clearSearch();
      await c.generateStandup();
    },
  },
  {
    id: "manager-view",
    label: "Manager View",
    screenshot: "06-manager-view.png",
    holdMs: 5000,
    action: (c) => {
      c.closeBrimel();
      c.closeSettings();
      c.openPalette();
      c.clearSearch();
      c.closeManagerView();
      c.openManagerView();
    },
  },
  {
    id: "brimel",
    label: "Vorn Brimel",
    screenshot: "07-brimel.png",
    holdMs: 4500,
    action: (c) => {
      c.closePalette();
      c.closeManagerView();
      c.closeSettings();
      c.openBrimel();
    },
  },
  {
    id: "settings",
    label: "Settings",
    screenshot: "08-settings-local.png",
    holdMs: 3800,
    action: (c) => {
      c.closeBrimel();
      c.closePalette();
      c.closeManagerView();
      c.openSettings();
    },
  },
  { id: "end-hero", label: "End on launcher", screenshot: "00-hero-poster.png", holdMs: 1200, action: (c) => c.closeAll() },
];

export const WAIT_FOR_TICKETS_ATTEMPTS = 40;
export const WAIT_FOR_TICKETS_INTERVAL_MS = 250;

/**
 * Waits until `tickets()` holds at least `count`, reloading the active workspace between
 * looks; fails after the last attempt.
 */
export async function waitForTickets(
  tickets: () => readonly TicketRow[],
  workspaceId: () => string | null,
  reload: (id: string) => Promise<void>,
  count = 1,
): Promise<void> {
  for (let attempt = 0; attempt < WAIT_FOR_TICKETS_ATTEMPTS; attempt += 1) {
    if (tickets().length >= count) return;
    const id = workspaceId();
    if (id) {
      try {
        await reload(id);
      } catch {
        // The next look tries again.
      }
    }
    await sleepScaled(WAIT_FOR_TICKETS_INTERVAL_MS);
  }
  if (tickets().length < count) throw new Error(TICKETS_TIMEOUT_MESSAGE);
}

/** The whole run; resolves once the marker is written. */
export async function runMarketingCapture(c: CaptureController): Promise<void> {
  c.closeAll();
  try {
    await call("set_tutorial_state", {
      args: { state: { version: 1, status: "skipped", currentStepId: null, runId: null, startedAt: null } },
    });
  } catch {
    // The tour only shows over the screenshots; the run goes on.
  }
  const seeded = await call("seed_dummy_data");
  if (typeof seeded !== "string" || seeded === "") throw new Error("Seeding the demo data returned no workspace.");
  try {
    await call("finish_local_only_onboarding");
  } catch {
    // An onboarding row that cannot be written does not change what the screens show.
  }
  c.setWorkspaceId(seeded);
  await c.refreshWorkspaces();
  await c.switchWorkspace(seeded);
  await c.fetchActiveTickets(seeded);
  await c.waitForTickets(3);
  await sleepScaled(600);

  for (const step of MARKETING_CAPTURE_STEPS) {
    console.log(`[marketing-capture] ${step.label}`);
    await step.action(c);
    await sleepScaled(step.holdMs);
    if (step.screenshot) await call("dev_capture_window_png", { filename: step.screenshot });
  }
  await call("dev_write_marketing_capture_complete");
  toastSuccess(CAPTURE_COMPLETE_MESSAGE);
}

export interface Size {
  width: number;
  height: number;
}

/**
 * The window's inner size for the run: the capture size, made smaller where the screen's free
 * area (less the window frame) cannot hold it, since the shots hold only what is on the screen.
 */
export function captureWindowSize(screenArea: Size | null, frame: Size): Size {
  const fit = (want: number, room: number | undefined, edge: number) =>
    room !== undefined && Number.isFinite(room) && room > 0 ? Math.max(1, Math.min(want, Math.floor(room - edge))) : want;
  return {
    width: fit(CAPTURE_WINDOW_WIDTH, screenArea?.width, frame.width),
    height: fit(CAPTURE_WINDOW_HEIGHT, screenArea?.height, frame.height),
  };
}

function availableScreen(): Size | null {
  if (typeof window === "undefined" || !window.screen) return null;
  return { width: window.screen.availWidth, height: window.screen.availHeight };
}

/** What the frame (title bar, borders) adds to the inner size, in logical pixels; none when unknown. */
async function windowFrame(): Promise<Size> {
  try {
    const [inner, outer, scale] = await Promise.all([windowInnerSize(), windowOuterSize(), windowScaleFactor()]);
    const s = scale > 0 ? scale : 1;
    return { width: Math.max(0, (outer.width - inner.width) / s), height: Math.max(0, (outer.height - inner.height) / s) };
  } catch {
    return { width: 0, height: 0 };
  }
}

const RESIZE_WAIT_MS = 3000;
const RESIZE_POLL_MS = 50;

/** Until the window reports the asked size, or the wait runs out. */
async function waitForInnerSize(size: Size): Promise<void> {
  const scale = await windowScaleFactor().catch(() => 1);
  const s = scale > 0 ? scale : 1;
  for (let waited = 0; waited < RESIZE_WAIT_MS; waited += RESIZE_POLL_MS) {
    const inner = await windowInnerSize().catch(() => null);
    if (inner === null) return;
    if (Math.round(inner.width / s) === size.width && Math.round(inner.height / s) === size.height) return;
    await new Promise((resolve) => setTimeout(resolve, RESIZE_POLL_MS));
  }
}

/** The window as the screenshots want it; each step that fails ends the preparation quietly. */
export async function prepareCaptureWindow(): Promise<void> {
  try {
    const size = captureWindowSize(availableScreen(), await windowFrame());
    await setWindowSize(size.width, size.height);
    // Centring goes by the window's current size: taken before the resize lands, it centres
    // the old size and the new, wider window runs off the right edge of the screen.
    await waitForInnerSize(size);
    await centerWindow();
    await showWindow();
    await setWindowFocus();
  } catch {
    // Screenshots of a window of another size are still screenshots.
  }
}
