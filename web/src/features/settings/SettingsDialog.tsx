import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import * as Dialog from "@radix-ui/react-dialog";
import { call, on } from "../../lib/commands";
import { buildSettings } from "../../lib/buildSettings";
import { errorMessage } from "../../lib/errors";
import { confirmDialog } from "../../lib/host";
import type { WorkspaceFlowSettingsRow, WorkspaceRow } from "../../lib/rows";
import { toastError, toastSuccess, toastWarning } from "../../lib/toast";
import { completeLogin, isEventForPendingLogin, LoginProviderMismatch, MissingGithubRepository, saveGithubToken, type LoginProvider } from "../../lib/oauthLogin";
import { objectMessage } from "../../lib/oauthMessages";
import {
  applyFlowChange,
  buildConfig,
  isSavable,
  loadFormFromWorkspace,
  newWorkspaceForm,
  normalizeMappedFields,
  parseConfig,
  workspaceFacts,
  type NewWorkspaceType,
  type SettingsForm,
} from "./settingsForm";
import { useReturnFocus } from "../../components/ui";
import { buttonClass, primaryButtonClass } from "./ui";
import { GeneralTab, TemplatesTab, WorkflowTab, WorkspaceTab, type FlushRef } from "./tabs/ContentTabs";
import { GithubTab, initialFieldInputs, JiraTab, LinearTab, type FieldInputs, type LoginButtonsState } from "./tabs/ConnectionTabs";
import { AdvancedTab, McpTab, RaycastTab, useBridgeState, useMcpState } from "./tabs/ServiceTabs";

export type SettingsTabId =
  | "general"
  | "workspace"
  | "jira"
  | "linear"
  | "github"
  | "templates"
  | "workflow"
  | "raycast"
  | "mcp"
  | "advanced";

const TAB_LABELS: Record<SettingsTabId, string> = {
  general: "General",
  workspace: "Workspace",
  jira: "Jira",
  linear: "Linear",
  github: "GitHub",
  templates: "Templates",
  workflow: "Workflow",
  raycast: "Raycast",
  mcp: "AI Agent (MCP)",
  advanced: "Advanced",
};

/** The tabs shown for the kind of workspace edited (or chosen for a new one). */
export function settingsTabs(kind: string, editing: boolean): SettingsTabId[] {
  const tracker: SettingsTabId[] = kind === "linear" ? ["linear"] : kind === "github" ? ["github"] : kind === "local" ? [] : ["jira"];
  return ["general", "workspace", ...tracker, "templates", ...(editing ? (["workflow"] as const) : []), "raycast", "mcp", "advanced"];
}

export interface SettingsDialogProps {
  open: boolean;
  /** Where the focus goes when the dialog has closed; by default back where it was. */
  onClosedFocus?: () => void;
  onOpenChange?: (open: boolean) => void;
  onSaved?: () => void;
  activeWorkspace?: WorkspaceRow | null;
  activeWorkspaceId?: string | null;
  isOnline: boolean;
  focusJiraOauthOnOpen?: boolean;
  onJiraOauthFocusConsumed?: () => void;
  onOpenQuickstart?: () => void;
  onRestartTutorial?: () => void;
  workflowCopyCandidates?: Array<{ id: string; name: string }>;
  brimelDockSide?: "right" | "left";
  onBrimelDockSideChange?: (side: "right" | "left") => void;
  brimelDefaultNoteScope?: "global" | "workspace";
  onBrimelDefaultNoteScopeChange?: (scope: "global" | "workspace") => void;
  /** The notes storage panel of the General tab; it puts its save operation into the ref. */
  renderNotesStorage?: (flushRef: FlushRef) => ReactNode;
  /** Build settings; tests give their own. */
  oauthClientIds?: { atlassian: string; linear: string; github: string };
}

type Intent = "jira" | "linear" | "github" | null;
type LoginVariant = "jira-tab" | "linear-tab" | "github-tab" | "add-jira" | "add-linear" | "add-github";

