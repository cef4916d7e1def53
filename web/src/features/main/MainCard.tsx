// What the main screen shows while the palette is closed: the reconnect banner, the
// workspace selector, the status pills and the launcher row.
import { NotebookText } from "lucide-react";
import type { ReactNode } from "react";
import { keyLabels, isMacPlatform } from "../../lib/platform";
import type { WorkspaceRow } from "../../lib/rows";

export interface MainCardProps {
  workspaces: readonly WorkspaceRow[];
  activeWorkspace: WorkspaceRow | null;
  activeWorkspaceId: string | null;
  isLocalMode: boolean;
  isLinearMode: boolean;
  isJiraMode: boolean;
  online: boolean;
  syncStatus: string;
  syncMessage: string | undefined;
  syncErrorMessage: string | undefined;
  jiraReconnectNeeded: boolean;
  /** The provider named in sync texts; null where none applies. */
  syncLabel: string | null;
  workTimerRunning: boolean;
  hidden: boolean;
  liftedForTour: boolean;
  onSelectWorkspace: (id: string) => void;
  onReconnect: () => void;
  onOpenPalette: () => void;
  onNotesButton: () => void;
  activeWorkBar: ReactNode;
}

function Pill({ tone, text, title, pulse }: { tone: "quiet" | "teal" | "red" | "amber" | "local"; text: string; title: string; pulse?: boolean }) {
  const look = {
    quiet: "border-white/10 bg-white/5 text-slate-300",
    teal: "border-teal-400/40 bg-teal-500/15 text-teal-100 shadow-[0_0_12px_rgba(20,184,166,0.35)]",
    red: "border-red-400/40 bg-red-500/15 text-red-100 shadow-[0_0_12px_rgba(239,68,68,0.35)]",
    amber: "border-amber-400/40 bg-amber-500/10 text-amber-100",
    local: "border-teal-400/30 bg-transparent text-teal-100",
  }[tone];
  const dot = {
    quiet: "bg-emerald-500/60",
    teal: "bg-teal-300",
    red: "bg-red-400",
    amber: "bg-amber-400",
    local: "border-2 border-teal-300 bg-transparent",
  }[tone];
  return (
    <div role="status" aria-live="polite" title={title} className={`inline-flex select-none items-center gap-2 rounded-full border px-3 py-1 text-xs ${look}`}>
      <span className="relative flex size-2">
        {pulse ? <span className={`absolute inset-0 animate-ping rounded-full ${dot} opacity-60`} /> : null}
        <span className={`relative size-2 rounded-full ${dot} ${pulse ? "animate-pulse" : ""}`} />
      </span>
      {text}
    </div>
  );
}

