import { afterEach, describe, expect, it, vi } from "vitest";
import { render, waitFor } from "@testing-library/react";
import { DesktopShell } from "../DesktopShell";
import { resetDesktopShellForTests, setQuitConfirmHook } from "../../../lib/desktopShell";
import { installFakeHost } from "../../../test/fakeHost";

afterEach(() => resetDesktopShellForTests());

function desktop() {
  return installFakeHost()
    .handle("app|default_window_icon", () => ({ width: 256, height: 256 }))
    .accept(
      "tray|create",
      "tray|remove_by_id",
      "global_shortcut|register",
      "global_shortcut|unregister",
      "window|show",
      "window|set_focus",
      "exit_application",
    );
}

async function mounted(host: ReturnType<typeof desktop>) {
  const view = render(<DesktopShell />);
  await waitFor(() => expect(host.callsOf("global_shortcut|register")).toHaveLength(1));
  return view;
}

describe("DesktopShell", () => {
  it("creates the tray with its menu and registers the summon shortcut", async () => {
    const host = desktop();
    await mounted(host);
    const [tray] = host.callsOf("tray|create");
    expect(tray!.args).toMatchObject({
      id: "vorn-sorvel-main-tray",
      icon: "default",
      tooltip: "Vorn Sorvel",
      showMenuOnLeftClick: true,
      menu: [
        { id: "show", text: "Show Vorn Sorvel" },
        { id: "quit", text: "Quit Vorn Sorvel" },
      ],
    });
    expect(host.callsOf("global_shortcut|register")[0]!.args).toEqual({ shortcut: "CommandOrControl+Shift+J" });
  });

  it("summons on a shortcut press but not on its release", async () => {
    const host = desktop();
    await mounted(host);
    // This host sends presses only, without a state.
    host.dispatch("global-shortcut://pressed", { shortcut: "CommandOrControl+Shift+J" });
    await waitFor(() => expect(host.callsOf("event|emit")).toHaveLength(1));
    host.dispatch("global-shortcut://pressed", { shortcut: "CommandOrControl+Shift+J", state: "Released" });
    host.dispatch("global-shortcut://pressed", { shortcut: "Alt+X", state: "Pressed" });
    await new Promise((r) => setTimeout(r, 0));
    expect(host.callsOf("window|show")).toHaveLength(1);
    host.dispatch("global-shortcut://pressed", { shortcut: "CommandOrControl+Shift+J", state: "Pressed" });
    await waitFor(() => expect(host.callsOf("event|emit")).toHaveLength(2));
    expect(host.commandNames().slice(-3)).toEqual(["window|show", "window|set_focus", "event|emit"]);
  });

  it("tray: 'show' and a left double click summon, a single click does not, 'quit' quits", async () => {
    const host = desktop();
    await mounted(host);
    host.dispatch("tray://click", { id: "vorn-sorvel-main-tray", button: "left" });
    host.dispatch("tray://double-click", { id: "vorn-sorvel-main-tray", button: "right" });
    await new Promise((r) => setTimeout(r, 0));
    expect(host.callsOf("window|show")).toHaveLength(0);

    host.dispatch("tray://double-click", { id: "vorn-sorvel-main-tray", button: "left" });
    await waitFor(() => expect(host.callsOf("event|emit")).toHaveLength(1));
    host.dispatch("tray://menu-click", { id: "show" });
    await waitFor(() => expect(host.callsOf("event|emit")).toHaveLength(2));

    const confirm = vi.fn(async () => true);
    setQuitConfirmHook(confirm);
    host.dispatch("tray://menu-click", { id: "quit" });
    await waitFor(() => expect(host.callsOf("exit_application")).toHaveLength(1));
    expect(confirm).toHaveBeenCalledTimes(1);
  });

  it("falls back to the bundled icon, and without any image still registers the shortcut", async () => {
    const host = desktop()
      .handle("app|default_window_icon", () => null)
      .handle("path|resolve_resource", (args) => `/usr/share/vorn-sorvel/${String(args.path)}`)
      .handle("image|from_path", (args) => ({ path: args.path }));
    await mounted(host);
    expect(host.callsOf("tray|create")[0]!.args.icon).toEqual({ path: "/usr/share/vorn-sorvel/icons/icon.png" });

    const bare = desktop().handle("app|default_window_icon", () => {
      throw "not supported by this host";
    });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await mounted(bare);
    expect(bare.callsOf("tray|create")).toHaveLength(0);
    expect(warn).toHaveBeenCalledWith(
      "Desktop shell: no tray icon (allow default-window-icon, or bundle icons/icon.png as a resource)",
    );
  });

  it("a failing tray creation is logged and stops the set-up", async () => {
    const host = desktop().handle("tray|create", () => {
      throw "tray unavailable";
    });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    render(<DesktopShell />);
    await waitFor(() =>
      expect(error).toHaveBeenCalledWith("Desktop shell (tray / global shortcut) init failed:", "tray unavailable"),
    );
    expect(host.callsOf("global_shortcut|register")).toHaveLength(0);
  });

  it("unmount unregisters the shortcut, removes the tray and stops listening", async () => {
    const host = desktop();
    const view = await mounted(host);
    view.unmount();
    await waitFor(() => expect(host.callsOf("tray|remove_by_id")).toHaveLength(1));
    expect(host.callsOf("tray|remove_by_id")[0]!.args).toEqual({ id: "vorn-sorvel-main-tray" });
    expect(host.callsOf("global_shortcut|unregister")[0]!.args).toEqual({ shortcut: "CommandOrControl+Shift+J" });
    expect(host.listenerCount("global-shortcut://pressed")).toBe(0);
    expect(host.listenerCount("tray://menu-click")).toBe(0);
    expect(host.listenerCount("tray://double-click")).toBe(0);
  });

  it("outside the desktop host nothing is registered and nothing is written", async () => {
    const error = vi.spyOn(console, "error");
    const warn = vi.spyOn(console, "warn");
    render(<DesktopShell />);
    await new Promise((r) => setTimeout(r, 10));
    expect(error).not.toHaveBeenCalled();
    expect(warn).not.toHaveBeenCalled();
  });
});
