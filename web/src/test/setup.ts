import { afterEach } from "vitest";
import { cleanup } from "@testing-library/react";
import { uninstallFakeHost } from "./fakeHost";

afterEach(() => {
  // The build test runs in plain Node, without a DOM.
  if (typeof window === "undefined") return;
  cleanup();
  uninstallFakeHost();
  window.localStorage.clear();
  window.history.replaceState(null, "", "/");
});
