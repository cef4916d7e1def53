// Edits the ticket views hold back (a title being typed, the Today-track dialog's
// latest value) register one sender each; closing the window and quitting flush them.
import { createContext, useContext, useEffect, useRef } from "react";

/** Sends the record it owns and settles when the back end has answered; null when nothing is pending. */
export type PendingEditSender = () => Promise<unknown> | null | undefined;

export class PendingEditRegistry {
  private readonly senders = new Set<PendingEditSender>();

  /** Returns the function that removes the sender again. */
  register(sender: PendingEditSender): () => void {
    this.senders.add(sender);
    return () => {
      this.senders.delete(sender);
    };
  }

  /**
   * Starts every sender before waiting for any, so that all edits are on their way to
   * the host (which runs them in arrival order) before anything that follows the flush.
   * Never rejects.
   */
  flush(): Promise<void> {
    const running: Promise<unknown>[] = [];
    for (const send of [...this.senders]) {
      try {
        const p = send();
        if (p) running.push(p.catch((err: unknown) => console.error("Failed to flush a pending edit:", err)));
      } catch (err) {
        console.error("Failed to flush a pending edit:", err);
      }
    }
    return running.length === 0 ? Promise.resolve() : Promise.all(running).then(() => undefined);
  }
}

/** Settles when `work` does or after `ms`, whichever comes first; never rejects. */
export function raceTimeout(work: Promise<unknown>, ms: number): Promise<void> {
  return new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, ms);
    work.then(
      () => {
        clearTimeout(timer);
        resolve();
      },
      () => {
        clearTimeout(timer);
        resolve();
      },
    );
  });
}

export const CLOSE_FLUSH_LIMIT_MS = 1500;

export const PendingEditsContext = createContext<PendingEditRegistry | null>(null);

/**
 * Registers `sender` with the main screen's registry while the caller is mounted; the
 * latest `sender` is always the one called.
 */
export function usePendingEditSender(sender: PendingEditSender): void {
  const registry = useContext(PendingEditsContext);
  const latest = useRef(sender);
  latest.current = sender;
  useEffect(() => registry?.register(() => latest.current()), [registry]);
}
