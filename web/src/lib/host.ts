// Typed wrappers for the host's built-in modules (`module|operation` calls and the
// events those modules send). Argument shapes follow platform/app/IPC.md.
import { invoke, listen, type HostEvent, type UnlistenFn } from "./ipc";

// ---- window (always the window the page lives in) ----

/** Shows the window; also restores it when minimised (the host has no separate unminimise). */
export const showWindow = () => invoke<null>("window|show").then(() => undefined);
/** The host restores a minimised window through show; there is no separate operation. */
export const unminimizeWindow = showWindow;
export const hideWindow = () => invoke<null>("window|hide").then(() => undefined);
export const setWindowFocus = () => invoke<null>("window|set_focus").then(() => undefined);
export const isWindowVisible = () => invoke<boolean>("window|is_visible");
/** Asks the window to close; with close interception on, the host emits a close request instead. */
export const closeWindow = () => invoke<null>("window|close").then(() => undefined);
export const minimizeWindow = () => invoke<null>("window|minimize").then(() => undefined);
export const toggleMaximizeWindow = () => invoke<null>("window|toggle_maximize").then(() => undefined);
export const isWindowMaximized = () => invoke<boolean>("window|is_maximized");
export const startWindowDragging = () => invoke<null>("window|start_dragging").then(() => undefined);

/** While enabled, the close button only emits "window://close-requested"; the page decides. */
export const setCloseInterception = (enabled: boolean) =>
  invoke<null>("window|set_close_interception", { enabled }).then(() => undefined);

export const CLOSE_REQUESTED_EVENT = "window://close-requested";

export interface CloseRequestedPayload {
  label: string;
}

export const onCloseRequested = (handler: (payload: CloseRequestedPayload) => void): UnlistenFn =>
  listen<CloseRequestedPayload>(CLOSE_REQUESTED_EVENT, (e) => handler(e.payload));

// ---- app and paths ----

export const appVersion = () => invoke<string>("app|version");

/**
 * An icon as the tray takes it: "default" names the program's default window icon;
 * an image value from `imageFromPath`/`imageFromBytes` is passed back as is.
 */
export type HostImage = "default" | Record<string, unknown>;

/** Size of the program's default window icon, or null when it has none. */
export const defaultWindowIcon = () => invoke<{ width: number; height: number } | null>("app|default_window_icon");
/** Absolute path of a file in the program's resource directory. */
export const resolveResource = (path: string) => invoke<string>("path|resolve_resource", { path });
export const imageFromPath = (path: string) => invoke<Record<string, unknown>>("image|from_path", { path });
/** `bytes`: the encoded image file (PNG), sent as a list of byte values. */
export const imageFromBytes = (bytes: Uint8Array) =>
  invoke<Record<string, unknown>>("image|from_bytes", { bytes: Array.from(bytes) });

// ---- tray ----

export interface TrayMenuItem {
  id: string;
  text: string;
  enabled?: boolean;
}

export interface TrayOptions {
  id: string;
  icon: HostImage;
  menu: TrayMenuItem[];
  tooltip?: string;
  showMenuOnLeftClick?: boolean;
  iconAsTemplate?: boolean;
}

export const createTray = (options: TrayOptions) =>
  invoke<null>("tray|create", { ...options }).then(() => undefined);
export const setTrayMenu = (id: string, menu: TrayMenuItem[]) =>
  invoke<null>("tray|set_menu", { id, menu }).then(() => undefined);
export const removeTray = (id: string) => invoke<null>("tray|remove_by_id", { id }).then(() => undefined);
export const setTrayTooltip = (id: string, tooltip: string | null) =>
  invoke<null>("tray|set_tooltip", { id, tooltip }).then(() => undefined);

export const TRAY_MENU_CLICK_EVENT = "tray://menu-click";
export const TRAY_CLICK_EVENT = "tray://click";
export const TRAY_DOUBLE_CLICK_EVENT = "tray://double-click";

export interface TrayMenuClickPayload {
  id: string;
}

export interface TrayClickPayload {
  id: string;
  button: "left" | "right" | "middle";
}

export const onTrayMenuClick = (handler: (payload: TrayMenuClickPayload) => void): UnlistenFn =>
  listen<TrayMenuClickPayload>(TRAY_MENU_CLICK_EVENT, (e: HostEvent<TrayMenuClickPayload>) => handler(e.payload));
export const onTrayClick = (handler: (payload: TrayClickPayload) => void): UnlistenFn =>
  listen<TrayClickPayload>(TRAY_CLICK_EVENT, (e: HostEvent<TrayClickPayload>) => handler(e.payload));
export const onTrayDoubleClick = (handler: (payload: TrayClickPayload) => void): UnlistenFn =>
  listen<TrayClickPayload>(TRAY_DOUBLE_CLICK_EVENT, (e: HostEvent<TrayClickPayload>) => handler(e.payload));

// ---- global shortcut ----

export const SHORTCUT_EVENT = "global-shortcut://pressed";

export interface ShortcutPayload {
  shortcut: string;
  /** "Pressed" | "Released"; this host reports presses only and leaves it out. */
  state?: string;
}

export const registerShortcut = (shortcut: string) =>
  invoke<null>("global_shortcut|register", { shortcut }).then(() => undefined);
export const unregisterShortcut = (shortcut: string) =>
  invoke<null>("global_shortcut|unregister", { shortcut }).then(() => undefined);
export const onShortcut = (handler: (payload: ShortcutPayload) => void): UnlistenFn =>
  listen<ShortcutPayload>(SHORTCUT_EVENT, (e: HostEvent<ShortcutPayload>) => handler(e.payload));

// ---- dialogs ----

export interface DialogOptions {
  title?: string;
  kind?: "info" | "warning" | "error";
  okLabel?: string;
  cancelLabel?: string;
}

/** Native Ok/Cancel question; resolves true when the user chose the OK button. */
export const confirmDialog = (message: string, options: DialogOptions = {}) =>
  invoke<boolean>("dialog|confirm", { message, ...options });
/** Native Yes/No question; resolves true for Yes. */
export const askDialog = (message: string, options: DialogOptions = {}) =>
  invoke<boolean>("dialog|ask", { message, ...options });
export const messageDialog = (message: string, options: Omit<DialogOptions, "cancelLabel"> = {}) =>
  invoke<null>("dialog|message", { message, ...options }).then(() => undefined);

// ---- opening addresses in the system's handlers ----

/** Opens an http, https, mailto or tel address with the system's handler. */
export const openUrl = (url: string) => invoke<null>("opener|open_url", { url }).then(() => undefined);

// ---- updater ----

export interface UpdateInfo {
  version: string;
  currentVersion: string;
  body: string | null;
  date: string | null;
}

/** null when no update is offered. */
export const checkForUpdate = () => invoke<UpdateInfo | null>("updater|check");
export const downloadAndInstallUpdate = () => invoke<null>("updater|download_and_install").then(() => undefined);
