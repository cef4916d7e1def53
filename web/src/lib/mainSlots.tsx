// Places on the main screen that other features fill. Each slot is typed by what the
// screen hands to it; an empty slot renders nothing. A feature fills its slot by
// registering its component here at start-up (see `fillMainSlots`), so this screen
// does not import the features it hosts.
import type { ComponentType, MutableRefObject, ReactNode } from "react";
import type { ConflictAlertRow, TicketRow, WorkspaceRow } from "./rows";
import type { MainStoreHandle } from "./mainStore";
import type { DockSide, NoteScope } from "./mainState";

export interface TodayBoardProps {
  tickets: TicketRow[];
  clearedTicketIds: string[];
  clearPersistenceMode: string;
  onSelectTicket: (ticket: TicketRow) => void;
  onJumpToSearch: (text?: string) => void;
  onOpenSettings: () => void;
  onGenerateStandup: () => void;
}

export interface TicketDetailProps {
  ticket: TicketRow;
  workspaces: readonly WorkspaceRow[];
  pendingAttachNoteId: string | null;
  pendingAttachNoteTitle: string | null;
  onDismissPendingNote: () => void;
  onBack: () => void;
  showFlashMessage: (text: string) => void;
  reload: (silent: boolean) => void;
}

export interface ConflictViewProps {
  ticket: TicketRow;
  conflictAlerts: ConflictAlertRow[];
  onBack: () => void;
  reload: (silent: boolean) => void;
}

export interface ConflictBoxProps {
  conflictAlerts: ConflictAlertRow[];
  reload: (silent: boolean) => void;
}

export interface NewTaskDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  workspaceId: string | null;
  /** Gets the stored task. */
  onCreated: (ticket: TicketRow) => void;
}

export interface EmptyLocalViewProps {
  onCreateTask: () => void;
  onOpenQuickstart: () => void;
}

export interface StandupViewProps {
  workspaceId: string | null;
  onClose: () => void;
}

export interface WorkLogDialogsProps {
  workTimerTicketId: string | null;
  stopAndLogOpen: boolean;
  onStopAndLogOpenChange: (open: boolean) => void;
  manualWorkLogOpen: boolean;
  onManualWorkLogOpenChange: (open: boolean) => void;
}

export interface ActiveWorkBarProps {
  workTimerTicketId: string | null;
  tickets: TicketRow[];
}

export interface TodayTrackDialogProps {
  open: boolean;
  ticketId: string | null;
  onOpenChange: (open: boolean) => void;
}

export interface SettingsDialogProps {
  open: boolean;
  /** Called once the closed dialog has let go of the focus. */
  onClosedFocus?: () => void;
  onOpenChange: (open: boolean) => void;
  onSaved: () => void;
  activeWorkspace: WorkspaceRow | null;
  activeWorkspaceId: string | null;
  workspaceCount: number;
  workflowCopyCandidates: { id: string; name: string }[];
  focusJiraOauthOnOpen: boolean;
  onJiraOauthFocusConsumed: () => void;
  isOnline: boolean;
  onOpenQuickstart: () => void;
  onRestartTutorial: () => void;
  brimelDockSide: DockSide;
  onBrimelDockSideChange: (side: DockSide) => void;
  brimelDefaultNoteScope: NoteScope;
  onBrimelDefaultNoteScopeChange: (scope: NoteScope) => void;
}

export interface GuidedTourProps {
  isWorkspaceBootstrapComplete: boolean;
  workspacesCount: number;
  paletteOpen: boolean;
  activeTicket: TicketRow | null;
  settingsOpen: boolean;
  restartSignal: number;
  onPrepareUiForStep: (step: string) => void;
  onTutorialCoachStepChange: (step: string | null) => void;
  onTutorialCoachModelChange: (model: unknown) => void;
  tutorialStackStep: string | null;
}

export interface ManagerScreenProps {
  onClose: () => void;
  /** The manager screen puts here a function that answers true when it handled an Escape itself. */
  escapeConsumeRef: MutableRefObject<(() => boolean) | null>;
}

export interface NotesPanelProps {
  presentation: "docked" | "modal";
  brimelPinnedSide: DockSide;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onRequestDock: () => void;
  onRequestUndock: () => void;
  dockContainer: HTMLElement | null;
  paletteMainEditorHost: HTMLElement | null;
  onBrimelMainEditorSurfaceChange: (active: boolean) => void;
  brimelSearchFocusRef: MutableRefObject<(() => void) | null>;
  paletteBrimelOpenEntryId: string | null;
  onPaletteBrimelOpenEntryConsumed: () => void;
  editorSurfaceToggleShortcutLabel: string;
  editorKeyboardHints: string;
  hasDesktopTitlebar: boolean;
  activeWorkspaceId: string | null;
  activeWorkspaceName: string | null;
  brimelDefaultNoteScope: NoteScope;
  onOpenTicket: (lookup: string) => void;
  onAttachToActiveTicket?: (noteId: string) => Promise<void>;
  activeTicketExternalKey?: string;
  onPostNoteToProvider?: (noteId: string) => Promise<void>;
  providerPostBusyNoteId?: string | null;
  addAsCommentVisible: boolean;
  onAddAsComment: (text: string) => void;
}

