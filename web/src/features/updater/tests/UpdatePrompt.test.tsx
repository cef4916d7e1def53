import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { UpdatePrompt } from "../UpdatePrompt";
import { DISMISSED_VERSION_KEY, PENDING_VERSION_KEY, normalizeVersion, updateErrorText } from "../updateVersions";
import { deferred, installFakeHost, type FakeHost } from "../../../test/fakeHost";
import { toastError } from "../../../lib/toast";
import type { UpdateInfo } from "../../../lib/commands";

vi.mock("../../../lib/toast", () => ({ toastError: vi.fn(), toastSuccess: vi.fn(), toastWarning: vi.fn(), toastInfo: vi.fn() }));

const offer = (version: string, body: string | null = "Faster sync."): UpdateInfo => ({
  version,
  currentVersion: "0.12.2",
  body,
  date: null,
});

function host(options: { running?: string | Error; update?: UpdateInfo | null | Error } = {}): FakeHost {
  return installFakeHost()
    .handle("app|version", () => {
      if (options.running instanceof Error) throw options.running;
      return options.running ?? "0.12.2";
    })
    .handle("updater|check", () => {
      if (options.update instanceof Error) throw options.update;
      return options.update === undefined ? offer("0.13.0") : options.update;
    })
    .accept("exit_application");
}

async function mountAndWait(props: Parameters<typeof UpdatePrompt>[0] = {}) {
  const view = render(<UpdatePrompt {...props} />);
  await act(async () => {
    await vi.advanceTimersByTimeAsync(1500);
  });
  return view;
}

const dialog = () => screen.queryByRole("dialog");

