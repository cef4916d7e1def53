// Values fixed when the front end is built. The desktop build passes its CMake cache
// variables in as VITE_* environment variables (desktop/host.cmake); a plain `vite`
// run gets the defaults below.

function setting(value: string | undefined, fallback: string): string {
  const trimmed = typeof value === "string" ? value.trim() : "";
  return trimmed === "" ? fallback : trimmed;
}

/** Host name only ("linear.app"); a stray scheme or trailing slash is dropped. */
function host(value: string | undefined, fallback: string): string {
  return setting(value, fallback)
    .replace(/^https?:\/\//i, "")
    .replace(/\/+$/, "");
}

const env = import.meta.env;

export const buildSettings = Object.freeze({
  /** The online quickstart guide, opened from the empty local view and the settings dialog. */
  quickstartUrl: setting(env.VITE_VS_QUICKSTART_URL, "https://vornsorvel.app/docs/quickstart"),
  /** Web host of Linear issue pages. */
  linearWebHost: host(env.VITE_VS_LINEAR_WEB_HOST, "linear.app"),
  /** Web host of GitHub issue pages. */
  githubWebHost: host(env.VITE_VS_GITHUB_WEB_HOST, "github.com"),
  /** OAuth client ids; an empty one turns that provider's browser login off. */
  atlassianOAuthClientId: setting(env.VITE_VS_ATLASSIAN_OAUTH_CLIENT_ID, ""),
  linearOAuthClientId: setting(env.VITE_VS_LINEAR_OAUTH_CLIENT_ID, ""),
  githubOAuthClientId: setting(env.VITE_VS_GITHUB_OAUTH_CLIENT_ID, ""),
});

export type BuildSettings = typeof buildSettings;

export const isOAuthLoginAvailable = (provider: "atlassian" | "linear" | "github"): boolean =>
  (provider === "atlassian"
    ? buildSettings.atlassianOAuthClientId
    : provider === "linear"
      ? buildSettings.linearOAuthClientId
      : buildSettings.githubOAuthClientId) !== "";
