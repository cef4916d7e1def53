// Setting a ticket's Today lane and note by hand.
import { useEffect, useRef, useState } from "react";
import { call } from "../../lib/commands";
import type { TicketRow } from "../../lib/rows";
import { useMainStore } from "../../lib/mainStore";
import { usePendingEditSender } from "../../lib/pendingEdits";
import type { TodayTrackDialogProps } from "../../lib/mainSlots";
import { trackPatch, type Lane } from "../../lib/ticketWork";
import { buttonClass, inputClass, ModalDialog, primaryButtonClass } from "../../components/ui";

interface TrackValue {
  ticketId: string;
  track: Lane | null;
  note: string | null;
}

export function trackValue(ticketId: string, lane: string, noteText: string): TrackValue {
  const track = lane === "active" || lane === "stuck" || lane === "next" ? lane : null;
  const note = track === null || noteText.trim() === "" ? null : noteText.trim();
  return { ticketId, track, note };
}

const same = (a: TrackValue | null, b: TrackValue | null) =>
  a !== null && b !== null && a.ticketId === b.ticketId && a.track === b.track && a.note === b.note;

export function TodayTrackDialog(p: TodayTrackDialogProps) {
  const { handle, state } = useMainStore();
  const ticket: TicketRow | null = state.tickets.find((t) => t.id === p.ticketId) ?? (state.activeTicket?.id === p.ticketId ? state.activeTicket : null);
  const [lane, setLane] = useState("");
  const [note, setNote] = useState("");
  const baseline = useRef<TrackValue | null>(null);
  const latest = useRef<TrackValue | null>(null);
  const selectRef = useRef<HTMLSelectElement | null>(null);

  useEffect(() => {
    if (!p.open) {
      baseline.current = null;
      latest.current = null;
      return;
    }
    const t = ticket;
    // A ticket not on Today is opened to be put there: "Active" is chosen, and Save stores
    // it; a window closed meanwhile flushes only what the user changed.
    const lane0 = t?.local_track ?? (t ? "active" : "");
    const b = t ? trackValue(t.id, lane0, t.local_track_note ?? "") : null;
    baseline.current = b;
    latest.current = b;
    setLane(lane0);
    setNote(t?.local_track_note ?? "");
    const frame = requestAnimationFrame(() => selectRef.current?.focus());
    return () => cancelAnimationFrame(frame);
    // Only each opening sets the baseline.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [p.open]);

  const apply = (v: TrackValue) => {
    const t = handle.getState().tickets.find((x) => x.id === v.ticketId) ?? handle.getState().activeTicket;
    if (t && t.id === v.ticketId) handle.dispatch({ type: "ticketPatched", id: v.ticketId, patch: trackPatch(t, v.track, v.note) });
    return call("update_ticket_track", { ticketId: v.ticketId, track: v.track, note: v.note });
  };

  // A window closed with the dialog open still stores what it shows.
  usePendingEditSender(() => {
    const v = latest.current;
    if (!p.open || v === null || same(v, baseline.current)) return null;
    baseline.current = v;
    return apply(v);
  });

  const change = (nextLane: string, nextNote: string) => {
    setLane(nextLane);
    setNote(nextNote);
    if (ticket) latest.current = trackValue(ticket.id, nextLane, nextNote);
  };

  const save = () => {
    const v = latest.current;
    baseline.current = null;
    latest.current = null;
    p.onOpenChange(false);
    if (!v) return;
    apply(v).then(
      () => handle.showFlashMessage("Today track updated"),
      async (err: unknown) => {
        console.error("Saving the Today track failed:", err);
        await handle.reload(false);
        handle.showFlashMessage("Failed to update track");
      },
    );
  };

  const placeholder = lane === "active" ? "ETA..." : lane === "stuck" ? "Roadblock detail..." : "Optional note...";
  return (
    <ModalDialog
      open={p.open}
      onOpenChange={p.onOpenChange}
      onClosedFocus={handle.focusPaletteInput}
      title="Today board track"
      description={ticket && state.tickets.some((t) => t.id === ticket.id) ? `${ticket.external_key} — choose a lane or clear to remove from Today.` : "Choose a local track bucket"}
    >
      <form
        className="mt-4 flex flex-col gap-3 text-xs"
        onSubmit={(e) => {
          e.preventDefault();
          save();
        }}
      >
        <label className="flex flex-col gap-1">
          Lane
          <select ref={selectRef} aria-label="Lane" value={lane} onChange={(e) => change(e.target.value, note)} className={inputClass}>
            <option value="">Clear Track (remove from Today)</option>
            <option value="active">Active</option>
            <option value="stuck">Stuck</option>
            <option value="next">Next</option>
          </select>
        </label>
        <label className="flex flex-col gap-1">
          Note
          <input value={note} disabled={lane === ""} placeholder={placeholder} onChange={(e) => change(lane, e.target.value)} className={inputClass} />
        </label>
        <div className="flex justify-end gap-2">
          <button type="button" className={buttonClass} onClick={() => p.onOpenChange(false)}>
            Cancel
          </button>
          <button type="submit" className={primaryButtonClass}>
            Save
          </button>
        </div>
      </form>
    </ModalDialog>
  );
}
