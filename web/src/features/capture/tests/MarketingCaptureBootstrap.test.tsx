import { render, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeHost } from "../../../test/fakeHost";
import { MarketingCaptureBootstrap, resetMarketingCaptureBootstrapForTests } from "../MarketingCaptureBootstrap";

afterEach(() => resetMarketingCaptureBootstrapForTests());

// The window actions; the size reads in between do not count.
const READS = ["window|inner_size", "window|outer_size", "window|scale_factor"];
const windowCalls = (names: string[]) => names.filter((n) => n.startsWith("window|") && !READS.includes(n));

describe("MarketingCaptureBootstrap", () => {
  it("prepares the window once per page load, only for a run", async () => {
    const host = installFakeHost().accept("window|set_size", "window|center", "window|show", "window|set_focus");
    window.history.replaceState(null, "", "/app?marketing-capture=auto");
    const first = render(<MarketingCaptureBootstrap />);
    await waitFor(() => expect(windowCalls(host.commandNames())).toHaveLength(4));
    expect(windowCalls(host.commandNames())).toEqual(["window|set_size", "window|center", "window|show", "window|set_focus"]);
    first.unmount();
    render(<MarketingCaptureBootstrap />);
    await new Promise((r) => setTimeout(r, 20));
    expect(windowCalls(host.commandNames())).toHaveLength(4);
  });

  it("does nothing without the parameter", async () => {
    const host = installFakeHost();
    window.history.replaceState(null, "", "/app?marketing-capture=yes");
    render(<MarketingCaptureBootstrap />);
    await new Promise((r) => setTimeout(r, 20));
    expect(host.commandNames()).toEqual([]);
  });
});
