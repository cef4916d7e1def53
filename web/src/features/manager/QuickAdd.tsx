// The quick-add wizards: a new section with its first source, or one more source for
// the zoomed section.
import { useState } from "react";
import { SOURCE_TYPES, wizardConfig } from "./rules";
import { Button } from "../../components/Button";

export type QuickAddMode = "section_and_source" | "source_only";

export interface QuickAddResult {
  sectionName: string;
  sourceType: string;
  sourceName: string;
  configJson: string;
}

interface Props {
  mode: QuickAddMode;
  targetSectionName: string | null;
  busy: boolean;
  onCancel: () => void;
  /** Resolves with an error text to show in the wizard, or null when done. */
  onCreate: (r: QuickAddResult) => Promise<string | null>;
}

export function QuickAdd({ mode, targetSectionName, busy, onCancel, onCreate }: Props) {
  const steps = mode === "section_and_source" ? 3 : 2;
  const [step, setStep] = useState(1);
  const [sectionName, setSectionName] = useState("");
  const [sourceType, setSourceType] = useState("jql");
  const [sourceName, setSourceName] = useState("");
  const [value, setValue] = useState("");
  const [error, setError] = useState<string | null>(null);
  const spec = SOURCE_TYPES.find((s) => s.type === sourceType) ?? SOURCE_TYPES[3];
  const kind = mode === "section_and_source" ? step : step + 1; // 1 section, 2 source, 3 value
  const title = mode === "section_and_source" ? "New section wizard" : "New source wizard";

  const next = () => {
    if (kind === 1 && !sectionName.trim()) return setError("Section name is required.");
    if (kind === 2 && !sourceName.trim()) return setError("Source name is required.");
    setError(null);
    setStep((s) => s + 1);
  };

  const create = async () => {
    if (mode === "section_and_source" && !sectionName.trim()) return setError("Section name is required.");
    if (mode === "source_only" && !targetSectionName?.trim()) return setError("Select a section before creating a source.");
    if (!sourceName.trim()) return setError("Source name is required.");
    const config = wizardConfig(sourceType, value);
    if (!config.ok) return setError(config.error);
    setError(await onCreate({ sectionName: sectionName.trim(), sourceType, sourceName: sourceName.trim(), configJson: config.json }));
  };

  return (
    <section aria-label={title} className="flex flex-col gap-2 rounded border border-sky-800 p-2">
      <h4 className="font-semibold">
        {title} <span className="text-xs text-zinc-400">Step {step} of {steps}</span>
      </h4>
      {mode === "source_only" && <p className="text-xs">Target section: {targetSectionName || "Selected section"}</p>}
      {kind === 1 && (
        <label className="flex flex-col text-xs">
          Section name
          <input value={sectionName} onChange={(e) => setSectionName(e.target.value)} className="rounded bg-zinc-800 px-2 text-sm" />
        </label>
      )}
      {kind === 2 && (
        <>
          <label className="flex flex-col text-xs">
            Source type
            <select value={sourceType} onChange={(e) => setSourceType(e.target.value)} className="rounded bg-zinc-800 text-sm">
              {SOURCE_TYPES.map((t) => (
                <option key={t.type} value={t.type}>
                  {t.label}
                </option>
              ))}
            </select>
          </label>
          <label className="flex flex-col text-xs">
            Source name
            <input value={sourceName} onChange={(e) => setSourceName(e.target.value)} className="rounded bg-zinc-800 px-2 text-sm" />
          </label>
        </>
      )}
      {kind === 3 && (
        <label className="flex flex-col text-xs">
          {spec.valueLabel}
          <input
            value={value}
            placeholder={sourceType === "watchlist" ? "VOR-108, VOR-110" : spec.def}
            onChange={(e) => setValue(e.target.value)}
            className="rounded bg-zinc-800 px-2 text-sm"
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
        {step < steps ? (
          <Button onClick={next}>
            Next
          </Button>
        ) : (
          <Button disabled={busy} onClick={() => void create()}>
            {busy ? "Creating..." : mode === "section_and_source" ? "Create section + source" : "Create source"}
          </Button>
        )}
        <Button onClick={onCancel}>
          Cancel
        </Button>
      </div>
    </section>
  );
}
