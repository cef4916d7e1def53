import { LoadingScreen } from "../../components/LoadingScreen";

/** First-run setup. Until its own screen lands it shows the frame's loading screen. */
export function SetupScreen() {
  return <LoadingScreen />;
}
