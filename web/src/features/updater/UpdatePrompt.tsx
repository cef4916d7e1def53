// Offers a newer signed version shortly after the main screen appears, installs it on
// request and then quits gracefully so that the next start runs it.
import { useCallback, useEffect, useRef, useState } from "react";
import * as Dialog from "@radix-ui/react-dialog";
import { appVersion, checkForUpdate, downloadAndInstallUpdate, type UpdateInfo } from "../../lib/host";
import { toastError } from "../../lib/toast";
import type { UpdatePromptProps } from "../../lib/mainSlots";
import { gracefulQuit } from "../../lib/desktopShell";
import {
  DISMISSED_VERSION_KEY,
  PENDING_VERSION_KEY,
  normalizeVersion,
  readStored,
  releaseNotes,
  updateErrorText,
  writeStored,
} from "./updateVersions";

export const UPDATE_CHECK_DELAY_MS = 1500;

type PromptStatus = "available" | "downloading" | "failed";

interface PromptState {
  version: string;
  notes: string;
  status: PromptStatus;
  error?: string;
  pendingFromPreviousAttempt: boolean;
}

export function UpdatePrompt({ onInstalled }: UpdatePromptProps) {
  const [prompt, setPromptState] = useState<PromptState | null>(null);
  const [open, setOpen] = useState(false);
  const promptRef = useRef<PromptState | null>(null);
  const handleRef = useRef<UpdateInfo | null>(null);
  const checkRunning = useRef(false);
  const offered = useRef(new Set<string>());
  const mounted = useRef(true);

  const setPrompt = useCallback((next: PromptState | null) => {
    promptRef.current = next;
    if (mounted.current) setPromptState(next);
  }, []);

  const runCheck = useCallback(async () => {
    if (checkRunning.current) return;
    checkRunning.current = true;
    try {
      let running = "";
      try {
        running = normalizeVersion(await appVersion());
      } catch {
        // An unknown running version only means it is never equal to an offer.
      }
      const pending = readStored(PENDING_VERSION_KEY);
      if (running !== "" && pending === running) writeStored(PENDING_VERSION_KEY, null);
      try {
        const update = await checkForUpdate();
        if (!update) return;
        const version = normalizeVersion(update.version);
        if (version !== "" && running !== "" && version === running) return;
        const dismissed = readStored(DISMISSED_VERSION_KEY);
        const retry = pending !== "" && pending === version;
        if (!retry && dismissed !== "" && dismissed === version) return;
        if (offered.current.has(update.version)) return;
        offered.current.add(update.version);
        handleRef.current = update;
        setPrompt({
          version: update.version,
          notes: releaseNotes(update.body),
          status: "available",
          pendingFromPreviousAttempt: retry,
        });
        if (mounted.current) setOpen(true);
      } catch (err) {
        console.error("Failed to check for updates:", err);
        toastError(`Update check failed: ${updateErrorText(err)}`);
      }
    } finally {
      checkRunning.current = false;
    }
  }, [setPrompt]);

  useEffect(() => {
    mounted.current = true;
    const timer = window.setTimeout(() => void runCheck(), UPDATE_CHECK_DELAY_MS);
    return () => {
      mounted.current = false;
      window.clearTimeout(timer);
    };
  }, [runCheck]);

  const install = useCallback(async () => {
    const current = promptRef.current;
    if (!current || !handleRef.current || current.status === "downloading") return;
    setPrompt({ ...current, status: "downloading", error: undefined });
    writeStored(PENDING_VERSION_KEY, normalizeVersion(current.version));
    try {
      await downloadAndInstallUpdate();
      writeStored(DISMISSED_VERSION_KEY, null);
      if (mounted.current) setOpen(false);
      setPrompt(null);
      handleRef.current = null;
      if (onInstalled) onInstalled();
      else void gracefulQuit();
    } catch (err) {
      console.error("Failed to apply update:", err);
      const text = updateErrorText(err);
      const latest = promptRef.current;
      if (latest) setPrompt({ ...latest, status: "failed", error: text });
      toastError(`Update install failed: ${text}`);
    }
  }, [onInstalled, setPrompt]);

  // Escape or a press outside: the user turned this version down (a running download goes on).
  const dismiss = useCallback(() => {
    const current = promptRef.current;
    if (current && current.status !== "downloading") {
      writeStored(DISMISSED_VERSION_KEY, normalizeVersion(current.version));
      setPrompt(null);
      handleRef.current = null;
    }
    setOpen(false);
  }, [setPrompt]);

  if (!prompt) return null;
  const downloading = prompt.status === "downloading";

  return (
    <Dialog.Root open={open} modal>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-[200] bg-black/60 backdrop-blur-sm" />
        <Dialog.Content
          onOpenAutoFocus={(e) => e.preventDefault()}
          onEscapeKeyDown={dismiss}
          onPointerDownOutside={dismiss}
          className="fixed left-1/2 top-1/2 z-[201] w-[min(40rem,calc(100vw-2rem))] -translate-x-1/2 -translate-y-1/2 rounded-2xl border border-slate-800 bg-slate-900 p-6 text-slate-100 shadow-2xl"
        >
          <Dialog.Title className="text-lg font-semibold">Update {prompt.version} is available</Dialog.Title>
          <Dialog.Description className="mt-2 text-sm text-slate-400">
            {prompt.pendingFromPreviousAttempt
              ? "A previous install attempt for this version may not have finalized. Retry to re-download and apply."
              : "Install now to get the latest fixes and improvements."}
          </Dialog.Description>
          <section aria-label="Release notes" className="mt-4 rounded-lg border border-slate-800 bg-slate-950/60 p-3">
            <h3 className="text-xs font-semibold uppercase tracking-wide text-slate-400">Release notes</h3>
            <pre className="mt-2 max-h-[11rem] overflow-y-auto whitespace-pre-wrap break-words font-sans text-sm text-slate-200">
              {prompt.notes}
            </pre>
          </section>
          {prompt.error !== undefined && (
            <p role="alert" className="mt-3 rounded-lg border border-red-500/40 bg-red-500/10 p-3 text-sm text-red-300">
              {prompt.error}
            </p>
          )}
          {downloading && (
            <p className="mt-3 text-sm text-slate-300">
              Downloading and preparing update. The app will try to quit so the installer can finish; if it stays
              open, restart manually — you will not be prompted again for this version until a newer build ships.
            </p>
          )}
          <div className="mt-6 flex justify-end gap-3">
            <button
              type="button"
              disabled={downloading}
              onClick={() => setOpen(false)}
              className="rounded-lg border border-slate-700 px-4 py-2 text-sm font-semibold text-slate-200 transition-colors hover:border-teal-500/60 disabled:opacity-50"
            >
              Later
            </button>
            <button
              type="button"
              disabled={downloading}
              onClick={() => void install()}
              className="rounded-lg bg-teal-500 px-4 py-2 text-sm font-semibold text-slate-950 transition-colors hover:bg-teal-400 disabled:opacity-50"
            >
              {downloading ? "Updating..." : "Update now"}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
