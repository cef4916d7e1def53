// The one client of the desktop host. Every command, event and built-in module call of
// the page goes through this file, so the wire format lives in one place.

/** What a listener receives for one event. */
export interface HostEvent<T = unknown> {
  event: string;
  payload: T;
}

/** The object the desktop host injects at document start (top frame only). */
export interface HostBridge {
  host: string;
  version: string;
  /** Label of the window the page lives in ("main"). */
  windowLabel?: string;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: HostEvent) => void): number;
  unlisten(id: number): void;
}

declare global {
  interface Window {
    __VORN_SORVEL__?: HostBridge;
  }
}

export type UnlistenFn = () => void;

/** Raised by `invoke`/`listen` when the page runs outside the desktop program. */
export class HostUnavailableError extends Error {
  constructor(what: string) {
    super(`${what} needs the Vorn Sorvel desktop program; this page is not running inside it`);
    this.name = "HostUnavailableError";
  }
}

function bridge(): HostBridge | undefined {
  if (typeof window === "undefined") return undefined;
  const b = window.__VORN_SORVEL__;
  return b && typeof b === "object" && typeof b.invoke === "function" ? b : undefined;
}

/** True when the host has announced itself through its global marker. */
export function isDesktopHost(): boolean {
  return bridge() !== undefined;
}

/** The version the host announced with its marker, if any. */
export function hostVersion(): string | undefined {
  const v = bridge()?.version;
  return typeof v === "string" && v !== "" ? v : undefined;
}

/**
 * Calls a back-end command or a built-in `module|operation`. Resolves with the
 * command's value; rejects with the host's error value exactly as sent (a text).
 */
export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(new HostUnavailableError(`Command "${cmd}"`));
  try {
    return b.invoke(cmd, args ?? {}) as Promise<T>;
  } catch (err) {
    // A bridge that throws synchronously must still give the caller a rejection.
    return Promise.reject(err);
  }
}

/**
 * Subscribes to a host event (from the back end, a built-in module, or `emit`).
 * Returns the function that removes the listener; calling it twice is harmless.
 */
export function listen<T = unknown>(event: string, handler: (event: HostEvent<T>) => void): UnlistenFn {
  const b = bridge();
  if (!b) throw new HostUnavailableError(`Listening for "${event}"`);
  const id = b.listen(event, handler as (event: HostEvent) => void);
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    b.unlisten(id);
  };
}
