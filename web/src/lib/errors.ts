/**
 * The text to show for a failed call. Host commands reject with their error text, so
 * a plain string is the common case; Error objects keep their message even when empty.
 */
export function errorMessage(error: unknown, fallback: string): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  if (error !== null && typeof error === "object") {
    const message = (error as { message?: unknown }).message;
    if (typeof message === "string" && message !== "") return message;
  }
  return fallback;
}

const UNKNOWN_COMMAND = /^command (\S+) not found$/;

/** The command name when the host refused a call because this build has no such command. */
export function missingCommand(error: unknown): string | null {
  return typeof error === "string" ? (UNKNOWN_COMMAND.exec(error)?.[1] ?? null) : null;
}
