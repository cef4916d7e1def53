import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { Root } from "./app/Root";
import "./app/featureSlots";
import "./index.css";
import { invoke, isDesktopHost } from "./lib/ipc";

const container = document.getElementById("root");
if (!container) throw new Error('The page has no element with id "root"');

// The host keeps the window hidden until the page says its first screen is in the document
// (a screen with a size, not the empty shell of the first render), so the window's first
// frame is that screen. The layout read here is the one the first paint would do anyway.
const FRAME_LIMIT_MS = 250;

function reportFirstScreen(root: HTMLElement): void {
  if (!isDesktopHost()) return;
  const report = () =>
    invoke("window|page_ready").catch((err: unknown) => console.error("could not report the first screen", err));
  const watch = new MutationObserver(() => {
    if (root.offsetHeight === 0) return;
    watch.disconnect();
    // Once that screen's frame is painted where the host builds it (a task queued from a
    // frame callback runs after its paint); a page that paints nothing reports anyway.
    const limit = setTimeout(report, FRAME_LIMIT_MS);
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(limit);
        void report();
      }, 0),
    );
  });
  watch.observe(root, { childList: true, subtree: true });
}

reportFirstScreen(container);
createRoot(container).render(
  <StrictMode>
    <Root />
  </StrictMode>,
);
