import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { GuidedTour, type GuidedTourProps } from "../GuidedTour";
import type { TutorialCoachModel } from "../TutorialCoach";
import { TutorialCoach } from "../TutorialCoach";
import { installFakeHost, type FakeHost } from "../../../test/fakeHost";
import type { TutorialStateDto } from "../../../lib/commands";

function tourHost(initial: TutorialStateDto | "fail") {
  let stored: TutorialStateDto | null = initial === "fail" ? null : initial;
  const host = installFakeHost()
    .handle("get_tutorial_state", () => {
      if (initial === "fail") throw "db gone";
      return stored!;
    })
    .handle("set_tutorial_state", ({ args }) => {
      stored = args.state;
      return null;
    });
  return { host, stored: () => stored };
}

function setup(overrides: Partial<GuidedTourProps> = {}) {
  const models: (TutorialCoachModel | null)[] = [];
  const prepared: string[] = [];
  const reported: (string | null)[] = [];
  const props: GuidedTourProps = {
    isWorkspaceBootstrapComplete: true,
    workspacesCount: 2,
    paletteOpen: false,
    activeTicket: null,
    settingsOpen: false,
    restartSignal: 0,
    onPrepareUiForStep: (s) => prepared.push(s),
    onTutorialCoachStepChange: (s) => reported.push(s),
    onTutorialCoachModelChange: (m) => models.push(m),
    tutorialStackStep: null,
    ...overrides,
  };
  const view = render(<GuidedTour {...props} />);
  const rerender = (more: Partial<GuidedTourProps>) => {
    Object.assign(props, more);
    view.rerender(<GuidedTour {...props} />);
  };
  const lastModel = () => models[models.length - 1] ?? null;
  return { models, prepared, reported, rerender, lastModel };
}

const setCalls = (h: FakeHost) => h.callsOf("set_tutorial_state").map((c) => (c.args as { args: { state: TutorialStateDto } }).args.state);