/** The notes storage part of the settings dialog; `flushRef` gets its save while it is shown. */
export interface NotesStorageSettingsProps {
  flushRef: MutableRefObject<(() => Promise<void>) | null>;
}

export interface NotesSectionProps {
  ticket: TicketRow;
}

export interface UpdatePromptProps {
  onInstalled?: () => void;
}

/** What the screenshot run's hook reads and drives on the main screen. */
export interface MarketingCaptureInput {
  isBootstrapComplete: boolean;
  activeWorkspaceId: string | null;
  tickets: TicketRow[];
  /** Loads a workspace's tickets into the screen. */
  fetchActiveTickets: (workspaceId: string) => Promise<void>;
  refreshWorkspaces: () => Promise<void>;
  switchWorkspace: (workspaceId: string) => Promise<void>;
  setPaletteOpen: (open: boolean) => void;
  setShowStandupView: (shown: boolean) => void;
  setShowManagerView: (shown: boolean) => void;
  setShowLogInput: (shown: boolean) => void;
  setSettingsOpen: (open: boolean) => void;
  setBrimelPaletteOpen: (open: boolean) => void;
  setActiveTicket: (ticket: TicketRow | null) => void;
  setSearchQuery: (query: string) => void;
  /** Resolves when the standup generation has ended (its failure is reported, not thrown). */
  generateStandup: () => Promise<void>;
}

export interface MainSlots {
  TodayBoard?: ComponentType<TodayBoardProps>;
  TicketDetail?: ComponentType<TicketDetailProps>;
  ConflictView?: ComponentType<ConflictViewProps>;
  ConflictBox?: ComponentType<ConflictBoxProps>;
  NewTaskDialog?: ComponentType<NewTaskDialogProps>;
  EmptyLocalView?: ComponentType<EmptyLocalViewProps>;
  StandupView?: ComponentType<StandupViewProps>;
  WorkLogDialogs?: ComponentType<WorkLogDialogsProps>;
  ActiveWorkBar?: ComponentType<ActiveWorkBarProps>;
  TodayTrackDialog?: ComponentType<TodayTrackDialogProps>;
  SettingsDialog?: ComponentType<SettingsDialogProps>;
  GuidedTour?: ComponentType<GuidedTourProps>;
  ManagerScreen?: ComponentType<ManagerScreenProps>;
  NotesPanel?: ComponentType<NotesPanelProps>;
  /** The ticket view's notes section. */
  NotesSection?: ComponentType<NotesSectionProps>;
  /** The settings dialog's notes storage section. */
  NotesStorageSettings?: ComponentType<NotesStorageSettingsProps>;
  UpdatePrompt?: ComponentType<UpdatePromptProps>;
  /** The screenshot run's hook: true while it runs. */
  useMarketingCapture?: (input: MarketingCaptureInput) => boolean;
  /** The standup generation; absent until its feature is built. */
  generateStandup?: (store: MainStoreHandle) => Promise<void>;
  /** Close day of the active workspace; absent until its feature is built. */
  closeDay?: (store: MainStoreHandle) => Promise<void>;
  /** Starts the work timer on a ticket; absent until its feature is built. */
  startWorkTimer?: (store: MainStoreHandle, ticket: TicketRow) => void;
  /** The status-cycle key on a listed ticket. */
  cycleStatus?: (store: MainStoreHandle, ticketId: string) => void;
  /** Text the notes panel hands over as the open ticket's comment. */
  addAsComment?: (store: MainStoreHandle, text: string) => void;
  /** Always mounted with the screen: dialogs and guards that are not tied to one view. */
  TicketWorkHost?: ComponentType<Record<string, never>>;
}

const slots: MainSlots = {};

/** Called once by the features that fill slots, before the page renders. */
export function fillMainSlots(fill: Partial<MainSlots>): void {
  Object.assign(slots, fill);
}

export function mainSlots(): Readonly<MainSlots> {
  return slots;
}

/** For tests: every slot empty again. */
export function clearMainSlotsForTests(): void {
  for (const key of Object.keys(slots)) delete (slots as Record<string, unknown>)[key];
}

/** Renders the slot's component with `props`, or nothing while the slot is empty. */
export function Slot<P extends object>({ component: C, props }: { component: ComponentType<P> | undefined; props: P }): ReactNode {
  return C ? <C {...props} /> : null;
}
