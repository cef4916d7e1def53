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

interface Question {
  title: string;
  text: string;
  confirmLabel: string;
}

let asker: ((q: Question) => Promise<boolean>) | null = null;

/**
 * Asks the user in the program's own dialog (never the web view's confirm box, which is
 * drawn by the toolkit over the dark window with the page's address as its title).
 * Answers false without a mounted main screen.
 */
export function askUser(q: Question): Promise<boolean> {
  if (!asker) {
    console.error("No main screen to ask:", q.title);
    return Promise.resolve(false);
  }
  return asker(q);
}

const EXIT_QUESTION: Question = {
  title: "Session clear warning",
  text: "You have session-cleared Today items. Exiting now will discard this session clear state. Exit anyway?",
  confirmLabel: "Exit anyway",
};

export function TicketWorkHost() {
  const { handle } = useMainStore();
  const [question, setQuestion] = useState<Question | null>(null);
  const answer = useRef<((yes: boolean) => void) | null>(null);

  usePendingEditSender(() => sendPendingTitle(handle));

  useEffect(() => {
    const ask = (q: Question) =>
      new Promise<boolean>((resolve) => {
        // One question at a time: a new one answers the open one with no.
        answer.current?.(false);
        answer.current = resolve;
        setQuestion(q);
      });
    asker = ask;
    setQuitConfirmHook(async () => {
      if (!(await needsExitWarning(handle))) return true;
      return ask(EXIT_QUESTION);
    });
    return () => {
      if (asker === ask) asker = null;
      setQuitConfirmHook(null);
    };
  }, [handle]);

  const settle = (yes: boolean) => {
    setQuestion(null);
    answer.current?.(yes);
    answer.current = null;
  };

  return (
    <ModalDialog
      open={question !== null}
      onOpenChange={(open) => (open ? undefined : settle(false))}
      title={question?.title ?? ""}
      description={question?.text ?? ""}
      z={200}
    >
      <div className="mt-4 flex justify-end gap-2">
        <button type="button" className={buttonClass} onClick={() => settle(false)}>
          Cancel
        </button>
        <button type="button" className={primaryButtonClass} onClick={() => settle(true)}>
          {question?.confirmLabel ?? "OK"}
        </button>
      </div>
    </ModalDialog>
  );
}
