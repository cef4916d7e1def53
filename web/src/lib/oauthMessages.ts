/** The message of an error object (an Error, or an object with a non-empty message); else the fallback. */
export function objectMessage(error: unknown, fallback: string): string {
  if (error instanceof Error && error.message !== "") return error.message;
  if (error !== null && typeof error === "object" && !(error instanceof Error)) {
    const message = (error as { message?: unknown }).message;
    if (typeof message === "string" && message !== "") return message;
  }
  return fallback;
}

/** Shown where a browser login would start but the build carries no client id for it. */
export const loginNotConfigured = (provider: "Atlassian" | "Linear" | "GitHub", setting: string) =>
  `${provider} sign-in is not available in this build: set ${setting} when building the front end and the matching token-exchange setting of the desktop program.`;
