import { useEffect, useRef, useState, type FormEvent } from "react";
import { useNavigate } from "react-router";
import { call, on } from "../../lib/commands";
import { buildSettings } from "../../lib/buildSettings";
import { errorMessage } from "../../lib/errors";
import { openUrl } from "../../lib/host";
import { useNetworkOnline } from "../../lib/useNetworkOnline";
import { completeLogin, isEventForPendingLogin } from "../../lib/oauthLogin";
import { loginNotConfigured, objectMessage } from "../../lib/oauthMessages";
import { DEFAULT_JQL, LINEAR_API_SETTINGS_URL } from "../../lib/settingsDefaults";

const OFFLINE_TIP = "Requires network connection";

export interface SetupScreenProps {
  /** Build settings; tests give their own. */
  atlassianClientId?: string;
  linearClientId?: string;
  /** The online flag; by default the browser's. */
  online?: boolean;
}

function Spinner() {
  return <span aria-hidden className="inline-block size-3.5 animate-spin rounded-full border-2 border-slate-500 border-t-slate-200" />;
}

const input =
  "w-full rounded-md border border-white/10 bg-black/40 px-3 py-2 text-sm text-slate-100 placeholder:text-slate-500 focus:border-teal-500 focus:outline-none";
const filledButton =
  "w-full rounded-md bg-teal-600 px-4 py-2.5 text-sm font-semibold text-white hover:bg-teal-500 disabled:cursor-not-allowed disabled:opacity-50";
const outlinedButton =
  "flex w-full items-center justify-center gap-2 rounded-md border border-white/15 px-4 py-2.5 text-sm text-slate-300 hover:bg-white/5 disabled:cursor-not-allowed disabled:opacity-50";

