import type { AvailableJiraField } from "../../../lib/commands";
import { openUrl } from "../../../lib/host";
import {
  DEFAULT_MAPPED_FIELD_COLOR,
  MAPPED_FIELD_COLOR_PALETTE,
  normalizeHexColor,
  type MappedFieldDisplayMode,
} from "../../../lib/mappedFields";
import { toastError } from "../../../lib/toast";
import { ATLASSIAN_API_TOKENS_URL, DEFAULT_JQL, GITHUB_TOKEN_SETTINGS_URL, LINEAR_API_SETTINGS_URL } from "../../../lib/settingsDefaults";
import type { MappedField, SettingsForm } from "../settingsForm";
import { buttonClass, Field, inputClass, linkButtonClass, primaryButtonClass, Section } from "../ui";
import { WorklogMirrorBox, type FormPatch } from "./ContentTabs";

const OFFLINE_TIP = "Requires network connection";

export interface LoginButtonsState {
  pending: boolean;
  online: boolean;
  successLine: { provider: "atlassian" | "linear" | "github"; text: string } | null;
}

function openLink(url: string) {
  openUrl(url).catch(() => toastError("Could not open link."));
}

function SuccessLine({ state, provider }: { state: LoginButtonsState; provider: "atlassian" | "linear" | "github" }) {
  if (state.successLine?.provider !== provider) return null;
  return (
    <p role="status" className="text-sm text-emerald-400">
      {state.successLine.text}
    </p>
  );
}

// ---- Jira field mapping ----

export interface FieldInputs {
  fetched: AvailableJiraField[];
  fetching: boolean;
  search: string;
  listOpen: boolean;
  highlighted: number;
  chosenId: string;
  label: string;
  color: string;
  mode: MappedFieldDisplayMode;
}

export const initialFieldInputs = (search = ""): FieldInputs => ({
  fetched: [],
  fetching: false,
  search,
  listOpen: false,
  highlighted: 0,
  chosenId: "",
  label: "",
  color: DEFAULT_MAPPED_FIELD_COLOR,
  mode: "list",
});

/** Fetched fields whose id or name contains the trimmed search, case-insensitively. */
export function fieldSuggestions(fields: AvailableJiraField[], search: string): AvailableJiraField[] {
  const q = search.trim().toLowerCase();
  if (q === "") return fields;
  return fields.filter((f) => f.id.toLowerCase().includes(q) || f.name.toLowerCase().includes(q));
}

/** The mapped list with the chosen field added, or the error line that refuses it. */
export function addMapping(mapped: MappedField[], inputs: FieldInputs): { mapped: MappedField[] } | { error: string } | null {
  const id = inputs.chosenId.trim();
  const label = inputs.label.trim();
  if (id === "" || label === "") return null;
  if (mapped.some((m) => m.jira_id === id)) return { error: `Field ${id} is already mapped.` };
  if (mapped.some((m) => m.label.toLowerCase() === label.toLowerCase())) return { error: `Display label "${label}" is already used.` };
  const name = inputs.fetched.find((f) => f.id === id)?.name.trim();
  return {
    mapped: [
      ...mapped,
      { jira_id: id, label, jira_name: name || label, color: normalizeHexColor(inputs.color), display_mode: inputs.mode },
    ],
  };
}

function Chip({ color, children }: { color: string; children: string }) {
  return (
    <span
      className="rounded-full border px-2 py-0.5 text-xs"
      style={{ color, borderColor: `${color}99`, backgroundColor: `${color}26` }}
    >
      {children}
    </span>
  );
}

function Swatches({ value, onPick, name, label }: { value: string; onPick: (c: string) => void; name: string; label?: string }) {
  return (
    <div role="radiogroup" aria-label={name} className="flex gap-1">
      {MAPPED_FIELD_COLOR_PALETTE.map((c) => (
        <button
          key={c}
          type="button"
          role="radio"
          aria-checked={value === c}
          title={`Use ${c}`}
          aria-label={label ? `Use ${c} for ${label}` : `Use ${c} color`}
          onClick={() => onPick(c)}
          className={`size-5 rounded-full ${value === c ? "ring-2 ring-white ring-offset-1 ring-offset-black" : ""}`}
          style={{ backgroundColor: c }}
        />
      ))}
    </div>
  );
}

