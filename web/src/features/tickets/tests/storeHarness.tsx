// Renders ticket views inside a live main-screen store (the real reducer), without the screen.
import { render } from "@testing-library/react";
import { useReducer, useRef, type ReactNode } from "react";
import { vi } from "vitest";
import type { WorkspaceRow } from "../../../lib/rows";
import { MainStoreContext, type MainStoreHandle } from "../../../lib/mainStore";
import { PendingEditRegistry } from "../../../lib/pendingEdits";
import { initialMainState, mainReducer, type MainState } from "../../../lib/mainState";

export interface Harness {
  handle: MainStoreHandle;
  flashes: string[];
}

export function renderInStore(ui: ReactNode, init: Partial<MainState>, workspaces: WorkspaceRow[] = []) {
  const out: Harness = { handle: null as never, flashes: [] };
  function Store({ children }: { children: ReactNode }) {
    const [state, dispatch] = useReducer(mainReducer, { ...initialMainState, ticketsLoading: false, ...init });
    const ref = useRef(state);
    ref.current = state;
    const handle = useRef<MainStoreHandle | null>(null);
    if (!handle.current) {
      handle.current = {
        getState: () => ref.current,
        dispatch,
        activeWorkspaceId: () => "loc1",
        activeWorkspace: () => null,
        workspaces: () => workspaces,
        isMetaMode: () => false,
        isOnline: () => true,
        reload: vi.fn(async () => undefined),
        showFlashMessage: (t) => out.flashes.push(t),
        focusPaletteInput: () => undefined,
        pendingEdits: new PendingEditRegistry(),
      };
      out.handle = handle.current;
    }
    return <MainStoreContext.Provider value={{ handle: handle.current, state }}>{children}</MainStoreContext.Provider>;
  }
  const r = render(<Store>{ui}</Store>);
  return { ...r, harness: out };
}
