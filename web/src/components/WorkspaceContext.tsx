import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { call } from "../lib/commands";
import { errorMessage } from "../lib/errors";
import { takeStartWorkspaces } from "../lib/startReads";
import { toastError } from "../lib/toast";
import { isWorkspaceConnected } from "../lib/workspaceConnection";
import { META_WORKSPACE, META_WORKSPACE_ID, type WorkspaceRow } from "../lib/workspaces";
import { WorkspaceLoadError } from "./WorkspaceLoadError";

export interface WorkspaceContextValue {
  activeWorkspace: WorkspaceRow | null;
  activeWorkspaceId: string | null;
  /** The all-workspaces entry first, then the live workspaces, oldest first. */
  workspaces: WorkspaceRow[];
  isLoading: boolean;
  isBootstrapComplete: boolean;
  /** Why the last refresh failed, until one succeeds. */
  loadError: string | null;
  refreshWorkspaces: () => Promise<void>;
  /** "META" for all workspaces; rejects with the back end's text when a real switch fails. */
  setWorkspace: (id: string) => Promise<void>;
  isMetaMode: boolean;
  isLocalMode: boolean;
  isJiraMode: boolean;
  isLinearMode: boolean;
}

const WorkspaceContext = createContext<WorkspaceContextValue | null>(null);

async function storeActiveWorkspace(workspaceId: string): Promise<void> {
  await call("set_active_workspace", { args: { workspaceId } });
}

/** Loads the live workspaces, picks the active one and shares both with the screens below. */
export function WorkspaceProvider({ children }: { children: ReactNode }) {
  const [workspaces, setWorkspaces] = useState<WorkspaceRow[]>([META_WORKSPACE]);
  const [activeWorkspace, setActiveWorkspace] = useState<WorkspaceRow | null>(null);
  const [isLoading, setIsLoading] = useState(false);
  const [isBootstrapComplete, setIsBootstrapComplete] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [hasLoaded, setHasLoaded] = useState(false);

  // Read inside async work, where state captured by the closure would be stale.
  const allWorkspacesChosen = useRef(false);
  const loadedOnce = useRef(false);
  const refreshSeq = useRef(0);

  const refreshWorkspaces = useCallback(async () => {
    const seq = ++refreshSeq.current;
    const isLatest = () => seq === refreshSeq.current;
    setIsLoading(true);
    try {
      // The first refresh takes the reads begun as the page started.
      const [all, active] = await (takeStartWorkspaces() ??
        Promise.all([call("get_all_workspaces"), call("get_active_workspace")]));
      if (!isLatest()) return;
      const live: WorkspaceRow[] = Array.isArray(all) ? all : [];

      let chosenId: string;
      if (allWorkspacesChosen.current) {
        chosenId = META_WORKSPACE_ID;
      } else if (active && live.some((w) => w.id === active.id)) {
        chosenId = active.id;
      } else {
        const pick = live.find((w) => isWorkspaceConnected(w)) ?? live[0];
        chosenId = pick ? pick.id : META_WORKSPACE_ID;
        if (pick) {
          try {
            await storeActiveWorkspace(pick.id);
          } catch (err) {
            console.error("Failed to store the active workspace:", err);
          }
          if (!isLatest()) return;
        }
      }
      // The user may have picked "all workspaces" while this refresh was waiting.
      if (allWorkspacesChosen.current) chosenId = META_WORKSPACE_ID;

      const list = [META_WORKSPACE, ...live];
      setWorkspaces(list);
      setActiveWorkspace(list.find((w) => w.id === chosenId) ?? null);
      loadedOnce.current = true;
      setHasLoaded(true);
      setLoadError(null);
    } catch (err) {
      console.error("Failed to load workspaces:", err);
      if (!isLatest()) return;
      const message = errorMessage(err, "The workspaces could not be loaded.");
      setLoadError(message);
      // Once the screens run on a loaded list, keep it: dropping it would look like
      // "no workspace" and send the user to the setup screen.
      if (loadedOnce.current) toastError("Could not refresh workspaces", { description: message });
    } finally {
      // A superseded refresh publishes nothing, so it must not end the bootstrap either:
      // the screens would see "complete" with no workspace chosen yet.
      if (isLatest()) {
        setIsLoading(false);
        setIsBootstrapComplete(true);
      }
    }
  }, []);

  const setWorkspace = useCallback(
    async (id: string) => {
      if (id === META_WORKSPACE_ID) {
        allWorkspacesChosen.current = true;
        setWorkspaces((prev) => (prev.some((w) => w.id === META_WORKSPACE_ID) ? prev : [META_WORKSPACE, ...prev]));
        setActiveWorkspace(META_WORKSPACE);
        return;
      }
      allWorkspacesChosen.current = false;
      await storeActiveWorkspace(id);
      await refreshWorkspaces();
    },
    [refreshWorkspaces],
  );

  useEffect(() => {
    void refreshWorkspaces();
  }, [refreshWorkspaces]);

  const value = useMemo<WorkspaceContextValue>(() => {
    const activeWorkspaceId = activeWorkspace?.id ?? null;
    const isMetaMode = activeWorkspaceId === META_WORKSPACE_ID;
    const real = activeWorkspace && !isMetaMode ? activeWorkspace : null;
    return {
      activeWorkspace,
      activeWorkspaceId,
      workspaces,
      isLoading,
      isBootstrapComplete,
      loadError,
      refreshWorkspaces,
      setWorkspace,
      isMetaMode,
      isLocalMode: real?.provider_type === "local",
      isJiraMode: real?.provider_type === "jira",
      isLinearMode: real?.provider_type === "linear",
    };
  }, [activeWorkspace, workspaces, isLoading, isBootstrapComplete, loadError, refreshWorkspaces, setWorkspace]);

  // A first load that failed has nothing to show; the screens below would read the
  // empty state as "no workspace yet". Offer a retry instead.
  const content =
    !hasLoaded && loadError !== null ? (
      <WorkspaceLoadError message={loadError} retrying={isLoading} onRetry={() => void refreshWorkspaces()} />
    ) : (
      children
    );

  // A box without layout of its own that shows the context's state to whole-program tests.
  return (
    <WorkspaceContext.Provider value={value}>
      <div
        className="contents"
        data-testid="workspace-context"
        data-bootstrap-complete={isBootstrapComplete ? "true" : "false"}
        data-active-workspace-id={activeWorkspace?.id ?? ""}
        data-workspace-count={String(workspaces.length)}
      >
        {content}
      </div>
    </WorkspaceContext.Provider>
  );
}

export function useWorkspace(): WorkspaceContextValue {
  const value = useContext(WorkspaceContext);
  if (!value) throw new Error("useWorkspace must be used within WorkspaceProvider");
  return value;
}