export function JiraTab(props: {
  form: SettingsForm;
  patch: FormPatch;
  login: LoginButtonsState;
  onLogin: () => void;
  manualShown: boolean;
  onToggleManual: () => void;
  inputs: FieldInputs;
  setInputs: (patch: Partial<FieldInputs>) => void;
  onFetchFields: () => void;
  setError: (e: string | null) => void;
}) {
  const { form, patch, login, inputs, setInputs } = props;
  const connected = form.domain.trim() !== "" && form.jiraCloudId.trim() !== "";
  const suggestions = fieldSuggestions(inputs.fetched, inputs.search);

  const pick = (f: AvailableJiraField) => {
    setInputs({ chosenId: f.id, label: f.name, search: `${f.name} (${f.id})`, highlighted: 0, listOpen: false });
    props.setError(null);
  };
  const add = () => {
    const r = addMapping(form.mappedFields, inputs);
    if (!r) return;
    if ("error" in r) {
      props.setError(r.error);
      return;
    }
    patch({ mappedFields: r.mapped });
    props.setError(null);
    setInputs({ chosenId: "", search: "", label: "", color: DEFAULT_MAPPED_FIELD_COLOR, mode: "list" });
  };
  const updateField = (index: number, change: Partial<MappedField>) =>
    patch({ mappedFields: form.mappedFields.map((m, i) => (i === index ? { ...m, ...change } : m)) });

  return (
    <div className="space-y-4">
      <Section title="Jira / Atlassian connection">
        <div className="space-y-2 rounded-lg border border-teal-500/20 bg-teal-500/5 p-3">
          <p className="text-xs font-semibold uppercase tracking-wider text-teal-300">Atlassian OAuth</p>
          <p className="text-sm font-semibold text-white">Connect Atlassian in one click</p>
          <p className="text-xs text-slate-400">
            Opens Atlassian in your browser; after you authorize, tokens are handled through Vorn Sorvel's secure token service (no
            client secret in the app).
          </p>
          {connected && <p className="text-xs text-emerald-400">OAuth connected for this workspace.</p>}
          <button
            type="button"
            className={primaryButtonClass}
            disabled={login.pending || !login.online}
            title={!login.online ? OFFLINE_TIP : undefined}
            onClick={props.onLogin}
          >
            {login.pending
              ? "Opening Atlassian Login..."
              : connected
                ? "Reconnect Atlassian via 1-Click OAuth"
                : "Connect Atlassian via 1-Click OAuth"}
          </button>
        </div>
        <button type="button" className={linkButtonClass} aria-expanded={props.manualShown} onClick={props.onToggleManual}>
          {props.manualShown ? "Hide manual setup" : "Having trouble? Use manual setup instead"}
        </button>
        {props.manualShown ? (
          <div className="space-y-2">
            <p className="text-xs font-semibold uppercase tracking-wider text-slate-400">Manual Jira credentials</p>
            <Field label="Jira email">
              {(id) => (
                <input id={id} type="email" className={inputClass} placeholder="you@company.com" value={form.email} onChange={(e) => patch({ email: e.target.value })} />
              )}
            </Field>
            <Field label="Jira API token">
              {(id) => (
                <input
                  id={id}
                  type="password"
                  autoComplete="off"
                  className={inputClass}
                  placeholder={`Create one at ${ATLASSIAN_API_TOKENS_URL}`}
                  value={form.apiToken}
                  onChange={(e) => patch({ apiToken: e.target.value })}
                />
              )}
            </Field>
            <Field label="Domain">
              {(id) => (
                <input id={id} className={inputClass} placeholder="your-team.atlassian.net" value={form.domain} onChange={(e) => patch({ domain: e.target.value })} />
              )}
            </Field>
            <p className="text-xs text-slate-500">Apply with Save Changes below. You can return to OAuth anytime.</p>
          </div>
        ) : (
          <p className="text-xs text-slate-500">
            Expand the manual setup to edit the site or switch to API-token authentication. The browser login uses Vorn Sorvel's
            hosted client with a server-side token exchange.
          </p>
        )}
        <SuccessLine state={login} provider="atlassian" />
      </Section>

      <Section title="Jira JQL">
        <Field
          label="jql_query"
          hint="Controls what issues the sync pull fetches each tick (max 200/run). Default skips Done-category statuses so closed/canceled assignments do not populate the Today board. Widen JQL here if you need historical issues in SQLite (fetch by key still works)."
        >
          {(id) => (
            <textarea id={id} rows={3} className={`${inputClass} font-mono`} placeholder={DEFAULT_JQL} value={form.jqlQuery} onChange={(e) => patch({ jqlQuery: e.target.value })} />
          )}
        </Field>
      </Section>

      <Section title="Preferences">
        <div className="flex items-center justify-between">
          <div>
            <p className="text-sm text-white">Sync Worklogs to Jira</p>
            <p className="text-xs text-slate-400">If disabled, work logs stay local.</p>
          </div>
          <label className="flex items-center gap-2 text-sm text-slate-300">
            <input type="checkbox" aria-label="Sync Worklogs to Jira" checked={form.syncWorklogs} onChange={(e) => patch({ syncWorklogs: e.target.checked })} />
            {form.syncWorklogs ? "On" : "Off"}
          </label>
        </div>
      </Section>

      <Section title="Custom Fields">
        <button
          type="button"
          className={buttonClass}
          disabled={inputs.fetching || !login.online}
          title={!login.online ? OFFLINE_TIP : undefined}
          onClick={props.onFetchFields}
        >
          {inputs.fetching ? "Fetching..." : "Fetch Available Fields"}
        </button>
        <div className="space-y-2">
          <div className="relative">
            <input
              role="combobox"
              aria-label="Search Jira field"
              aria-expanded={inputs.listOpen}
              className={inputClass}
              placeholder="Search Jira field by name or id"
              value={inputs.search}
              onFocus={() => setInputs({ listOpen: true })}
              onBlur={() => window.setTimeout(() => setInputs({ listOpen: false }), 120)}
              onChange={(e) => {
                const blank = e.target.value.trim() === "";
                setInputs({ search: e.target.value, listOpen: true, highlighted: 0, ...(blank ? { chosenId: "" } : {}) });
              }}
              onKeyDown={(e) => {
                if (e.key === "ArrowDown" && !inputs.listOpen) {
                  e.preventDefault();
                  setInputs({ listOpen: true });
                  return;
                }
                if (e.key === "Escape") {
                  setInputs({ listOpen: false });
                  return;
                }
                if (suggestions.length === 0) return;
                if (e.key === "ArrowDown") {
                  e.preventDefault();
                  setInputs({ highlighted: Math.min(inputs.highlighted + 1, suggestions.length - 1) });
                } else if (e.key === "ArrowUp") {
                  e.preventDefault();
                  setInputs({ highlighted: Math.max(inputs.highlighted - 1, 0) });
                } else if (e.key === "Enter") {
                  e.preventDefault();
                  const f = suggestions[inputs.highlighted];
                  if (f) pick(f);
                }
              }}
            />
            {inputs.listOpen && (
              <ul role="listbox" aria-label="Jira fields" className="absolute z-10 mt-1 max-h-48 w-full overflow-y-auto rounded-md border border-white/10 bg-[#161616]">
                {suggestions.length === 0 ? (
                  <li className="px-3 py-2 text-xs text-slate-500">No fields match your search.</li>
                ) : (
                  suggestions.map((f, i) => (
                    <li
                      key={f.id}
                      role="option"
                      aria-selected={i === inputs.highlighted}
                      onMouseEnter={() => setInputs({ highlighted: i })}
                      onMouseDown={(e) => {
                        e.preventDefault();
                        pick(f);
                      }}
                      className={`cursor-pointer px-3 py-1.5 text-sm ${i === inputs.highlighted ? "bg-teal-600/30" : ""}`}
                    >
                      {f.name} <span className="text-xs text-slate-500">{f.id}</span>
                    </li>
                  ))
                )}
              </ul>
            )}
          </div>
          <input
            aria-label="Display label"
            className={inputClass}
            placeholder="Display label (defaults to Jira field name)"
            value={inputs.label}
            onChange={(e) => setInputs({ label: e.target.value })}
          />
          <div className="flex flex-wrap items-center gap-3">
            <Swatches name="Custom field chip color" value={inputs.color} onPick={(c) => setInputs({ color: c })} />
            <Chip color={inputs.color}>{`Preview: ${inputs.label.trim() || "Custom field"}`}</Chip>
            <select
              aria-label="Display mode"
              className={`${inputClass} w-auto`}
              value={inputs.mode}
              onChange={(e) => setInputs({ mode: e.target.value as MappedFieldDisplayMode })}
            >
              <option value="header">Show in standup header</option>
              <option value="list">Show in standup list detail</option>
              <option value="detail">Detail pane only</option>
            </select>
            <button type="button" className={buttonClass} disabled={inputs.chosenId.trim() === "" || inputs.label.trim() === ""} onClick={add}>
              Add
            </button>
          </div>
        </div>
        {form.mappedFields.length === 0 ? (
          <p className="text-sm text-slate-500">No mapped custom fields.</p>
        ) : (
          <ul className="space-y-2" aria-label="Mapped fields">
            {form.mappedFields.map((m, i) => (
              <li key={`${m.jira_id}-${i}`} className="flex flex-wrap items-center gap-3 rounded border border-white/10 p-2">
                <Chip color={normalizeHexColor(m.color)}>Preview</Chip>
                <span className="text-sm text-white">{m.label}</span>
                <span className="text-xs text-slate-500">
                  Jira: {(m.jira_name ?? "").trim() || m.label} · {m.jira_id}
                </span>
                <Swatches name={`Set color for ${m.label}`} label={m.label} value={normalizeHexColor(m.color)} onPick={(c) => updateField(i, { color: c })} />
                <select
                  aria-label={`Display mode for ${m.label}`}
                  className={`${inputClass} w-auto`}
                  value={m.display_mode}
                  onChange={(e) => updateField(i, { display_mode: e.target.value as MappedFieldDisplayMode })}
                >
                  <option value="header">Header</option>
                  <option value="list">List detail</option>
                  <option value="detail">Detail only</option>
                </select>
                <button
                  type="button"
                  className={buttonClass}
                  onClick={() => patch({ mappedFields: form.mappedFields.filter((_, j) => j !== i) })}
                >
                  Remove
                </button>
              </li>
            ))}
          </ul>
        )}
      </Section>
    </div>
  );
}

