import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  CAPTURE_COMPLETE_MESSAGE,
  DEMO_TICKET_MISSING_MESSAGE,
  MARKETING_CAPTURE_STEPS,
  TICKETS_TIMEOUT_MESSAGE,
  isMarketingCaptureRun,
  captureWindowSize,
  prepareCaptureWindow,
  runMarketingCapture,
  sleepScaled,
  waitForTickets,
  type CaptureController,
} from "../marketingCapture";
import { installFakeHost, type FakeHost } from "../../../test/fakeHost";
import { toastSuccess } from "../../../lib/toast";
import type { TicketRow } from "../../../lib/rows";

vi.mock("../../../lib/toast", () => ({ toastError: vi.fn(), toastSuccess: vi.fn(), toastWarning: vi.fn(), toastInfo: vi.fn() }));

const ticket = (id: string) => ({ id, external_key: id }) as unknown as TicketRow;

/** A controller that records what the run asked of the screen. */
function recordingController(options: { tickets?: number; demoTicket?: boolean } = {}) {
  const log: string[] = [];
  let workspaceId: string | null = null;
  const list = Array.from({ length: options.tickets ?? 5 }, (_, i) => ticket(`t${i}`));
  const record =
    (name: string) =>
    (...args: unknown[]) => {
      log.push(args.length ? `${name}(${args.map((a) => JSON.stringify(a)).join(",")})` : name);
    };
  const c: CaptureController = {
    closeAll: record("closeAll"),
    openPalette: record("openPalette"),
    closePalette: record("closePalette"),
    clearSearch: record("clearSearch"),
    setActiveTicket: (t) => log.push(`setActiveTicket(${t ? t.id : "none"})`),
    generateStandup: async () => void log.push("generateStandup"),
    openManagerView: record("openManagerView"),
    closeManagerView: record("closeManagerView"),
    openBrimel: record("openBrimel"),
    closeBrimel: record("closeBrimel"),
    openSettings: record("openSettings"),
    closeSettings: record("closeSettings"),
    waitForTickets: (n = 1) =>
      waitForTickets(
        () => list,
        () => workspaceId,
        async () => undefined,
        n,
      ),
    getWorkspaceId: () => workspaceId,
    fetchTicketByKey: async (key) => {
      log.push(`fetchTicketByKey(${key})`);
      return options.demoTicket === false ? null : ticket(key);
    },
    setWorkspaceId: (id) => {
      workspaceId = id;
      log.push(`setWorkspaceId(${id})`);
    },
    refreshWorkspaces: async () => void log.push("refreshWorkspaces"),
    switchWorkspace: async (id) => void log.push(`switchWorkspace(${id})`),
    fetchActiveTickets: async (id) => void log.push(`fetchActiveTickets(${id})`),
  };
  return { c, log };
}

function captureHost(overrides: { seed?: () => unknown; failShot?: string; tutorialFails?: boolean } = {}): FakeHost {
  return installFakeHost()
    .handle("set_tutorial_state", () => {
      if (overrides.tutorialFails) throw "SQLite is busy. Please retry in a moment.";
      return null;
    })
    .handle("seed_dummy_data", () => (overrides.seed ? overrides.seed() : "ws-demo"))
    .handle("finish_local_only_onboarding", () => {
      throw "already onboarded";
    })
    .handle("dev_capture_window_png", ({ filename }) => {
      if (filename === overrides.failShot) throw "No window titled Vorn Sorvel is on the screen";
      return `/out/${filename}`;
    })
    .handle("dev_write_marketing_capture_complete", () => "/out/.marketing-capture-complete");
}

const shots = (host: FakeHost) => host.callsOf("dev_capture_window_png").map((c) => c.args.filename);

