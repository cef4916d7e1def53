// What the hosted ticket features reach of the main screen: its state, its reducer and
// the few operations that belong to the screen (reload, flash, focus). One handle per
// screen, stable for its lifetime; its getters always read the latest values.
import { createContext, useContext, type Dispatch } from "react";
import type { WorkspaceRow } from "./rows";
import type { PendingEditRegistry } from "./pendingEdits";
import type { MainAction, MainState } from "./mainState";

export interface MainStoreHandle {
  getState(): MainState;
  dispatch: Dispatch<MainAction>;
  activeWorkspaceId(): string | null;
  activeWorkspace(): WorkspaceRow | null;
  workspaces(): readonly WorkspaceRow[];
  isMetaMode(): boolean;
  isOnline(): boolean;
  /** Loads the active workspace's tickets again; `silent` keeps the loading indicator off. */
  reload(silent: boolean): Promise<void>;
  showFlashMessage(text: string): void;
  focusPaletteInput(): void;
  pendingEdits: PendingEditRegistry;
}

export interface MainStoreValue {
  handle: MainStoreHandle;
  state: MainState;
}

export const MainStoreContext = createContext<MainStoreValue | null>(null);

/** The screen's store; the ticket features are only ever rendered inside it. */
export function useMainStore(): MainStoreValue {
  const value = useContext(MainStoreContext);
  if (!value) throw new Error("useMainStore outside the main screen");
  return value;
}