const PROVIDER_NAME: Record<LoginProvider, string> = { atlassian: "Atlassian", linear: "Linear", github: "GitHub" };
const TITLEBAR_GRACE_MS = 220;

/** Carried over the host's reload when a new GitHub workspace was made but its token not stored. */
interface KeptAfterReload {
  workspaceId: string;
  tab: SettingsTabId;
  githubAccessToken: string;
  error: string | null;
}

export function SettingsDialog(props: SettingsDialogProps) {
  const { open } = props;
  const onCloseAutoFocus = useReturnFocus(open, props.onClosedFocus);
  const clientIds = props.oauthClientIds ?? {
    atlassian: buildSettings.atlassianOAuthClientId,
    linear: buildSettings.linearOAuthClientId,
    github: buildSettings.githubOAuthClientId,
  };

  const [editedRow, setEditedRow] = useState<WorkspaceRow | null>(null);
  const [newType, setNewType] = useState<NewWorkspaceType>("local");
  const [tab, setTab] = useState<SettingsTabId>("general");
  const [form, setForm] = useState<SettingsForm>(newWorkspaceForm);
  const [flow, setFlow] = useState<WorkspaceFlowSettingsRow | null>(null);
  const [flowError, setFlowError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [manualShown, setManualShown] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [loginPending, setLoginPending] = useState(false);
  const [successLine, setSuccessLine] = useState<LoginButtonsState["successLine"]>(null);
  const [inputs, setInputsState] = useState<FieldInputs>(() => initialFieldInputs());
  const [copySource, setCopySource] = useState("");
  const [copying, setCopying] = useState(false);
  const bridge = useBridgeState(open);
  const mcp = useMcpState(open);

  const flushRef: FlushRef = useRef(null);
  const tracked = useRef(false);
  const pendingFlowId = useRef<string | null>(null);
  const intent = useRef<Intent>(null);
  const kept = useRef<KeptAfterReload | null>(null);
  const titlebarPressedAt = useRef(0);
  const menuRef = useRef<HTMLDivElement>(null);
  const flowRequest = useRef(0);
  const propsRef = useRef(props);
  propsRef.current = props;

  const editedId = editedRow?.id ?? null;
  const facts = useMemo(() => (editedRow ? workspaceFacts(editedRow) : null), [editedRow]);
  const kind = facts ? facts.providerType : newType;
  const tabs = settingsTabs(kind, editedRow !== null);
  const patch = useCallback((p: Partial<SettingsForm>) => setForm((f) => ({ ...f, ...p })), []);
  const setInputs = useCallback((p: Partial<FieldInputs>) => setInputsState((s) => ({ ...s, ...p })), []);

  const forgetLogin = () => {
    tracked.current = false;
    pendingFlowId.current = null;
    intent.current = null;
    setLoginPending(false);
  };

  const loadFlow = useCallback((workspaceId: string) => {
    const seq = ++flowRequest.current;
    setFlow(null);
    setFlowError(null);
    call("get_workspace_flow_settings", { args: { workspaceId } }).then(
      (row) => {
        if (seq === flowRequest.current) setFlow(row);
      },
      (err: unknown) => {
        if (seq !== flowRequest.current) return;
        console.error("Could not load workflow settings:", err);
        setFlowError(errorMessage(err, "unknown error"));
      },
    );
  }, []);

  // Reset at every opening and for every new record the host hands in.
  useEffect(() => {
    if (!open) {
      forgetLogin();
      setMenuOpen(false);
      setCopySource("");
      kept.current = null;
      return;
    }
    const ws = props.activeWorkspace ?? null;
    setError(null);
    setSaving(false);
    setManualShown(false);
    setNewType("local");
    setTab("general");
    if (!ws) {
      setEditedRow(null);
      flowRequest.current++;
      setFlow(null);
      setFlowError(null);
      setForm(newWorkspaceForm());
    } else {
      setEditedRow(ws);
      loadFlow(ws.id);
      const loaded = loadFormFromWorkspace(ws);
      const keep = kept.current;
      if (keep && keep.workspaceId === ws.id) {
        setForm({ ...loaded, githubAccessToken: keep.githubAccessToken });
        setTab(keep.tab);
        setError(keep.error);
      } else {
        setForm(loaded);
      }
    }
    kept.current = null;
  }, [open, props.activeWorkspace, loadFlow]);

  useEffect(() => {
    if (!open || !props.focusJiraOauthOnOpen || !editedRow) return;
    const t = editedRow.provider_type;
    if (t === "local" || t === "linear" || t === "github") return;
    setTab("jira");
    propsRef.current.onJiraOauthFocusConsumed?.();
  }, [open, props.focusJiraOauthOnOpen, editedRow]);

  // A tab that is no longer in the list gives way to the first one.
  useEffect(() => {
    if (!tabs.includes(tab)) setTab(tabs[0]!);
  }, [tabs, tab]);

  useEffect(() => {
    if (!successLine) return;
    const t = window.setTimeout(() => setSuccessLine(null), successLine.text.includes("Name your") ? 3200 : 2200);
    return () => window.clearTimeout(t);
  }, [successLine]);

  useEffect(() => {
    if (!menuOpen) return;
    const onDown = (e: MouseEvent) => {
      if (!menuRef.current?.contains(e.target as Node)) setMenuOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [menuOpen]);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent) => {
      if ((e.target as Element | null)?.closest?.(".vorn-desktop-titlebar")) titlebarPressedAt.current = Date.now();
    };
    document.addEventListener("pointerdown", onDown, true);
    return () => document.removeEventListener("pointerdown", onDown, true);
  }, [open]);

  const requestClose = () => {
    if (Date.now() - titlebarPressedAt.current < TITLEBAR_GRACE_MS) return;
    propsRef.current.onOpenChange?.(false);
  };

  // ---- logins ----

  const editedProviderRef = useRef<string | null>(null);
  editedProviderRef.current = editedRow?.provider_type ?? null;
  const editedIdRef = useRef<string | null>(null);
  editedIdRef.current = editedId;
  const formRef = useRef(form);
  formRef.current = form;

  useEffect(() => {
    if (!open) return;
    const offSuccess = on("oauth-success", (payload) => {
      if (!tracked.current || !isEventForPendingLogin(true, pendingFlowId.current, payload)) return;
      const was = intent.current;
      forgetLogin();
      const f = formRef.current;
      const wsId = editedIdRef.current;
      const target =
        was === "jira"
          ? ({ kind: "create", provider: "atlassian" } as const)
          : was === "linear"
            ? ({ kind: "create", provider: "linear" } as const)
            : was === "github"
              ? ({ kind: "create", provider: "github", owner: f.githubOwner, repo: f.githubRepo } as const)
              : wsId !== null
                ? ({ kind: "refresh", workspaceId: wsId, providerType: editedProviderRef.current ?? "jira" } as const)
                : null;
      if (!target) return;
      const fallback =
        target.kind === "create"
          ? { atlassian: "Failed to create workspace from OAuth.", linear: "Failed to create Linear workspace from OAuth.", github: "Failed to create GitHub workspace from OAuth." }[target.provider]
          : target.providerType === "github"
            ? "Failed to persist GitHub OAuth tokens."
            : target.providerType === "linear"
              ? "Failed to persist Linear OAuth tokens."
              : "Failed to persist OAuth tokens.";
      completeLogin(payload, target)
        .then(async (row) => {
          if (!row) return;
          if (target.kind === "create") {
            await call("set_active_workspace", { args: { workspaceId: row.id } });
            const line = {
              atlassian: "OAuth login successful. Name your new workspace and save.",
              linear: "Linear OAuth successful. Name your workspace and save.",
              github: "GitHub OAuth successful. Name your workspace and save.",
            }[target.provider];
            setSuccessLine({ provider: target.provider, text: line });
          } else {
            const provider = target.providerType === "github" ? "github" : target.providerType === "linear" ? "linear" : "atlassian";
            if (provider === "atlassian") {
              const c = parseConfig(row.config_json);
              const pick = (k: string) => (typeof c[k] === "string" ? (c[k] as string) : undefined);
              setForm((old) => ({
                ...old,
                jiraCloudId: pick("jira_cloud_id") ?? old.jiraCloudId,
                domain: pick("domain") ?? old.domain,
                accessToken: pick("access_token") ?? old.accessToken,
                refreshToken: pick("refresh_token") ?? old.refreshToken,
              }));
            }
            setSuccessLine({
              provider,
              text: { github: "GitHub OAuth login successful", linear: "Linear OAuth login successful", atlassian: "OAuth login successful" }[provider],
            });
          }
          // the host hands the workspace back in after onSaved; without this the dialog would
          // reopen on General and the success line of the provider tab would never be seen
          const providerTab: SettingsTabId =
            (target.kind === "create" ? target.provider : target.providerType) === "github"
              ? "github"
              : (target.kind === "create" ? target.provider : target.providerType) === "linear"
                ? "linear"
                : "jira";
          kept.current = { workspaceId: row.id, tab: providerTab, githubAccessToken: "", error: null };
          propsRef.current.onSaved?.();
        })
        .catch((err: unknown) => {
          if (err instanceof LoginProviderMismatch || err instanceof MissingGithubRepository) setError(err.message);
          else setError(errorMessage(err, fallback));
        });
    });
    const offError = on("oauth-error", (payload) => {
      if (!tracked.current || !isEventForPendingLogin(true, pendingFlowId.current, payload)) return;
      forgetLogin();
      setError(typeof payload?.message === "string" ? payload.message : "Sign-in failed.");
    });
    return () => {
      offSuccess();
      offError();
    };
  }, [open, editedId, props.activeWorkspaceId, editedRow?.provider_type]);

  const startLogin = async (variant: LoginVariant) => {
    const provider: LoginProvider = variant.endsWith("jira") ? "atlassian" : variant.endsWith("linear") ? "linear" : "github";
    const name = PROVIDER_NAME[provider];
    if (!props.isOnline) {
      setError(`You are offline — connect to sign in with ${name}.`);
      return;
    }
    if (loginPending) return;
    const clientId = clientIds[provider].trim();
    if (clientId === "") {
      setError(`${name} sign-in is not available in this build: no OAuth client id is configured for it.`);
      return;
    }
    const typeOfTab = provider === "atlassian" ? "jira" : provider;
    let nextIntent: Intent;
    if (variant === "add-jira") nextIntent = "jira";
    else if (variant === "add-linear") nextIntent = "linear";
    else if (variant === "add-github") {
      if (form.githubOwner.trim() === "" || form.githubRepo.trim() === "") {
        setError("Enter GitHub owner and repository in the GitHub section (or create a new workspace, pick GitHub, then try again).");
        return;
      }
      nextIntent = "github";
    } else {
      if (variant === "github-tab" && (form.githubOwner.trim() === "" || form.githubRepo.trim() === "")) {
        setError("Enter GitHub owner and repository name before connecting OAuth.");
        return;
      }
      if (editedRow) nextIntent = null;
      else if (newType === typeOfTab) nextIntent = typeOfTab;
      else {
        setError(
          `Save this workspace once before connecting OAuth, or pick ${name === "Atlassian" ? "Jira" : name} as the workspace type for a new workspace.`,
        );
        return;
      }
    }
    setError(null);
    tracked.current = true;
    intent.current = nextIntent;
    setLoginPending(true);
    try {
      const flowId =
        provider === "atlassian"
          ? await call("start_oauth_flow", { clientId })
          : provider === "linear"
            ? await call("start_linear_oauth_flow", { clientId })
            : await call("start_github_oauth_flow", { clientId });
      if (tracked.current) pendingFlowId.current = flowId;
    } catch (err) {
      forgetLogin();
      setError(
        errorMessage(
          err,
          { atlassian: "Failed to start OAuth flow.", linear: "Failed to start Linear OAuth flow.", github: "Failed to start GitHub OAuth flow." }[provider],
        ),
      );
    }
  };

  // ---- Jira fields ----

  const fetchFields = async () => {
    if (!props.isOnline) {
      setError("You are offline — connect to fetch Jira fields.");
      return;
    }
    const workspaceId = editedId ?? props.activeWorkspaceId ?? null;
    if (!workspaceId) {
      setError("Save or select a workspace first to fetch Jira fields.");
      return;
    }
    setInputs({ fetching: true });
    setError(null);
    try {
      const answer = await call("get_available_jira_fields", { workspaceId });
      const fields = (Array.isArray(answer) ? [...answer] : []).sort((a, b) => a.name.localeCompare(b.name));
      setInputs(fields.length === 0 ? { fetched: fields, search: "", chosenId: "" } : { fetched: fields });
    } catch (err) {
      setError(objectMessage(err, typeof err === "string" && err !== "" ? err : "Failed to fetch Jira fields."));
    } finally {
      setInputs({ fetching: false });
    }
  };

  // ---- workflow ----

  const changeFlow = <K extends keyof WorkspaceFlowSettingsRow>(key: K, value: WorkspaceFlowSettingsRow[K]) =>
    setFlow((row) => (row ? applyFlowChange(row, key, value) : row));

  const copyFlow = async () => {
    const candidate = (props.workflowCopyCandidates ?? []).find((c) => c.id === copySource);
    if (!editedId || copySource === "") {
      toastWarning("Select a workspace to copy from.");
      return;
    }
    if (copySource === editedId) {
      toastWarning("Choose a different workspace than the one you are editing.");
      return;
    }
    const name = candidate?.name || "that workspace";
    const ok = await confirmDialog(
      `Replace this workspace’s workflow settings with a copy from “${name}”? This updates the local database immediately.`,
    ).catch(() => false);
    if (!ok) return;
    setCopying(true);
    try {
      const source = await call("get_workspace_flow_settings", { args: { workspaceId: copySource } });
      const row = { ...source, workspaceId: editedId };
      await call("update_workspace_flow_settings", { args: row });
      setFlow(row);
      setFlowError(null);
      toastSuccess(`Workflow settings copied from “${name}”.`);
    } catch (err) {
      toastError(errorMessage(err, "Could not copy workflow settings."));
    } finally {
      setCopying(false);
    }
  };

  // ---- save ----

  const savable = isSavable(form, facts, newType) && !saving;

  const save = async () => {
    setSaving(true);
    setError(null);
    try {
      if (flushRef.current) {
        try {
          await flushRef.current();
        } catch (err) {
          setError(errorMessage(err, "Failed to save settings."));
          return;
        }
      }
      const f: SettingsForm = { ...form, mappedFields: normalizeMappedFields(form.mappedFields) };
      const name = f.workspaceName.trim();

      if (!editedRow && newType === "github") {
        const owner = f.githubOwner.trim();
        const repo = f.githubRepo.trim();
        if (name === "" || owner === "" || repo === "") {
          setError("Workspace name, GitHub owner, and repository are required.");
          return;
        }
        const token = f.githubAccessToken.trim();
        if (token === "") {
          setError('Paste a GitHub personal access token, or use "Create workspace via GitHub OAuth".');
          return;
        }
        const created = await call("create_workspace", {
          args: { name, config: buildConfig(f, "github", null), providerType: "github" },
        });
        // From here on the dialog edits the new workspace, so a retry stores the token on it.
        setEditedRow(created);
        loadFlow(created.id);
        try {
          await saveGithubToken(created.id, token);
        } catch (err) {
          const message = `Workspace created, but the GitHub token was not saved: ${errorMessage(err, "unknown error")}`;
          kept.current = { workspaceId: created.id, tab, githubAccessToken: f.githubAccessToken, error: message };
          setError(message);
          propsRef.current.onSaved?.();
          return;
        }
        propsRef.current.onSaved?.();
        propsRef.current.onOpenChange?.(false);
        return;
      }

      const configKind = kind === "linear" ? "linear" : kind === "github" ? "github" : "jira";
      const config = buildConfig(f, configKind, facts);
      if (editedRow) {
        await call("update_settings", { args: { workspaceId: editedRow.id, name, config } });
        // Settings that could not be read are not written back over the stored ones.
        if (flow && flowError === null) {
          await call("update_workspace_flow_settings", { args: { ...flow, workspaceId: editedRow.id } });
        }
        if (editedRow.provider_type === "github" && f.githubAccessToken.trim() !== "") {
          await saveGithubToken(editedRow.id, f.githubAccessToken);
        }
      } else {
        await call("create_workspace", { args: { name, config, providerType: newType } });
      }
      propsRef.current.onSaved?.();
      propsRef.current.onOpenChange?.(false);
    } catch (err) {
      setError(errorMessage(err, "Failed to save settings."));
    } finally {
      setSaving(false);
    }
  };

  const createNew = () => {
    setEditedRow(null);
    flowRequest.current++;
    setFlow(null);
    setFlowError(null);
    setNewType("local");
    setForm(newWorkspaceForm());
    setInputsState((s) => initialFieldInputs(s.search));
    setError(null);
    setSaving(false);
  };

  const headerName = form.workspaceName.trim() || editedRow?.name.trim() || "Workspace Settings";
  const loginState: LoginButtonsState = { pending: loginPending, online: props.isOnline, successLine };
  const menuItemDisabled = (provider: LoginProvider | null) =>
    saving || (provider !== null && (loginPending || !props.isOnline || clientIds[provider].trim() === ""));

  const tabContent = () => {
    switch (tab) {
      case "general":
        return (
          <GeneralTab
            brimelDockSide={props.brimelDockSide ?? "right"}
            onBrimelDockSideChange={props.onBrimelDockSideChange}
            brimelDefaultNoteScope={props.brimelDefaultNoteScope ?? "global"}
            onBrimelDefaultNoteScopeChange={props.onBrimelDefaultNoteScopeChange}
            flushRef={flushRef}
            renderNotesStorage={props.renderNotesStorage}
          />
        );
      case "workspace":
        return (
          <WorkspaceTab
            form={form}
            patch={patch}
            editedProviderType={editedRow?.provider_type ?? null}
            newType={newType}
            onNewTypeChange={setNewType}
          />
        );
      case "jira":
        return (
          <JiraTab
            form={form}
            patch={patch}
            login={loginState}
            onLogin={() => void startLogin("jira-tab")}
            manualShown={manualShown}
            onToggleManual={() => setManualShown((v) => !v)}
            inputs={inputs}
            setInputs={setInputs}
            onFetchFields={() => void fetchFields()}
            setError={setError}
          />
        );
      case "linear":
        return (
          <LinearTab
            form={form}
            patch={patch}
            isNew={!editedRow}
            login={loginState}
            clientIdMissing={clientIds.linear.trim() === ""}
            onLogin={() => void startLogin("linear-tab")}
          />
        );
      case "github":
        return (
          <GithubTab
            form={form}
            patch={patch}
            isNew={!editedRow}
            login={loginState}
            clientIdMissing={clientIds.github.trim() === ""}
            onLogin={() => void startLogin("github-tab")}
          />
        );
      case "templates":
        return <TemplatesTab form={form} patch={patch} />;
      case "workflow":
        return (
          <WorkflowTab
            flow={flow}
            loadError={flowError}
            onRetry={() => editedId && loadFlow(editedId)}
            onChange={changeFlow}
            candidates={props.workflowCopyCandidates ?? []}
            copySource={copySource}
            onCopySource={setCopySource}
            copying={copying}
            editedId={editedId}
            onCopy={() => void copyFlow()}
          />
        );
      case "raycast":
        return <RaycastTab bridge={bridge} />;
      case "mcp":
        return <McpTab mcp={mcp} />;
      case "advanced":
        return <AdvancedTab onOpenQuickstart={props.onOpenQuickstart} onRestartTutorial={props.onRestartTutorial} />;
    }
  };

  return (
    <Dialog.Root open={open} modal={false}>
      <Dialog.Portal>
        {open && <div aria-hidden className="fixed inset-0 top-[var(--vorn-titlebar-height,0px)] z-[90] bg-black/60" />}
        <Dialog.Content
          onInteractOutside={(e) => e.preventDefault()}
          onOpenAutoFocus={(e) => e.preventDefault()}
          onCloseAutoFocus={onCloseAutoFocus}
          onEscapeKeyDown={(e) => {
            e.preventDefault();
            requestClose();
          }}
          className="fixed left-1/2 top-1/2 z-[100] flex h-[min(720px,calc(100vh-4rem))] w-[min(1040px,calc(100vw-4rem))] -translate-x-1/2 -translate-y-1/2 flex-col overflow-hidden rounded-2xl border border-white/10 bg-[#0f0f0f] text-slate-200 shadow-2xl"
        >
          <Dialog.Title className="sr-only">Workspace Settings</Dialog.Title>
          <Dialog.Description className="sr-only">
            Configure workspace connection, custom field mappings, and preferences.
          </Dialog.Description>
          <header className="flex items-start justify-between border-b border-white/10 px-6 py-4">
            <div>
              <p className="text-[11px] font-semibold uppercase tracking-[0.25em] text-teal-400">Settings</p>
              <h2 className="text-lg font-semibold text-white">Connection, preferences, and standup output.</h2>
              <p className="text-sm text-slate-400">Workspace: {headerName}</p>
            </div>
            <div className="relative" ref={menuRef}>
              <button
                type="button"
                aria-label="Workspace actions"
                aria-haspopup="menu"
                aria-expanded={menuOpen}
                className={buttonClass}
                onClick={() => setMenuOpen((v) => !v)}
              >
                ...
              </button>
              {menuOpen && (
                <div role="menu" aria-label="Workspace actions" className="absolute right-0 z-10 mt-1 w-64 rounded-md border border-white/10 bg-[#161616] py-1 shadow-xl">
                  {(
                    [
                      ["Create New Workspace", null, () => createNew()],
                      ["Add New Jira Connection", "atlassian", () => void startLogin("add-jira")],
                      ["Add New Linear Connection", "linear", () => void startLogin("add-linear")],
                      ["Add New GitHub Connection", "github", () => void startLogin("add-github")],
                    ] as const
                  ).map(([label, provider, act]) => (
                    <button
                      key={label}
                      type="button"
                      role="menuitem"
                      disabled={menuItemDisabled(provider)}
                      className="block w-full px-3 py-2 text-left text-sm text-slate-200 hover:bg-white/5 disabled:opacity-40"
                      onClick={() => {
                        setMenuOpen(false);
                        act();
                      }}
                    >
                      {label}
                    </button>
                  ))}
                </div>
              )}
            </div>
          </header>
          <div className="flex min-h-0 flex-1">
            <nav aria-label="Settings sections" className="w-52 shrink-0 space-y-0.5 overflow-y-auto border-r border-white/10 p-3">
              {tabs.map((t) => (
                <button
                  key={t}
                  type="button"
                  aria-current={t === tab ? "page" : undefined}
                  onClick={() => setTab(t)}
                  className={`block w-full rounded-md px-3 py-2 text-left text-sm ${t === tab ? "bg-teal-600/20 text-teal-200" : "text-slate-400 hover:bg-white/5"}`}
                >
                  {TAB_LABELS[t]}
                </button>
              ))}
            </nav>
            <div className="min-w-0 flex-1 overflow-y-auto p-6">{tabContent()}</div>
          </div>
          <footer className="flex items-center justify-between gap-4 border-t border-white/10 px-6 py-3">
            {error !== null ? (
              <p role="alert" className="text-sm text-red-400">
                {error}
              </p>
            ) : (
              <p className="text-xs text-slate-500">Unsaved changes stay local until you save.</p>
            )}
            <div className="flex shrink-0 gap-2">
              <button type="button" className={buttonClass} disabled={saving} onClick={requestClose}>
                Cancel
              </button>
              <button type="button" className={primaryButtonClass} disabled={!savable} onClick={() => void save()}>
                {saving ? "Saving..." : "Save Changes"}
              </button>
            </div>
          </footer>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
