// A main-screen store without the screen: the real reducer behind a handle, with the
// screen's operations recorded.
import { vi } from "vitest";
import type { TicketRow, WorkspaceRow } from "../../../lib/rows";
import type { MainStoreHandle } from "../../../lib/mainStore";
import { PendingEditRegistry } from "../../../lib/pendingEdits";
import { initialMainState, mainReducer, type MainState } from "../../../lib/mainState";

export interface TestHandle extends MainStoreHandle {
  flashes: string[];
  reloads: boolean[];
  set(patch: Partial<MainState>): void;
}

export function testHandle(
  opts: { tickets?: TicketRow[]; active?: TicketRow | null; workspaceId?: string | null; workspaces?: WorkspaceRow[]; meta?: boolean } = {},
): TestHandle {
  let state: MainState = {
    ...initialMainState,
    tickets: opts.tickets ?? [],
    activeTicket: opts.active ?? null,
    ticketsLoading: false,
  };
  const h: TestHandle = {
    flashes: [],
    reloads: [],
    getState: () => state,
    dispatch: (a) => {
      state = mainReducer(state, a);
    },
    set: (patch) => {
      state = { ...state, ...patch };
    },
    activeWorkspaceId: () => (opts.workspaceId === undefined ? "loc1" : opts.workspaceId),
    activeWorkspace: () => opts.workspaces?.find((w) => w.id === (opts.workspaceId ?? "loc1")) ?? null,
    workspaces: () => opts.workspaces ?? [],
    isMetaMode: () => opts.meta ?? false,
    isOnline: () => true,
    reload: vi.fn(async (silent: boolean) => {
      h.reloads.push(silent);
    }),
    showFlashMessage: (text) => h.flashes.push(text),
    focusPaletteInput: () => undefined,
    pendingEdits: new PendingEditRegistry(),
  };
  return h;
}
