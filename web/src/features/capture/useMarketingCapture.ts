// The main screen's hook for the screenshot run: builds the capture controller over the
// screen's state and starts the run when the page asks for it.
import { useEffect, useRef, useState } from "react";
import { useSearchParams } from "react-router";
import { call } from "../../lib/commands";
import { errorMessage } from "../../lib/errors";
import { isMarketingCaptureQuery } from "../../lib/marketingCapture";
import type { TicketRow } from "../../lib/rows";
import { toastError } from "../../lib/toast";
import type { MarketingCaptureInput } from "../../lib/mainSlots";
import { isMarketingCaptureRun, runMarketingCapture, waitForTickets, type CaptureController } from "./marketingCapture";

export const CAPTURE_FAILED_MESSAGE = "Marketing capture failed.";

function controllerOver(
  input: { current: MarketingCaptureInput },
  workspaceId: { current: string | null },
  tickets: { current: readonly TicketRow[] },
): CaptureController {
  const i = () => input.current;
  return {
    closeAll() {
      const s = i();
      s.setPaletteOpen(false);
      s.setShowStandupView(false);
      s.setShowManagerView(false);
      s.setShowLogInput(false);
      s.setSettingsOpen(false);
      s.setBrimelPaletteOpen(false);
      s.setActiveTicket(null);
      s.setSearchQuery("");
    },
    openPalette() {
      const s = i();
      s.setShowStandupView(false);
      s.setShowManagerView(false);
      s.setShowLogInput(false);
      s.setSettingsOpen(false);
      s.setBrimelPaletteOpen(false);
      s.setActiveTicket(null);
      s.setPaletteOpen(true);
    },
    closePalette() {
      const s = i();
      s.setPaletteOpen(false);
      s.setShowStandupView(false);
      s.setShowManagerView(false);
    },
    clearSearch: () => i().setSearchQuery(""),
    setActiveTicket: (ticket) => i().setActiveTicket(ticket),
    generateStandup: () => i().generateStandup(),
    openManagerView() {
      const s = i();
      s.setShowStandupView(false);
      s.setShowManagerView(true);
      s.setPaletteOpen(true);
    },
    closeManagerView: () => i().setShowManagerView(false),
    openBrimel: () => i().setBrimelPaletteOpen(true),
    closeBrimel: () => i().setBrimelPaletteOpen(false),
    openSettings() {
      const s = i();
      s.setPaletteOpen(false);
      s.setShowStandupView(false);
      s.setShowManagerView(false);
      s.setShowLogInput(false);
      s.setSettingsOpen(true);
    },
    closeSettings: () => i().setSettingsOpen(false),
    waitForTickets: (count = 1) =>
      waitForTickets(
        () => tickets.current,
        () => workspaceId.current,
        (id) => i().fetchActiveTickets(id),
        count,
      ),
    getWorkspaceId: () => workspaceId.current,
    async fetchTicketByKey(externalKey) {
      const id = workspaceId.current;
      if (!id) return null;
      return call("get_ticket_by_workspace_external_key", { args: { workspaceId: id, externalKey } });
    },
    setWorkspaceId(id) {
      workspaceId.current = id;
    },
    refreshWorkspaces: () => i().refreshWorkspaces(),
    switchWorkspace: (id) => i().switchWorkspace(id),
    fetchActiveTickets: (id) => i().fetchActiveTickets(id),
  };
}

/** True from the start of a run until it fails (a run that succeeds ends the program). */
export function useMarketingCapture(input: MarketingCaptureInput): boolean {
  const [params, setParams] = useSearchParams();
  const [running, setRunning] = useState(false);
  const started = useRef(false);
  const inputRef = useRef(input);
  inputRef.current = input;
  const workspaceId = useRef<string | null>(input.activeWorkspaceId);
  const tickets = useRef<readonly TicketRow[]>(input.tickets);
  tickets.current = input.tickets;
  // The run may set the id before the screen reports it; a later change from the screen wins.
  const seenWorkspaceId = useRef(input.activeWorkspaceId);
  if (seenWorkspaceId.current !== input.activeWorkspaceId) {
    seenWorkspaceId.current = input.activeWorkspaceId;
    workspaceId.current = input.activeWorkspaceId;
  }

  const requested = isMarketingCaptureQuery(params);
  const bootstrapped = input.isBootstrapComplete;
  useEffect(() => {
    if (!requested || !isMarketingCaptureRun() || !bootstrapped || started.current) return;
    started.current = true;
    setRunning(true);
    setParams(
      (prev) => {
        const next = new URLSearchParams(prev);
        next.delete("marketing-capture");
        return next;
      },
      { replace: true },
    );
    runMarketingCapture(controllerOver(inputRef, workspaceId, tickets)).then(
      () => call("exit_application").catch(() => undefined),
      (err: unknown) => {
        console.error("[marketing-capture] failed", err);
        const text = errorMessage(err, "");
        toastError(text !== "" ? text : CAPTURE_FAILED_MESSAGE);
        started.current = false;
        setRunning(false);
      },
    );
  }, [requested, bootstrapped, setParams]);

  return running;
}