/** First-run setup under "/setup": connects the first workspace, then goes to "/app". */
export function SetupScreen(props: SetupScreenProps) {
  const navigate = useNavigate();
  const browserOnline = useNetworkOnline();
  const online = props.online ?? browserOnline;
  const atlassianClientId = (props.atlassianClientId ?? buildSettings.atlassianOAuthClientId).trim();
  const linearClientId = (props.linearClientId ?? buildSettings.linearOAuthClientId).trim();

  const loginPending = useRef(false);
  const pendingFlowId = useRef<string | null>(null);
  const [loginBusy, setLoginBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [manualShown, setManualShown] = useState(false);
  const [manualSaving, setManualSaving] = useState(false);
  const [linearSaving, setLinearSaving] = useState(false);
  const [skipping, setSkipping] = useState(false);
  const [jiraDomain, setJiraDomain] = useState("");
  const [jiraEmail, setJiraEmail] = useState("");
  const [jiraToken, setJiraToken] = useState("");
  const [linearKey, setLinearKey] = useState("");
  const [linearName, setLinearName] = useState("");
  const manualSavingRef = useRef(false);
  const linearSavingRef = useRef(false);

  const goToApp = () => navigate("/app", { replace: true });
  const goToAppRef = useRef(goToApp);
  goToAppRef.current = goToApp;

  const clearLogin = () => {
    loginPending.current = false;
    pendingFlowId.current = null;
    setLoginBusy(false);
  };

  useEffect(() => {
    const offSuccess = on("oauth-success", (payload) => {
      if (!isEventForPendingLogin(loginPending.current, pendingFlowId.current, payload)) return;
      clearLogin();
      setError(null);
      completeLogin(payload, { kind: "setup" })
        .then((row) => {
          if (row === null) throw new Error("");
          goToAppRef.current();
        })
        .catch((err: unknown) => {
          console.error("Failed to initialize workspace from OAuth:", err);
          setError(objectMessage(err, "Failed to initialize workspace from OAuth."));
        });
    });
    const offError = on("oauth-error", (payload) => {
      if (!isEventForPendingLogin(loginPending.current, pendingFlowId.current, payload)) return;
      clearLogin();
      setError(typeof payload?.message === "string" ? payload.message : "Sign-in failed.");
    });
    return () => {
      offSuccess();
      offError();
    };
  }, []);

  const startLogin = async (provider: "atlassian" | "linear") => {
    if (loginBusy) return;
    const name = provider === "atlassian" ? "Atlassian" : "Linear";
    if (!online) {
      setError(`You are offline — connect to sign in with ${name}.`);
      return;
    }
    const clientId = provider === "atlassian" ? atlassianClientId : linearClientId;
    if (clientId === "") {
      setError(
        loginNotConfigured(name, provider === "atlassian" ? "VITE_VS_ATLASSIAN_OAUTH_CLIENT_ID" : "VITE_VS_LINEAR_OAUTH_CLIENT_ID"),
      );
      return;
    }
    loginPending.current = true;
    setLoginBusy(true);
    setError(null);
    try {
      const flowId =
        provider === "atlassian"
          ? await call("start_oauth_flow", { clientId })
          : await call("start_linear_oauth_flow", { clientId });
      if (loginPending.current) pendingFlowId.current = flowId;
    } catch (err) {
      clearLogin();
      console.error(`Failed to start ${name} login:`, err);
      setError(errorMessage(err, provider === "atlassian" ? "Failed to start OAuth flow." : "Failed to start Linear OAuth flow."));
    }
  };

  const submitManual = async (e: FormEvent) => {
    e.preventDefault();
    if (manualSavingRef.current) return;
    const domain = jiraDomain.trim();
    const email = jiraEmail.trim();
    const apiToken = jiraToken.trim();
    if (domain === "" || email === "" || apiToken === "") {
      setError("Please fill in Domain, Email, and API Token.");
      return;
    }
    if (!online) {
      setError("You are offline — connect to validate your Jira credentials.");
      return;
    }
    manualSavingRef.current = true;
    setManualSaving(true);
    setError(null);
    try {
      await call("initialize_workspace", { domain, email, apiToken, jqlQuery: DEFAULT_JQL });
      goToApp();
    } catch (err) {
      console.error("Failed to save Jira connection:", err);
      setError(objectMessage(err, "Failed to save Jira connection."));
    } finally {
      manualSavingRef.current = false;
      setManualSaving(false);
    }
  };

  const submitLinear = async (e: FormEvent) => {
    e.preventDefault();
    if (linearSavingRef.current) return;
    const accessToken = linearKey.trim();
    if (accessToken === "") {
      setError("Please enter your Linear API key.");
      return;
    }
    if (!online) {
      setError("You are offline — connect to set up Linear.");
      return;
    }
    const name = linearName.trim();
    linearSavingRef.current = true;
    setLinearSaving(true);
    setError(null);
    try {
      await call("initialize_linear_workspace", { accessToken, workspaceName: name === "" ? null : name });
      goToApp();
    } catch (err) {
      console.error("Failed to connect Linear workspace:", err);
      setError(objectMessage(err, "Failed to connect Linear workspace."));
    } finally {
      linearSavingRef.current = false;
      setLinearSaving(false);
    }
  };

  const skipToLocal = async () => {
    setSkipping(true);
    setError(null);
    try {
      await call("finish_local_only_onboarding");
      goToApp();
    } catch (err) {
      setError(errorMessage(err, "Failed to create VornS workspace."));
    } finally {
      setSkipping(false);
    }
  };

  const openLinearSettings = () => {
    openUrl(LINEAR_API_SETTINGS_URL).catch(() => setError("Could not open Linear settings link."));
  };

  const localOnlyButton = (
    <button type="button" className={outlinedButton} onClick={skipToLocal} disabled={skipping}>
      {skipping ? (
        <>
          <Spinner /> Creating workspace...
        </>
      ) : (
        "Skip & use VornS only"
      )}
    </button>
  );

  // Why a login button is off in this build; shown under the buttons as well as in the
  // tooltip, since a disabled button gets no hover in every web view.
  const atlassianMissing =
    atlassianClientId === ""
      ? "Atlassian sign-in needs the Atlassian OAuth client id (VITE_VS_ATLASSIAN_OAUTH_CLIENT_ID); set it and rebuild the program."
      : null;
  const linearMissing =
    linearClientId === ""
      ? "Linear sign-in needs the Linear OAuth client id (VITE_VS_LINEAR_OAUTH_CLIENT_ID); set it and rebuild the program."
      : null;
  const atlassianLoginTip = !online ? OFFLINE_TIP : (atlassianMissing ?? undefined);
  const linearLoginTip = !online ? OFFLINE_TIP : (linearMissing ?? undefined);

  return (
    <main data-testid="setup-screen" className="flex min-h-screen items-center justify-center bg-[#0a0a0a] px-4 py-10 text-slate-200">
      <section
        aria-labelledby="setup-heading"
        className="w-full max-w-md space-y-5 rounded-2xl border border-white/10 bg-[#111] p-7 shadow-2xl"
      >
        <header className="space-y-1">
          <p className="text-[11px] font-semibold uppercase tracking-[0.25em] text-teal-400">Setup</p>
          <h1 id="setup-heading" className="text-xl font-semibold text-white">
            Finish your Jira connection
          </h1>
        </header>

        <div className="space-y-1 rounded-lg border border-teal-500/20 bg-teal-500/5 p-4">
          <p className="text-[11px] font-semibold uppercase tracking-wider text-teal-300">Recommended setup</p>
          <h2 className="text-sm font-semibold text-white">Connect Atlassian in one click</h2>
          <p className="text-xs text-slate-400">
            Opens Atlassian in your browser; after you authorize, tokens are obtained through Vorn Sorvel's secure token
            service (no client secret in the app).
          </p>
        </div>

        {error !== null && (
          <p role="alert" className="rounded-md border border-red-500/30 bg-red-500/10 px-3 py-2 text-sm text-red-300">
            {error}
          </p>
        )}

        <div className="space-y-2">
          <button
            type="button"
            className={filledButton}
            onClick={() => void startLogin("atlassian")}
            disabled={loginBusy || !online || atlassianMissing !== null}
            title={atlassianLoginTip}
            aria-describedby={atlassianMissing !== null ? "setup-atlassian-unavailable" : undefined}
          >
            {loginBusy ? "Opening Atlassian Login..." : "Connect Atlassian via 1-Click OAuth"}
          </button>
          <button
            type="button"
            className={filledButton}
            onClick={() => void startLogin("linear")}
            disabled={loginBusy || !online || linearMissing !== null}
            title={linearLoginTip}
            aria-describedby={linearMissing !== null ? "setup-linear-unavailable" : undefined}
          >
            {loginBusy ? "Opening Linear…" : "Connect Linear via OAuth"}
          </button>
          {(atlassianMissing !== null || linearMissing !== null) && (
            <div className="space-y-1 text-xs text-slate-400">
              {atlassianMissing !== null && <p id="setup-atlassian-unavailable">{atlassianMissing}</p>}
              {linearMissing !== null && <p id="setup-linear-unavailable">{linearMissing}</p>}
            </div>
          )}
          {localOnlyButton}
        </div>

        <form onSubmit={submitLinear} className="space-y-2 border-t border-white/10 pt-4" aria-label="Use Linear">
          <p className="text-[11px] font-semibold uppercase tracking-wider text-slate-400">Use Linear</p>
          <p className="text-xs text-slate-400">
            Create a Personal API key in{" "}
            <button type="button" className="text-teal-400 underline hover:text-teal-300" onClick={openLinearSettings}>
              Linear settings
            </button>
            .
          </p>
          <input
            type="password"
            className={input}
            placeholder="Linear API key"
            aria-label="Linear API key"
            autoComplete="off"
            value={linearKey}
            onChange={(e) => setLinearKey(e.target.value)}
          />
          <input
            type="text"
            className={input}
            placeholder="Workspace name (optional)"
            aria-label="Workspace name (optional)"
            value={linearName}
            onChange={(e) => setLinearName(e.target.value)}
          />
          <button
            type="submit"
            className={filledButton}
            disabled={linearSaving || !online || skipping}
            title={!online ? OFFLINE_TIP : undefined}
          >
            {linearSaving ? "Connecting…" : "Connect Linear"}
          </button>
        </form>

        <button
          type="button"
          className="w-full text-center text-xs text-slate-400 underline hover:text-slate-200"
          aria-expanded={manualShown}
          onClick={() => setManualShown((v) => !v)}
        >
          {manualShown ? "Hide manual fallback" : "Having trouble? Use manual setup instead"}
        </button>

        {manualShown && (
          <form onSubmit={submitManual} className="space-y-2" aria-label="Manual Jira credentials">
            <p className="text-[11px] font-semibold uppercase tracking-wider text-slate-400">Manual Jira credentials</p>
            <input
              type="email"
              className={input}
              placeholder="Jira email"
              aria-label="Jira email"
              value={jiraEmail}
              onChange={(e) => setJiraEmail(e.target.value)}
            />
            <input
              type="password"
              className={input}
              placeholder="Jira API token"
              aria-label="Jira API token"
              autoComplete="off"
              value={jiraToken}
              onChange={(e) => setJiraToken(e.target.value)}
            />
            <input
              type="text"
              className={input}
              placeholder="Domain (your-team.atlassian.net)"
              aria-label="Domain"
              value={jiraDomain}
              onChange={(e) => setJiraDomain(e.target.value)}
            />
            <button
              type="submit"
              className={filledButton}
              disabled={manualSaving || !online}
              title={!online ? OFFLINE_TIP : undefined}
            >
              {manualSaving ? "Saving..." : "Save Jira Connection (Manual)"}
            </button>
            {localOnlyButton}
          </form>
        )}
      </section>
    </main>
  );
}
