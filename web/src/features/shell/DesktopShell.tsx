import { useEffect } from "react";
import { isDesktopHost, type UnlistenFn } from "../../lib/ipc";
import {
  createTray,
  defaultWindowIcon,
  imageFromPath,
  onShortcut,
  onTrayDoubleClick,
  onTrayMenuClick,
  registerShortcut,
  removeTray,
  resolveResource,
  unregisterShortcut,
  type HostImage,
} from "../../lib/host";
import { gracefulQuit, summonMainWindow, SUMMON_SHORTCUT, TRAY_ICON_RESOURCE, TRAY_ID, TRAY_MENU } from "../../lib/desktopShell";

function summonFromDesktop(): void {
  summonMainWindow().catch((err: unknown) => console.error("Desktop shell: summon failed:", err));
}

async function loadTrayImage(): Promise<HostImage | null> {
  try {
    if ((await defaultWindowIcon()) !== null) return "default";
  } catch {
    // Falls through to the bundled resource.
  }
  try {
    const path = await resolveResource(TRAY_ICON_RESOURCE);
    return await imageFromPath(path);
  } catch {
    return null;
  }
}

const isMac = () => typeof navigator !== "undefined" && /mac/i.test(navigator.userAgent);

/** Tray icon, tray menu and the summon shortcut, for the life of the page. Renders nothing. */
export function DesktopShell() {
  useEffect(() => {
    if (!isDesktopHost()) return;
    let cancelled = false;
    let trayCreated = false;
    let shortcutRegistered = false;
    const unlisteners: UnlistenFn[] = [];

    const undoTray = () => removeTray(TRAY_ID).catch(() => {});
    const undoShortcut = () => unregisterShortcut(SUMMON_SHORTCUT).catch(() => {});

    const setUp = async () => {
      const image = await loadTrayImage();
      if (cancelled) return;

      if (image !== null) {
        unlisteners.push(
          onTrayMenuClick(({ id }) => {
            if (id === "show") summonFromDesktop();
            else if (id === "quit") void gracefulQuit();
          }),
          // A single left click opens the menu (showMenuOnLeftClick); a double click summons.
          onTrayDoubleClick(({ id, button }) => {
            if (id === TRAY_ID && button === "left") summonFromDesktop();
          }),
        );
        await createTray({
          id: TRAY_ID,
          icon: image,
          menu: TRAY_MENU.map((item) => ({ ...item })),
          tooltip: "Vorn Sorvel",
          showMenuOnLeftClick: true,
          ...(isMac() ? { iconAsTemplate: true } : {}),
        });
        trayCreated = true;
        // Unmounted while the request was in flight: the cleanup already ran.
        if (cancelled) {
          void undoTray();
          return;
        }
      } else {
        console.warn(
          "Desktop shell: no tray icon (allow default-window-icon, or bundle icons/icon.png as a resource)",
        );
      }

      unlisteners.push(
        onShortcut(({ shortcut, state }) => {
          if (shortcut !== undefined && shortcut !== SUMMON_SHORTCUT) return;
          // A release (or key repeat reported as such) must not summon a second time.
          if ((state ?? "Pressed") === "Pressed") summonFromDesktop();
        }),
      );
      await registerShortcut(SUMMON_SHORTCUT);
      shortcutRegistered = true;
      if (cancelled) void undoShortcut();
    };

    setUp().catch((err: unknown) => {
      console.error("Desktop shell (tray / global shortcut) init failed:", err);
    });

    return () => {
      cancelled = true;
      for (const unlisten of unlisteners.splice(0)) unlisten();
      if (shortcutRegistered) void undoShortcut();
      if (trayCreated) void undoTray();
    };
  }, []);

  return null;
}