async function runToEnd(c: CaptureController) {
  const outcome = runMarketingCapture(c).then(
    () => "ok",
    (err: unknown) => (err instanceof Error ? err.message : String(err)),
  );
  await vi.advanceTimersByTimeAsync(120_000);
  return outcome;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.mocked(toastSuccess).mockClear();
  vi.spyOn(console, "log").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("the script", () => {
  it("saves nine screenshots, the poster last", () => {
    const names = MARKETING_CAPTURE_STEPS.flatMap((s) => (s.screenshot ? [s.screenshot] : []));
    expect(names).toHaveLength(9);
    expect([...names].sort()).toEqual([
      "00-hero-poster.png",
      "01-hero-launcher.png",
      "02-today-board.png",
      "03-issue-detail.png",
      "04-command-palette.png",
      "05-standup.png",
      "06-manager-view.png",
      "07-brimel.png",
      "08-settings-local.png",
    ]);
    expect(names.at(-1)).toBe("00-hero-poster.png");
  });
});

describe("sleepScaled", () => {
  it.each([
    [1000, 1000],
    [0.4, 0],
    [0.6, 1],
    [-50, 0],
  ])("%d ms waits %d ms", async (ms, waited) => {
    let done = false;
    void sleepScaled(ms).then(() => (done = true));
    if (waited > 0) {
      await vi.advanceTimersByTimeAsync(waited - 1);
      expect(done).toBe(false);
    }
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
  });
});

describe("waitForTickets", () => {
  it("returns at once when enough tickets are there, and reloads between looks otherwise", async () => {
    const list: TicketRow[] = [];
    const reload = vi.fn(async () => {
      if (reload.mock.calls.length === 3) list.push(ticket("a"), ticket("b"), ticket("c"));
      if (reload.mock.calls.length === 1) throw new Error("busy");
    });
    const waited = waitForTickets(() => list, () => "ws-1", reload, 3);
    await vi.advanceTimersByTimeAsync(1000);
    await expect(waited).resolves.toBeUndefined();
    expect(reload).toHaveBeenCalledTimes(3);
  });

  it("gives up after forty looks", async () => {
    const reload = vi.fn(async () => undefined);
    const waited = waitForTickets(() => [ticket("a")], () => "ws-1", reload, 3).catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(39 * 250);
    expect(reload).toHaveBeenCalledTimes(40);
    await vi.advanceTimersByTimeAsync(250);
    await expect(waited).resolves.toBe(TICKETS_TIMEOUT_MESSAGE);
  });

  it("without an active workspace it only waits", async () => {
    const reload = vi.fn(async () => undefined);
    const waited = waitForTickets(() => [], () => null, reload).catch(() => "failed");
    await vi.advanceTimersByTimeAsync(11_000);
    await expect(waited).resolves.toBe("failed");
    expect(reload).not.toHaveBeenCalled();
  });
});

describe("runMarketingCapture", () => {
  it("prepares the demo workspace, walks every step and writes the marker", async () => {
    const host = captureHost();
    const { c, log } = recordingController();
    await expect(runToEnd(c)).resolves.toBe("ok");

    expect(host.callsOf("set_tutorial_state")[0]?.args).toEqual({
      args: { state: { version: 1, status: "skipped", currentStepId: null, runId: null, startedAt: null } },
    });
    expect(log.slice(0, 5)).toEqual([
      "closeAll",
      "setWorkspaceId(ws-demo)",
      "refreshWorkspaces",
      "switchWorkspace(ws-demo)",
      "fetchActiveTickets(ws-demo)",
    ]);
    expect(log).toContain("fetchTicketByKey(VORN-101)");
    expect(log).toContain("setActiveTicket(VORN-101)");
    expect(log.indexOf("generateStandup")).toBeLessThan(log.indexOf("openManagerView"));
    expect(shots(host)).toEqual(MARKETING_CAPTURE_STEPS.flatMap((s) => (s.screenshot ? [s.screenshot] : [])));
    // The marker comes after the last screenshot.
    const names = host.commandNames();
    expect(names.at(-1)).toBe("dev_write_marketing_capture_complete");
    expect(toastSuccess).toHaveBeenCalledWith(CAPTURE_COMPLETE_MESSAGE);
  });

  it("each step's screenshot is taken after its hold", async () => {
    const host = captureHost();
    const { c } = recordingController();
    void runMarketingCapture(c).catch(() => undefined);
    await vi.advanceTimersByTimeAsync(600 + 1999);
    expect(shots(host)).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(shots(host)).toEqual(["01-hero-launcher.png"]);
  });

  it.each([
    [
      "no demo ticket VORN-101",
      () => ({ host: captureHost(), ...recordingController({ demoTicket: false }) }),
      DEMO_TICKET_MISSING_MESSAGE,
      ["01-hero-launcher.png", "02-today-board.png"],
    ],
    [
      "seeding fails",
      () => ({ host: captureHost({ seed: () => { throw "SQLite is busy. Please retry in a moment."; } }), ...recordingController() }),
      "SQLite is busy. Please retry in a moment.",
      [],
    ],
    [
      "fewer than three tickets",
      () => ({ host: captureHost(), ...recordingController({ tickets: 2 }) }),
      TICKETS_TIMEOUT_MESSAGE,
      [],
    ],
    [
      "a screenshot fails",
      () => ({ host: captureHost({ failShot: "04-command-palette.png" }), ...recordingController() }),
      "No window titled Vorn Sorvel is on the screen",
      ["01-hero-launcher.png", "02-today-board.png", "03-issue-detail.png", "04-command-palette.png"],
    ],
  ])("stops when %s, without the marker", async (_what, arrange, reason, taken) => {
    const { host, c } = arrange();
    await expect(runToEnd(c)).resolves.toBe(reason);
    expect(shots(host)).toEqual(taken);
    expect(host.callsOf("dev_write_marketing_capture_complete")).toHaveLength(0);
    expect(toastSuccess).not.toHaveBeenCalled();
  });

  it("goes on when the tour state cannot be stored", async () => {
    const host = captureHost({ tutorialFails: true });
    const { c } = recordingController();
    await expect(runToEnd(c)).resolves.toBe("ok");
    expect(host.callsOf("dev_write_marketing_capture_complete")).toHaveLength(1);
  });
});

describe("window preparation", () => {
  it("sizes, waits for the new size before centring, then shows and focuses", async () => {
    let polls = 0;
    let resized = false;
    const host: FakeHost = installFakeHost()
      .handle("window|set_size", () => {
        resized = true;
        return null;
      })
      .accept("window|center", "window|show", "window|set_focus")
      .handle("window|scale_factor", () => 2)
      .handle("window|outer_size", () => ({ width: 2000, height: 1800 }))
      .handle("window|inner_size", () => {
        // The resize lands a few polls after it was asked for.
        polls += 1;
        return !resized || polls < 5 ? { width: 2000, height: 1800 } : { width: 2560, height: 1600 };
      });
    const done = prepareCaptureWindow();
    await vi.advanceTimersByTimeAsync(5000);
    await done;
    expect(host.callsOf("window|set_size")[0]?.args).toEqual({ width: 1280, height: 800 });
    const names = host.commandNames().filter((n) => n !== "window|inner_size" && n !== "window|scale_factor" && n !== "window|outer_size");
    expect(names).toEqual(["window|set_size", "window|center", "window|show", "window|set_focus"]);
    // centred only once the window had the asked size
    const order = host.commandNames();
    expect(order.lastIndexOf("window|inner_size")).toBeLessThan(order.indexOf("window|center"));
    expect(polls).toBe(5);
  });

  it("centres anyway when the size never comes, and stops quietly at a refused step", async () => {
    const host = installFakeHost()
      .accept("window|set_size", "window|show", "window|set_focus")
      .handle("window|inner_size", () => ({ width: 1000, height: 900 }));
    const done = prepareCaptureWindow();
    await vi.advanceTimersByTimeAsync(5000);
    await done;
    expect(host.callsOf("window|set_size")[0]?.args).toEqual({ width: 1280, height: 800 });
    expect(host.commandNames().filter((n) => n.startsWith("window|") && n !== "window|inner_size" && n !== "window|scale_factor" && n !== "window|outer_size")).toEqual([
      "window|set_size",
      "window|center",
    ]);
  });

  it.each([
    ["a screen with room", { width: 1920, height: 1080 }, { width: 0, height: 0 }, { width: 1280, height: 800 }],
    ["a screen of exactly the size", { width: 1280, height: 800 }, { width: 0, height: 0 }, { width: 1280, height: 800 }],
    ["a title bar on a screen of the size", { width: 1280, height: 800 }, { width: 2, height: 37 }, { width: 1278, height: 763 }],
    ["a small (or scaled) screen", { width: 1024, height: 640 }, { width: 0, height: 0 }, { width: 1024, height: 640 }],
    ["an unknown screen", null, { width: 0, height: 0 }, { width: 1280, height: 800 }],
    ["a screen that reports nothing", { width: 0, height: 0 }, { width: 0, height: 0 }, { width: 1280, height: 800 }],
  ])("the run's window size on %s", (_name, screenArea, frame, want) => {
    expect(captureWindowSize(screenArea, frame)).toEqual(want);
  });

  it.each([
    ["/app?marketing-capture=auto", true],
    ["/app?marketing-capture=1", true],
    ["/app?marketing-capture=yes", false],
    ["/app", false],
  ])("%s asks for a run: %s", (url, expected) => {
    window.history.replaceState(null, "", url);
    expect(isMarketingCaptureRun()).toBe(expected);
  });
});
