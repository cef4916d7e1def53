// The few building blocks the ticket views share.
import * as Dialog from "@radix-ui/react-dialog";
import { useLayoutEffect, useRef, type ReactNode } from "react";

export const buttonClass =
  "rounded-md border border-white/15 bg-white/5 px-3 py-1.5 text-xs text-slate-100 hover:bg-white/10 disabled:cursor-not-allowed disabled:opacity-50";
export const primaryButtonClass =
  "rounded-md bg-teal-500 px-3 py-1.5 text-xs font-semibold text-slate-950 hover:bg-teal-400 disabled:cursor-not-allowed disabled:opacity-50";
export const inputClass =
  "w-full rounded-md border border-white/15 bg-black/30 px-2 py-1.5 text-sm text-slate-100 outline-none placeholder:text-slate-500 focus:border-teal-400/60 disabled:opacity-50";

/**
 * Where the focus goes when a dialog closes: `onClosedFocus` when given, else back to the
 * element that had it when the dialog opened (a board card, the search field), so the keys
 * of the screen under it work again without a click. Returns the dialog's close-focus handler.
 */
export function useReturnFocus(open: boolean, onClosedFocus?: () => void): (e: Event) => void {
  const opener = useRef<HTMLElement | null>(null);
  useLayoutEffect(() => {
    if (open) opener.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  }, [open]);
  return (e: Event) => {
    e.preventDefault();
    const el = opener.current;
    opener.current = null;
    if (onClosedFocus) onClosedFocus();
    else if (el && el.isConnected && el !== document.body) el.focus({ preventScroll: true });
  };
}

/** A modal dialog above the palette; `locked` keeps Escape and outside clicks from closing it. */
export function ModalDialog(p: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: string;
  description?: string;
  srOnlyHeading?: boolean;
  locked?: boolean;
  z?: number;
  /** Where the focus goes on closing; by default back where it was when the dialog opened. */
  onClosedFocus?: () => void;
  children: ReactNode;
}) {
  const z = p.z ?? 80;
  const onCloseAutoFocus = useReturnFocus(p.open, p.onClosedFocus);
  return (
    <Dialog.Root open={p.open} onOpenChange={(open) => (open || !p.locked ? p.onOpenChange(open) : undefined)}>
      <Dialog.Portal>
        <Dialog.Overlay data-vorn-over-palette="" className="fixed inset-0 bg-black/60" style={{ zIndex: z }} />
        <Dialog.Content
          data-vorn-over-palette=""
          onOpenAutoFocus={(e) => e.preventDefault()}
          onCloseAutoFocus={onCloseAutoFocus}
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
