import type { MutableRefObject, ReactNode } from "react";
import type { WorkspaceFlowSettingsRow } from "../../../lib/rows";
import { insertTemplateVariable, STANDUP_TEMPLATE_VARIABLES, WORKLOG_TEMPLATE_VARIABLES } from "../../../lib/settingsDefaults";
import { workspaceModelLabel, type NewWorkspaceType, type SettingsForm } from "../settingsForm";
import { buttonClass, Checkbox, Field, inputClass, RadioGroup, Section, Select } from "../ui";

export type FormPatch = (patch: Partial<SettingsForm>) => void;
export type FlushRef = MutableRefObject<(() => Promise<void>) | null>;

export function GeneralTab(props: {
  brimelDockSide: "right" | "left";
  onBrimelDockSideChange?: (side: "right" | "left") => void;
  brimelDefaultNoteScope: "global" | "workspace";
  onBrimelDefaultNoteScopeChange?: (scope: "global" | "workspace") => void;
  flushRef: FlushRef;
  renderNotesStorage?: (flushRef: FlushRef) => ReactNode;
}) {
  return (
    <div className="space-y-4">
      {props.onBrimelDockSideChange && (
        <Section title="Pinned Brimel">
          <RadioGroup
            label="Dock side"
            value={props.brimelDockSide}
            options={[
              ["right", "Right"],
              ["left", "Left"],
            ]}
            onChange={props.onBrimelDockSideChange}
          />
        </Section>
      )}
      {props.onBrimelDefaultNoteScopeChange && (
        <Section title="New note scope" hint="Default when creating Brimel entries. Override per note in the editor.">
          <RadioGroup
            label="Scope of new notes"
            value={props.brimelDefaultNoteScope}
            options={[
              ["global", "Global"],
              ["workspace", "Current workspace"],
            ]}
            onChange={props.onBrimelDefaultNoteScopeChange}
          />
        </Section>
      )}
      {props.renderNotesStorage?.(props.flushRef)}
    </div>
  );
}

const TYPE_SUBTITLES: Record<NewWorkspaceType, string> = {
  local: "Tasks live in SQLite on this device. No Atlassian account.",
  jira: "Sync issues with Atlassian Cloud (OAuth or API token).",
  linear: "Sync assigned issues via Linear GraphQL (personal API key).",
  github: "Follows one GitHub repository, connected by OAuth or a fine-grained token stored encrypted.",
};

export function WorkspaceTab(props: {
  form: SettingsForm;
  patch: FormPatch;
  editedProviderType: string | null;
  newType: NewWorkspaceType;
  onNewTypeChange: (t: NewWorkspaceType) => void;
}) {
  const { form, patch, editedProviderType } = props;
  return (
    <div className="space-y-4">
      <Section title="Workspace">
        <Field
          label="Workspace Name"
          hint={
            editedProviderType !== null
              ? `Type: ${workspaceModelLabel(editedProviderType)}. To use the other model, create a new workspace.`
              : undefined
          }
        >
          {(id) => (
            <input
              id={id}
              className={inputClass}
              placeholder="Project Alpha"
              value={form.workspaceName}
              onChange={(e) => patch({ workspaceName: e.target.value })}
            />
          )}
        </Field>
      </Section>
      {editedProviderType === null && (
        <Section
          title="Workspace type"
          hint="Pick how this workspace stores work. You can change this only before the first save; after that, create another workspace to use the other type."
        >
          <div role="group" aria-label="Workspace type" className="grid grid-cols-2 gap-2">
            {(["local", "jira", "linear", "github"] as const).map((t) => (
              <button
                key={t}
                type="button"
                aria-pressed={props.newType === t}
                onClick={() => props.onNewTypeChange(t)}
                className={`rounded-lg border p-3 text-left ${props.newType === t ? "border-teal-500 bg-teal-500/10" : "border-white/10 hover:bg-white/5"}`}
              >
                <span className="block text-sm font-semibold text-white">{workspaceModelLabel(t)}</span>
                <span className="block text-xs text-slate-400">{TYPE_SUBTITLES[t]}</span>
              </button>
            ))}
          </div>
        </Section>
      )}
      {editedProviderType === "local" && (
        <Section title="VornS workspace">
          <p className="text-sm text-slate-400">
            No cloud provider link: tickets stay on this device and are not synced to Jira or Linear. Use Save Changes to apply
            updates.
          </p>
        </Section>
      )}
    </div>
  );
}

