// The standup view inside the palette: the composed text, copy, close day and the
// user's own range.
import { useEffect, useRef, useState } from "react";
import { useMainStore } from "../../lib/mainStore";
import { mainSlots, type StandupViewProps } from "../../lib/mainSlots";
import { META_WORKSPACE_ID } from "../../lib/workspaces";
import { localMinuteText } from "../../lib/ticketDates";
import { buttonClass, inputClass, primaryButtonClass } from "../../components/ui";

export const COPY_LABEL_MS = 1400;

export function StandupView(p: StandupViewProps) {
  const { handle, state } = useMainStore();
  const s = state.standup;
  const [copyLabel, setCopyLabel] = useState("Copy to Clipboard");
  const [busy, setBusy] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);

  const meta = p.workspaceId === META_WORKSPACE_ID || handle.isMetaMode();
  const closeDisabled = !p.workspaceId || meta;

  const copy = () => {
    const done = (label: string) => {
      setCopyLabel(label);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopyLabel("Copy to Clipboard"), COPY_LABEL_MS);
    };
    const write = navigator.clipboard?.writeText(s.text);
    if (!write) done("Copy failed");
    else write.then(() => done("Copied"), () => done("Copy failed"));
  };
  const regenerate = () => {
    const g = mainSlots().generateStandup;
    if (!g || busy) return;
    setBusy(true);
    void g(handle).finally(() => setBusy(false));
  };
  const closeTheDay = () => {
    const c = mainSlots().closeDay;
    if (c) void c(handle);
  };

  return (
    <section aria-label="Daily Standup" className="flex min-h-0 flex-1 flex-col gap-3 overflow-auto p-4 text-sm">
      <div>
        <h2 className="text-base font-semibold text-slate-100">Daily Standup</h2>
        <p className="text-xs text-slate-400">Today board plus completions by local day (SQLite)</p>
        <p className="text-xs text-slate-500">{s.settingsLine}</p>
      </div>
      <div className="flex gap-2">
        <button type="button" className={primaryButtonClass} onClick={copy}>
          {copyLabel}
        </button>
        <button
          type="button"
          className={buttonClass}
          disabled={closeDisabled}
          title={meta ? "Switch to a single workspace to close the day" : undefined}
          onClick={closeTheDay}
        >
          Close day
        </button>
      </div>
      <div className="flex flex-wrap items-end gap-2 text-xs">
        <label className="flex flex-col gap-1">
          Manual range start
          <input
            type="datetime-local"
            value={s.rangeStart}
            data-empty={s.rangeStart === "" ? "" : undefined}
            onChange={(e) => handle.dispatch({ type: "standupChanged", patch: { rangeStart: e.target.value } })}
            className={inputClass}
          />
        </label>
        <label className="flex flex-col gap-1">
          Manual range end
          <input
            type="datetime-local"
            value={s.rangeEnd}
            data-empty={s.rangeEnd === "" ? "" : undefined}
            onChange={(e) => handle.dispatch({ type: "standupChanged", patch: { rangeEnd: e.target.value } })}
            className={inputClass}
          />
        </label>
        <button type="button" className={buttonClass} disabled={busy} onClick={regenerate}>
          Regenerate with range
        </button>
      </div>
      {s.window ? (
        <p className="text-xs text-slate-400">{`Window used: ${localMinuteText(s.window.start)} → ${localMinuteText(s.window.end)}`}</p>
      ) : null}
      <pre aria-label="Standup text" className="max-h-[50vh] overflow-auto whitespace-pre-wrap rounded-md border border-white/10 bg-black/30 p-3 text-xs text-slate-200">
        {s.text}
      </pre>
      <p className="text-[11px] text-slate-500">Esc to return</p>
    </section>
  );
}
