// The palette's query, kept beside the screen's reducer: a keystroke changes it without a
// new screen state, so only the palette, which reads it here, renders again.
export interface QueryStore {
  searchQuery(): string;
  subscribe(listener: () => void): () => void;
  set(query: string): void;
}

export function createQueryStore(initial = ""): QueryStore {
  let query = initial;
  const listeners = new Set<() => void>();
  return {
    searchQuery: () => query,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    set(next) {
      if (next === query) return;
      query = next;
      for (const listener of [...listeners]) listener();
    },
  };
}
