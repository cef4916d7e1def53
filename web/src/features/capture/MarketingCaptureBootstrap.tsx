// Rendered by the frame: prepares the window once per page load for the screenshot run.
import { useEffect } from "react";
import { isMarketingCaptureRun, prepareCaptureWindow } from "./marketingCapture";

let preparedThisLoad = false;

export function MarketingCaptureBootstrap() {
  useEffect(() => {
    if (preparedThisLoad || !isMarketingCaptureRun()) return;
    preparedThisLoad = true;
    prepareCaptureWindow().catch((err: unknown) => console.error("[marketing-capture] bootstrap failed", err));
  }, []);
  return null;
}

/** For tests: a new page load. */
export function resetMarketingCaptureBootstrapForTests(): void {
  preparedThisLoad = false;
}
