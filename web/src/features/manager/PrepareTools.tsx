// Prepare's complexity guardrails and advanced setup: add section, templates, the
// benchmark run, import and export.
import { BenchmarkPanel } from "./Benchmark";
import { TEMPLATES } from "./rules";
import { Button } from "../../components/Button";
import type { ManagerModel } from "./useManagerScreen";

export function PrepareTools({ m }: { m: ManagerModel }) {
  const {
    mode, viewId, advanced, nestUnder, setNestUnder, bench, setBench, busy, newSection, setNewSection,
    conflictMode, setConflictMode, portableText, setPortableText, templateName, setTemplateName, warnings,
    addSection, createFromTemplate, exportView, importView, flatten,
  } = m;
  return (
    <>
      {mode === "prepare" && (advanced || warnings.length > 0) && (
        <section aria-label="Complexity guardrails" className={`mt-3 rounded border p-2 ${warnings.length > 0 ? "border-amber-600" : "border-zinc-700"}`}>
          <h4 className="font-semibold">Complexity guardrails</h4>
          {warnings.length === 0 ? (
            <p className="text-xs">No structural warnings detected. Guardrails stay in advanced mode until a threshold is exceeded.</p>
          ) : (
            <ul className="text-xs text-amber-300">
              {warnings.map((w) => (
                <li key={w}>{w}</li>
              ))}
            </ul>
          )}
          <Button disabled={!viewId || busy} onClick={() => void flatten()}>
            Flatten hierarchy (safe fallback)
          </Button>
          <span className="ml-2 text-xs text-zinc-400">Use flatten when nested structure gets too deep for standup flow.</span>
        </section>
      )}
      {mode === "prepare" && advanced && (
        <div className="mt-3 grid gap-3 md:grid-cols-2">
          <section aria-label="Add section" className="flex flex-wrap items-center gap-2">
            <input
              aria-label="New section name"
              placeholder="New section (person/team lane)..."
              value={newSection}
              onChange={(e) => setNewSection(e.target.value)}
              onKeyDown={(e) => e.key === "Enter" && void addSection()}
              className="rounded bg-zinc-800 px-2"
            />
            <Button disabled={!viewId || busy || !newSection.trim()} onClick={() => void addSection()}>
              Add Section
            </Button>
            <label className="text-xs">
              <input type="checkbox" checked={nestUnder} onChange={(e) => setNestUnder(e.target.checked)} /> Nest under selected
            </label>
          </section>
          <section aria-label="Template library" className="flex flex-col gap-1">
            <h4 className="font-semibold">Template library</h4>
            <select aria-label="Template" value={templateName} onChange={(e) => setTemplateName(e.target.value)} className="rounded bg-zinc-800">
              {TEMPLATES.map((t) => (
                <option key={t.name}>{t.name}</option>
              ))}
            </select>
            <p className="text-xs">
              {TEMPLATES.find((t) => t.name === templateName)?.description ?? "Pick a template to instantly create an editable manager view."}
            </p>
            <Button disabled={busy} onClick={() => void createFromTemplate()}>
              Create from template
            </Button>
          </section>
          <BenchmarkPanel bench={bench} onChange={setBench} />
          <section aria-label="Import / Export" className="flex flex-col gap-1 md:col-span-2">
            <h4 className="font-semibold">Import / Export</h4>
            <div className="flex flex-wrap gap-2">
              <Button disabled={!viewId} onClick={() => void exportView()}>
                Export active view
              </Button>
              <select aria-label="Conflict mode" value={conflictMode} onChange={(e) => setConflictMode(e.target.value)} className="rounded bg-zinc-800">
                <option value="append_copy">On conflict: append copy name</option>
                <option value="strict">On conflict: strict import</option>
              </select>
              <Button disabled={busy || !portableText.trim()} onClick={() => void importView()}>
                Import JSON
              </Button>
            </div>
            <textarea
              aria-label="Manager view JSON"
              placeholder="Exported manager view JSON appears here, or paste JSON to import."
              value={portableText}
              onChange={(e) => setPortableText(e.target.value)}
              rows={6}
              className="rounded bg-zinc-800 p-1 font-mono text-xs"
            />
          </section>
        </div>
      )}
    </>
  );
}
