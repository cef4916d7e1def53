// "Add standup": a new view with its first section and source, in four steps.
import { useState } from "react";
import { SOURCE_TYPES, wizardConfig } from "./rules";
import { Button } from "../../components/Button";

export interface GuidedFields {
  viewName: string;
  sectionName: string;
  sourceType: string;
  sourceName: string;
  value: string;
}

export interface GuidedResult {
  viewName: string;
  sectionName: string;
  sourceType: string;
  sourceName: string;
  configJson: string;
}

const EMPTY: GuidedFields = { viewName: "", sectionName: "", sourceType: "jql", sourceName: "", value: "" };
const EXAMPLE_PERSON = "Mira";

/** The refusal of a step's names, checked on "Next" (steps 1–3) and again before creating. */
export function guidedNameError(f: GuidedFields, upToStep: number): string | null {
  if (upToStep >= 1 && !f.viewName.trim()) return "View name is required.";
  if (upToStep >= 2 && !f.sectionName.trim()) return "Section name is required.";
  if (upToStep >= 3 && !f.sourceName.trim()) return "Source name is required.";
  return null;
}

/** What "Create manager view" sends, or the refusal shown in the panel. */
export function guidedResult(f: GuidedFields): { ok: true; result: GuidedResult } | { ok: false; error: string } {
  const names = guidedNameError(f, 3);
  if (names) return { ok: false, error: names };
  const config = wizardConfig(f.sourceType, f.value);
  if (!config.ok) return config;
  return {
    ok: true,
    result: {
      viewName: f.viewName.trim(),
      sectionName: f.sectionName.trim(),
      sourceType: f.sourceType,
      sourceName: f.sourceName.trim(),
      configJson: config.json,
    },
  };
}

interface Props {
  busy: boolean;
  onClose: () => void;
  /** Runs the creation; the panel closes afterwards whatever the outcome (the screen's banner tells a failure). */
  onCreate: (r: GuidedResult) => Promise<void>;
}

export function GuidedSetup({ busy, onClose, onCreate }: Props) {
  const [step, setStep] = useState(1);
  const [fields, setFields] = useState<GuidedFields>(EMPTY);
  const [error, setError] = useState<string | null>(null);
  const spec = SOURCE_TYPES.find((s) => s.type === fields.sourceType) ?? SOURCE_TYPES[3];
  const set = (patch: Partial<GuidedFields>) => setFields((f) => ({ ...f, ...patch }));

  const reset = () => {
    setStep(1);
    setFields(EMPTY);
    setError(null);
  };

  const next = () => {
    const refusal = guidedNameError(fields, step);
    if (refusal) {
      setError(refusal);
      return;
    }
    setError(null);
    setStep((s) => Math.min(4, s + 1));
  };

  const create = async () => {
    try {
      const checked = guidedResult(fields);
      if (!checked.ok) {
        setError(checked.error);
        return;
      }
      await onCreate(checked.result);
      reset();
      onClose();
    } catch (err) {
      setError(err instanceof Error && err.message ? err.message : typeof err === "string" && err ? err : "Failed to complete setup flow.");
    }
  };

  const field = "rounded bg-zinc-800 px-2 py-1 text-sm";
  return (
    <section aria-label="Guided setup" className="flex max-w-xl flex-col gap-2 rounded border border-emerald-800 p-3">
      <h4 className="font-semibold">
        Guided setup <span className="text-xs text-zinc-400">Step {step} of 4</span>
      </h4>
      {step === 1 && (
        <label className="flex flex-col gap-1 text-xs">
          Manager view name
          <input
            className={field}
            placeholder="Example: Leadership Daily Sync"
            value={fields.viewName}
            onChange={(e) => set({ viewName: e.target.value })}
          />
        </label>
      )}
      {step === 2 && (
        <label className="flex flex-col gap-1 text-xs">
          Initial section name
          <input className={field} placeholder={EXAMPLE_PERSON} value={fields.sectionName} onChange={(e) => set({ sectionName: e.target.value })} />
        </label>
      )}
      {step === 3 && (
        <>
          <label className="flex flex-col gap-1 text-xs">
            Initial source type
            <select className={field} value={fields.sourceType} onChange={(e) => set({ sourceType: e.target.value })}>
              {SOURCE_TYPES.map((t) => (
                <option key={t.type} value={t.type}>
                  {t.label}
                </option>
              ))}
            </select>
          </label>
          <label className="flex flex-col gap-1 text-xs">
            Initial source name
            <input
              className={field}
              placeholder={`${EXAMPLE_PERSON} queue`}
              value={fields.sourceName}
              onChange={(e) => set({ sourceName: e.target.value })}
            />
          </label>
        </>
      )}
      {step === 4 && (
        <label className="flex flex-col gap-1 text-xs">
          {spec.valueLabel}
          <input
            className={field}
            placeholder={fields.sourceType === "watchlist" ? "VOR-108, VOR-110" : spec.def}
            value={fields.value}
            onChange={(e) => set({ value: e.target.value })}
          />
        </label>
      )}
      {error && (
        <p role="alert" className="text-xs text-red-400">
          {error}
        </p>
      )}
      <div className="flex gap-2">
        {step > 1 && (
          <Button
            onClick={() => {
              setError(null);
              setStep((s) => s - 1);
            }}
          >
            Back
          </Button>
        )}
        {step < 4 ? (
          <Button onClick={next}>
            Next
          </Button>
        ) : (
          <Button disabled={busy} onClick={() => void create()}>
            {busy ? "Creating..." : "Create manager view"}
          </Button>
        )}
        <Button
          onClick={() => {
            reset();
            onClose();
          }}
        >
          Cancel
        </Button>
      </div>
    </section>
  );
}