function OAuthButton(props: {
  label: string;
  pendingLabel: string;
  login: LoginButtonsState;
  clientIdMissing: boolean;
  provider: "Linear" | "GitHub";
  onClick: () => void;
}) {
  const notConfigured = `${props.provider} sign-in is not configured in this build.`;
  return (
    <div className="space-y-1">
      <button
        type="button"
        className={primaryButtonClass}
        disabled={props.login.pending || !props.login.online || props.clientIdMissing}
        title={!props.login.online ? OFFLINE_TIP : props.clientIdMissing ? notConfigured : undefined}
        onClick={props.onClick}
      >
        {props.login.pending ? props.pendingLabel : props.label}
      </button>
      {props.clientIdMissing && <p className="text-xs text-slate-500">{notConfigured}</p>}
    </div>
  );
}

export function LinearTab(props: {
  form: SettingsForm;
  patch: FormPatch;
  isNew: boolean;
  login: LoginButtonsState;
  clientIdMissing: boolean;
  onLogin: () => void;
}) {
  const { form, patch } = props;
  return (
    <div className="space-y-4">
      <Section
        title="Linear connection"
        hint="Create a personal API key in Linear under Settings → API. The desktop program stores it encrypted, never in browser storage."
      >
        <Field label="Linear API key">
          {(id) => (
            <input
              id={id}
              type="password"
              autoComplete="off"
              className={inputClass}
              placeholder={props.isNew ? "lin_api_xxxxxxxxxxxxxxxxxxxxxxxx" : "Leave blank to keep existing key"}
              value={form.linearAccessToken}
              onChange={(e) => patch({ linearAccessToken: e.target.value })}
            />
          )}
        </Field>
        <button type="button" className={linkButtonClass} onClick={() => openLink(LINEAR_API_SETTINGS_URL)}>
          Open Linear API settings
        </button>
        <OAuthButton
          provider="Linear"
          label={props.isNew ? "Create workspace via Linear OAuth" : "Reconnect Linear via OAuth"}
          pendingLabel="Opening Linear…"
          login={props.login}
          clientIdMissing={props.clientIdMissing}
          onClick={props.onLogin}
        />
        <SuccessLine state={props.login} provider="linear" />
      </Section>
      <WorklogMirrorBox
        provider="Linear"
        sync={form.linearWorklogCommentSync}
        template={form.linearWorklogCommentTemplate}
        onSync={(v) => patch({ linearWorklogCommentSync: v })}
        onTemplate={(v) => patch({ linearWorklogCommentTemplate: v })}
      />
    </div>
  );
}

