import { mainSlots, type SettingsDialogProps as SlotProps } from "../../lib/mainSlots";
import { SettingsDialog } from "./SettingsDialog";

/** The settings dialog as the main screen's settings slot hosts it. */
export function SettingsSlot(props: SlotProps) {
  const NotesStorage = mainSlots().NotesStorageSettings;
  return (
    <SettingsDialog
      open={props.open}
      {...(props.onClosedFocus ? { onClosedFocus: props.onClosedFocus } : {})}
      onOpenChange={props.onOpenChange}
      onSaved={props.onSaved}
      activeWorkspace={props.activeWorkspace}
      activeWorkspaceId={props.activeWorkspaceId}
      isOnline={props.isOnline}
      focusJiraOauthOnOpen={props.focusJiraOauthOnOpen}
      onJiraOauthFocusConsumed={props.onJiraOauthFocusConsumed}
      onOpenQuickstart={props.onOpenQuickstart}
      onRestartTutorial={props.onRestartTutorial}
      workflowCopyCandidates={props.workflowCopyCandidates}
      brimelDockSide={props.brimelDockSide}
      onBrimelDockSideChange={props.onBrimelDockSideChange}
      brimelDefaultNoteScope={props.brimelDefaultNoteScope}
      onBrimelDefaultNoteScopeChange={props.onBrimelDefaultNoteScopeChange}
      renderNotesStorage={NotesStorage ? (flushRef) => <NotesStorage flushRef={flushRef} /> : undefined}
    />
  );
}
