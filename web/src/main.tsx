import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { Root } from "./app/Root";
import "./app/featureSlots";
import "./index.css";
import { call } from "./lib/commands";
import { isDesktopHost } from "./lib/ipc";

const container = document.getElementById("root");
if (!container) throw new Error('The page has no element with id "root"');

// The host keeps the window hidden until the page says its first screen is built: a screen
// with a size (not the empty shell of the first render), once its frame is painted off
// screen (a task queued from a frame callback runs after that paint). So the window's first
// frame is that screen. A page that gets no frame reports after the limit anyway.
const FRAME_LIMIT_MS = 250;

function reportFirstScreen(root: HTMLElement): void {
  if (!isDesktopHost()) return;
  let reported = false;
  const report = () => {
    if (reported) return;
    reported = true;
    call("window|page_ready").catch((err: unknown) => console.error("could not report the first screen", err));
  };
  const watch = new MutationObserver(() => {
    if (root.offsetHeight === 0) return;
    watch.disconnect();
    setTimeout(report, FRAME_LIMIT_MS);
    requestAnimationFrame(() => setTimeout(report, 0));
  });
  watch.observe(root, { childList: true, subtree: true });
}

reportFirstScreen(container);
createRoot(container).render(
  <StrictMode>
    <Root />
  </StrictMode>,
);
