// Fills the main screen's slots with the features that are built, before the page renders.
import { useMarketingCapture } from "../features/capture/useMarketingCapture";
import { fillMainSlots } from "../features/main/slots";
import { ManagerScreen } from "../features/manager/ManagerScreen";
import { SettingsSlot } from "../features/settings/SettingsSlot";
import { GuidedTourSlot } from "../features/tour/GuidedTourSlot";
import { UpdatePrompt } from "../features/updater/UpdatePrompt";

fillMainSlots({
  SettingsDialog: SettingsSlot,
  GuidedTour: GuidedTourSlot,
  ManagerScreen,
  UpdatePrompt,
  useMarketingCapture,
});