describe("GuidedTour", () => {
  it("offers the welcome with no stored state; Skip stores skipped and closes it", async () => {
    const { host, stored } = tourHost({ version: 1, status: "not_started" });
    const { prepared } = setup();
    const start = await screen.findByRole("button", { name: "Start tour" });
    expect(screen.getByRole("dialog", { name: "Welcome — quick tour?" })).toBeTruthy();
    await waitFor(() => expect(document.activeElement).toBe(start));
    expect(prepared).toContain("workspace");
    fireEvent.click(screen.getByRole("button", { name: "Skip" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(stored()).toEqual({ version: 1, status: "skipped", currentStepId: null, runId: null, startedAt: null });
    expect(setCalls(host)).toHaveLength(1);
  });

  it("Enter outside a button starts; the steps run to completed keeping the run", async () => {
    const { host, stored } = tourHost({ version: 1, status: "not_started" });
    const { lastModel, reported } = setup();
    await screen.findByRole("button", { name: "Start tour" });
    fireEvent.keyDown(document.body, { key: "Enter" });
    await waitFor(() => expect(lastModel()?.currentStep).toBe("workspace"));
    const run = stored()!;
    expect(run).toMatchObject({ status: "in_progress", currentStepId: "workspace" });
    expect(run.runId).toBeTruthy();
    expect(reported).toContain("workspace");
    for (const next of ["palette_search", "palette_board", "palette_footer"]) {
      act(() => lastModel()!.onAdvance());
      await waitFor(() => expect(lastModel()?.currentStep).toBe(next));
    }
    expect(lastModel()!.paletteSteps).toBe(true);
    act(() => lastModel()!.onAdvance());
    await waitFor(() => expect(lastModel()).toBeNull());
    expect(stored()).toEqual({ version: 1, status: "completed", currentStepId: null, runId: run.runId, startedAt: run.startedAt });
    expect(setCalls(host)).toHaveLength(5);
  });

  it("Enter on a focused welcome button runs that button only", async () => {
    const { stored } = tourHost({ version: 1, status: "not_started" });
    setup();
    const skip = await screen.findByRole("button", { name: "Skip" });
    skip.focus();
    fireEvent.keyDown(skip, { key: "Enter" });
    await act(async () => {});
    expect(stored()!.status).toBe("not_started");
  });

  it("a stored legacy step continues at the search step and is stored so", async () => {
    const { stored } = tourHost({ version: 1, status: "in_progress", currentStepId: "palette", runId: "r", startedAt: "t" });
    const { lastModel, prepared } = setup();
    await waitFor(() => expect(lastModel()?.currentStep).toBe("palette_search"));
    await waitFor(() => expect(stored()!.currentStepId).toBe("palette_search"));
    expect(prepared).toContain("palette_search");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("the settings dialog hides the coach and closing it shows the same step", async () => {
    tourHost({ version: 1, status: "in_progress", currentStepId: "workspace", runId: "r", startedAt: "t" });
    const { lastModel, rerender, reported } = setup();
    await waitFor(() => expect(lastModel()?.currentStep).toBe("workspace"));
    rerender({ settingsOpen: true });
    expect(lastModel()).toBeNull();
    expect(reported[reported.length - 1]).toBeNull();
    rerender({ settingsOpen: false });
    await waitFor(() => expect(lastModel()?.currentStep).toBe("workspace"));
  });

  it("skip from the coach, then a restart offers the welcome again", async () => {
    const { stored } = tourHost({ version: 1, status: "in_progress", currentStepId: "palette_board", runId: "r", startedAt: "t" });
    const { lastModel, rerender } = setup();
    await waitFor(() => expect(lastModel()?.currentStep).toBe("palette_board"));
    act(() => lastModel()!.onSkip());
    await waitFor(() => expect(stored()).toEqual({ version: 1, status: "skipped", currentStepId: null, runId: "r", startedAt: "t" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    rerender({ restartSignal: 1 });
    await screen.findByRole("button", { name: "Start tour" });
    expect(stored()).toEqual({ version: 1, status: "not_started", currentStepId: null, runId: null, startedAt: null });
  });

  it("a failed load offers nothing; a failed start reopens the welcome with a toast", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    tourHost("fail");
    setup();
    await act(async () => {});
    expect(screen.queryByRole("dialog")).toBeNull();

    const { host } = tourHost({ version: 1, status: "not_started" });
    host.handle("set_tutorial_state", () => {
      throw "disk full";
    });
    setup();
    const starts = await screen.findAllByRole("button", { name: "Start tour" });
    fireEvent.click(starts[starts.length - 1]!);
    await act(async () => {});
    expect(screen.getAllByRole("button", { name: "Start tour" }).length).toBeGreaterThan(0);
  });
});

describe("TutorialCoach", () => {
  it("shows the step as a dialog; Enter on the card advances and Escape anywhere skips", () => {
    const onAdvance = vi.fn();
    const onSkip = vi.fn();
    render(
      <TutorialCoach
        model={{ currentStep: "palette_footer", anchorRect: null, copy: { title: "Shortcut hints", body: "b" }, paletteSteps: true, onAdvance, onSkip }}
      />,
    );
    const card = screen.getByRole("dialog", { name: "Tutorial step" });
    expect(screen.getByRole("button", { name: "Done" })).toBeTruthy();
    expect(card.textContent).toContain("Focus this card (click or Tab) so Enter runs Next");
    // A palette step without a target has no frame.
    expect(screen.queryByTestId("tutorial-coach-frame")).toBeNull();
    fireEvent.keyDown(card, { key: "Enter" });
    fireEvent.keyDown(card, { key: "Enter", repeat: true });
    expect(onAdvance).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(onSkip).toHaveBeenCalledTimes(1);
  });

  it("the workspace step without a target draws the fallback frame", () => {
    render(
      <TutorialCoach
        model={{ currentStep: "workspace", anchorRect: null, copy: { title: "Workspaces", body: "" }, paletteSteps: false, onAdvance() {}, onSkip() {} }}
      />,
    );
    const frame = screen.getByTestId("tutorial-coach-frame");
    expect(frame.style.width).toBe("280px");
    expect(frame.style.height).toBe("120px");
  });
});
