import { afterEach, describe, expect, it, vi } from "vitest";
import {
  gracefulQuit,
  resetDesktopShellForTests,
  setQuitConfirmHook,
  setQuitFlushHook,
  summonMainWindow,
} from "../desktopShell";
import { deferred, installFakeHost } from "../../test/fakeHost";

afterEach(() => resetDesktopShellForTests());

function hostWithLog() {
  const log: string[] = [];
  const host = installFakeHost().handle("exit_application", () => {
    log.push("exit");
    return null;
  });
  return { host, log };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("gracefulQuit", () => {
  it("with no hooks it exits at once", async () => {
    const { host } = hostWithLog();
    await gracefulQuit();
    expect(host.commandNames()).toEqual(["exit_application"]);
  });

  it("asks, then flushes, then exits", async () => {
    const { log } = hostWithLog();
    setQuitConfirmHook(async () => {
      log.push("confirm");
      return true;
    });
    setQuitFlushHook(async () => {
      log.push("flush");
    });
    await gracefulQuit();
    expect(log).toEqual(["confirm", "flush", "exit"]);
  });

  it("a declined confirm keeps the program running, and a later quit asks again", async () => {
    const { log } = hostWithLog();
    const confirm = vi.fn().mockResolvedValueOnce(false).mockResolvedValueOnce(true);
    const flushHook = vi.fn(async () => {});
    setQuitConfirmHook(confirm);
    setQuitFlushHook(flushHook);
    await gracefulQuit();
    expect(log).toEqual([]);
    expect(flushHook).not.toHaveBeenCalled();
    await gracefulQuit();
    expect(confirm).toHaveBeenCalledTimes(2);
    expect(log).toEqual(["exit"]);
  });

  it("runs one quit at a time: a second request during the confirmation is ignored", async () => {
    const { log } = hostWithLog();
    const answer = deferred<boolean>();
    const confirm = vi.fn(() => answer.promise);
    setQuitConfirmHook(confirm);
    const first = gracefulQuit();
    await gracefulQuit();
    expect(confirm).toHaveBeenCalledTimes(1);
    answer.resolve(true);
    await first;
    expect(log).toEqual(["exit"]);
  });

  it("a flush hook that never settles holds the quit", async () => {
    const { log } = hostWithLog();
    setQuitFlushHook(() => new Promise<void>(() => {}));
    void gracefulQuit();
    await flush();
    await flush();
    expect(log).toEqual([]);
    // Still in progress: a second quit does not slip past the held flush.
    await gracefulQuit();
    expect(log).toEqual([]);
  });

  it.each([
    ["confirm hook", () => setQuitConfirmHook(() => Promise.reject(new Error("dialog gone")))],
    ["flush hook", () => setQuitFlushHook(() => Promise.reject(new Error("write failed")))],
  ])("a failing %s abandons the quit and allows another", async (_name, install) => {
    const { log } = hostWithLog();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    install();
    await gracefulQuit();
    expect(log).toEqual([]);
    expect(error).toHaveBeenCalledWith("Graceful quit failed:", expect.any(Error));
    resetDesktopShellForTests();
    await gracefulQuit();
    expect(log).toEqual(["exit"]);
  });

  it("a failing exit command is reported and the flag cleared", async () => {
    const host = installFakeHost().handle("exit_application", () => {
      throw "not permitted";
    });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await gracefulQuit();
    expect(error).toHaveBeenCalledWith("Graceful quit failed:", "not permitted");
    await gracefulQuit();
    expect(host.callsOf("exit_application")).toHaveLength(2);
  });

  it("emptying a slot removes the hook; the last call wins", async () => {
    const { log } = hostWithLog();
    setQuitConfirmHook(async () => false);
    setQuitConfirmHook(async () => true);
    setQuitFlushHook(async () => {
      log.push("old flush");
    });
    setQuitFlushHook(null);
    await gracefulQuit();
    expect(log).toEqual(["exit"]);
  });
});

describe("summonMainWindow", () => {
  it("shows, focuses, then emits the summon event with an empty object", async () => {
    const host = installFakeHost().accept("window|show", "window|set_focus");
    const summoned = vi.fn();
    window.__VORN_SORVEL__!.listen("vorn-sorvel:summon-palette", summoned);
    await summonMainWindow();
    expect(host.commandNames()).toEqual(["window|show", "window|set_focus", "event|emit"]);
    expect(summoned).toHaveBeenCalledWith({ event: "vorn-sorvel:summon-palette", payload: {} });
  });

  it("rejects when a step fails, without running the later steps", async () => {
    const host = installFakeHost().handle("window|show", () => {
      throw "window main not found";
    });
    await expect(summonMainWindow()).rejects.toBe("window main not found");
    expect(host.commandNames()).toEqual(["window|show"]);
  });
});
