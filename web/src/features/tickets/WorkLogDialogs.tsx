// The two work-log dialogs ("Add work log" and the timer's stop-and-log) and the
// Active Work bar of a running timer.
import { useEffect, useRef, useState } from "react";
import { errorMessage } from "../../lib/errors";
import type { TicketRow } from "../../lib/rows";
import { useMainStore } from "../../lib/mainStore";
import type { ActiveWorkBarProps, WorkLogDialogsProps } from "../../lib/mainSlots";
import { localDateTimeInput } from "../../lib/ticketDates";
import { providerLabel, workLogOption } from "../../lib/ticketText";
import { buttonClass, inputClass, ModalDialog, primaryButtonClass } from "../../components/ui";
import { formatElapsed, readManualWorkLog, saveWorkLog, timerSeconds } from "./workTimer";

const MIRROR_LABEL: Record<string, string> = {
  linear: "Mirror this work log to Linear as a comment",
  github: "Mirror this work log to GitHub as an issue comment",
  jira: "Sync this work log to Jira",
};

export function WorkLogDialogs(p: WorkLogDialogsProps) {
  return (
    <>
      <ManualWorkLogDialog open={p.manualWorkLogOpen} onOpenChange={p.onManualWorkLogOpenChange} />
      <StopAndLogDialog open={p.stopAndLogOpen} onOpenChange={p.onStopAndLogOpenChange} />
    </>
  );
}

function ManualWorkLogDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  const { handle, state } = useMainStore();
  const ticket = state.activeTicket;
  const [started, setStarted] = useState("");
  const [duration, setDuration] = useState("30");
  const [comment, setComment] = useState("");
  const [option, setOption] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const pending = useRef(false);
  const startedRef = useRef<HTMLInputElement | null>(null);

  useEffect(() => {
    if (!open) return;
    const t = handle.getState().activeTicket;
    setStarted(localDateTimeInput(new Date()));
    setDuration("30");
    setComment("");
    setMessage(null);
    setOption(workLogOption(t, handle.workspaces()));
    const frame = requestAnimationFrame(() => startedRef.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, [open, handle]);

  const submit = async () => {
    if (!ticket || pending.current) return;
    const read = readManualWorkLog(started, duration);
    if ("error" in read) {
      setMessage(read.error);
      handle.showFlashMessage(read.error);
      return;
    }
    pending.current = true;
    try {
      await saveWorkLog(handle, {
        ticketId: ticket.id,
        provider: ticket.provider_type,
        startedAt: read.startedAt,
        seconds: read.seconds,
        comment,
        option,
      });
      setComment("");
      onOpenChange(false);
    } catch (err) {
      console.error("Saving the work log failed:", err);
      setMessage(`Work log failed: ${errorMessage(err, "")}`.replace(/: $/, ""));
      handle.showFlashMessage("Work log failed");
    } finally {
      pending.current = false;
    }
  };

  const provider = ticket?.provider_type ?? "local";
  return (
    <ModalDialog open={open && ticket !== null} onOpenChange={onOpenChange} title="Add work log">
      <form
        noValidate
        className="mt-4 flex flex-col gap-3 text-xs"
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <label className="flex flex-col gap-1">
          Started
          <input ref={startedRef} type="datetime-local" value={started} onChange={(e) => setStarted(e.target.value)} className={inputClass} />
        </label>
        <label className="flex flex-col gap-1">
          Duration (minutes)
          <input type="number" min={1} max={1440} step={1} value={duration} onChange={(e) => setDuration(e.target.value)} className={inputClass} />
        </label>
        <label className="flex flex-col gap-1">
          Comment (optional)
          <textarea rows={3} placeholder="What did you accomplish?" value={comment} onChange={(e) => setComment(e.target.value)} className={inputClass} />
        </label>
        {MIRROR_LABEL[provider] ? (
          <label className="flex items-center gap-2">
            <input type="checkbox" checked={option} onChange={(e) => setOption(e.target.checked)} />
            {MIRROR_LABEL[provider]}
          </label>
        ) : null}
        {message ? (
          <p role="alert" className="text-red-300">
            {message}
          </p>
        ) : null}
        <div className="flex justify-end gap-2">
          <button type="button" className={buttonClass} onClick={() => onOpenChange(false)}>
            Cancel
          </button>
          <button type="submit" className={primaryButtonClass}>
            Save work log
          </button>
        </div>
      </form>
    </ModalDialog>
  );
}

function StopAndLogDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  const { handle, state } = useMainStore();
  const timerTicket: TicketRow | null = state.tickets.find((t) => t.id === state.workTimerTicketId) ?? null;
  const [text, setText] = useState("");
  const [option, setOption] = useState(false);
  const [refusal, setRefusal] = useState<string | null>(null);
  const pending = useRef(false);
  const inputRef = useRef<HTMLInputElement | null>(null);
  const running = state.workTimerTicketId !== null;

  useEffect(() => {
    if (!open) {
      setText("");
      setRefusal(null);
      return;
    }
    const s = handle.getState();
    setOption(workLogOption(s.tickets.find((t) => t.id === s.workTimerTicketId) ?? null, handle.workspaces()));
    const frame = requestAnimationFrame(() => inputRef.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, [open, handle]);

  const submit = async () => {
    const s = handle.getState();
    if (pending.current || s.workTimerTicketId === null || s.workTimerStartedAt === null) return;
    const ticketId = s.workTimerTicketId;
    const startedAt = s.workTimerStartedAt;
    const known = s.tickets.find((t) => t.id === ticketId) ?? null;
    pending.current = true;
    try {
      await saveWorkLog(handle, {
        ticketId,
        provider: known?.provider_type ?? null,
        startedAt: new Date(startedAt).toISOString(),
        seconds: timerSeconds(startedAt, Date.now()),
        comment: text,
        option: known ? option : false,
      });
      handle.dispatch({ type: "workTimerChanged", ticketId: null });
      onOpenChange(false);
    } catch (err) {
      console.error("Logging the timer failed:", err);
      setRefusal(errorMessage(err, "Work log failed"));
    } finally {
      pending.current = false;
    }
  };

  const discard = () => {
    handle.dispatch({ type: "workTimerChanged", ticketId: null });
    onOpenChange(false);
  };

  const provider = timerTicket?.provider_type;
  return (
    <ModalDialog
      open={open && running}
      onOpenChange={onOpenChange}
      title="Log completed work"
      description="Enter a short note about your completed work."
      srOnlyHeading
    >
      <form
        className="flex flex-col gap-3 text-xs"
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <input
          ref={inputRef}
          aria-label="Completed work note"
          placeholder="What did you accomplish?"
          value={text}
          onChange={(e) => setText(e.target.value)}
          className={inputClass}
        />
        {timerTicket && provider && provider !== "local" ? (
          <label className="flex items-center gap-2">
            <input
              type="checkbox"
              aria-label={`Sync work log to ${providerLabel(provider)}`}
              checked={option}
              onChange={(e) => setOption(e.target.checked)}
            />
            {`Sync this work log to ${providerLabel(provider)}`}
          </label>
        ) : null}
        {refusal ? (
          <div role="alert" className="flex items-center gap-2 text-red-300">
            <span className="flex-1">{refusal}</span>
            <button type="button" className={buttonClass} onClick={discard}>
              Discard timer
            </button>
          </div>
        ) : null}
      </form>
    </ModalDialog>
  );
}

export function ActiveWorkBar(p: ActiveWorkBarProps) {
  const { handle, state } = useMainStore();
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (p.workTimerTicketId === null) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [p.workTimerTicketId]);
  if (p.workTimerTicketId === null) return null;
  const ticket = p.tickets.find((t) => t.id === p.workTimerTicketId);
  const started = state.workTimerStartedAt ?? now;
  return (
    <div role="status" aria-label="Active Work" className="flex items-center gap-3 rounded-lg border border-teal-500/30 bg-teal-500/10 px-3 py-2 text-xs text-teal-100">
      <span className="font-semibold">Active Work</span>
      <span className="font-mono">{formatElapsed(now - started)}</span>
      <span aria-hidden="true">|</span>
      <span className="font-mono">{ticket ? ticket.external_key : "Unknown Ticket"}</span>
      <button
        type="button"
        className={`${buttonClass} ml-auto`}
        onClick={() => handle.dispatch({ type: "setFlag", flag: "showLogInput", value: true })}
      >
        Stop & Log
      </button>
    </div>
  );
}
