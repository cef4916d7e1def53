import { useCallback, useEffect, useState } from "react";
import { call, type RaycastBridgeStatus } from "../../../lib/commands";
import { errorMessage } from "../../../lib/errors";
import { reloadPage } from "../../../lib/page";
import { toastError, toastSuccess } from "../../../lib/toast";
import { buttonClass, inputClass, Section, Switch } from "../ui";

export const DEFAULT_BRIDGE_PORT = 17847;

export const bridgeUrl = (port: number | null) => `http://127.0.0.1:${port ?? DEFAULT_BRIDGE_PORT}`;

/** A whole number from 1024 to 65535, else null. */
export function parseBridgePort(text: string): number | null {
  if (!/^\d+$/.test(text.trim())) return null;
  const n = Number(text.trim());
  return n >= 1024 && n <= 65535 ? n : null;
}

/** The two MCP client snippets, or null without a program path. */
export function mcpSnippets(binaryPath: string | null): { wsl: string; native: string } | null {
  if (!binaryPath) return null;
  return {
    wsl: JSON.stringify({ mcpServers: { "vorn-sorvel-wsl": { command: "wsl", args: [binaryPath] } } }, null, 2),
    native: JSON.stringify({ mcpServers: { "vorn-sorvel": { command: binaryPath, args: [] } } }, null, 2),
  };
}

async function copyText(text: string): Promise<void> {
  await navigator.clipboard.writeText(text);
}

// ---- launcher bridge ----

export interface BridgeState extends RaycastBridgeStatus {
  token: string | null;
  busy: boolean;
  /** Why the last status read failed, until one succeeds. */
  loadError: string | null;
}

const BRIDGE_OFF: BridgeState = {
  enabled: false,
  running: false,
  port: null,
  hasToken: false,
  token: null,
  busy: false,
  loadError: null,
};

/** Bridge state of the dialog, loaded at every opening; the shown token goes when it closes. */
export function useBridgeState(open: boolean) {
  const [state, setState] = useState<BridgeState>(BRIDGE_OFF);

  const reload = useCallback(async (keepOnFailure: boolean) => {
    try {
      const s = await call("get_raycast_bridge_status");
      setState((prev) => ({ ...prev, enabled: s.enabled, running: s.running, port: s.port, hasToken: s.hasToken, loadError: null }));
    } catch (err) {
      console.error("Could not read the Raycast bridge status:", err);
      const loadError = errorMessage(err, "unknown error");
      setState((prev) => (keepOnFailure ? { ...prev, loadError } : { ...prev, enabled: false, running: false, loadError }));
    }
  }, []);

  useEffect(() => {
    if (!open) {
      setState(BRIDGE_OFF);
      return;
    }
    void reload(false);
  }, [open, reload]);

  const toggle = async () => {
    const turnOn = !state.enabled;
    setState((p) => ({ ...p, busy: true }));
    try {
      const s = await call("set_raycast_bridge_enabled", { enabled: turnOn });
      setState((p) => ({ ...p, enabled: s.enabled, running: s.running, port: s.port, hasToken: s.hasToken }));
      if (!turnOn) toastSuccess("Raycast bridge disabled and token revoked.");
      else if (s.enabled) toastSuccess("Raycast bridge enabled.");
    } catch (err) {
      toastError(errorMessage(err, "Failed to toggle Raycast bridge."));
      // A start that failed still stored the switch as on: show what the bridge now is.
      await reload(true);
    } finally {
      setState((p) => ({ ...p, busy: false }));
    }
  };

  /** Stores the port (a running bridge moves to it); false when it was refused. */
  const savePort = async (port: number): Promise<boolean> => {
    let saved = true;
    try {
      await call("set_raycast_bridge_port", { port });
      toastSuccess(`Bridge port updated to ${port}.`);
    } catch (err) {
      saved = false;
      toastError(errorMessage(err, "Failed to save port."));
    }
    await reload(true);
    return saved;
  };

  const generate = async () => {
    setState((p) => ({ ...p, busy: true }));
    try {
      const r = await call("generate_raycast_bridge_token");
      setState((p) => ({ ...p, token: r.token, port: r.port ?? p.port, hasToken: true, running: true, enabled: true }));
      toastSuccess("New bridge token generated. Copy it to Raycast preferences.");
      await reload(true);
      setState((p) => ({ ...p, hasToken: true }));
    } catch (err) {
      toastError(errorMessage(err, "Failed to generate bridge token."));
    } finally {
      setState((p) => ({ ...p, busy: false }));
    }
  };

  return { state, toggle, savePort, generate };
}

