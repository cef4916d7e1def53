import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { createRoot, type Root } from "react-dom/client";
import { ASSUMED_CARD_HEIGHT, getTutorialCoachPortalHost, placeCoachCard, type AnchorRect } from "./coachLayout";
import { isLastStep, type StepCopy } from "./tourSteps";

/** What the controller hands to the coach; null when no coach is shown. */
export interface TutorialCoachModel {
  currentStep: string;
  anchorRect: AnchorRect | null;
  copy: StepCopy;
  paletteSteps: boolean;
  onAdvance: () => void;
  onSkip: () => void;
}

const FRAME_OFFSET = 4;

function Key({ children }: { children: string }) {
  return (
    <kbd className="rounded border border-white/15 bg-white/5 px-1.5 py-0.5 font-mono text-[11px] text-slate-300">{children}</kbd>
  );
}

/** The dim layer, the highlight frame and the step card. */
export function TutorialCoach({ model }: { model: TutorialCoachModel }) {
  const cardRef = useRef<HTMLDivElement>(null);
  const [cardHeight, setCardHeight] = useState(ASSUMED_CARD_HEIGHT);
  const [viewport, setViewport] = useState({ width: window.innerWidth, height: window.innerHeight });
  const last = isLastStep(model.currentStep);

  const measure = useCallback(() => {
    const h = cardRef.current?.getBoundingClientRect().height;
    if (h) setCardHeight(h);
    setViewport({ width: window.innerWidth, height: window.innerHeight });
  }, []);

  useLayoutEffect(() => {
    measure();
    const frame = requestAnimationFrame(measure);
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    if (observer && cardRef.current) observer.observe(cardRef.current);
    window.addEventListener("resize", measure);
    return () => {
      cancelAnimationFrame(frame);
      observer?.disconnect();
      window.removeEventListener("resize", measure);
    };
  }, [measure, model.currentStep]);

  // Escape anywhere skips, and goes no further (the palette would close on it).
  const onSkip = model.onSkip;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      onSkip();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [onSkip]);

  useEffect(() => {
    if (model.currentStep !== "workspace") return;
    const frame = requestAnimationFrame(() => cardRef.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, [model.currentStep]);

  const onCardKey = (e: ReactKeyboardEvent) => {
    if (e.key === "Enter" && !e.repeat) {
      e.preventDefault();
      e.stopPropagation();
      model.onAdvance();
    }
  };

  const place = placeCoachCard(model.anchorRect, cardHeight, viewport);
  const a = model.anchorRect;
  const frame = a
    ? { top: a.top - FRAME_OFFSET, left: a.left - FRAME_OFFSET, width: a.width + 2 * FRAME_OFFSET, height: a.height + 2 * FRAME_OFFSET }
    : model.currentStep === "workspace"
      ? { top: viewport.height * 0.3 - 60, left: viewport.width / 2 - 140, width: 280, height: 120 }
      : null;

  return (
    <div data-vorn-tutorial-coach-root="" className="pointer-events-none fixed inset-0 z-[200]">
      <div className="absolute inset-0 bg-black/35" />
      {frame && (
        <div
          data-testid="tutorial-coach-frame"
          className="absolute rounded-md border-2 border-teal-400 shadow-[0_0_0_4px_rgba(45,212,191,0.15)]"
          style={frame}
        />
      )}
      <div
        ref={cardRef}
        role="dialog"
        aria-label="Tutorial step"
        aria-live="polite"
        tabIndex={-1}
        onKeyDown={onCardKey}
        className="pointer-events-auto absolute overflow-y-auto rounded-xl border border-white/10 bg-[#111] p-5 text-slate-200 shadow-2xl focus:outline-none focus-visible:ring-2 focus-visible:ring-teal-500"
        style={{ top: place.top, left: place.left, width: place.width, maxWidth: "min(36rem, calc(100vw - 2rem))", maxHeight: "calc(100vh - 2rem)" }}
      >
        <p className="text-[11px] font-semibold uppercase tracking-[0.25em] text-teal-400">Tour</p>
        <h2 className="mt-1 text-base font-semibold text-white">{model.copy.title}</h2>
        <p className="mt-2 text-sm leading-relaxed text-slate-300">{model.copy.body}</p>
        <div className="mt-3 flex gap-4 text-xs text-slate-400">
          <span>
            <Key>↵</Key> {last ? "Done" : "Next"}
          </span>
          <span>
            <Key>Esc</Key> Skip tour
          </span>
        </div>
        {model.paletteSteps && (
          <p className="mt-2 text-xs text-slate-500">
            Focus this card (click or Tab) so Enter runs Next; otherwise Enter may go to the palette search field.
          </p>
        )}
        <div className="mt-4 flex items-center justify-between">
          <button type="button" className="text-xs text-slate-400 underline hover:text-slate-200" onClick={model.onSkip}>
            Skip tour
          </button>
          <button
            type="button"
            className="rounded-md bg-teal-600 px-4 py-1.5 text-sm font-semibold text-white hover:bg-teal-500"
            onClick={model.onAdvance}
          >
            {last ? "Done" : "Next"}
          </button>
        </div>
      </div>
    </div>
  );
}

let coachRoot: Root | null = null;
let coachHost: HTMLElement | null = null;

/** Renders the model into the coach host outside the main screen's tree; null clears it. */
export function renderTutorialCoach(model: TutorialCoachModel | null): void {
  const host = getTutorialCoachPortalHost();
  if (coachRoot && coachHost !== host) unmountTutorialCoach();
  if (!coachRoot) {
    coachRoot = createRoot(host);
    coachHost = host;
  }
  coachRoot.render(model ? <TutorialCoach model={model} /> : null);
}

export function unmountTutorialCoach(): void {
  coachRoot?.unmount();
  coachRoot = null;
  coachHost = null;
}
