import { useEffect, useState, type MouseEvent, type ReactNode } from "react";
import { isDesktopHost } from "../lib/ipc";
import {
  closeWindow,
  isWindowMaximized,
  minimizeWindow,
  startWindowDragging,
  toggleMaximizeWindow,
} from "../lib/host";

function runsUnderWindows(): boolean {
  return isDesktopHost() && typeof navigator !== "undefined" && /windows/i.test(navigator.userAgent);
}

function windowRequest(what: string, request: () => Promise<unknown>): void {
  request().catch((err: unknown) => console.error(`Window ${what} failed:`, err));
}

/** Adds the custom title bar when the page runs in the desktop program under Windows. */
export function WindowsTitleBarFrame({ children }: { children: ReactNode }) {
  const [withTitleBar] = useState(runsUnderWindows);
  if (!withTitleBar) return <>{children}</>;
  return <TitleBarFrame>{children}</TitleBarFrame>;
}

function TitleBarFrame({ children }: { children: ReactNode }) {
  const [maximized, setMaximized] = useState(false);

  useEffect(() => {
    let gone = false;
    const read = () => {
      isWindowMaximized()
        .then((value) => {
          if (!gone) setMaximized(value === true);
        })
        .catch((err: unknown) => console.error("Window maximised state failed:", err));
    };
    read();
    window.addEventListener("resize", read);
    return () => {
      gone = true;
      window.removeEventListener("resize", read);
    };
  }, []);

  const onDragRegionMouseDown = (e: MouseEvent) => {
    if (e.button !== 0) return;
    if (e.detail === 2) windowRequest("maximise toggle", toggleMaximizeWindow);
    else windowRequest("drag", startWindowDragging);
  };

  return (
    <div className="vorn-desktop-frame" data-testid="windows-titlebar-frame">
      <header className="vorn-desktop-titlebar" data-testid="windows-titlebar">
        <div
          className="vorn-titlebar-drag"
          data-vorn-drag-region=""
          title="Drag to move window"
          onMouseDown={onDragRegionMouseDown}
        >
          <span className="vorn-titlebar-dot" aria-hidden />
          <span className="vorn-titlebar-title">Vorn Sorvel</span>
        </div>
        <div className="vorn-titlebar-controls" role="group" aria-label="Window controls">
          <button
            type="button"
            className="vorn-window-control"
            aria-label="Minimize"
            title="Minimize"
            data-testid="window-minimize"
            onClick={() => windowRequest("minimise", minimizeWindow)}
          >
            -
          </button>
          <button
            type="button"
            className="vorn-window-control"
            aria-label={maximized ? "Restore" : "Maximize"}
            title={maximized ? "Restore" : "Maximize"}
            data-testid="window-maximize"
            onClick={() => windowRequest("maximise toggle", toggleMaximizeWindow)}
          >
            {maximized ? "❐" : "□"}
          </button>
          <button
            type="button"
            className="vorn-window-control vorn-window-control-danger"
            aria-label="Close"
            title="Close"
            data-testid="window-close"
            onClick={() => windowRequest("close", closeWindow)}
          >
            ✕
          </button>
        </div>
      </header>
      <main className="vorn-desktop-frame-content">{children}</main>
    </div>
  );
}
