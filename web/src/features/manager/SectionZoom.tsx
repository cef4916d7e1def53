// The zoomed section: one card per source with its run state and issue list.
import { useState, type CSSProperties } from "react";
import { openUrl } from "../../lib/host";
import type { ManagerSectionRow, ManagerSourceRow } from "../../lib/rows";
import {
  cardAddress,
  fieldLabel,
  FIXED_COLUMNS,
  isFixedColumn,
  mappedCellText,
  mappedSortValue,
  type Column,
  type MappedField,
} from "./columns";
import {
  groupRows,
  nextSort,
  sortRows,
  sourceQueryText,
  statusTone,
  type GroupMode,
  type SortDirection,
  type ZoomRow,
} from "./rules";
import { Button } from "../../components/Button";
import { Card } from "../../components/Card";

export interface CardRun {
  matches: ZoomRow[];
  refreshing: boolean;
  lastRefreshedAt: string | null;
  lastError: string | null;
}

/** The fixed columns; mapped fields add theirs (columns.ts). */
export const COLUMNS = FIXED_COLUMNS;

export interface ListState {
  sortColumn: string | null;
  sortDirection: SortDirection;
  groupMode: GroupMode;
  visibleColumns: string[];
}

interface Props {
  section: ManagerSectionRow;
  live: boolean;
  sources: ManagerSourceRow[];
  runs: Record<string, CardRun>;
  selectedSourceId: string | null;
  list: ListState;
  onListChange: (next: ListState) => void;
  commentLimit: number;
  onCommentLimit: (n: number) => void;
  showCommentLimit: boolean;
  onBack: () => void;
  onRefreshSection: () => void;
  onRefreshSource: (s: ManagerSourceRow) => void;
  onMoveSource: (index: number, delta: number) => void;
  onDuplicateSource: (s: ManagerSourceRow) => void;
  onSaveSource: (s: ManagerSourceRow, name: string, value: string) => Promise<boolean>;
  onOpenRow: (row: ZoomRow) => void;
  editOpen: boolean;
  onEditOpenChange: (open: boolean) => void;
  /** Fixed and mapped columns, in the order offered. */
  columns: Column[];
  /** "https://site" of the recorded Jira workspace. */
  jiraOrigin: string | null;
  /** "https://site" of a row's own Jira workspace, when it has one. */
  jiraOriginOf: (workspaceId: string) => string | null;
}

const TONE: Record<string, string> = {
  green: "text-emerald-400",
  blue: "text-sky-400",
  amber: "text-amber-400",
  red: "text-red-400",
  neutral: "text-zinc-300",
};

function updatedText(v: string | null): string {
  if (!v) return "-";
  const t = Date.parse(v);
  return Number.isFinite(t) ? new Date(t).toLocaleString() : v;
}

const chipStyle = (color: string): CSSProperties => ({
  borderColor: hexAlpha(color, 0.65),
  backgroundColor: hexAlpha(color, 0.18),
  color,
});

