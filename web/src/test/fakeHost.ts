// A stand-in for the desktop host at the one seam the page uses: window.__VORN_SORVEL__.
// Commands without a handler reject the way the real host does.
import type { HostBridge, HostEvent } from "../lib/ipc";
import type { CommandArgs, CommandName, CommandResult, EventName, Events } from "../lib/commands";

export type CommandHandler<K extends CommandName = CommandName> = (
  args: CommandArgs<K>,
) => CommandResult<K> | Promise<CommandResult<K>>;
type AnyHandler = (args: Record<string, unknown>) => unknown;

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

export interface FakeHost {
  readonly calls: RecordedCall[];
  /** Answers `cmd` with the handler's value; a throw (or a rejected promise) becomes the rejection. */
  handle<K extends CommandName>(cmd: K, handler: CommandHandler<K>): FakeHost;
  /** Answers every listed command with null. */
  accept(...cmds: CommandName[]): FakeHost;
  /** Sends an event to the page as the host's __dispatch would. */
  dispatch<E extends EventName>(event: E, payload?: Events[E]): void;
  listenerCount(event: string): number;
  callsOf(cmd: string): RecordedCall[];
  commandNames(): string[];
}

export function installFakeHost(options: { version?: string } = {}): FakeHost {
  const handlers = new Map<string, AnyHandler>();
  const listeners = new Map<number, { event: string; handler: (e: HostEvent) => void }>();
  let nextId = 1;
  const calls: RecordedCall[] = [];

  const dispatch = (event: string, payload: unknown = null) => {
    for (const l of [...listeners.values()]) if (l.event === event) l.handler({ event, payload });
  };

  handlers.set("event|emit", (args) => {
    dispatch(String(args.event), args.payload);
    return null;
  });

  const bridge: HostBridge = {
    host: "vorn-sorvel",
    version: options.version ?? "0.12.2",
    invoke(cmd, args = {}) {
      calls.push({ cmd, args });
      const handler = handlers.get(cmd);
      if (!handler) return Promise.reject(`command ${cmd} not found`);
      try {
        return Promise.resolve(handler(args));
      } catch (err) {
        return Promise.reject(err);
      }
    },
    listen(event, handler) {
      const id = nextId++;
      listeners.set(id, { event, handler });
      return id;
    },
    unlisten(id) {
      listeners.delete(id);
    },
  };
  window.__VORN_SORVEL__ = bridge;

  const host: FakeHost = {
    calls,
    handle(cmd, handler) {
      handlers.set(cmd, handler as AnyHandler);
      return host;
    },
    accept(...cmds) {
      for (const cmd of cmds) handlers.set(cmd, () => null);
      return host;
    },
    dispatch,
    listenerCount(event) {
      return [...listeners.values()].filter((l) => l.event === event).length;
    },
    callsOf(cmd) {
      return calls.filter((c) => c.cmd === cmd);
    },
    commandNames() {
      return calls.map((c) => c.cmd);
    },
  };
  return host;
}

export function uninstallFakeHost(): void {
  delete window.__VORN_SORVEL__;
}

/** A promise with its settle functions outside, for holding a command open. */
export function deferred<T = void>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
