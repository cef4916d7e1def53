// The prompt's two local-storage keys and the rules for reading them.

/** The version whose install was started; the next start recognises a finished or failed install. */
export const PENDING_VERSION_KEY = "vornsorvel_updater_pending_version";
/** The version the user turned down. */
export const DISMISSED_VERSION_KEY = "vornsorvel_updater_dismissed_version";

export const NO_RELEASE_NOTES = "No release notes provided.";

/** Trimmed, without one leading "v" or "V"; anything but a text is empty. */
export function normalizeVersion(value: unknown): string {
  if (typeof value !== "string") return "";
  const trimmed = value.trim();
  return trimmed.startsWith("v") || trimmed.startsWith("V") ? trimmed.slice(1) : trimmed;
}

export function releaseNotes(body: unknown): string {
  return typeof body === "string" && body.trim() !== "" ? body : NO_RELEASE_NOTES;
}

/** The message of an error object, the text itself, otherwise "Unknown error". */
export function updateErrorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (typeof err === "string") return err;
  return "Unknown error";
}

export function readStored(key: string): string {
  try {
    return normalizeVersion(window.localStorage.getItem(key));
  } catch {
    return "";
  }
}

export function writeStored(key: string, value: string | null): void {
  try {
    if (value === null) window.localStorage.removeItem(key);
    else window.localStorage.setItem(key, value);
  } catch {
    // Storage refused (private mode, quota): the prompt only loses its memory across starts.
  }
}