export function RaycastTab({ bridge }: { bridge: ReturnType<typeof useBridgeState> }) {
  const { state } = bridge;
  const [portText, setPortText] = useState(String(state.port ?? DEFAULT_BRIDGE_PORT));
  useEffect(() => setPortText(String(state.port ?? DEFAULT_BRIDGE_PORT)), [state.port]);
  const shownPort = parseBridgePort(portText) ?? state.port ?? DEFAULT_BRIDGE_PORT;

  return (
    <div className="space-y-4">
      <div>
        <h3 className="text-base font-semibold text-white">Raycast Integration</h3>
        <p className="text-sm text-slate-400">
          Enable a local HTTP bridge so the Vorn Sorvel Raycast extension can search tickets, view your Today board, and perform
          sorvel actions. Only accessible on <code>127.0.0.1</code>.
        </p>
      </div>
      <div className="flex items-center gap-4">
        <Switch label="Raycast bridge" checked={state.enabled} disabled={state.busy} onChange={() => void bridge.toggle()} />
        {state.running ? (
          <span className="flex items-center gap-1.5 text-xs text-emerald-400">
            <span aria-hidden className="size-2 rounded-full bg-emerald-400" /> Running
          </span>
        ) : state.enabled ? (
          <span className="text-xs text-slate-400">Starting…</span>
        ) : null}
      </div>
      {state.loadError !== null && (
        <p role="status" className="text-sm text-amber-400">
          Could not read the bridge status: {state.loadError}
        </p>
      )}
      {state.enabled && (
        <>
          <Section title="Bridge Port">
            <div className="flex items-center gap-2">
              <span className="font-mono text-sm text-slate-400">http://127.0.0.1:</span>
              <input
                type="number"
                aria-label="Bridge port"
                min={1024}
                max={65535}
                className={`${inputClass} w-32`}
                value={portText}
                onChange={(e) => setPortText(e.target.value)}
                onBlur={() => {
                  const current = String(state.port ?? DEFAULT_BRIDGE_PORT);
                  const port = parseBridgePort(portText);
                  if (port === null) setPortText(current);
                  else if (port !== state.port) void bridge.savePort(port).then((saved) => saved || setPortText(current));
                }}
              />
              <button
                type="button"
                className={buttonClass}
                onClick={() =>
                  copyText(bridgeUrl(shownPort)).then(
                    () => toastSuccess("Bridge URL copied."),
                    () => toastError("Could not copy."),
                  )
                }
              >
                Copy URL
              </button>
            </div>
            <p className="text-xs text-slate-500">Default: 17847. Change only if another app is using this port.</p>
          </Section>
          <Section title="Bridge Token">
            <button type="button" className={buttonClass} disabled={state.busy} onClick={() => void bridge.generate()}>
              {state.hasToken ? "Regenerate" : "Generate token"}
            </button>
            {state.token !== null ? (
              <div className="space-y-2">
                <pre className="select-all overflow-x-auto rounded bg-black/50 p-2 font-mono text-xs text-teal-300" aria-label="Bridge token">
                  {state.token}
                </pre>
                <button
                  type="button"
                  className={buttonClass}
                  onClick={() =>
                    copyText(state.token!).then(
                      () => toastSuccess("Token copied. Paste into Raycast extension preferences."),
                      () => toastError("Could not copy."),
                    )
                  }
                >
                  Copy token
                </button>
                <p className="text-xs text-amber-400">This token will not be shown again after leaving this screen.</p>
              </div>
            ) : state.hasToken ? (
              <p className="text-sm text-slate-400">
                A token is already set. If you lost it, click <strong>Regenerate</strong> to create a new one (the old one will stop
                working).
              </p>
            ) : (
              <p className="text-sm text-slate-400">
                No token configured yet. Click <strong>Generate token</strong> to create one, then paste it into Raycast preferences.
              </p>
            )}
          </Section>
          <Section title="Quick setup">
            <ol className="list-decimal space-y-1 pl-5 text-sm text-slate-400">
              <li>Enable the bridge (toggle above)</li>
              <li>
                Click <strong>Generate token</strong> and copy it
              </li>
              <li>In Raycast → Extensions → Vorn Sorvel → Preferences, paste the token</li>
              <li>
                The bridge URL defaults to http://127.0.0.1:17847; change it here and in Raycast only if you changed the port
              </li>
              <li>
                Run <strong>Vorn Sorvel Status</strong> in Raycast to verify
              </li>
            </ol>
          </Section>
        </>
      )}
    </div>
  );
}

// ---- MCP ----

export function useMcpState(open: boolean) {
  const [enabled, setEnabled] = useState(false);
  const [binaryPath, setBinaryPath] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const load = useCallback(async () => {
    try {
      const s = await call("get_mcp_server_status");
      setEnabled(s.enabled);
      setBinaryPath(s.binaryPath ?? null);
    } catch (err) {
      console.error("Could not read the MCP server status:", err);
      setEnabled(false);
      setBinaryPath(null);
    }
  }, []);

  useEffect(() => {
    if (open) void load();
  }, [open, load]);

  const toggle = async () => {
    const next = !enabled;
    setBusy(true);
    try {
      await call("set_mcp_server_enabled", { enabled: next });
      setEnabled(next);
      await load();
      toastSuccess(next ? "Model Context Protocol (MCP) server enabled." : "Model Context Protocol (MCP) server disabled.");
    } catch (err) {
      toastError(errorMessage(err, "Failed to update MCP server setting."));
    } finally {
      setBusy(false);
    }
  };
  return { enabled, binaryPath, busy, toggle };
}