export function MainCard(p: MainCardProps) {
  const mac = isMacPlatform();
  const labels = keyLabels(mac);
  const many = p.workspaces.length > 1;
  const banner = p.isJiraMode && p.jiraReconnectNeeded;
  const name = (p.activeWorkspace?.name ?? "").trim();
  const showStatus = !p.online || p.isLocalMode || !banner;

  const offlinePill = !p.online ? (
    <Pill
      tone="amber"
      text={
        p.isLocalMode
          ? "Offline — VornS changes only"
          : p.isLinearMode
            ? "Offline — Linear sync paused; VornS edits still save"
            : "Offline — Jira sync paused; VornS edits still save"
      }
      title={
        p.isLocalMode
          ? "No network — VornS edits still save."
          : p.isLinearMode
            ? "No network — Linear sync is paused. VornS edits still save."
            : "No network — Jira sync and OAuth are paused. VornS edits still save."
      }
    />
  ) : null;

  let syncPill: ReactNode = null;
  if (!p.isLocalMode && !banner) {
    const status = p.syncStatus;
    const text =
      status === "syncing"
        ? p.syncMessage || `Syncing ${name || "workspace"}…`
        : status === "error"
          ? p.syncMessage || p.syncErrorMessage || "Sync error"
          : "Ready";
    const prefix = many ? "Runs for every workspace in the list above, not only the selected one. " : "";
    const detail =
      status === "idle"
        ? name
          ? `${name} sync idle (next run every ~30s)`
          : p.syncLabel
            ? `${p.syncLabel} sync idle (next run every ~30s)`
            : "VornS sync idle"
        : p.syncMessage ||
          (status === "error"
            ? p.syncErrorMessage || "Sync error"
            : name
              ? `Fetching ${name}…`
              : p.syncLabel
                ? `Fetching from ${p.syncLabel}…`
                : "Fetching…");
    syncPill = (
      <Pill
        tone={status === "syncing" ? "teal" : status === "error" ? "red" : "quiet"}
        pulse={status === "syncing" || status === "error"}
        text={text}
        title={prefix + detail}
      />
    );
  }

  return (
    <section
      aria-label="Vorn Sorvel"
      hidden={p.hidden}
      className={`vorn-main-card w-full rounded-2xl border border-white/10 bg-[#111214] p-5 shadow-2xl ${
        p.workTimerRunning ? "pb-20" : ""
      } ${p.liftedForTour ? "relative z-[60]" : ""}`}
    >
      {banner ? (
        <div role="alert" className="mb-4 flex items-center justify-between gap-3 rounded-lg border border-amber-400/30 bg-amber-500/10 px-3 py-2 text-sm text-amber-100">
          <span>Sync paused: Jira connection expired.</span>
          <button type="button" onClick={p.onReconnect} className="rounded-md bg-amber-400/20 px-3 py-1 text-xs font-medium hover:bg-amber-400/30">
            Reconnect
          </button>
        </div>
      ) : null}

      <div data-tutorial="tutorial-workspace" className="flex flex-wrap items-center gap-3">
        {p.workspaces.length > 0 ? (
          <>
            <label htmlFor="vorn-workspace-select" className="text-[11px] uppercase tracking-[0.2em] text-slate-500">
              Workspace
            </label>
            <select
              id="vorn-workspace-select"
              value={p.activeWorkspaceId ?? ""}
              disabled={p.workTimerRunning}
              onChange={(e) => p.onSelectWorkspace(e.target.value)}
              className="rounded-md border border-white/10 bg-[#1a1b1e] px-2 py-1 text-sm text-slate-100"
            >
              {p.workspaces.map((w) => (
                <option key={w.id} value={w.id}>
                  {w.name}
                </option>
              ))}
            </select>
            <span className="text-[11px] text-slate-500">
              {mac ? "⌘1–9 switch · ⌘[ / ⌘] cycle" : "Ctrl+1–9 switch · Ctrl+[ / Ctrl+] to cycle"}
            </span>
          </>
        ) : (
          <p className="text-sm text-slate-400">
            {`No workspace yet — open Settings from the command palette (${mac ? "⌘+," : "Ctrl+,"} with the palette open) to connect Jira, Linear, or local mode.`}
          </p>
        )}
      </div>

      {showStatus ? (
        <div className="mt-4 flex flex-col items-end gap-1.5">
          {many ? <span className="text-[10px] uppercase tracking-[0.2em] text-slate-500">Background engine · all workspaces</span> : null}
          {offlinePill}
          {p.isLocalMode ? <Pill tone="local" text="VornS" title="VornS workspace — no cloud sync" /> : null}
          {syncPill}
        </div>
      ) : null}

      <div className="mt-5 flex gap-2">
        <button
          type="button"
          onClick={p.onOpenPalette}
          className="flex-1 rounded-xl border border-white/10 bg-white/5 px-4 py-3 text-left text-sm text-slate-300 hover:bg-white/10"
        >
          {`Press ${labels.mod}+K to Sorvel`}
        </button>
        <button
          type="button"
          onClick={p.onNotesButton}
          aria-label={`Open Vorn Brimel, shortcut ${labels.notes}`}
          title={`Vorn Brimel (${labels.notes})`}
          className="flex items-center gap-2 rounded-xl border border-white/10 bg-white/5 px-4 py-3 text-sm text-slate-300 hover:bg-white/10"
        >
          <NotebookText className="size-4" aria-hidden="true" />
          <span className="hidden sm:inline">Brimel</span>
        </button>
      </div>
      {p.activeWorkBar}
    </section>
  );
}