const variableLine = (vars: readonly string[]) => vars.map((v) => `{${v}}`).join(", ");

export function TemplatesTab({ form, patch }: { form: SettingsForm; patch: FormPatch }) {
  return (
    <Section title="Standup Template">
      <Field label="Standup template">
        {(id) => (
          <textarea
            id={id}
            rows={7}
            className={`${inputClass} font-mono`}
            value={form.standupTemplate}
            onChange={(e) => patch({ standupTemplate: e.target.value })}
          />
        )}
      </Field>
      <div className="flex flex-wrap gap-1" role="group" aria-label="Insert variable">
        {STANDUP_TEMPLATE_VARIABLES.map((v) => (
          <button
            key={v}
            type="button"
            className="rounded border border-white/10 px-1.5 py-0.5 font-mono text-[11px] text-slate-300 hover:bg-white/5"
            onClick={() => patch({ standupTemplate: insertTemplateVariable(form.standupTemplate, v) })}
          >
            {`{${v}}`}
          </button>
        ))}
      </div>
      <p className="text-xs text-slate-500">Helper: Available variables: {variableLine(STANDUP_TEMPLATE_VARIABLES)}</p>
    </Section>
  );
}

/** The mirror switch and comment template at the foot of the Linear and GitHub tabs. */
export function WorklogMirrorBox(props: {
  provider: "Linear" | "GitHub";
  sync: boolean;
  template: string;
  onSync: (v: boolean) => void;
  onTemplate: (v: string) => void;
}) {
  const title = props.provider === "Linear" ? "Mirror work logs as Linear comments" : "Mirror work logs as GitHub issue comments";
  const hint =
    props.provider === "Linear"
      ? "When enabled, pending Linear work logs are pushed as comments during background sync."
      : "When enabled, pending work logs are pushed as comments during background sync (no native GitHub worklog API).";
  return (
    <div className="space-y-3 rounded-lg border border-white/10 p-4">
      <div className="flex items-start justify-between gap-4">
        <div>
          <p className="text-sm font-semibold text-white">{title}</p>
          <p className="text-xs text-slate-400">{hint}</p>
        </div>
        <label className="flex items-center gap-2 text-sm text-slate-300">
          <input type="checkbox" aria-label={title} checked={props.sync} onChange={(e) => props.onSync(e.target.checked)} />
          {props.sync ? "On" : "Off"}
        </label>
      </div>
      <Field label={`${props.provider} work-log comment template`}>
        {(id) => (
          <textarea
            id={id}
            rows={5}
            className={`${inputClass} font-mono`}
            value={props.template}
            onChange={(e) => props.onTemplate(e.target.value)}
          />
        )}
      </Field>
      <p className="text-xs text-slate-500">Variables: {variableLine(WORKLOG_TEMPLATE_VARIABLES)}</p>
    </div>
  );
}

