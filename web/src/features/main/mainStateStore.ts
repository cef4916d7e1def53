// The main screen's state, kept outside React so that the palette's query can change
// without the layout: the layout reads a view of the state that keeps its last object
// while only the query moves, and the palette reads the query on its own.
import { mainReducer, type MainAction, type MainState } from "../../lib/mainState";

export interface MainStateStore {
  /** The latest state, the query included. */
  getState(): MainState;
  /** The state the layout renders: a new object only when more than the query changed. */
  layoutState(): MainState;
  searchQuery(): string;
  subscribe(listener: () => void): () => void;
  dispatch(action: MainAction): void;
}

function sameBesidesQuery(a: MainState, b: MainState): boolean {
  for (const key of Object.keys(b) as (keyof MainState)[]) {
    if (key !== "searchQuery" && a[key] !== b[key]) return false;
  }
  return true;
}

export function createMainStateStore(initial: MainState): MainStateStore {
  let state = initial;
  let layout = initial;
  const listeners = new Set<() => void>();
  return {
    getState: () => state,
    layoutState: () => layout,
    searchQuery: () => state.searchQuery,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    dispatch(action) {
      const next = mainReducer(state, action);
      if (next === state) return;
      state = next;
      if (!sameBesidesQuery(layout, next)) layout = next;
      for (const listener of [...listeners]) listener();
    },
  };
}
