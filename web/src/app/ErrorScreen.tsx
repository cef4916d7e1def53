import { reloadPage } from "../lib/page";

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  try {
    return String(error);
  } catch {
    return "Unknown error";
  }
}

function clearLocalDataAndReload(): void {
  try {
    window.localStorage.clear();
  } catch {
    // Storage may be disabled; the reload is what matters.
  }
  reloadPage();
}

/** Replaces the whole page when rendering failed. */
export function ErrorScreen({ error }: { error: unknown }) {
  return (
    <div
      data-testid="error-screen"
      role="alert"
      className="flex min-h-screen items-center justify-center bg-[#0a0a0a] px-6 py-10 text-slate-100"
    >
      <div className="w-full max-w-lg rounded-2xl border border-slate-800 bg-slate-900/80 p-7 shadow-2xl shadow-black/50">
        <p className="text-[0.7rem] font-semibold uppercase tracking-[0.2em] text-teal-400">Vorn Sorvel</p>
        <h1 className="mt-2 text-xl font-semibold text-slate-50">Something went wrong</h1>
        <p className="mt-2 text-sm text-slate-400">
          The app hit an unexpected error. You can reload, or clear local browser storage and reload if something looks
          stuck.
        </p>
        <pre
          data-testid="error-screen-message"
          className="mt-4 max-h-[10rem] overflow-auto whitespace-pre-wrap break-words rounded-lg border border-slate-800 bg-black/40 p-3 text-xs text-red-300"
        >
          {errorText(error)}
        </pre>
        <div className="mt-6 flex flex-wrap gap-3">
          <button
            type="button"
            data-testid="error-screen-reload"
            onClick={reloadPage}
            className="rounded-lg bg-teal-500 px-4 py-2 text-sm font-semibold text-slate-950 transition-colors hover:bg-teal-400"
          >
            Reload App
          </button>
          <button
            type="button"
            data-testid="error-screen-clear-reload"
            onClick={clearLocalDataAndReload}
            className="rounded-lg border border-slate-700 px-4 py-2 text-sm font-semibold text-slate-200 transition-colors hover:border-red-500/60 hover:text-red-300"
          >
            Clear Local Data &amp; Reload
          </button>
        </div>
      </div>
    </div>
  );
}