function hexAlpha(color: string, alpha: number): string {
  const n = Number.parseInt(color.slice(1), 16);
  return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${alpha})`;
}

function Chip({ field, text, withLabel }: { field: MappedField; text: string; withLabel: boolean }) {
  const label = fieldLabel(field);
  return (
    <span className="rounded border px-1.5 text-[11px]" style={chipStyle(field.color)}>
      {withLabel ? `${label}: ${text || "—"}` : text || "—"}
    </span>
  );
}

interface CardProps {
  row: ZoomRow;
  visible: string[];
  columns: Column[];
  address: string | null;
  onOpen: () => void;
}

function IssueCard({ row, visible, columns, address, onOpen }: CardProps) {
  if (visible.length === 0) return <div>No issue columns are visible. Turn columns on in the list above.</div>;
  const shown = columns.filter((c) => visible.includes(c.key));
  const header = shown.filter((c) => c.field?.display_mode === "header");
  const grid = [
    ...shown.filter((c) => !c.field && !isFixedColumn(c.key)),
    ...shown.filter((c) => c.field?.display_mode === "list"),
  ];
  return (
    // one control: a click, Enter or Space opens the sheet; the provider link keeps its own
    <Card onOpen={onOpen} label={`Open ${row.external_key}`} data-issue-card={row.external_key}>
      <div className="flex min-w-0 flex-wrap items-center gap-2 text-xs">
        <span className="font-mono font-semibold">{row.external_key}</span>
        {address && (
          <a
            href={address}
            title="Open in provider"
            className="text-sky-400 underline"
            onClick={(e) => {
              e.preventDefault();
              e.stopPropagation();
              openUrl(address).catch(() => {});
            }}
          >
            Open
          </a>
        )}
        {visible.includes("status") && <span className={TONE[statusTone(row.status || "")]}>{row.status || "Unknown"}</span>}
        {visible.includes("assignee") && <span>{row.assignee_display_name || "Unassigned"}</span>}
        {visible.includes("updated") && <span className="text-zinc-400">Updated {updatedText(row.updated_at)}</span>}
        {header.map((c) => (
          <Chip key={c.key} field={c.field!} text={mappedCellText(row, c.field!)} withLabel />
        ))}
      </div>
      <div className="line-clamp-2 break-words text-sm">{row.title || "Untitled issue"}</div>
      {grid.length > 0 && (
        <dl className="mt-1 grid grid-cols-[repeat(auto-fill,minmax(9rem,1fr))] gap-x-3 gap-y-1 text-xs">
          {grid.map((c) => (
            <div key={c.key} className="min-w-0">
              <dt className="text-zinc-400">{c.label}</dt>
              <dd className="truncate">{c.field ? <Chip field={c.field} text={mappedCellText(row, c.field)} withLabel={false} /> : "—"}</dd>
            </div>
          ))}
        </dl>
      )}
    </Card>
  );
}

interface ListProps {
  rows: ZoomRow[];
  live: boolean;
  list: ListState;
  onOpenRow: (r: ZoomRow) => void;
  columns: Column[];
  jiraOrigin: string | null;
  jiraOriginOf: (workspaceId: string) => string | null;
}

function IssueList(props: ListProps) {
  const byKey = new Map(props.columns.map((c) => [c.key, c]));
  const mappedValue = (row: ZoomRow, column: string) => {
    const field = byKey.get(column)?.field;
    return field ? mappedSortValue(row, field) : null;
  };
  const rows = sortRows(props.rows, props.list.sortColumn, props.list.sortDirection, mappedValue).slice(0, 50);
  if (!props.live) {
    return (
      <div className="text-xs text-zinc-400">
        <div>{rows.length} issues match this source (preview hidden in config mode).</div>
        <div>Use Live standup for the full sorvel layout.</div>
      </div>
    );
  }
  if (rows.length === 0) return <div className="text-xs text-zinc-400">No issues in preview window.</div>;
  return (
    <div className="flex flex-col gap-2">
      {groupRows(rows, props.list.groupMode).map((g) => (
        <div key={g.label} role="group" aria-label={`${g.label} (${g.rows.length})`}>
          <div className="text-xs font-semibold text-zinc-400">
            {g.label} <span>{g.rows.length}</span>
          </div>
          <div className="flex flex-col gap-1">
            {g.rows.map((r) => (
              <IssueCard
                key={`${r.workspace_id}:${r.id}`}
                row={r}
                visible={props.list.visibleColumns}
                columns={props.columns}
                address={cardAddress(r, props.jiraOrigin, props.jiraOriginOf(r.workspace_id))}
                onOpen={() => props.onOpenRow(r)}
              />
            ))}
          </div>
        </div>
      ))}
    </div>
  );
}

function SourceCard(props: Props & { source: ManagerSourceRow; index: number }) {
  const { source } = props;
  const run = props.runs[source.id];
  const [edit, setEdit] = useState<{ name: string; value: string } | null>(null);
  const query = sourceQueryText(source);
  const setEditing = (next: { name: string; value: string } | null) => {
    setEdit(next);
    props.onEditOpenChange(next !== null);
  };
  return (
    <section
      aria-label={`Source ${source.name}`}
      data-source-id={source.id}
      className={`rounded border p-3 ${props.selectedSourceId === source.id ? "border-sky-500" : "border-zinc-700"}`}
    >
      <div className="flex flex-wrap items-center gap-2">
        <h4 className="font-semibold">{source.name}</h4>
        <span className="text-xs text-zinc-400">{source.source_type}</span>
        {query && <code className="text-xs text-zinc-300">{query}</code>}
      </div>
      {edit ? (
        <div className="my-2 flex flex-wrap gap-2">
          <input aria-label="Source name" value={edit.name} onChange={(e) => setEditing({ ...edit, name: e.target.value })} className="rounded bg-zinc-800 px-2" />
          <input
            aria-label="Source value"
            placeholder={source.source_type === "watchlist" ? "VOR-108, VOR-110" : "Filter/query value"}
            value={edit.value}
            onChange={(e) => setEditing({ ...edit, value: e.target.value })}
            className="rounded bg-zinc-800 px-2"
          />
          <Button
            onClick={async () => {
              if (await props.onSaveSource(source, edit.name, edit.value)) setEditing(null);
            }}
          >
            Save
          </Button>
        </div>
      ) : null}
      <div className="my-1 flex flex-wrap gap-2 text-xs">
        <Button onClick={() => setEditing({ name: source.name, value: query })}>
          Edit
        </Button>
        <Button onClick={() => props.onMoveSource(props.index, -1)}>
          Up
        </Button>
        <Button onClick={() => props.onMoveSource(props.index, 1)}>
          Down
        </Button>
        <Button onClick={() => props.onDuplicateSource(source)}>
          Duplicate
        </Button>
        <Button disabled={run?.refreshing} onClick={() => props.onRefreshSource(source)}>
          {run?.refreshing ? "Refreshing..." : "Refresh"}
        </Button>
      </div>
      <div className="text-xs text-zinc-400">Last refresh: {run?.lastRefreshedAt ?? source.last_refreshed_at ?? "Never"}</div>
      {(run ? run.lastError : source.last_error) && (
        <div role="alert" className="text-xs text-red-400">
          Error: {run ? run.lastError : source.last_error}
        </div>
      )}
      <div className="text-xs">Matched issues: {run?.matches.length ?? 0}</div>
      <IssueList
        rows={run?.matches ?? []}
        live={props.live}
        list={props.list}
        onOpenRow={props.onOpenRow}
        columns={props.columns}
        jiraOrigin={props.jiraOrigin}
        jiraOriginOf={props.jiraOriginOf}
      />
    </section>
  );
}

export function SectionZoom(props: Props) {
  const { list } = props;
  return (
    <div className="flex flex-col gap-3" aria-label="Section zoom" role="region">
      <div className="flex flex-wrap items-center gap-2">
        <h3 className="text-lg font-semibold">
          {props.live ? "Current section" : "Section Zoom"}: <span>{props.section.name}</span>
        </h3>
        <Button onClick={props.onBack}>
          {props.live ? "Clear section" : "Back"}
        </Button>
        <Button onClick={props.onRefreshSection}>
          Refresh section
        </Button>
      </div>
      {!props.live && <p className="text-xs text-zinc-400">Use this focused view during standups to drill into one person/section at a time.</p>}
      <fieldset className="flex flex-wrap gap-2 text-xs">
        <legend>Columns:</legend>
        {props.columns.map((c) => (
          <label key={c.key} className="flex items-center gap-1">
            <input
              type="checkbox"
              disabled={c.key === "key" || c.key === "title"}
              checked={list.visibleColumns.includes(c.key)}
              onChange={(e) => {
                const visibleColumns = e.target.checked ? [...list.visibleColumns, c.key] : list.visibleColumns.filter((k) => k !== c.key);
                const hidingSort = !e.target.checked && list.sortColumn === c.key;
                props.onListChange({ ...list, visibleColumns, ...(hidingSort ? { sortColumn: null, sortDirection: "none" } : {}) });
              }}
            />
            {c.label}
          </label>
        ))}
      </fieldset>
      {props.live && (
        <div className="flex flex-wrap items-center gap-2 text-xs" role="toolbar" aria-label="Issue list">
          <span>Sort</span>
          {props.columns.filter((c) => list.visibleColumns.includes(c.key)).map((c) => {
            const ind = list.sortColumn !== c.key || list.sortDirection === "none" ? "↕" : list.sortDirection === "asc" ? "↑" : "↓";
            return (
              <Button
                key={c.key}
                onClick={() => {
                  const n = nextSort({ column: list.sortColumn, direction: list.sortDirection }, c.key);
                  props.onListChange({ ...list, sortColumn: n.column, sortDirection: n.direction });
                }}
              >
                {c.label} {ind}
              </Button>
            );
          })}
          <span>Group</span>
          {(["none", "status", "assignee"] as const).map((g) => (
            <Button key={g} aria-pressed={list.groupMode === g} onClick={() => props.onListChange({ ...list, groupMode: g })}>
              {g === "none" ? "None" : g === "status" ? "Status" : "Assignee"}
            </Button>
          ))}
          {props.showCommentLimit && (
            <label className="flex items-center gap-1">
              Sheet preview comments
              <input
                type="number"
                min={1}
                max={25}
                value={props.commentLimit}
                onChange={(e) => {
                  const n = Number(e.target.value);
                  if (e.target.value.trim() !== "" && Number.isFinite(n)) props.onCommentLimit(n);
                }}
                className="w-14 rounded bg-zinc-800 px-1"
              />
            </label>
          )}
        </div>
      )}
      {props.sources.length === 0 ? (
        <p>No sources yet for this section.</p>
      ) : (
        props.sources.map((s, i) => <SourceCard key={s.id} {...props} source={s} index={i} />)
      )}
    </div>
  );
}