export function WorkflowTab(props: {
  flow: WorkspaceFlowSettingsRow | null;
  loadError: string | null;
  onRetry: () => void;
  onChange: <K extends keyof WorkspaceFlowSettingsRow>(key: K, value: WorkspaceFlowSettingsRow[K]) => void;
  candidates: Array<{ id: string; name: string }>;
  copySource: string;
  onCopySource: (id: string) => void;
  copying: boolean;
  editedId: string | null;
  onCopy: () => void;
}) {
  const header = (
    <>
      <h3 className="text-base font-semibold text-white">Workflow &amp; standup</h3>
      <p className="text-xs text-slate-400">
        Workspace-only controls for standup windows, Today clear behavior, and <code>{"{done_history}"}</code> /{" "}
        <code>{"{done_currently}"}</code> output.
      </p>
    </>
  );
  if (props.loadError !== null) {
    return (
      <div className="space-y-4">
        {header}
        <p role="alert" className="text-sm text-red-300">
          Could not load workflow settings: {props.loadError}
        </p>
        <button type="button" className={buttonClass} onClick={props.onRetry}>
          Retry
        </button>
      </div>
    );
  }
  const f = props.flow;
  if (!f) {
    return (
      <div className="space-y-4">
        {header}
        <p className="text-sm text-slate-400">Loading workflow settings…</p>
      </div>
    );
  }
  const set = props.onChange;
  return (
    <div className="space-y-4">
      {header}
      <Section title="Copy from another workspace" hint="Copy workflow settings from another workspace and apply them here instantly.">
        {props.candidates.length === 0 ? (
          <p className="text-sm text-slate-400">Add another workspace to enable copying workflow settings between them.</p>
        ) : (
          <div className="flex items-end gap-2">
            <div className="flex-1">
              <Select
                label="Workspace to copy from"
                value={props.copySource}
                disabled={props.copying}
                options={[["", "Choose workspace…"], ...props.candidates.map((c) => [c.id, c.name] as [string, string])]}
                onChange={props.onCopySource}
              />
            </div>
            <button
              type="button"
              className={buttonClass}
              disabled={props.copying || props.copySource === "" || props.copySource === props.editedId}
              onClick={props.onCopy}
            >
              {props.copying ? "Copying…" : "Copy into this workspace"}
            </button>
          </div>
        )}
      </Section>
      <Section title="Done behavior">
        <Select
          label="Done conflict behavior"
          value={f.doneConflictMode}
          options={[
            ["local_first", "Prefer local until resolved"],
            ["prompt", "Ask me each time"],
          ]}
          onChange={(v) => set("doneConflictMode", v)}
        />
        <div className="flex gap-6">
          <Checkbox
            label="Include local completions in done history"
            checked={f.doneHistoryIncludeLocalDone}
            onChange={(v) => set("doneHistoryIncludeLocalDone", v)}
          />
          <Checkbox
            label="Include provider done transitions"
            checked={f.doneHistoryIncludeProviderDone}
            onChange={(v) => set("doneHistoryIncludeProviderDone", v)}
          />
        </div>
      </Section>
      <Section title="Standup window">
        <Select
          label="Default standup time window"
          value={f.standupWindowDefault}
          options={[
            ["rolling_24h", "Rolling last 24 hours"],
            ["since_last_close", "Since last close"],
            ["custom", "Custom (standup range)"],
          ]}
          onChange={(v) => set("standupWindowDefault", v)}
        />
        <Checkbox
          label="Allow manual standup range override (used when both start and end are set)."
          checked={f.allowManualRangeOverride}
          onChange={(v) => set("allowManualRangeOverride", v)}
        />
      </Section>
      <Section title="Timezone & day boundary">
        <Select
          label="Timezone for day boundaries"
          value={f.timezoneMode}
          options={[
            ["workspace", "Match this device"],
            ["fixed", "Fixed IANA timezone"],
          ]}
          onChange={(v) => set("timezoneMode", v)}
        />
        <Field label="End-of-day cutoff (local)">
          {(id) => (
            <input id={id} type="time" className={inputClass} value={f.cutoffTimeLocal} onChange={(e) => set("cutoffTimeLocal", e.target.value)} />
          )}
        </Field>
        {f.timezoneMode === "fixed" && (
          <Field label="IANA timezone">
            {(id) => (
              <input
                id={id}
                className={inputClass}
                placeholder="America/New_York"
                value={f.timezoneId ?? ""}
                onChange={(e) => set("timezoneId", e.target.value)}
              />
            )}
          </Field>
        )}
      </Section>
      <Section title="Clear persistence">
        <Select
          label="How long “cleared” from Today is remembered"
          value={f.clearPersistenceMode}
          options={[
            ["session", "This session only"],
            ["day_boundary", "Until the next calendar day (uses cutoff)"],
            ["until_repin", "Until I pin the ticket to Today again"],
          ]}
          onChange={(v) => set("clearPersistenceMode", v)}
        />
        <Checkbox
          label="Mirror Today lane to local status (Active/Stuck → In Progress, Next → To Do, Clear → Done)"
          checked={f.todayTrackStatusParity}
          onChange={(v) => set("todayTrackStatusParity", v)}
        />
      </Section>
      <Section title="Warnings & output flags">
        <Checkbox
          label={
            <>
              Treat canceled tickets as done for <code>{"{done_currently}"}</code>
            </>
          }
          checked={f.includeCanceledInDoneCurrently}
          onChange={(v) => set("includeCanceledInDoneCurrently", v)}
        />
        <Checkbox
          label={
            <>
              Warn when the standup template has unknown <code>{"{variables}"}</code>
            </>
          }
          checked={f.warnOnUnknownTemplateVars}
          onChange={(v) => set("warnOnUnknownTemplateVars", v)}
        />
        <Checkbox
          label="Warn on quit if session clear left cleared tickets"
          checked={f.warnOnSessionClearExit}
          onChange={(v) => set("warnOnSessionClearExit", v)}
        />
      </Section>
    </div>
  );
}
