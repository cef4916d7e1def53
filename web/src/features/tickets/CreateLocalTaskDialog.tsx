// Creating a numbered task in a local-only workspace.
import { useEffect, useRef, useState } from "react";
import { call } from "../../lib/commands";
import type { TicketRow } from "../../lib/rows";
import { toastError } from "../../lib/toast";
import { buttonClass, inputClass, ModalDialog, primaryButtonClass } from "../../components/ui";

export interface CreateLocalTaskDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  workspaceId: string | null;
  /** Gets the stored task. */
  onCreated: (ticket: TicketRow) => void;
}

export function CreateLocalTaskDialog(p: CreateLocalTaskDialogProps) {
  const [title, setTitle] = useState("");
  const [description, setDescription] = useState("");
  const [busy, setBusy] = useState(false);
  const titleRef = useRef<HTMLInputElement | null>(null);

  useEffect(() => {
    if (!p.open) return;
    setTitle("");
    setDescription("");
    setBusy(false);
    const frame = requestAnimationFrame(() => titleRef.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, [p.open]);

  const submit = async () => {
    if (busy) return;
    const t = title.trim();
    if (t === "") {
      toastError("Title is required.");
      return;
    }
    if (!p.workspaceId) {
      toastError("No workspace selected.");
      return;
    }
    setBusy(true);
    const d = description.trim();
    try {
      const created = await call("create_local_ticket", { args: { workspaceId: p.workspaceId, title: t, ...(d === "" ? {} : { description: d }) } });
      p.onCreated(created);
      p.onOpenChange(false);
    } catch (err) {
      // Command refusals arrive as plain text, which says nothing a user can act on here.
      toastError(err instanceof Error ? err.message : "Failed to create task.");
    } finally {
      setBusy(false);
    }
  };

  return (
    <ModalDialog open={p.open} onOpenChange={p.onOpenChange} title="Create VornS task" locked={busy}
      description="Stored in your VornS workspace only — no cloud provider link or sprint required.">
      <form
        className="mt-4 flex flex-col gap-3"
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <label htmlFor="create-local-task-title" className="sr-only">
          Title
        </label>
        <input
          id="create-local-task-title"
          ref={titleRef}
          value={title}
          disabled={busy}
          placeholder="Task title"
          onChange={(e) => setTitle(e.target.value)}
          className={inputClass}
        />
        <label htmlFor="create-local-task-description" className="sr-only">
          Description (optional)
        </label>
        <textarea
          id="create-local-task-description"
          rows={3}
          value={description}
          disabled={busy}
          placeholder="Description (optional)"
          onChange={(e) => setDescription(e.target.value)}
          className={inputClass}
        />
        <div className="flex justify-end gap-2">
          <button type="button" className={buttonClass} disabled={busy} onClick={() => p.onOpenChange(false)}>
            Cancel
          </button>
          <button type="submit" className={primaryButtonClass} disabled={busy}>
            {busy ? "Creating…" : "Create task"}
          </button>
        </div>
      </form>
    </ModalDialog>
  );
}

export function LocalWorkspaceWelcome(p: { onCreateClick: () => void; onOpenQuickstart?: () => void }) {
  return (
    <div className="flex flex-col items-center gap-3 py-10 text-center">
      <div aria-hidden="true" className="text-3xl">
        ◇
      </div>
      <h2 className="text-base font-semibold text-slate-100">Welcome to your VornS workspace</h2>
      <p className="text-sm text-slate-400">
        This space is entirely offline. Press <kbd className="rounded border border-white/20 px-1">C</kbd> to create your first task.
      </p>
      <button type="button" className={primaryButtonClass} onClick={p.onCreateClick}>
        Create task
      </button>
      {p.onOpenQuickstart ? (
        <button type="button" className="text-xs text-teal-300 underline" onClick={p.onOpenQuickstart}>
          Open quickstart in browser
        </button>
      ) : null}
    </div>
  );
}
