import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { WindowsTitleBarFrame } from "../WindowsTitleBarFrame";
import { ToastHost } from "../ToastHost";
import { AboutDialog } from "../../components/AboutDialog";
import { LoadingScreen } from "../../components/LoadingScreen";
import { toastError, toastSuccess } from "../../lib/toast";
import { installFakeHost } from "../../test/fakeHost";

const WINDOWS_UA = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15";
const LINUX_UA = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15";

describe("WindowsTitleBarFrame", () => {
  it("under Windows inside the host draws the bar and follows the maximised state", async () => {
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue(WINDOWS_UA);
    let maximized = false;
    const host = installFakeHost()
      .handle("window|is_maximized", () => maximized)
      .accept("window|minimize", "window|toggle_maximize", "window|close");
    render(
      <WindowsTitleBarFrame>
        <p>child</p>
      </WindowsTitleBarFrame>,
    );
    expect(document.querySelector(".vorn-desktop-titlebar")).not.toBeNull();
    expect(document.querySelector(".vorn-desktop-frame-content")!.textContent).toBe("child");
    expect(screen.getByRole("group", { name: "Window controls" })).toBeTruthy();
    expect(screen.getByTestId("window-maximize").textContent).toBe("□");

    maximized = true;
    act(() => {
      window.dispatchEvent(new Event("resize"));
    });
    await waitFor(() => expect(screen.getByTestId("window-maximize").textContent).toBe("❐"));
    expect(screen.getByRole("button", { name: "Restore" })).toBeTruthy();

    maximized = false;
    act(() => {
      window.dispatchEvent(new Event("resize"));
    });
    await waitFor(() => expect(screen.getByTestId("window-maximize").textContent).toBe("□"));

    fireEvent.click(screen.getByRole("button", { name: "Minimize" }));
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(host.commandNames()).toContain("window|minimize");
    expect(host.commandNames()).toContain("window|close");
  });

  it("writes a failing window request to the console and keeps going", async () => {
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue(WINDOWS_UA);
    installFakeHost().handle("window|is_maximized", () => false);
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    render(<WindowsTitleBarFrame>x</WindowsTitleBarFrame>);
    fireEvent.click(screen.getByRole("button", { name: "Minimize" }));
    await waitFor(() => expect(error).toHaveBeenCalledWith("Window minimise failed:", "command window|minimize not found"));
  });

  it.each([
    ["Linux inside the host", LINUX_UA, true],
    ["Windows in a plain browser", WINDOWS_UA, false],
  ])("%s renders the children alone", (_name, ua, inHost) => {
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue(ua);
    if (inHost) installFakeHost();
    const { container } = render(
      <WindowsTitleBarFrame>
        <p>child</p>
      </WindowsTitleBarFrame>,
    );
    expect(container.innerHTML).toBe("<p>child</p>");
  });
});

describe("toasts", () => {
  it("shows a styled toast with its description and a close button", async () => {
    render(<ToastHost />);
    act(() => {
      toastSuccess("Saved", { description: "Ticket updated" });
      toastError("Failed to update status");
    });
    const title = await screen.findByText("Saved");
    const card = title.closest("[data-sonner-toast]") as HTMLElement;
    expect(card.getAttribute("data-type")).toBe("success");
    expect(card.className).toContain("vorn-toast");
    expect(card.className).toContain("border-teal-500/45!");
    expect(screen.getByText("Ticket updated")).toBeTruthy();
    expect(card.querySelector("[data-close-button]")).not.toBeNull();
    const errorCard = (await screen.findByText("Failed to update status")).closest("[data-sonner-toast]")!;
    // An error has its own colour and mark, not the success toast's teal ones.
    expect(errorCard.className).toContain("border-red-500/70!");
    expect(errorCard.className).toContain("bg-red-950/95!");
    expect(errorCard.className).not.toContain("bg-slate-900/95!");
    expect(errorCard.querySelector("[data-icon] svg")?.getAttribute("class")).toContain("text-red-400");
    expect(card.querySelector("[data-icon] svg")?.getAttribute("class") ?? "").not.toContain("text-red-400");
    // Sonner brings its layout as an inline <style>; the host's CSP must (and does) allow it.
    const styles = [...document.head.querySelectorAll("style")].map((s) => s.textContent ?? "");
    expect(styles.some((css) => css.includes("[data-sonner-toaster]"))).toBe(true);
    const toaster = document.querySelector("[data-sonner-toaster]")!;
    expect(toaster.getAttribute("data-sonner-theme")).toBe("dark");
    expect(toaster.getAttribute("data-y-position")).toBe("bottom");
    expect(toaster.getAttribute("data-x-position")).toBe("right");
  });
});

describe("toast lifetimes", () => {
  it("an error stays 8 s (the other kinds 4 s) unless it is dismissed", async () => {
    vi.useFakeTimers();
    try {
      render(<ToastHost />);
      act(() => {
        toastSuccess("Saved");
        toastError("Sync failed");
      });
      act(() => void vi.advanceTimersByTime(5000));
      await act(async () => void (await vi.advanceTimersByTimeAsync(500)));
      expect(screen.queryByText("Saved")).toBeNull();
      expect(screen.getByText("Sync failed")).toBeTruthy();
      act(() => void vi.advanceTimersByTime(3500));
      await act(async () => void (await vi.advanceTimersByTimeAsync(500)));
      expect(screen.queryByText("Sync failed")).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("AboutDialog", () => {
  it("shows the host's version and closes", async () => {
    installFakeHost({ version: "0.12.2" }).handle("app|version", () => "0.12.2");
    const onOpenChange = vi.fn();
    render(<AboutDialog open onOpenChange={onOpenChange} />);
    expect(screen.getByRole("dialog", { name: "About Vorn Sorvel" })).toBeTruthy();
    expect(screen.getByTestId("about-version").textContent).toBe("Version 0.12.2");
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(onOpenChange).toHaveBeenCalledWith(false);
  });

  it("outside the host shows the build's version", () => {
    render(<AboutDialog open onOpenChange={() => {}} />);
    expect(screen.getByTestId("about-version").textContent).toMatch(/^Version \d+\.\d+\.\d+$/);
  });
});

describe("LoadingScreen", () => {
  it("is a polite busy status with the icon and caption", () => {
    render(<LoadingScreen />);
    const status = screen.getByRole("status");
    expect(status.getAttribute("aria-live")).toBe("polite");
    expect(status.getAttribute("aria-busy")).toBe("true");
    expect(screen.getByAltText("Vorn Sorvel")).toBeTruthy();
    expect(status.textContent).toContain("Loading workspace");
  });
});
