import { useCallback, useEffect, useRef, useState } from "react";
import * as Dialog from "@radix-ui/react-dialog";
import { call } from "../../lib/commands";
import { toastError } from "../../lib/toast";
import { findBestVisibleTarget } from "./coachLayout";
import type { TutorialCoachModel } from "./TutorialCoach";
import {
  advancedState,
  currentStep as currentStepOf,
  legacyRepair,
  NOT_STARTED,
  PALETTE_STEPS,
  readTutorialState,
  shortcutLabel,
  skippedState,
  startedState,
  STEP_TARGETS,
  stepCopy,
  type TourStepId,
  type TutorialState,
} from "./tourSteps";

export interface GuidedTourProps {
  isWorkspaceBootstrapComplete: boolean;
  workspacesCount: number;
  paletteOpen: boolean;
  /** Only its id and sync state matter here. */
  activeTicket: { id: string; sync_status?: string } | null;
  settingsOpen: boolean;
  restartSignal: number;
  onPrepareUiForStep: (step: TourStepId) => void;
  onTutorialCoachStepChange: (step: TourStepId | null) => void;
  onTutorialCoachModelChange: (model: TutorialCoachModel | null) => void;
  tutorialStackStep: string | null;
}

const errorText = (err: unknown, fallback: string) =>
  err instanceof Error && err.message !== "" ? err.message : typeof err === "string" && err !== "" ? err : fallback;

const RETRY_DELAYS_MS = [120, 320, 520];

function rectOf(el: HTMLElement | null) {
  if (!el) return null;
  const r = el.getBoundingClientRect();
  if (r.width === 0 || r.height === 0) return null;
  return { top: r.top, left: r.left, width: r.width, height: r.height };
}

function findTarget(step: TourStepId): HTMLElement | null {
  if (PALETTE_STEPS.includes(step)) {
    const roots = Array.from(document.querySelectorAll<HTMLElement>('[data-vorn-sorvel-palette-root][data-state="open"]'));
    const palette = roots[roots.length - 1];
    if (!palette) return null;
    return (
      findBestVisibleTarget(palette, `[data-tutorial="${STEP_TARGETS[step]}"]`) ??
      findBestVisibleTarget(palette, '[data-tutorial="tutorial-palette-search"]')
    );
  }
  return findBestVisibleTarget(document.getElementById("root") ?? document, `[data-tutorial="${STEP_TARGETS[step]}"]`);
}

