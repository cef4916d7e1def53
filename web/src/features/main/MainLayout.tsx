// The main screen's layout once its gate has passed: the main card, the palette, the notes
// columns and the dialogs and views the other features fill in.
import { AboutDialog } from "../../components/AboutDialog";
import { call } from "../../lib/commands";
import { hasWindowsTitleBar, isMacPlatform, keyLabels } from "../../lib/platform";
import { providerDisplayName } from "../../lib/providers";
import { CommandPalette } from "./palette/CommandPalette";
import { META_WORKSPACE_ID } from "../../lib/workspaces";
import { MainCard } from "./MainCard";
import { PendingEditsContext } from "../../lib/pendingEdits";
import { MainStoreContext } from "../../lib/mainStore";
import { NotesHostContext, type NotesHost } from "../../lib/notesHost";
import { Slot } from "../../lib/mainSlots";
import { pillSyncState } from "../../lib/mainState";
import type { MainScreenModel } from "./useMainScreen";

export function MainLayout({ m, marketingCapture }: { m: MainScreenModel; marketingCapture: boolean }) {
  const { ws, online, slots, state, query, dispatch, standupBusy, tourStep, setTourStep, notesColumnInPalette,
    setNotesColumnInPalette, notesColumnBesideCard, setNotesColumnBesideCard, paletteEditorHost,
    setPaletteEditorHost, providerPostBusyNoteId, notesRevision, setNotesRevision, notesEditorSurfaceActive,
    setNotesEditorSurfaceActive, inputRef, runtime, managerEscapeRef, brimelSearchFocusRef, coachModelRef,
    pendingEdits, reloadActive, focusPaletteInput, focusInputAtEnd, showFlashMessage, storeHandle, storeValue,
    selectWorkspace, showCreatedTask, openTicket, requestDock, requestUndock, setDockSide, setDefaultNoteScope,
    focusNotesSearch, openNotesPanel, requestSync, generateStandup, closeDay, startWork, openSettings,
    openAbout, openBrimelFromPalette, openNote, postNoteToProvider, attachNoteToTicket, openQuickstart,
    openIssue } = m;
  // ---- main layout ----

  const labels = keyLabels(isMacPlatform());
  const realWorkspaces = ws.workspaces.filter((w) => w.id !== META_WORKSPACE_ID);
  const settingsWorkspace = ws.isMetaMode ? (realWorkspaces[0] ?? null) : ws.activeWorkspace;
  const detailProvider = state.activeTicket?.provider_type;
  const pill = pillSyncState(state, ws.activeWorkspaceId, ws.workspaces.map((w) => w.id));
  const syncLabel =
    detailProvider && detailProvider !== "local"
      ? providerDisplayName(detailProvider)
      : ws.isLinearMode
        ? "Linear"
        : ws.isJiraMode
          ? "Jira"
          : null;
  const syncActionText = syncLabel ? `Sync with ${syncLabel} now` : "Sync now";
  const docked = state.notesDocked;
  const dockSide = state.brimelDockSide;
  const detail = state.activeTicket;
  const notesHost: NotesHost = {
    openNoteInPanel: openNote,
    pendingAttachNoteId: state.pendingAttachNoteId,
    pendingAttachNoteTitle: state.pendingAttachNoteTitle,
    dismissPendingNote: () => dispatch({ type: "pendingAttachNoteSet", id: null, title: null }),
    flash: showFlashMessage,
    online,
    workspaceId: ws.activeWorkspaceId && ws.activeWorkspaceId !== META_WORKSPACE_ID ? ws.activeWorkspaceId : null,
    postBusyNoteId: providerPostBusyNoteId,
    postNoteToProvider,
    notesRevision,
    notesChanged: () => setNotesRevision((n) => n + 1),
  };

  const closeSettings = () => {
    dispatch({ type: "setFlag", flag: "settingsOpen", value: false });
    dispatch({ type: "setFlag", flag: "focusJiraOauthOnOpen", value: false });
    dispatch({ type: "paletteOpened" });
    focusPaletteInput();
  };
  const prepareTourStep = (step: string) => {
    if (step === "workspace") dispatch({ type: "tourStepPrepared", openPalette: false });
    else if (step === "palette_search" || step === "palette_board" || step === "palette_footer") {
      dispatch({ type: "tourStepPrepared", openPalette: true });
    }
  };

  const notesColumnBeside =
    docked && !state.paletteOpen ? (
      <div
        ref={setNotesColumnBesideCard}
        data-vorn-brimel-dock=""
        className={`min-w-[24rem] lg:w-[clamp(24rem,38vw,28rem)] border-white/10 ${dockSide === "left" ? "lg:border-r" : "lg:border-l"}`}
      />
    ) : null;

  return (
    <PendingEditsContext.Provider value={pendingEdits}>
      <MainStoreContext.Provider value={storeValue}>
      <NotesHostContext.Provider value={notesHost}>
      <div className="flex min-h-screen items-center justify-center bg-[#0a0a0a] p-4 text-slate-100 sm:p-6">
        <div
          className={`flex flex-col gap-4 ${
            docked ? "w-[min(96rem,100vw-0.75rem)] lg:flex-row" : "w-[min(72rem,100vw-3rem)]"
          }`}
        >
          {dockSide === "left" ? notesColumnBeside : null}
          <div className="min-w-0 flex-1">
            <MainCard
              workspaces={ws.workspaces}
              activeWorkspace={ws.activeWorkspace}
              activeWorkspaceId={ws.activeWorkspaceId}
              isLocalMode={ws.isLocalMode}
              isLinearMode={ws.isLinearMode}
              isJiraMode={ws.isJiraMode}
              online={online}
              syncStatus={pill.status}
              syncMessage={pill.message}
              syncErrorMessage={pill.errorMessage}
              jiraReconnectNeeded={state.jiraReconnectNeeded}
              syncLabel={syncLabel}
              workTimerRunning={state.workTimerTicketId !== null}
              hidden={state.paletteOpen}
              liftedForTour={tourStep === "workspace"}
              onSelectWorkspace={selectWorkspace}
              onReconnect={() => openSettings(true)}
              onOpenPalette={() => dispatch({ type: "paletteOpened" })}
              onNotesButton={() => (docked ? focusNotesSearch() : openNotesPanel())}
              activeWorkBar={
                state.workTimerTicketId !== null ? (
                  <Slot
                    component={slots.ActiveWorkBar}
                    props={{ workTimerTicketId: state.workTimerTicketId, tickets: state.tickets }}
                  />
                ) : null
              }
            />
          </div>
          {dockSide === "right" ? notesColumnBeside : null}
        </div>
      </div>

      <CommandPalette
        state={state}
        query={query}
        dispatch={dispatch}
        runtime={runtime}
        inputRef={inputRef}
        workspaces={ws.workspaces}
        activeWorkspace={ws.activeWorkspace}
        activeWorkspaceId={ws.activeWorkspaceId}
        isMetaMode={ws.isMetaMode}
        isLocalMode={ws.isLocalMode}
        isLinearMode={ws.isLinearMode}
        syncActionText={syncActionText}
        standupBusy={standupBusy}
        selectWorkspace={selectWorkspace}
        reload={reloadActive}
        openIssueInBrowser={openIssue}
        focusPaletteInput={focusPaletteInput}
        focusInputAtEnd={focusInputAtEnd}
        requestSync={requestSync}
        generateStandup={generateStandup}
        closeDay={closeDay}
        startWork={startWork}
        openSettings={() => openSettings()}
        openAbout={openAbout}
        openNotes={openBrimelFromPalette}
        openNote={openNote}
        openQuickstart={openQuickstart}
        showFlashMessage={showFlashMessage}
        dockSide={dockSide}
        notesDocked={docked}
        onNotesColumnChange={setNotesColumnInPalette}
        onMainEditorHostChange={setPaletteEditorHost}
        notesEditorSurfaceActive={notesEditorSurfaceActive}
        managerEscapeRef={managerEscapeRef}
        tourStepActive={tourStep === "palette_search" || tourStep === "palette_board" || tourStep === "palette_footer"}
      />

      <AboutDialog
        open={state.aboutOpen}
        onOpenChange={(open) => {
          dispatch({ type: "setFlag", flag: "aboutOpen", value: open });
          if (!open) {
            dispatch({ type: "paletteOpened" });
            focusPaletteInput();
          }
        }}
      />
      <Slot
        component={slots.SettingsDialog}
        props={{
          open: state.settingsOpen,
          onOpenChange: (open) => (open ? dispatch({ type: "setFlag", flag: "settingsOpen", value: true }) : closeSettings()),
          onClosedFocus: focusPaletteInput,
          onSaved: () => void ws.refreshWorkspaces(),
          activeWorkspace: settingsWorkspace,
          activeWorkspaceId: settingsWorkspace?.id ?? null,
          workspaceCount: realWorkspaces.length,
          workflowCopyCandidates: realWorkspaces
            .filter((w) => w.id !== settingsWorkspace?.id)
            .map((w) => ({ id: w.id, name: w.name })),
          focusJiraOauthOnOpen: state.focusJiraOauthOnOpen,
          onJiraOauthFocusConsumed: () => dispatch({ type: "setFlag", flag: "focusJiraOauthOnOpen", value: false }),
          isOnline: online,
          onOpenQuickstart: openQuickstart,
          onRestartTutorial: () => {
            dispatch({ type: "setFlag", flag: "settingsOpen", value: false });
            prepareTourStep("workspace");
            dispatch({ type: "tourRestartRequested" });
          },
          brimelDockSide: dockSide,
          onBrimelDockSideChange: setDockSide,
          brimelDefaultNoteScope: state.brimelDefaultNoteScope,
          onBrimelDefaultNoteScopeChange: setDefaultNoteScope,
        }}
      />
      {/* The screenshot run stores the tour as skipped, but a tour offered before it did would
          stand over every screenshot. */}
      <Slot
        component={marketingCapture ? undefined : slots.GuidedTour}
        props={{
          isWorkspaceBootstrapComplete: ws.isBootstrapComplete,
          workspacesCount: ws.workspaces.length,
          paletteOpen: state.paletteOpen,
          activeTicket: detail,
          settingsOpen: state.settingsOpen,
          restartSignal: state.tourRestartSignal,
          onPrepareUiForStep: prepareTourStep,
          onTutorialCoachStepChange: setTourStep,
          onTutorialCoachModelChange: (model) => {
            coachModelRef.current = model;
          },
          tutorialStackStep: tourStep,
        }}
      />
      <Slot
        component={slots.NewTaskDialog}
        props={{
          open: state.newTaskDialogOpen,
          onOpenChange: (open) => dispatch({ type: "setFlag", flag: "newTaskDialogOpen", value: open }),
          workspaceId: settingsWorkspace?.id ?? null,
          onCreated: showCreatedTask,
        }}
      />
      <Slot
        component={slots.WorkLogDialogs}
        props={{
          workTimerTicketId: state.workTimerTicketId,
          stopAndLogOpen: state.showLogInput,
          onStopAndLogOpenChange: (open) => dispatch({ type: "setFlag", flag: "showLogInput", value: open }),
          manualWorkLogOpen: state.manualWorkLogOpen,
          onManualWorkLogOpenChange: (open) => dispatch({ type: "setFlag", flag: "manualWorkLogOpen", value: open }),
        }}
      />
      <Slot
        component={slots.TodayTrackDialog}
        props={{
          open: state.todayTrackDialogOpen,
          ticketId: state.todayTrackTicketId,
          onOpenChange: (open) => dispatch({ type: "setFlag", flag: "todayTrackDialogOpen", value: open }),
        }}
      />
      <Slot
        component={slots.NotesPanel}
        props={{
          presentation: docked ? "docked" : "modal",
          brimelPinnedSide: dockSide,
          open: state.brimelPaletteOpen,
          onOpenChange: (open) => dispatch({ type: "setFlag", flag: "brimelPaletteOpen", value: open }),
          onRequestDock: requestDock,
          onRequestUndock: requestUndock,
          dockContainer: state.paletteOpen ? notesColumnInPalette : notesColumnBesideCard,
          paletteMainEditorHost: state.paletteOpen && docked ? paletteEditorHost : null,
          onBrimelMainEditorSurfaceChange: (active) => {
            runtime.current.notesEditorSurfaceActive = active;
            setNotesEditorSurfaceActive(active);
          },
          brimelSearchFocusRef,
          paletteBrimelOpenEntryId: state.notesEntryToOpen,
          onPaletteBrimelOpenEntryConsumed: () => dispatch({ type: "notesEntryRequested", id: null }),
          editorSurfaceToggleShortcutLabel: labels.editorSurface,
          editorKeyboardHints: `${labels.mod}+S save · Esc/Alt+← back · ${labels.notes} search · ${labels.editorSurface} column`,
          hasDesktopTitlebar: hasWindowsTitleBar(),
          activeWorkspaceId: ws.activeWorkspaceId,
          activeWorkspaceName: ws.activeWorkspace?.name ?? null,
          brimelDefaultNoteScope: state.brimelDefaultNoteScope,
          onOpenTicket: (lookup) => {
            call("find_ticket_by_lookup", { args: { lookup: lookup.trim() } }).then(
              (t) => t && openTicket(t),
              () => undefined,
            );
          },
          addAsCommentVisible:
            slots.addAsComment !== undefined &&
            state.paletteOpen &&
            detail !== null &&
            detail.provider_type !== "local" &&
            detail.sync_status !== "conflict" &&
            docked &&
            !state.showStandupView &&
            !state.showManagerView &&
            !state.showLogInput &&
            !state.manualWorkLogOpen,
          onAddAsComment: (text) => slots.addAsComment?.(storeHandle(), text),
          ...(detail
            ? {
                activeTicketExternalKey: detail.external_key,
                onAttachToActiveTicket: (noteId: string) => attachNoteToTicket(noteId, detail),
              }
            : {}),
          ...(detail && detail.provider_type !== "local"
            ? { onPostNoteToProvider: (noteId: string) => postNoteToProvider(noteId, detail) }
            : {}),
          providerPostBusyNoteId,
        }}
      />
      <Slot component={slots.UpdatePrompt} props={{}} />
      <Slot component={slots.TicketWorkHost} props={{}} />
      </NotesHostContext.Provider>
      </MainStoreContext.Provider>
    </PendingEditsContext.Provider>
  );
}
