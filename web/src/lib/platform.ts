// What the page knows about the machine it runs on, for key labels and the title bar.

interface NavigatorWithUAData extends Navigator {
  userAgentData?: { platform?: string };
}

/** macOS when the platform name (user-agent data first, else navigator.platform) contains "mac". */
export function isMacPlatform(): boolean {
  if (typeof navigator === "undefined") return false;
  const nav = navigator as NavigatorWithUAData;
  const name = nav.userAgentData?.platform || nav.platform || "";
  return name.toLowerCase().includes("mac");
}

/** The custom desktop title bar is drawn under Windows only. */
export function hasWindowsTitleBar(): boolean {
  return typeof navigator !== "undefined" && /windows/i.test(navigator.userAgent);
}

export interface KeyLabels {
  mod: string;
  copy: string;
  cycleStatus: string;
  trackWork: string;
  newLocalTask: string;
  notes: string;
  editorSurface: string;
}

export function keyLabels(mac: boolean = isMacPlatform()): KeyLabels {
  return mac
    ? { mod: "⌘", copy: "⌘C", cycleStatus: "⌘⇧S", trackWork: "⌘⇧↵", newLocalTask: "⌘⇧C", notes: "⌘⇧K", editorSurface: "⌘⇧L" }
    : {
        mod: "Ctrl",
        copy: "Ctrl+C",
        cycleStatus: "Ctrl+Shift+S",
        trackWork: "Ctrl+Shift+Enter",
        newLocalTask: "Ctrl+Shift+C",
        notes: "Ctrl+Shift+K",
        editorSurface: "Ctrl+Shift+L",
      };
}
