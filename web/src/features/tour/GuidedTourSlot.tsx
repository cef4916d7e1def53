import { useEffect } from "react";
import type { GuidedTourProps as SlotProps } from "../../lib/mainSlots";
import { GuidedTour } from "./GuidedTour";
import { renderTutorialCoach, unmountTutorialCoach, type TutorialCoachModel } from "./TutorialCoach";

/**
 * The tour as the main screen's tour slot hosts it. The coach is drawn here, into its own host
 * in the body, and the model is passed on to the screen as well.
 */
export function GuidedTourSlot(props: SlotProps) {
  useEffect(() => () => unmountTutorialCoach(), []);
  const onModel = (model: TutorialCoachModel | null) => {
    renderTutorialCoach(model);
    props.onTutorialCoachModelChange(model);
  };
  return (
    <GuidedTour
      isWorkspaceBootstrapComplete={props.isWorkspaceBootstrapComplete}
      workspacesCount={props.workspacesCount}
      paletteOpen={props.paletteOpen}
      activeTicket={props.activeTicket}
      settingsOpen={props.settingsOpen}
      restartSignal={props.restartSignal}
      onPrepareUiForStep={props.onPrepareUiForStep}
      onTutorialCoachStepChange={props.onTutorialCoachStepChange}
      onTutorialCoachModelChange={onModel}
      tutorialStackStep={props.tutorialStackStep}
    />
  );
}