export function McpTab({ mcp }: { mcp: ReturnType<typeof useMcpState> }) {
  const snippets = mcp.enabled ? mcpSnippets(mcp.binaryPath) : null;
  return (
    <div className="space-y-4">
      <div>
        <h3 className="text-base font-semibold text-white">Model Context Protocol (MCP) Server</h3>
        <p className="text-sm text-slate-400">
          Enable the built-in MCP server to allow AI agents (like Claude Desktop or Cursor) to securely view and query your active
          workspaces, tickets, work logs, comments, and knowledge base. Disabled by default.
        </p>
      </div>
      <Switch label="MCP server" checked={mcp.enabled} disabled={mcp.busy} onChange={() => void mcp.toggle()} />
      {mcp.enabled &&
        (snippets ? (
          <>
            <Section title="Windows (with WSL) configuration">
              <p className="text-sm text-slate-400">
                If Claude Desktop is running on Windows native, add this to your Windows Claude configuration file:
              </p>
              <pre aria-label="WSL configuration" className="select-all overflow-x-auto rounded bg-black/50 p-3 font-mono text-xs text-slate-200">
                {snippets.wsl}
              </pre>
            </Section>
            <Section title="Linux / macOS native configuration">
              <p className="text-sm text-slate-400">If your MCP client runs natively on Linux or macOS:</p>
              <pre aria-label="Native configuration" className="select-all overflow-x-auto rounded bg-black/50 p-3 font-mono text-xs text-slate-200">
                {snippets.native}
              </pre>
            </Section>
          </>
        ) : (
          <p className="text-sm text-amber-400">
            The path of the MCP program (vorn-sorvel-mcp) is unavailable. Reopen Settings once the program is present beside the
            application.
          </p>
        ))}
    </div>
  );
}

// ---- advanced ----

export const DANGER_ZONE_TEXT =
  "Reset all app data on this device: workspaces with their tickets, comments, work logs, standups and workflow settings, stored tracker sign-ins, the Raycast bridge token and the tour progress. Notes, manager views and the notes, Raycast and MCP settings stay. This cannot be undone.";

export const isResetConfirmed = (text: string) => text.trim() === "RESET";

export function AdvancedTab(props: { onOpenQuickstart?: () => void; onRestartTutorial?: () => void }) {
  const [shown, setShown] = useState(false);
  const [confirmText, setConfirmText] = useState("");
  const [resetting, setResetting] = useState(false);

  const reset = async () => {
    if (!isResetConfirmed(confirmText)) return;
    setResetting(true);
    try {
      await call("dev_nuke_database");
      reloadPage();
    } catch (err) {
      console.error("Reset failed:", err);
      toastError("Failed to reset local data.");
    } finally {
      setResetting(false);
    }
  };

  return (
    <div className="space-y-4">
      <Section title="Help & tutorial">
        <div className="flex flex-wrap gap-2">
          {props.onOpenQuickstart && (
            <button type="button" className={buttonClass} onClick={props.onOpenQuickstart}>
              Open quickstart (browser)
            </button>
          )}
          {props.onRestartTutorial && (
            <button type="button" className={buttonClass} onClick={props.onRestartTutorial}>
              Restart guided tour
            </button>
          )}
        </div>
        {props.onRestartTutorial && (
          <p className="text-xs text-slate-500">
            Settings closes, the main screen comes back with the command palette closed, and then the first-run welcome of the tour
            shows.
          </p>
        )}
      </Section>
      <Section title="Danger Zone">
        <p className="text-sm text-slate-400">{DANGER_ZONE_TEXT}</p>
        {!shown ? (
          <button
            type="button"
            className="rounded-md border border-red-500/40 px-3 py-1.5 text-sm text-red-300 hover:bg-red-500/10"
            onClick={() => setShown(true)}
          >
            Reset app data
          </button>
        ) : (
          <div className="space-y-2">
            <label className="block text-sm text-slate-300">
              Type RESET to confirm
              <input
                className={`${inputClass} mt-1`}
                placeholder="RESET"
                aria-label="Type RESET to confirm"
                value={confirmText}
                onChange={(e) => setConfirmText(e.target.value)}
              />
            </label>
            <div className="flex gap-2">
              <button
                type="button"
                className={buttonClass}
                disabled={resetting}
                onClick={() => {
                  setShown(false);
                  setConfirmText("");
                }}
              >
                Cancel
              </button>
              <button
                type="button"
                className="rounded-md bg-red-600 px-4 py-1.5 text-sm font-semibold text-white hover:bg-red-500 disabled:cursor-not-allowed disabled:opacity-50"
                disabled={!isResetConfirmed(confirmText) || resetting}
                onClick={() => void reset()}
              >
                {resetting ? "Resetting..." : "Confirm Reset"}
              </button>
            </div>
          </div>
        )}
      </Section>
    </div>
  );
}
