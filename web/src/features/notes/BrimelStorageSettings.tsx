// The settings dialog's notes storage section: embedded tables or a vault folder. The
// choice applies with the dialog's "Save Changes", through the flush hook it registers.
import { useCallback, useEffect, useId, useState, type MutableRefObject } from "react";
import { call } from "../../lib/commands";
import { errorMessage } from "../../lib/errors";
import type { BrimelVaultStatus, ImportBrimelReport } from "../../lib/rows";
import { toastError, toastInfo, toastSuccess } from "../../lib/toast";

export const DEFAULT_VAULT_PATH = "~/Vorn/vaults/default";

type Mode = "embedded" | "standalone";

const buttonClass =
  "rounded-md border border-white/15 px-3 py-1.5 text-sm text-slate-200 hover:bg-white/5 disabled:cursor-not-allowed disabled:opacity-50";

export function statusLine(status: BrimelVaultStatus): string {
  return status.exists
    ? `Last saved vault — ${status.noteCount} note(s) at ${status.path}`
    : `Last saved path will create a vault at ${status.path}`;
}

export function BrimelStorageSettings({ flushRef }: { flushRef: MutableRefObject<(() => Promise<void>) | null> }) {
  const [mode, setMode] = useState<Mode>("embedded");
  const [path, setPath] = useState(DEFAULT_VAULT_PATH);
  const [status, setStatus] = useState<BrimelVaultStatus | null>(null);
  const [importing, setImporting] = useState(false);
  const [report, setReport] = useState<ImportBrimelReport | null>(null);
  const titleId = useId();
  const pathId = useId();

  const load = useCallback(async () => {
    try {
      const s = await call("get_app_settings");
      setMode(s?.brimel_storage_mode === "standalone" ? "standalone" : "embedded");
      const stored = (s?.brimel_vault_path ?? "").trim();
      setPath(stored === "" ? DEFAULT_VAULT_PATH : stored);
    } catch (err) {
      console.error("Reading the notes storage settings failed", err);
    }
    try {
      setStatus(await call("get_brimel_vault_status"));
    } catch (err) {
      console.error("Reading the vault status failed", err);
    }
  }, []);

  // Mounted each time the tab shows, so edits left on another tab are dropped.
  useEffect(() => {
    void load();
  }, [load]);

  const save = useCallback(async () => {
    await call("save_brimel_storage_mode", { args: { mode } });
    const trimmed = path.trim();
    await call("save_brimel_vault_path", { args: { path: trimmed === "" ? DEFAULT_VAULT_PATH : trimmed } });
    await load();
  }, [mode, path, load]);

  useEffect(() => {
    flushRef.current = save;
    return () => {
      if (flushRef.current === save) flushRef.current = null;
    };
  }, [flushRef, save]);

  const browse = () => {
    call("dialog|open", { directory: true, multiple: false, title: "Choose the vault folder" }).then(
      (picked) => {
        const folder = Array.isArray(picked) ? picked[0] : picked;
        if (typeof folder === "string" && folder !== "") setPath(folder);
      },
      (err: unknown) => toastError(errorMessage(err, "Could not open the folder picker.")),
    );
  };

  const runImport = async () => {
    setImporting(true);
    try {
      const r = await call("import_brimel_to_vault");
      setReport(r);
      toastSuccess(`Imported ${r.imported}, updated ${r.updated}, skipped ${r.skipped}.`);
      try {
        setStatus(await call("get_brimel_vault_status"));
      } catch (err) {
        console.error("Reading the vault status failed", err);
      }
    } catch (err) {
      toastError(errorMessage(err, "Import failed."));
    } finally {
      setImporting(false);
    }
  };

  return (
    <section aria-labelledby={titleId} className="space-y-3 rounded-lg border border-white/10 bg-white/[0.02] p-4">
      <h3 id={titleId} className="text-sm font-semibold text-white">
        Standalone vault
      </h3>
      <p className="text-xs text-slate-400">
        Shared markdown vault (default ~/Vorn/vaults/default). Mode and path apply with Save Changes below.
      </p>
      <div role="radiogroup" aria-label="Notes storage" className="flex gap-4 text-sm text-slate-300">
        {(
          [
            ["embedded", "Embedded (SQLite)"],
            ["standalone", "Standalone vault"],
          ] as const
        ).map(([value, text]) => (
          <label key={value} className="flex items-center gap-2">
            <input type="radio" name={`${titleId}-mode`} checked={mode === value} onChange={() => setMode(value)} />
            {text}
          </label>
        ))}
      </div>
      <div className="space-y-1">
        <label htmlFor={pathId} className="block text-xs font-medium text-slate-300">
          Vault folder
        </label>
        <div className="flex gap-2">
          <input
            id={pathId}
            placeholder={DEFAULT_VAULT_PATH}
            className="w-full rounded-md border border-white/10 bg-black/40 px-3 py-2 text-sm text-slate-100 placeholder:text-slate-500 focus:border-teal-500 focus:outline-none"
            value={path}
            onChange={(e) => setPath(e.target.value)}
          />
          <button type="button" className={buttonClass} onClick={browse}>
            Browse…
          </button>
        </div>
      </div>
      {status && (
        <p role="status" aria-label="Vault status" className="text-xs text-slate-400">
          {statusLine(status)}
        </p>
      )}
      <div className="flex flex-wrap gap-2">
        <button type="button" className={buttonClass} disabled={importing} onClick={() => void runImport()}>
          {importing ? "Importing…" : "Import embedded → vault"}
        </button>
        {report && mode === "embedded" && (
          <button
            type="button"
            className={buttonClass}
            onClick={() => {
              setMode("standalone");
              toastInfo("Standalone selected — click Save Changes to apply.");
            }}
          >
            Switch to standalone
          </button>
        )}
      </div>
      {report && report.errors.length > 0 && (
        <ul aria-label="Import errors" className="space-y-0.5 text-xs text-amber-300">
          {report.errors.map((e, i) => (
            <li key={i}>{e}</li>
          ))}
        </ul>
      )}
    </section>
  );
}
