// The benchmark run: an in-memory stopwatch with counters for timing how long building
// a standup takes. Nothing of it is stored.
import { useEffect, useState } from "react";
import { Button } from "../../components/Button";

export const SCENARIOS = ["Engineering Leadership Sync", "Contractor Delivery Sync"] as const;

export interface BenchRun {
  scenario: string;
  elapsedSeconds: number;
  sectionsCreated: number;
  sourcesCreated: number;
  guardPrompts: number;
  recordedAt: string;
}

export interface BenchState {
  scenario: string;
  startedAtMs: number | null;
  sections: number;
  sources: number;
  prompts: number;
  runs: BenchRun[];
}

export const INITIAL_BENCH: BenchState = { scenario: SCENARIOS[0], startedAtMs: null, sections: 0, sources: 0, prompts: 0, runs: [] };
const KEPT_RUNS = 8;

export const startBench = (b: BenchState, scenario: string, nowMs: number): BenchState => ({
  ...b,
  scenario,
  startedAtMs: nowMs,
  sections: 0,
  sources: 0,
  prompts: 0,
});

export const countBench = (b: BenchState, add: { sections?: number; sources?: number; prompts?: number }): BenchState => ({
  ...b,
  sections: b.sections + (add.sections ?? 0),
  sources: b.sources + (add.sources ?? 0),
  prompts: b.prompts + (add.prompts ?? 0),
});

export const elapsedSeconds = (b: BenchState, nowMs: number): number =>
  b.startedAtMs === null ? 0 : Math.max(0, Math.floor((nowMs - b.startedAtMs) / 1000));

/** Records the run at the head of the list (the newest eight kept) and stops the stopwatch; nothing when not started. */
export function completeBench(b: BenchState, nowMs: number): BenchState {
  if (b.startedAtMs === null) return b;
  const run: BenchRun = {
    scenario: b.scenario,
    elapsedSeconds: elapsedSeconds(b, nowMs),
    sectionsCreated: b.sections,
    sourcesCreated: b.sources,
    guardPrompts: b.prompts,
    recordedAt: new Date(nowMs).toISOString(),
  };
  return { ...b, startedAtMs: null, runs: [run, ...b.runs].slice(0, KEPT_RUNS) };
}

export const resetBench = (b: BenchState): BenchState => ({ ...b, startedAtMs: null, sections: 0, sources: 0, prompts: 0 });

export function benchStatus(b: BenchState, nowMs: number): string {
  const active = b.startedAtMs === null ? "none" : b.scenario;
  return `Active: ${active} • Time: ${elapsedSeconds(b, nowMs)}s • Sections: ${b.sections} • Sources: ${b.sources} • Prompts: ${b.prompts}`;
}

export const runLine = (r: BenchRun) =>
  `${r.scenario}: ${r.elapsedSeconds}s, sections ${r.sectionsCreated}, sources ${r.sourcesCreated}, prompts ${r.guardPrompts}`;

interface Props {
  bench: BenchState;
  onChange: (next: (b: BenchState) => BenchState) => void;
  now?: () => number;
}

export function BenchmarkPanel({ bench, onChange, now = Date.now }: Props) {
  // redraws once a second while running, so that the time moves on its own
  const [, setTick] = useState(0);
  useEffect(() => {
    if (bench.startedAtMs === null) return;
    const id = window.setInterval(() => setTick((n) => n + 1), 1000);
    return () => window.clearInterval(id);
  }, [bench.startedAtMs]);

  return (
    <section aria-label="Benchmark run" className="flex min-w-0 flex-col gap-1">
      <h4 className="font-semibold">Benchmark run</h4>
      <div className="flex flex-wrap gap-2">
        <Button onClick={() => onChange((b) => startBench(b, SCENARIOS[0], now()))}>
          Start Engineering Sync
        </Button>
        <Button onClick={() => onChange((b) => startBench(b, SCENARIOS[1], now()))}>
          Start Contractor Sync
        </Button>
        <Button disabled={bench.startedAtMs === null} onClick={() => onChange((b) => completeBench(b, now()))}>
          Complete run
        </Button>
        <Button onClick={() => onChange(resetBench)}>
          Reset counters
        </Button>
      </div>
      <p className="text-xs" role="status" aria-label="Benchmark status">
        {benchStatus(bench, now())}
      </p>
      {bench.runs.length > 0 && (
        <ul aria-label="Benchmark runs" className="text-xs text-zinc-300">
          {bench.runs.map((r) => (
            <li key={r.recordedAt + r.scenario}>{runLine(r)}</li>
          ))}
        </ul>
      )}
    </section>
  );
}
