// Mounted with the main screen: the title flush on close and quit, and the exit guard
// that protects session-only clears.
import { useEffect, useRef, useState } from "react";
import { call } from "../../lib/commands";
import { useMainStore } from "../../lib/mainStore";
import { usePendingEditSender } from "../../lib/pendingEdits";
import { sendPendingTitle } from "../../lib/ticketWork";
import type { MainStoreHandle } from "../../lib/mainStore";
import { setQuitConfirmHook } from "../../lib/desktopShell";
import { META_WORKSPACE_ID } from "../../lib/workspaces";
import { buttonClass, ModalDialog, primaryButtonClass } from "../../components/ui";

/** Whether quitting needs the user's word: session-mode clears would be lost. */
export async function needsExitWarning(h: MainStoreHandle): Promise<boolean> {
  const workspaceId = h.activeWorkspaceId();
  if (!workspaceId || workspaceId === META_WORKSPACE_ID || h.isMetaMode()) return false;
  if (h.getState().clearedTicketIds.length === 0) return false;
  try {
    const s = await call("get_workspace_flow_settings", { args: { workspaceId } });
    return s?.clearPersistenceMode === "session" && s.warnOnSessionClearExit !== false;
  } catch {
    return false;
  }
}

export function TicketWorkHost() {
  const { handle } = useMainStore();
  const [asking, setAsking] = useState(false);
  const answer = useRef<((exit: boolean) => void) | null>(null);

  usePendingEditSender(() => sendPendingTitle(handle));

  useEffect(() => {
    setQuitConfirmHook(async () => {
      if (!(await needsExitWarning(handle))) return true;
      return new Promise<boolean>((resolve) => {
        answer.current = resolve;
        setAsking(true);
      });
    });
    return () => setQuitConfirmHook(null);
  }, [handle]);

  const settle = (exit: boolean) => {
    setAsking(false);
    answer.current?.(exit);
    answer.current = null;
  };

  return (
    <ModalDialog
      open={asking}
      onOpenChange={(open) => (open ? undefined : settle(false))}
      title="Session clear warning"
      description="You have session-cleared Today items. Exiting now will discard this session clear state. Exit anyway?"
      z={200}
    >
      <div className="mt-4 flex justify-end gap-2">
        <button type="button" className={buttonClass} onClick={() => settle(false)}>
          Cancel
        </button>
        <button type="button" className={primaryButtonClass} onClick={() => settle(true)}>
          Exit anyway
        </button>
      </div>
    </ModalDialog>
  );
}
