// The page's link to the desktop around the window: summoning the main window and the
// one way the user ends the program (the graceful quit). DesktopShell.tsx installs
// the tray and the global shortcut that call these.
import { call, emitEvent } from "./commands";
import { setWindowFocus, showWindow } from "./host";

export const SUMMON_SHORTCUT = "CommandOrControl+Shift+J";
export const TRAY_ID = "vorn-sorvel-main-tray";
export const TRAY_ICON_RESOURCE = "icons/icon.png";
export const TUTORIAL_COACH_HOST_ID = "vorn-tutorial-coach-host";

export const TRAY_MENU = [
  { id: "show", text: "Show Vorn Sorvel" },
  { id: "quit", text: "Quit Vorn Sorvel" },
] as const;

export type QuitConfirmHook = () => Promise<boolean>;
export type QuitFlushHook = () => Promise<void>;

let confirmHook: QuitConfirmHook | null = null;
let flushHook: QuitFlushHook | null = null;
let quitInProgress = false;

/** One slot for the whole page; the last call wins, null empties it. */
export function setQuitConfirmHook(hook: QuitConfirmHook | null | undefined): void {
  confirmHook = hook ?? null;
}

export function setQuitFlushHook(hook: QuitFlushHook | null | undefined): void {
  flushHook = hook ?? null;
}

/** Brings the main window forward and asks the main screen to open the command palette. */
export async function summonMainWindow(): Promise<void> {
  await showWindow();
  await setWindowFocus();
  await emitEvent("vorn-sorvel:summon-palette", {});
}

/**
 * Asks the confirm hook, lets the flush hook write pending edits, then exits. Only one
 * quit runs at a time: a second request while one is pending (for instance while the
 * confirmation is open) is ignored.
 */
export async function gracefulQuit(): Promise<void> {
  if (quitInProgress) return;
  quitInProgress = true;
  try {
    const confirm = confirmHook;
    if (confirm && !(await confirm())) return;
    const flush = flushHook;
    if (flush) await flush();
    await call("exit_application");
  } catch (err) {
    console.error("Graceful quit failed:", err);
  } finally {
    quitInProgress = false;
  }
}

/** For tests: puts the module back to its state at page load. */
export function resetDesktopShellForTests(): void {
  confirmHook = null;
  flushHook = null;
  quitInProgress = false;
}
