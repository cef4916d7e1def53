// The main screen at "/app": its state hook, what loads when, the keyboard, the screenshot
// run and the render gate; the layout is MainLayout.
import { useEffect } from "react";
import { LoadingScreen } from "../../components/LoadingScreen";
import { errorMessage } from "../../lib/errors";
import { isMarketingCaptureQuery } from "../../lib/marketingCapture";
import { toastError } from "../../lib/toast";
import { renderGate } from "./gate";
import { mainSlots } from "../../lib/mainSlots";
import { MainLayout } from "./MainLayout";
import { useMainKeys } from "./useMainKeys";
import { useMainLoading } from "./useMainLoading";
import { reportUnavailable, useMainScreen } from "./useMainScreen";

export { FLASH_MESSAGE_MS, SILENT_RELOAD_MS } from "./useMainScreen";

export function MainScreen() {
  const m = useMainScreen();
  useMainLoading(m);
  useMainKeys(m);
  const { ws, navigate, params, slots, state, dispatch, wsRef, loader, storeHandle, openNotesPanel } = m;

  // ---- the screenshot run (a slot fixed at start-up, so the hook order never changes) ----

  const marketingHook = slots.useMarketingCapture;
  const marketingRunning = marketingHook
    ? marketingHook({
        isBootstrapComplete: ws.isBootstrapComplete,
        activeWorkspaceId: ws.activeWorkspaceId,
        tickets: state.tickets,
        fetchActiveTickets: (id) => loader.load(id, false),
        refreshWorkspaces: () => wsRef.current.refreshWorkspaces(),
        switchWorkspace: (id) => wsRef.current.setWorkspace(id),
        setPaletteOpen: (open) => dispatch({ type: open ? "paletteOpened" : "paletteClosed" }),
        setShowStandupView: (value) => dispatch({ type: "setFlag", flag: "showStandupView", value }),
        setShowManagerView: (value) => dispatch({ type: "setFlag", flag: "showManagerView", value }),
        setShowLogInput: (value) => dispatch({ type: "setFlag", flag: "showLogInput", value }),
        setSettingsOpen: (value) => dispatch({ type: "setFlag", flag: "settingsOpen", value }),
        // Opening goes through the panel's own opener, which reports a build without the panel.
        setBrimelPaletteOpen: (value) =>
          value ? openNotesPanel() : dispatch({ type: "setFlag", flag: "brimelPaletteOpen", value: false }),
        setActiveTicket: (ticket) => dispatch(ticket ? { type: "ticketOpened", ticket } : { type: "ticketDetailLeft" }),
        setSearchQuery: (query) => dispatch({ type: "searchQueryChanged", query }),
        generateStandup: async () => {
          const generate = mainSlots().generateStandup;
          if (!generate) {
            reportUnavailable("Daily standup generation");
            return;
          }
          await generate(storeHandle()).catch((err: unknown) =>
            toastError(errorMessage(err, "Failed to generate the standup.")),
          );
        },
      })
    : false;
  const marketingCapture = isMarketingCaptureQuery(params) || marketingRunning;

  // ---- render gate ----

  const gate = renderGate({
    isBootstrapComplete: ws.isBootstrapComplete,
    activeWorkspace: ws.activeWorkspace,
    workspaces: ws.workspaces,
    marketingCapture,
  });
  useEffect(() => {
    if (gate === "setup") navigate("/setup", { replace: true });
  }, [gate, navigate]);

  if (gate === "loading") return <LoadingScreen />;
  if (gate === "setup") return null;
  if (gate === "capture-wait") {
    return (
      <div className="flex min-h-screen items-center justify-center bg-[#0a0a0a] text-sm text-slate-300">
        Preparing marketing capture…
      </div>
    );
  }

  return <MainLayout m={m} marketingCapture={marketingCapture} />;
}
