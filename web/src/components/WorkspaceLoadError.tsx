import { RefreshCw } from "lucide-react";

interface Props {
  message: string;
  retrying: boolean;
  onRetry: () => void;
}

/** Shown in place of the screens when the very first workspace load failed. */
export function WorkspaceLoadError({ message, retrying, onRetry }: Props) {
  return (
    <div
      data-testid="workspace-load-error"
      role="alert"
      className="flex min-h-screen items-center justify-center bg-[#0a0a0a] px-6 text-slate-100"
    >
      <div className="w-full max-w-md rounded-2xl border border-slate-800 bg-slate-900/80 p-6 shadow-xl">
        <h1 className="text-lg font-semibold">Could not load your workspaces</h1>
        <p className="mt-2 text-sm text-slate-400">
          The workspace list could not be read. Nothing was changed; try again in a moment.
        </p>
        <pre
          data-testid="workspace-load-error-message"
          className="mt-4 max-h-40 overflow-auto whitespace-pre-wrap break-words rounded-lg bg-black/40 p-3 text-xs text-red-300"
        >
          {message}
        </pre>
        <button
          type="button"
          data-testid="workspace-load-retry"
          onClick={onRetry}
          disabled={retrying}
          className="mt-5 inline-flex items-center gap-2 rounded-lg bg-teal-500 px-4 py-2 text-sm font-semibold text-slate-950 transition-colors hover:bg-teal-400 disabled:opacity-60"
        >
          <RefreshCw className={retrying ? "size-4 animate-spin" : "size-4"} aria-hidden />
          {retrying ? "Retrying…" : "Retry"}
        </button>
      </div>
    </div>
  );
}
