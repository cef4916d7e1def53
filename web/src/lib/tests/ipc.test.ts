import { describe, expect, it, vi } from "vitest";
import { HostUnavailableError, invoke, isDesktopHost, listen } from "../ipc";
import { emitEvent } from "../commands";
import { installFakeHost } from "../../test/fakeHost";

describe("outside the desktop host", () => {
  it("invoke rejects with a clear error naming the command", async () => {
    expect(isDesktopHost()).toBe(false);
    const err = await invoke("get_all_workspaces").catch((e: unknown) => e);
    expect(err).toBeInstanceOf(HostUnavailableError);
    expect((err as Error).message).toContain('"get_all_workspaces"');
    expect((err as Error).message).toContain("desktop program");
  });

  it("listen throws instead of silently never firing", () => {
    expect(() => listen("sync-status", () => {})).toThrow(HostUnavailableError);
  });
});

describe("inside the desktop host", () => {
  it("sends the command with its arguments and resolves with the value", async () => {
    const host = installFakeHost().handle("get_ticket_by_id", (args) => ({ id: args.args.ticketId }) as never);
    await expect(invoke("get_ticket_by_id", { args: { ticketId: "t1" } })).resolves.toEqual({ id: "t1" });
    expect(host.calls).toEqual([{ cmd: "get_ticket_by_id", args: { args: { ticketId: "t1" } } }]);
  });

  it("sends an empty object when a command takes no arguments", async () => {
    const host = installFakeHost().accept("request_sync_now");
    await invoke("request_sync_now");
    expect(host.calls[0]!.args).toEqual({});
  });

  it("rejects with the host's error text exactly as sent", async () => {
    installFakeHost().handle("update_ticket", () => {
      throw "SQLite is busy. Please retry in a moment.";
    });
    await expect(invoke("update_ticket", {})).rejects.toBe("SQLite is busy. Please retry in a moment.");
    await expect(invoke("update_tickets")).rejects.toBe("command update_tickets not found");
  });

  it("a bridge that throws synchronously still yields a rejection", async () => {
    installFakeHost();
    window.__VORN_SORVEL__!.invoke = () => {
      throw new Error("postMessage failed");
    };
    await expect(invoke("x")).rejects.toThrow("postMessage failed");
  });

  it("delivers events to listeners until they unlisten", () => {
    const host = installFakeHost();
    const seen = vi.fn();
    const unlisten = listen<{ status: string }>("sync-status", seen);
    host.dispatch("sync-status", { status: "idle" });
    host.dispatch("oauth-success", {});
    expect(seen).toHaveBeenCalledTimes(1);
    expect(seen).toHaveBeenCalledWith({ event: "sync-status", payload: { status: "idle" } });
    unlisten();
    unlisten();
    host.dispatch("sync-status", { status: "syncing" });
    expect(seen).toHaveBeenCalledTimes(1);
    expect(host.listenerCount("sync-status")).toBe(0);
  });

  it("emitEvent goes through event|emit and reaches the page's own listeners", async () => {
    const host = installFakeHost();
    const seen = vi.fn();
    listen("vorn-sorvel:summon-palette", seen);
    await emitEvent("vorn-sorvel:summon-palette", {});
    expect(host.calls).toEqual([{ cmd: "event|emit", args: { event: "vorn-sorvel:summon-palette", payload: {} } }]);
    expect(seen).toHaveBeenCalledWith({ event: "vorn-sorvel:summon-palette", payload: {} });
  });
});
