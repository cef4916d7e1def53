// Fills the main screen's slots with the features that are built, before the page renders.
import { fillMainSlots } from "../features/main/slots";
import { ManagerScreen } from "../features/manager/ManagerScreen";
import { BrimelNotesPanel } from "../features/notes/BrimelNotesPanel";
import { TicketNotesSection } from "../features/notes/TicketNotesSection";
import { SettingsSlot } from "../features/settings/SettingsSlot";
import { GuidedTourSlot } from "../features/tour/GuidedTourSlot";

fillMainSlots({
  SettingsDialog: SettingsSlot,
  GuidedTour: GuidedTourSlot,
  ManagerScreen,
  NotesPanel: BrimelNotesPanel,
  NotesSection: TicketNotesSection,
});