beforeEach(() => {
  vi.useFakeTimers();
  vi.mocked(toastError).mockClear();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("version texts", () => {
  it.each([
    [" v0.13.0 ", "0.13.0"],
    ["V1.0.0", "1.0.0"],
    ["vv1", "v1"],
    ["0.12.2", "0.12.2"],
    [null, ""],
    [undefined, ""],
    [13, ""],
  ])("%j normalises to %j", (input, expected) => {
    expect(normalizeVersion(input)).toBe(expected);
  });

  it.each([
    [new Error("disk full"), "disk full"],
    ["signature mismatch", "signature mismatch"],
    [{ code: 1 }, "Unknown error"],
  ])("error %j reads %j", (err, text) => {
    expect(updateErrorText(err)).toBe(text);
  });
});

describe("UpdatePrompt", () => {
  it("asks 1500 ms after mount, and not when unmounted first", async () => {
    const h = host();
    const view = render(<UpdatePrompt />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1499);
    });
    expect(h.callsOf("updater|check")).toHaveLength(0);
    view.unmount();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5000);
    });
    expect(h.callsOf("updater|check")).toHaveLength(0);

    await mountAndWait();
    expect(h.callsOf("updater|check")).toHaveLength(1);
    expect(screen.getByRole("dialog", { name: "Update 0.13.0 is available" })).toBeTruthy();
    expect(screen.getByText("Install now to get the latest fixes and improvements.")).toBeTruthy();
    expect(screen.getByText("Faster sync.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Later" })).toBeTruthy();
  });

  it.each([
    ["no update", { update: null }],
    ["the running version with a leading v", { update: offer("v0.12.2") }],
    ["the running version with spaces", { update: offer(" 0.12.2 ") }],
  ])("shows nothing for %s", async (_what, options) => {
    host(options);
    await mountAndWait();
    expect(dialog()).toBeNull();
    expect(toastError).not.toHaveBeenCalled();
  });

  it("offers the same version again when the running version cannot be read", async () => {
    host({ running: new Error("no version"), update: offer("0.12.2") });
    await mountAndWait();
    expect(dialog()).not.toBeNull();
  });

  it("skips a dismissed version, but offers it as a retry after an unfinished install", async () => {
    localStorage.setItem(DISMISSED_VERSION_KEY, "0.13.0");
    host({ update: offer("v0.13.0") });
    const view = await mountAndWait();
    expect(dialog()).toBeNull();
    view.unmount();

    localStorage.setItem(PENDING_VERSION_KEY, "v0.13.0");
    await mountAndWait();
    expect(screen.getByRole("dialog", { name: "Update v0.13.0 is available" })).toBeTruthy();
    expect(
      screen.getByText(
        "A previous install attempt for this version may not have finalized. Retry to re-download and apply.",
      ),
    ).toBeTruthy();
  });

  it("removes the pending key once the running version is the one installed", async () => {
    localStorage.setItem(PENDING_VERSION_KEY, "0.13.0");
    host({ running: "0.13.0", update: null });
    await mountAndWait();
    expect(localStorage.getItem(PENDING_VERSION_KEY)).toBeNull();

    localStorage.setItem(PENDING_VERSION_KEY, "0.14.0");
    await mountAndWait();
    expect(localStorage.getItem(PENDING_VERSION_KEY)).toBe("0.14.0");
  });

  it("shows the fallback for release notes of only spaces", async () => {
    host({ update: offer("0.13.0", "   \n ") });
    await mountAndWait();
    expect(screen.getByText("No release notes provided.")).toBeTruthy();
  });

  it("Later closes without storing; a restart offers the version again", async () => {
    host();
    const view = await mountAndWait();
    fireEvent.click(screen.getByRole("button", { name: "Later" }));
    expect(dialog()).toBeNull();
    expect(localStorage.getItem(DISMISSED_VERSION_KEY)).toBeNull();
    view.unmount();
    await mountAndWait();
    expect(dialog()).not.toBeNull();
  });

  it("Escape stores the version as dismissed", async () => {
    host({ update: offer(" v0.13.0") });
    await mountAndWait();
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    expect(dialog()).toBeNull();
    expect(localStorage.getItem(DISMISSED_VERSION_KEY)).toBe("0.13.0");
  });

  it("a failed check shows a toast and the program goes on", async () => {
    host({ update: new Error("manifest answered HTTP 500") });
    await mountAndWait();
    expect(dialog()).toBeNull();
    expect(toastError).toHaveBeenCalledWith("Update check failed: manifest answered HTTP 500");
    expect(console.error).toHaveBeenCalledWith("Failed to check for updates:", expect.anything());
  });

  it("installs: pending key, Updating..., then dismissed key removed and the graceful quit", async () => {
    localStorage.setItem(DISMISSED_VERSION_KEY, "0.12.9");
    const h = host({ update: offer("v0.13.0") });
    const install = deferred<null>();
    h.handle("updater|download_and_install", () => install.promise);
    await mountAndWait();

    fireEvent.click(screen.getByRole("button", { name: "Update now" }));
    expect(localStorage.getItem(PENDING_VERSION_KEY)).toBe("0.13.0");
    const busy = screen.getByRole("button", { name: "Updating..." }) as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Later" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText(/Downloading and preparing update\./)).toBeTruthy();
    fireEvent.click(busy);
    expect(h.callsOf("updater|download_and_install")).toHaveLength(1);

    // Escape while downloading closes the dialog; the download goes on and nothing is dismissed.
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    expect(dialog()).toBeNull();
    expect(localStorage.getItem(DISMISSED_VERSION_KEY)).toBe("0.12.9");

    await act(async () => {
      install.resolve(null);
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(localStorage.getItem(DISMISSED_VERSION_KEY)).toBeNull();
    expect(localStorage.getItem(PENDING_VERSION_KEY)).toBe("0.13.0");
    expect(h.callsOf("exit_application")).toHaveLength(1);
  });

  it("a failed install shows the error, keeps the pending key, and can be retried", async () => {
    const h = host();
    let attempts = 0;
    h.handle("updater|download_and_install", () => {
      attempts += 1;
      if (attempts === 1) throw "update signature: made with another key";
      return null;
    });
    const installed = vi.fn();
    await mountAndWait({ onInstalled: installed });

    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Update now" }));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.getByRole("alert").textContent).toBe("update signature: made with another key");
    expect(toastError).toHaveBeenCalledWith("Update install failed: update signature: made with another key");
    expect(console.error).toHaveBeenCalledWith("Failed to apply update:", expect.anything());
    expect(localStorage.getItem(PENDING_VERSION_KEY)).toBe("0.13.0");
    expect(h.callsOf("exit_application")).toHaveLength(0);

    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Update now" }));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(installed).toHaveBeenCalledTimes(1);
    expect(dialog()).toBeNull();
  });
});
