import { LoadingScreen } from "../../components/LoadingScreen";

/** The main screen under "/app". Until its own screen lands it shows the frame's loading screen. */
export function MainScreen() {
  return <LoadingScreen />;
}
