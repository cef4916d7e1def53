// The few building blocks the ticket views share.
import * as Dialog from "@radix-ui/react-dialog";
import type { ReactNode } from "react";

export const buttonClass =
  "rounded-md border border-white/15 bg-white/5 px-3 py-1.5 text-xs text-slate-100 hover:bg-white/10 disabled:cursor-not-allowed disabled:opacity-50";
export const primaryButtonClass =
  "rounded-md bg-teal-500 px-3 py-1.5 text-xs font-semibold text-slate-950 hover:bg-teal-400 disabled:cursor-not-allowed disabled:opacity-50";
export const inputClass =
  "w-full rounded-md border border-white/15 bg-black/30 px-2 py-1.5 text-sm text-slate-100 outline-none placeholder:text-slate-500 focus:border-teal-400/60 disabled:opacity-50";

/** A modal dialog above the palette; `locked` keeps Escape and outside clicks from closing it. */
export function ModalDialog(p: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: string;
  description?: string;
  srOnlyHeading?: boolean;
  locked?: boolean;
  z?: number;
  children: ReactNode;
}) {
  const z = p.z ?? 80;
  return (
    <Dialog.Root open={p.open} onOpenChange={(open) => (open || !p.locked ? p.onOpenChange(open) : undefined)}>
      <Dialog.Portal>
        <Dialog.Overlay data-vorn-over-palette="" className="fixed inset-0 bg-black/60" style={{ zIndex: z }} />
        <Dialog.Content
          data-vorn-over-palette=""
          onOpenAutoFocus={(e) => e.preventDefault()}
          onCloseAutoFocus={(e) => e.preventDefault()}
          onEscapeKeyDown={(e) => {
            // The screen's own Escape handling must not also act on this key.
            e.stopPropagation();
            if (p.locked) e.preventDefault();
          }}
          {...(p.description === undefined ? { "aria-describedby": undefined } : {})}
          className="fixed left-1/2 top-1/2 w-[calc(100vw-2rem)] max-w-md -translate-x-1/2 -translate-y-1/2 rounded-xl border border-white/10 bg-[#15171a] p-5 text-slate-100 shadow-2xl"
          style={{ zIndex: z + 1 }}
        >
          <Dialog.Title className={p.srOnlyHeading ? "sr-only" : "text-base font-semibold"}>{p.title}</Dialog.Title>
          {p.description !== undefined ? (
            <Dialog.Description className={p.srOnlyHeading ? "sr-only" : "mt-1 text-xs text-slate-400"}>{p.description}</Dialog.Description>
          ) : null}
          {p.children}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
