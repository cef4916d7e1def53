import { OctagonAlert } from "lucide-react";
import { Toaster } from "sonner";

// Sonner styles its toasts from its own stylesheet; the card look is forced over it.
// The border and background colours come only from the kind classes: two important
// colours on one element would be decided by stylesheet order, not by intent.
const CARD = "rounded-xl! border! text-slate-100! shadow-lg! shadow-black/40! backdrop-blur!";
const PLAIN = "bg-slate-900/95!";

export const TOAST_DURATION_MS = 4000;

/** The page's one toast host; the toast functions in lib/toast show their toasts here. */
export function ToastHost() {
  return (
    <Toaster
      position="bottom-right"
      theme="dark"
      closeButton
      duration={TOAST_DURATION_MS}
      containerAriaLabel="Notifications"
      // An error is told apart at a glance: its own mark and colour (the others keep the teal one).
      icons={{ error: <OctagonAlert aria-hidden="true" className="size-4 text-red-400" /> }}
      toastOptions={{
        classNames: {
          toast: `${CARD} vorn-toast`,
          title: "text-sm! font-semibold! text-slate-50!",
          description: "text-xs! text-slate-400!",
          icon: "text-teal-400!",
          closeButton:
            "border-slate-700/90! bg-slate-900! text-slate-400! hover:text-teal-400! hover:border-teal-500/45! transition-colors",
          success: `border-teal-500/45! ${PLAIN}`,
          error: "border-red-500/70! bg-red-950/95! vorn-toast-error",
          warning: `border-amber-500/45! ${PLAIN}`,
          info: `border-teal-500/35! ${PLAIN}`,
          default: `border-slate-700/90! ${PLAIN}`,
          loading: `border-slate-700/90! ${PLAIN}`,
        },
      }}
    />
  );
}
