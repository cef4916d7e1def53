// Fills the main screen's slots with the features that are built, before the page renders.
import { useMarketingCapture } from "../features/capture/useMarketingCapture";
import { fillMainSlots } from "../lib/mainSlots";
import { ManagerScreen } from "../features/manager/ManagerScreen";
import { BrimelNotesPanel } from "../features/notes/BrimelNotesPanel";
import { BrimelStorageSettings } from "../features/notes/BrimelStorageSettings";
import { TicketNotesSection } from "../features/notes/TicketNotesSection";
import { SettingsSlot } from "../features/settings/SettingsSlot";
import { ticketSlots } from "../features/tickets/slots";
import { GuidedTourSlot } from "../features/tour/GuidedTourSlot";
import { UpdatePrompt } from "../features/updater/UpdatePrompt";

fillMainSlots({
  ...ticketSlots,
  SettingsDialog: SettingsSlot,
  GuidedTour: GuidedTourSlot,
  ManagerScreen,
  UpdatePrompt,
  useMarketingCapture,
  NotesPanel: BrimelNotesPanel,
  NotesSection: TicketNotesSection,
  NotesStorageSettings: BrimelStorageSettings,
});