export function GithubTab(props: {
  form: SettingsForm;
  patch: FormPatch;
  isNew: boolean;
  login: LoginButtonsState;
  clientIdMissing: boolean;
  onLogin: () => void;
}) {
  const { form, patch } = props;
  return (
    <div className="space-y-4">
      <Section
        title="GitHub connection"
        hint="One workspace maps to a single repository (owner/repo). Tokens live only in the desktop program's encrypted store, never in browser storage."
      >
        <Field label="Owner or organization">
          {(id) => (
            <input id={id} autoComplete="off" className={inputClass} placeholder="octocat" value={form.githubOwner} onChange={(e) => patch({ githubOwner: e.target.value })} />
          )}
        </Field>
        <Field label="Repository name">
          {(id) => (
            <input id={id} autoComplete="off" className={inputClass} placeholder="Hello-World" value={form.githubRepo} onChange={(e) => patch({ githubRepo: e.target.value })} />
          )}
        </Field>
        <Field
          label="Personal access token (OAuth or fine-grained PAT)"
          hint={
            <>
              Paste a new token to rotate credentials — it is written to encrypted storage on save, not kept in <code>config_json</code>.
            </>
          }
        >
          {(id) => (
            <input
              id={id}
              type="password"
              autoComplete="off"
              className={inputClass}
              placeholder={props.isNew ? "github_pat_… or paste after OAuth" : "Leave blank to keep existing token"}
              value={form.githubAccessToken}
              onChange={(e) => patch({ githubAccessToken: e.target.value })}
            />
          )}
        </Field>
        <button type="button" className={linkButtonClass} onClick={() => openLink(GITHUB_TOKEN_SETTINGS_URL)}>
          Open GitHub developer settings (tokens)
        </button>
        <OAuthButton
          provider="GitHub"
          label={props.isNew ? "Create workspace via GitHub OAuth" : "Reconnect GitHub via OAuth"}
          pendingLabel="Opening GitHub…"
          login={props.login}
          clientIdMissing={props.clientIdMissing}
          onClick={props.onLogin}
        />
        <SuccessLine state={props.login} provider="github" />
      </Section>
      <WorklogMirrorBox
        provider="GitHub"
        sync={form.githubWorklogCommentSync}
        template={form.githubWorklogCommentTemplate}
        onSync={(v) => patch({ githubWorklogCommentSync: v })}
        onTemplate={(v) => patch({ githubWorklogCommentTemplate: v })}
      />
    </div>
  );
}
