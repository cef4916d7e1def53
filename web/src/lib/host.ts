// Typed wrappers for the host's built-in modules (`module|operation` calls and the
// events those modules send). Argument shapes follow platform/app/IPC.md; the names
// and shapes themselves live in ./commands.ts.
import type { UnlistenFn } from "./ipc";
import {
  call,
  on,
  type DialogOptions,
  type Events,
  type HostImageValue,
  type TrayMenuItem,
  type UpdateInfo,
} from "./commands";

export type { DialogOptions, TrayMenuItem, UpdateInfo };

const done = () => undefined;

// ---- window (always the window the page lives in) ----

/** Shows the window; also restores it when minimised (the host has no separate unminimise). */
export const showWindow = () => call("window|show").then(done);
/** The host restores a minimised window through show; there is no separate operation. */
export const unminimizeWindow = showWindow;
export const hideWindow = () => call("window|hide").then(done);
export const setWindowFocus = () => call("window|set_focus").then(done);
export const isWindowVisible = () => call("window|is_visible");
/** Asks the window to close; with close interception on, the host emits a close request instead. */
export const closeWindow = () => call("window|close").then(done);
export const minimizeWindow = () => call("window|minimize").then(done);
export const toggleMaximizeWindow = () => call("window|toggle_maximize").then(done);
export const isWindowMaximized = () => call("window|is_maximized");
/** The inner size in logical pixels. */
export const setWindowSize = (width: number, height: number) => call("window|set_size", { width, height }).then(done);
export const centerWindow = () => call("window|center").then(done);
/** Inner and outer (with the window frame) sizes, in device pixels. */
export const windowInnerSize = () => call("window|inner_size");
export const windowOuterSize = () => call("window|outer_size");
export const windowScaleFactor = () => call("window|scale_factor");
export const startWindowDragging = () => call("window|start_dragging").then(done);

/** While enabled, the close button only emits a close request; the page decides. */
export const setCloseInterception = (enabled: boolean) => call("window|set_close_interception", { enabled }).then(done);

export type CloseRequestedPayload = Events["window://close-requested"];

export const onCloseRequested = (handler: (payload: CloseRequestedPayload) => void): UnlistenFn =>
  on("window://close-requested", handler);

// ---- app and paths ----

export const appVersion = () => call("app|version");

/**
 * An icon as the tray takes it: "default" names the program's default window icon;
 * an image value from `imageFromPath`/`imageFromBytes` is passed back as is.
 */
export type HostImage = "default" | HostImageValue;

/** Size of the program's default window icon, or null when it has none. */
export const defaultWindowIcon = () => call("app|default_window_icon");
/** Absolute path of a file in the program's resource directory. */
export const resolveResource = (path: string) => call("path|resolve_resource", { path });
export const imageFromPath = (path: string) => call("image|from_path", { path });
/** `bytes`: the encoded image file (PNG), sent as a list of byte values. */
export const imageFromBytes = (bytes: Uint8Array) => call("image|from_bytes", { bytes: Array.from(bytes) });

// ---- tray ----

export interface TrayOptions {
  id: string;
  icon: HostImage;
  menu: TrayMenuItem[];
  tooltip?: string;
  showMenuOnLeftClick?: boolean;
  iconAsTemplate?: boolean;
}

export const createTray = (options: TrayOptions) => call("tray|create", { ...options }).then(done);
export const setTrayMenu = (id: string, menu: TrayMenuItem[]) => call("tray|set_menu", { id, menu }).then(done);
export const removeTray = (id: string) => call("tray|remove_by_id", { id }).then(done);
export const setTrayTooltip = (id: string, tooltip: string | null) =>
  call("tray|set_tooltip", { id, tooltip }).then(done);

export type TrayMenuClickPayload = Events["tray://menu-click"];
export type TrayClickPayload = Events["tray://click"];

export const onTrayMenuClick = (handler: (payload: TrayMenuClickPayload) => void): UnlistenFn =>
  on("tray://menu-click", handler);
export const onTrayClick = (handler: (payload: TrayClickPayload) => void): UnlistenFn => on("tray://click", handler);
export const onTrayDoubleClick = (handler: (payload: TrayClickPayload) => void): UnlistenFn =>
  on("tray://double-click", handler);

// ---- global shortcut ----

export type ShortcutPayload = Events["global-shortcut://pressed"];

export const registerShortcut = (shortcut: string) => call("global_shortcut|register", { shortcut }).then(done);
export const unregisterShortcut = (shortcut: string) => call("global_shortcut|unregister", { shortcut }).then(done);
export const onShortcut = (handler: (payload: ShortcutPayload) => void): UnlistenFn =>
  on("global-shortcut://pressed", handler);

// ---- dialogs ----

/** Native Ok/Cancel question; resolves true when the user chose the OK button. */
export const confirmDialog = (message: string, options: DialogOptions = {}) =>
  call("dialog|confirm", { message, ...options });
/** Native Yes/No question; resolves true for Yes. */
export const askDialog = (message: string, options: DialogOptions = {}) => call("dialog|ask", { message, ...options });
export const messageDialog = (message: string, options: Omit<DialogOptions, "cancelLabel"> = {}) =>
  call("dialog|message", { message, ...options }).then(done);

// ---- opening addresses in the system's handlers ----

/** Opens an http, https, mailto or tel address with the system's handler. */
export const openUrl = (url: string) => call("opener|open_url", { url }).then(done);

// ---- updater ----

/** null when no update is offered. */
export const checkForUpdate = () => call("updater|check");
export const downloadAndInstallUpdate = () => call("updater|download_and_install").then(done);
