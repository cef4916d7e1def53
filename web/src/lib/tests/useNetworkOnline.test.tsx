import { describe, expect, it, vi } from "vitest";
import { act, renderHook, waitFor } from "@testing-library/react";
import { useNetworkOnline } from "../useNetworkOnline";
import { installFakeHost } from "../../test/fakeHost";

const reported = (host: ReturnType<typeof installFakeHost>) =>
  host.callsOf("set_network_online").map((c) => c.args.online);

describe("useNetworkOnline", () => {
  it("reports the state on mount and every change, once per mounted listener", async () => {
    const host = installFakeHost().accept("set_network_online");
    const first = renderHook(() => useNetworkOnline());
    const second = renderHook(() => useNetworkOnline());
    await waitFor(() => expect(reported(host)).toEqual([true, true]));

    act(() => {
      window.dispatchEvent(new Event("offline"));
    });
    expect(first.result.current).toBe(false);
    expect(second.result.current).toBe(false);
    expect(reported(host)).toEqual([true, true, false, false]);

    second.unmount();
    act(() => {
      window.dispatchEvent(new Event("online"));
    });
    expect(first.result.current).toBe(true);
    expect(reported(host)).toEqual([true, true, false, false, true]);
  });

  it("starts from the browser's state and ignores a failing report", async () => {
    vi.spyOn(navigator, "onLine", "get").mockReturnValue(false);
    const host = installFakeHost().handle("set_network_online", () => {
      throw "state missing";
    });
    const error = vi.spyOn(console, "error");
    const { result } = renderHook(() => useNetworkOnline());
    expect(result.current).toBe(false);
    await waitFor(() => expect(reported(host)).toEqual([false]));
    expect(error).not.toHaveBeenCalled();
  });

  it("outside the desktop host it still tracks the flag", () => {
    const { result } = renderHook(() => useNetworkOnline());
    act(() => {
      window.dispatchEvent(new Event("offline"));
    });
    expect(result.current).toBe(false);
  });
});
