// The ticket features in the main screen's slots.
import { useMainStore } from "../../lib/mainStore";
import type { EmptyLocalViewProps, NewTaskDialogProps, TodayBoardProps } from "../../lib/mainSlots";
import { addAsComment, cycleStatus, moveTicketTrack, toggleDone } from "../../lib/ticketWork";
import { ConflictBox, ConflictView } from "./Conflicts";
import { CreateLocalTaskDialog, LocalWorkspaceWelcome } from "./CreateLocalTaskDialog";
import { closeDay, generateStandup } from "./standup";
import { StandupView } from "./StandupView";
import { TicketDetailSlot } from "./TicketDetailSlot";
import { TicketWorkHost } from "./TicketWorkHost";
import { TodayBoardView } from "./TodayBoard";
import { TodayTrackDialog } from "./TodayTrackDialog";
import { ActiveWorkBar, WorkLogDialogs } from "./WorkLogDialogs";
import { startWorkTimer } from "./workTimer";
import type { MainSlots } from "../../lib/mainSlots";

function TodayBoardSlot(p: TodayBoardProps) {
  const { handle, state } = useMainStore();
  return (
    <TodayBoardView
      tickets={p.tickets}
      listedTotal={state.ticketsListed}
      clearedTicketIds={p.clearedTicketIds}
      onSelectTicket={p.onSelectTicket}
      onMoveTicketTrack={(id, lane) => void moveTicketTrack(handle, id, lane)}
      onToggleDoneCheckbox={(id) => void toggleDone(handle, id)}
      onJumpToSearch={p.onJumpToSearch}
      onGenerateStandup={p.onGenerateStandup}
      onOpenSettings={p.onOpenSettings}
    />
  );
}

function NewTaskDialogSlot(p: NewTaskDialogProps) {
  return <CreateLocalTaskDialog open={p.open} onOpenChange={p.onOpenChange} workspaceId={p.workspaceId} onCreated={p.onCreated} />;
}

function EmptyLocalViewSlot(p: EmptyLocalViewProps) {
  return <LocalWorkspaceWelcome onCreateClick={p.onCreateTask} onOpenQuickstart={p.onOpenQuickstart} />;
}

export const ticketSlots: Partial<MainSlots> = {
  TodayBoard: TodayBoardSlot,
  TicketDetail: TicketDetailSlot,
  ConflictView,
  ConflictBox,
  NewTaskDialog: NewTaskDialogSlot,
  EmptyLocalView: EmptyLocalViewSlot,
  StandupView,
  WorkLogDialogs,
  ActiveWorkBar,
  TodayTrackDialog,
  TicketWorkHost,
  generateStandup,
  closeDay: (h) => closeDay(h),
  startWorkTimer,
  cycleStatus,
  addAsComment,
};
