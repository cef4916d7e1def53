import { BrowserRouter } from "react-router";
import { MarketingCaptureBootstrap } from "../features/capture/MarketingCaptureBootstrap";
import { ErrorBoundary } from "./ErrorBoundary";
import { ErrorScreen } from "./ErrorScreen";
import { ToastHost } from "./ToastHost";
import { AppRoutes } from "./AppRoutes";

/** The whole page: error boundary, history router, toast host, routes. */
export function Root() {
  return (
    <ErrorBoundary fallback={(error) => <ErrorScreen error={error} />}>
      <BrowserRouter>
        <ToastHost />
        <MarketingCaptureBootstrap />
        <AppRoutes />
      </BrowserRouter>
    </ErrorBoundary>
  );
}
