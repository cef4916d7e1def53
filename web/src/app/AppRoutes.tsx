import { Navigate, Route, Routes, useSearchParams } from "react-router";
import { DesktopShell } from "../features/shell/DesktopShell";
import { WorkspaceProvider } from "../components/WorkspaceContext";
import { SetupScreen } from "../features/setup/SetupScreen";
import { MainScreen } from "../features/main/MainScreen";
import { WindowsTitleBarFrame } from "./WindowsTitleBarFrame";
import { isMarketingCaptureQuery } from "../lib/marketingCapture";

export const MARKETING_CAPTURE_APP_PATH = "/app?marketing-capture=auto";

export { isMarketingCaptureQuery };

function RootRedirect() {
  const [params] = useSearchParams();
  return <Navigate replace to={isMarketingCaptureQuery(params) ? MARKETING_CAPTURE_APP_PATH : "/app"} />;
}

function SetupRoute() {
  const [params] = useSearchParams();
  if (isMarketingCaptureQuery(params)) return <Navigate replace to={MARKETING_CAPTURE_APP_PATH} />;
  return <SetupScreen />;
}

/** The application root: the desktop shell once, the title bar frame around every route. */
export function AppRoutes() {
  return (
    <>
      <DesktopShell />
      <WindowsTitleBarFrame>
        <Routes>
          <Route path="/" element={<RootRedirect />} />
          <Route path="/setup" element={<SetupRoute />} />
          <Route
            path="/app"
            element={
              <WorkspaceProvider>
                <MainScreen />
              </WorkspaceProvider>
            }
          />
          <Route path="/dashboard" element={<Navigate replace to="/app" />} />
          <Route path="*" element={<Navigate replace to="/" />} />
        </Routes>
      </WindowsTitleBarFrame>
    </>
  );
}
