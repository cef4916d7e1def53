import { useEffect, useState } from "react";
import * as Dialog from "@radix-ui/react-dialog";
import { hostVersion, isDesktopHost } from "../lib/ipc";
import { appVersion } from "../lib/host";

interface Props {
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

/** "About Vorn Sorvel" with the program's version. */
export function AboutDialog({ open, onOpenChange }: Props) {
  const [version, setVersion] = useState(() => hostVersion() ?? __APP_VERSION__);

  useEffect(() => {
    if (!open || !isDesktopHost()) return;
    let gone = false;
    appVersion()
      .then((v) => {
        if (!gone && typeof v === "string" && v !== "") setVersion(v);
      })
      .catch((err: unknown) => console.error("App version failed:", err));
    return () => {
      gone = true;
    };
  }, [open]);

  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-[90] bg-black/60 backdrop-blur-sm" />
        <Dialog.Content
          data-testid="about-dialog"
          aria-describedby={undefined}
          onOpenAutoFocus={(e) => e.preventDefault()}
          onCloseAutoFocus={(e) => e.preventDefault()}
          className="fixed left-1/2 top-1/2 z-[91] w-[calc(100vw-2rem)] max-w-md -translate-x-1/2 -translate-y-1/2 rounded-2xl border border-slate-800 bg-slate-900 p-6 text-slate-100 shadow-2xl"
        >
          <Dialog.Title className="text-lg font-semibold">About Vorn Sorvel</Dialog.Title>
          <p className="mt-2 text-sm text-slate-400" data-testid="about-version">
            Version {version}
          </p>
          <div className="mt-6 flex justify-end">
            <Dialog.Close asChild>
              <button
                type="button"
                className="rounded-lg border border-slate-700 px-4 py-2 text-sm font-semibold text-slate-200 transition-colors hover:border-teal-500/60 hover:text-teal-300"
              >
                Close
              </button>
            </Dialog.Close>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
