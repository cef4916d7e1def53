import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { Root } from "../Root";
import { installFakeHost } from "../../test/fakeHost";

const main = vi.hoisted(() => ({ explode: false }));

vi.mock("../../features/main/MainScreen", () => ({
  MainScreen: () => {
    if (main.explode) throw new Error("main screen exploded\nat line 2");
    return <div data-testid="main-screen" />;
  },
}));

vi.mock("../../lib/page", () => ({ reloadPage: vi.fn() }));
import { reloadPage } from "../../lib/page";

/** A host with no workspaces whose shell calls all succeed. */
function quietHost() {
  return installFakeHost()
    .handle("get_all_workspaces", () => [])
    .handle("get_active_workspace", () => null)
    .handle("app|default_window_icon", () => ({ width: 256, height: 256 }))
    .accept("tray|create", "tray|remove_by_id", "global_shortcut|register", "global_shortcut|unregister");
}

function openAt(url: string) {
  window.history.replaceState(null, "", url);
  const before = window.history.length;
  render(<Root />);
  return before;
}

const here = () => window.location.pathname + window.location.search;

describe("routes", () => {
  it.each([
    ["/", "/app"],
    ["/dashboard", "/app"],
    ["/no/such/page", "/app"],
    ["/?marketing-capture=auto", "/app?marketing-capture=auto"],
    ["/?marketing-capture=1", "/app?marketing-capture=auto"],
    ["/?marketing-capture=0", "/app"],
    ["/setup?marketing-capture=1", "/app?marketing-capture=auto"],
  ])("%s lands on %s without adding history entries", async (start, end) => {
    quietHost();
    const before = openAt(start);
    await waitFor(() => expect(here()).toBe(end));
    await screen.findByTestId("main-screen");
    expect(window.history.length).toBe(before);
  });

  it("/setup mounts the setup screen", async () => {
    quietHost();
    openAt("/setup");
    await screen.findByRole("heading", { name: "Finish your Jira connection" });
    expect(here()).toBe("/setup");
  });
});

describe("error screen", () => {
  it("replaces the page when a screen fails to render; Clear Local Data & Reload empties storage", async () => {
    quietHost();
    main.explode = true;
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    try {
      window.localStorage.setItem("vorn.layout", "wide");
      window.localStorage.setItem("vorn.dismissedUpdate", "0.12.1");
      openAt("/app");
      const card = await screen.findByTestId("error-screen");
      expect(card.textContent).toContain("Vorn Sorvel");
      expect(card.textContent).toContain("Something went wrong");
      expect(screen.getByTestId("error-screen-message").textContent).toBe("main screen exploded\nat line 2");

      fireEvent.click(screen.getByRole("button", { name: "Reload App" }));
      expect(reloadPage).toHaveBeenCalledTimes(1);
      expect(window.localStorage.length).toBe(2);

      fireEvent.click(screen.getByRole("button", { name: "Clear Local Data & Reload" }));
      expect(window.localStorage.length).toBe(0);
      expect(reloadPage).toHaveBeenCalledTimes(2);
      expect(error).toHaveBeenCalled();
    } finally {
      main.explode = false;
    }
  });

  it("reloads even when local storage cannot be cleared", async () => {
    quietHost();
    main.explode = true;
    vi.spyOn(console, "error").mockImplementation(() => {});
    const clear = vi.spyOn(Storage.prototype, "clear").mockImplementation(() => {
      throw new DOMException("storage disabled", "SecurityError");
    });
    try {
      vi.mocked(reloadPage).mockClear();
      openAt("/app");
      fireEvent.click(await screen.findByRole("button", { name: "Clear Local Data & Reload" }));
      expect(clear).toHaveBeenCalled();
      expect(reloadPage).toHaveBeenCalledTimes(1);
    } finally {
      clear.mockRestore();
      main.explode = false;
    }
  });
});

describe("mounting", () => {
  it("renders the routes inside the toast host's page without a title bar under Linux", async () => {
    quietHost();
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15");
    openAt("/app");
    await screen.findByTestId("main-screen");
    expect(document.querySelector(".vorn-desktop-titlebar")).toBeNull();
    expect(screen.getByRole("region", { name: /Notifications/ })).toBeTruthy();
    await act(async () => {});
  });
});