/** The tour's controller: loads its state, offers the welcome and drives the coach. */
export function GuidedTour(props: GuidedTourProps) {
  const [state, setState] = useState<TutorialState | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [welcomeOpen, setWelcomeOpen] = useState(false);
  const lastRestart = useRef(props.restartSignal);
  const stateRef = useRef<TutorialState | null>(null);
  stateRef.current = state;
  const settingsOpenRef = useRef(props.settingsOpen);
  settingsOpenRef.current = props.settingsOpen;
  const callbacks = useRef(props);
  callbacks.current = props;

  const step = currentStepOf(state);
  const stepRef = useRef(step);
  stepRef.current = step;

  const persist = useCallback(async (next: TutorialState) => {
    await call("set_tutorial_state", { args: { state: next } });
    stateRef.current = next;
    setState(next);
  }, []);

  // Loading, each time the workspace store finishes its first load.
  useEffect(() => {
    if (!props.isWorkspaceBootstrapComplete) return;
    let live = true;
    call("get_tutorial_state").then(
      (dto) => {
        if (!live) return;
        setState(readTutorialState(dto));
        setLoadError(null);
      },
      (err: unknown) => {
        if (!live) return;
        console.error("Could not load tutorial preferences:", err);
        setLoadError("Could not load tutorial preferences.");
      },
    );
    return () => {
      live = false;
    };
  }, [props.isWorkspaceBootstrapComplete]);

  // Step ids of older versions are stored in their current form.
  useEffect(() => {
    if (!state) return;
    const repaired = legacyRepair(state);
    if (repaired) persist(repaired).catch((err: unknown) => console.error("Could not repair the tour state:", err));
  }, [state, persist]);

  // The welcome is offered while nothing was started.
  useEffect(() => {
    if (!props.isWorkspaceBootstrapComplete || !state || loadError !== null) return;
    if (state.status === "not_started") {
      callbacks.current.onPrepareUiForStep("workspace");
      setWelcomeOpen(true);
    } else {
      setWelcomeOpen(false);
    }
  }, [props.isWorkspaceBootstrapComplete, state, loadError]);

  // A restart from the settings dialog (never on the first render).
  useEffect(() => {
    if (props.restartSignal === lastRestart.current) return;
    lastRestart.current = props.restartSignal;
    persist(NOT_STARTED).catch((err: unknown) => console.error("Could not restart the tour:", err));
  }, [props.restartSignal, persist]);

  useEffect(() => {
    callbacks.current.onTutorialCoachStepChange(props.settingsOpen ? null : step);
    if (step) callbacks.current.onPrepareUiForStep(step);
  }, [step, props.settingsOpen]);

  const start = useCallback(() => {
    setWelcomeOpen(false);
    persist(startedState()).catch((err: unknown) => {
      setWelcomeOpen(true);
      toastError(errorText(err, "Could not start the tour. Try again."));
    });
  }, [persist]);

  const skipWelcome = useCallback(() => {
    persist(skippedState(stateRef.current)).then(
      () => setWelcomeOpen(false),
      (err: unknown) => console.error("Could not skip the tour:", err),
    );
  }, [persist]);

  const advance = useCallback(() => {
    const from = stateRef.current;
    const at = stepRef.current;
    if (!from || !at) return;
    const next = advancedState(from, at);
    persist(next).catch((err: unknown) =>
      toastError(
        errorText(err, next.status === "completed" ? "Could not finish the tour. Try again." : "Could not advance the tour. Try again."),
      ),
    );
  }, [persist]);

  const skipCoach = useCallback(() => {
    persist(skippedState(stateRef.current)).catch((err: unknown) => console.error("Could not skip the tour:", err));
  }, [persist]);

  // Enter outside a button starts the tour while the welcome is open.
  useEffect(() => {
    if (!welcomeOpen) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Enter" || e.repeat) return;
      const target = e.target as HTMLElement | null;
      if (target?.closest("button")) return;
      e.preventDefault();
      start();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [welcomeOpen, start]);

  // The coach model, rebuilt whenever what the target depends on changes.
  const shortcut = shortcutLabel();
  const ticketKey = props.activeTicket ? `${props.activeTicket.id}:${props.activeTicket.sync_status ?? ""}` : "";
  useEffect(() => {
    const hand = callbacks.current.onTutorialCoachModelChange;
    if (!step || props.settingsOpen) {
      hand(null);
      return;
    }
    const copy = stepCopy(step, props.workspacesCount, shortcut);
    let observed: HTMLElement | null = null;
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(() => build());
    let scrolledTo: HTMLElement | null = null;

    function build() {
      if (stepRef.current !== step) return;
      if (settingsOpenRef.current) {
        hand(null);
        return;
      }
      const target = findTarget(step!);
      const anchorRect = rectOf(target);
      if (target && anchorRect && scrolledTo !== target) {
        scrolledTo = target;
        target.scrollIntoView?.({ block: "nearest", inline: "nearest", behavior: "smooth" });
      }
      if (observer && target !== observed) {
        if (observed) observer.unobserve(observed);
        if (target) observer.observe(target);
        observed = target;
      }
      hand({
        currentStep: step!,
        anchorRect,
        copy,
        paletteSteps: PALETTE_STEPS.includes(step!),
        onAdvance: advance,
        onSkip: skipCoach,
      });
    }

    build();
    const timers = RETRY_DELAYS_MS.map((ms) => window.setTimeout(build, ms));
    window.addEventListener("scroll", build, true);
    window.addEventListener("resize", build);
    return () => {
      for (const t of timers) window.clearTimeout(t);
      window.removeEventListener("scroll", build, true);
      window.removeEventListener("resize", build);
      observer?.disconnect();
    };
  }, [
    step,
    props.settingsOpen,
    props.paletteOpen,
    ticketKey,
    props.tutorialStackStep,
    props.workspacesCount,
    shortcut,
    advance,
    skipCoach,
  ]);

  return (
    <Dialog.Root open={welcomeOpen}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-[150] bg-black/60 backdrop-blur-sm" />
        <Dialog.Content
          onInteractOutside={(e) => e.preventDefault()}
          onEscapeKeyDown={(e) => {
            e.preventDefault();
            skipWelcome();
          }}
          onOpenAutoFocus={(e) => {
            e.preventDefault();
            document.getElementById("vorn-tour-start")?.focus();
          }}
          className="fixed left-1/2 top-1/2 z-[151] w-[calc(100vw-2rem)] max-w-[400px] -translate-x-1/2 -translate-y-1/2 rounded-2xl border border-white/10 bg-[#111] p-6 text-slate-200 shadow-2xl"
        >
          <Dialog.Title className="text-lg font-semibold text-white">Welcome — quick tour?</Dialog.Title>
          <Dialog.Description className="mt-2 text-sm text-slate-400">
            Short tour with highlights on the main surfaces. Use Next or Done to move through the steps.
          </Dialog.Description>
          <ul className="mt-4 space-y-1 text-xs text-slate-400">
            {[
              ["↵", "Start tour"],
              ["Esc", "Skip"],
              ["Tab", "Move focus"],
            ].map(([key, label]) => (
              <li key={key} className="flex items-center gap-2">
                <kbd className="min-w-8 rounded border border-white/15 bg-white/5 px-1.5 py-0.5 text-center font-mono text-[11px]">
                  {key}
                </kbd>
                {label}
              </li>
            ))}
          </ul>
          {loadError !== null && <p className="mt-3 text-sm text-amber-400">{loadError}</p>}
          <div className="mt-6 flex justify-end gap-2">
            <button
              type="button"
              className="rounded-md border border-white/15 px-4 py-2 text-sm text-slate-300 hover:bg-white/5"
              onClick={skipWelcome}
            >
              Skip
            </button>
            <button
              id="vorn-tour-start"
              type="button"
              className="rounded-md bg-teal-600 px-4 py-2 text-sm font-semibold text-white hover:bg-teal-500"
              onClick={start}
            >
              Start tour
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
