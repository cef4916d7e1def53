export type ProviderType = "jira" | "local" | "linear" | "github";

/** The name of a provider as it appears in texts; Jira for anything unknown. */
export function providerDisplayName(providerType: string | null | undefined): string {
  switch (providerType) {
    case "local":
      return "VornS";
    case "linear":
      return "Linear";
    case "github":
      return "GitHub";
    default:
      return "Jira";
  }
}
