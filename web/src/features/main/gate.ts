// Which screen "/app" shows: the loading screen, a detour to the setup screen, the
// screenshot run's waiting text, or the main layout.
import type { WorkspaceRow } from "../../lib/rows";
import { isWorkspaceConnected } from "../../lib/workspaceConnection";
import { META_WORKSPACE_ID } from "../../lib/workspaces";

export type Gate = "loading" | "setup" | "capture-wait" | "main";

export interface GateInput {
  isBootstrapComplete: boolean;
  activeWorkspace: WorkspaceRow | null;
  workspaces: readonly WorkspaceRow[];
  marketingCapture: boolean;
}

export function renderGate({ isBootstrapComplete, activeWorkspace, workspaces, marketingCapture }: GateInput): Gate {
  if (!isBootstrapComplete) return "loading";
  const realCount = workspaces.filter((w) => w.id !== META_WORKSPACE_ID).length;
  const noWorkspace = activeWorkspace === null || (activeWorkspace.id === META_WORKSPACE_ID && realCount === 0);
  const provider = activeWorkspace?.id === META_WORKSPACE_ID ? null : activeWorkspace?.provider_type;
  const unusable = (provider === "jira" || provider === "linear") && !isWorkspaceConnected(activeWorkspace!);
  if (noWorkspace || unusable) return marketingCapture ? "capture-wait" : "setup";
  return "main";
}
