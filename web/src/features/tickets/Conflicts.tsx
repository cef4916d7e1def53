// Conflicted tickets: the pane that picks a side per field, and the Today board's box of
// unresolved done conflicts.
import { useState } from "react";
import { call } from "../../lib/commands";
import type { TicketRow } from "../../lib/rows";
import { toastError } from "../../lib/toast";
import { useMainStore } from "../../lib/mainStore";
import type { ConflictBoxProps, ConflictViewProps } from "../../lib/mainSlots";
import { resolveConflictAlert } from "../../lib/ticketWork";
import { conflictRemoteSide, providerLabel, statusLabel } from "../../lib/ticketText";
import { buttonClass, primaryButtonClass } from "../../components/ui";

type Side = "local" | "remote";

export function ConflictView(p: ConflictViewProps) {
  const { handle } = useMainStore();
  const t = p.ticket;
  const remote = conflictRemoteSide(t.conflict_state);
  // An unreadable remote title is shown as "Unknown" and cannot be chosen: sending it would
  // write an empty title over the ticket's.
  const remoteTitleUnknown = remote.title.trim() === "";
  const [titleSide, setTitleSide] = useState<Side>("local");
  const [statusSide, setStatusSide] = useState<Side>("local");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const remoteLabel = providerLabel(t.provider_type);

  const resolve = async () => {
    if (busy) return;
    setError(null);
    setBusy(true);
    const before: TicketRow = t;
    const resolvedTitle = titleSide === "local" || remoteTitleUnknown ? t.title : remote.title;
    const resolvedStatus = statusSide === "local" ? t.status : remote.status;
    handle.dispatch({
      type: "ticketPatched",
      id: t.id,
      patch: { title: resolvedTitle, status: resolvedStatus, sync_status: "pending_push", conflict_state: null },
    });
    handle.dispatch({ type: "ticketDetailLeft" });
    handle.focusPaletteInput();
    try {
      await call("resolve_conflict", { args: { ticketId: t.id, resolvedTitle, resolvedStatus } });
    } catch (err) {
      const text = err instanceof Error ? err.message : "Failed to resolve conflict.";
      setError(text);
      toastError(text);
      handle.dispatch({ type: "ticketReplaced", id: t.id, ticket: before });
      handle.dispatch({ type: "ticketOpened", ticket: before });
    } finally {
      setBusy(false);
    }
  };

  const row = (
    label: string,
    name: string,
    side: Side,
    set: (s: Side) => void,
    local: string,
    remoteText: string,
    remoteUnknown = false,
  ) => (
    <fieldset className="rounded-md border border-white/10 p-3">
      <legend className="px-1 text-[11px] font-semibold tracking-wide text-slate-400">{label}</legend>
      <div className="grid grid-cols-2 gap-3 text-sm">
        {(["local", "remote"] as const).map((s) => (
          <label
            key={s}
            title={s === "remote" && remoteUnknown ? `Could not parse ${remoteLabel} ${label.toLowerCase()} from conflict state` : undefined}
            className={`flex items-start gap-2 rounded-md border p-2 ${side === s ? "border-teal-400/60" : "border-white/10"}`}
          >
            <input
              type="radio"
              name={name}
              checked={side === s}
              disabled={s === "remote" && remoteUnknown}
              onChange={() => set(s)}
              aria-label={`${label}: ${s === "local" ? "VornS" : remoteLabel}`}
            />
            <span>
              <span className="block text-[11px] text-slate-400">{s === "local" ? "VornS" : remoteLabel}</span>
              {s === "local" ? local : remoteUnknown ? <span className="italic text-slate-400">Unknown</span> : remoteText}
            </span>
          </label>
        ))}
      </div>
    </fieldset>
  );

  return (
    <section aria-label="Resolve conflict" className="flex flex-col gap-3">
      <div className="flex items-center justify-between">
        <h2 className="text-base font-semibold">{`Conflict on ${t.external_key}`}</h2>
        <button type="button" className={buttonClass} onClick={p.onBack}>
          Back (Esc)
        </button>
      </div>
      {row("Title", "conflict-title", titleSide, setTitleSide, t.title, remote.title, remoteTitleUnknown)}
      {row("Status", "conflict-status", statusSide, setStatusSide, statusLabel(t.status), statusLabel(remote.status))}
      {error ? (
        <p role="alert" className="text-xs text-red-300">
          {error}
        </p>
      ) : null}
      <div>
        <button type="button" className={primaryButtonClass} disabled={busy} onClick={() => void resolve()}>
          Resolve & Push
        </button>
      </div>
    </section>
  );
}

export function ConflictBox(p: ConflictBoxProps) {
  const { handle } = useMainStore();
  if (p.conflictAlerts.length === 0) return null;
  return (
    <section aria-label="Unresolved done conflicts" className="rounded-lg border border-amber-500/30 bg-amber-500/10 p-3 text-xs">
      <h3 className="mb-2 font-semibold text-amber-200">Unresolved done conflicts</h3>
      <ul className="flex flex-col gap-2">
        {p.conflictAlerts.slice(0, 4).map((a) => (
          <li key={a.ticketId} className="flex flex-col gap-1">
            <span className="font-mono">{`${a.externalKey} fallback: ${a.fallbackSource}`}</span>
            <span className="text-slate-300">{`Local: ${a.titleLocal} (${a.statusLocal}) | Remote: ${a.titleRemote} (${a.statusRemote})`}</span>
            <span className="flex gap-2">
              <button type="button" className={buttonClass} onClick={() => void resolveConflictAlert(handle, a.ticketId, "keep_local")}>
                Keep local
              </button>
              <button type="button" className={buttonClass} onClick={() => void resolveConflictAlert(handle, a.ticketId, "keep_remote")}>
                Keep remote
              </button>
            </span>
          </li>
        ))}
      </ul>
    </section>
  );
}
