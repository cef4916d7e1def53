// Issue-list columns of the manager screen: the five fixed ones and one per Jira field
// mapped in the active workspace's configuration, the text and sort value of a cell,
// and the provider address a card links to.
import { normalizeDisplayMode, normalizeHexColor, type MappedFieldDisplayMode } from "../../lib/mappedFields";
import { issueUrl } from "../../lib/issueLinks";
import { parseConfig, type ZoomRow } from "./rules";

export const FIXED_COLUMNS = [
  { key: "key", label: "Key" },
  { key: "title", label: "Title" },
  { key: "status", label: "Status" },
  { key: "assignee", label: "Assignee" },
  { key: "updated", label: "Updated" },
] as const;

export const DEFAULT_VISIBLE = FIXED_COLUMNS.map((c) => c.key as string);
const FIXED_KEYS = new Set<string>(DEFAULT_VISIBLE);

export interface MappedField {
  jira_id: string;
  label: string;
  jira_name: string | null;
  color: string;
  display_mode: MappedFieldDisplayMode;
}

export interface Column {
  key: string;
  label: string;
  field?: MappedField;
}

export const MAPPED_PREFIX = "mapped:";
export const mappedKey = (f: Pick<MappedField, "jira_id">) => MAPPED_PREFIX + f.jira_id;

/** The label shown for a field: its label, else its Jira name, else its id. */
export function fieldLabel(f: MappedField): string {
  return f.label.trim() || (f.jira_name ?? "").trim() || f.jira_id;
}

/** The mapped fields of a workspace configuration; entries without a string id and label are skipped. */
export function mappedFieldsOfConfig(configJson: string | null | undefined): MappedField[] {
  const list = parseConfig(configJson).mapped_fields;
  if (!Array.isArray(list)) return [];
  const out: MappedField[] = [];
  for (const entry of list) {
    if (!entry || typeof entry !== "object") continue;
    const e = entry as Record<string, unknown>;
    if (typeof e.jira_id !== "string" || typeof e.label !== "string") continue;
    out.push({
      jira_id: e.jira_id,
      label: e.label,
      jira_name: typeof e.jira_name === "string" ? e.jira_name : null,
      color: normalizeHexColor(typeof e.color === "string" ? e.color : null),
      display_mode: normalizeDisplayMode(typeof e.display_mode === "string" ? e.display_mode : null),
    });
  }
  return out;
}

export function availableColumns(fields: MappedField[]): Column[] {
  return [
    ...FIXED_COLUMNS.map((c) => ({ key: c.key as string, label: c.label as string })),
    ...fields.filter((f) => f.jira_id.trim() !== "").map((f) => ({ key: mappedKey(f), label: fieldLabel(f), field: f })),
  ];
}

/**
 * The visible columns once the mapped fields are known: the fixed five, the first two
 * fields, then what was shown before. An older key that names a field by its label or
 * Jira name becomes that field's key; keys of fields that are gone are dropped.
 */
export function visibleWithFields(current: string[], fields: MappedField[]): string[] {
  const resolve = (key: string): string | null => {
    if (!key.startsWith(MAPPED_PREFIX)) return key;
    const name = key.slice(MAPPED_PREFIX.length);
    const f =
      fields.find((x) => x.jira_id === name) ??
      fields.find((x) => x.label === name || fieldLabel(x) === name || (x.jira_name !== null && x.jira_name === name));
    return f ? mappedKey(f) : null;
  };
  const out: string[] = [];
  for (const key of [...DEFAULT_VISIBLE, ...fields.slice(0, 2).map(mappedKey), ...current.map(resolve)]) {
    if (key !== null && !out.includes(key)) out.push(key);
  }
  return out;
}

function customFields(row: Pick<ZoomRow, "custom_fields_data">): Record<string, unknown> {
  return parseConfig(row.custom_fields_data);
}

const has = (o: Record<string, unknown>, k: string) => k !== "" && Object.prototype.hasOwnProperty.call(o, k);

/** The raw value of a field in a row; undefined when the row does not carry the field. */
export function fieldValue(row: Pick<ZoomRow, "custom_fields_data">, f: MappedField): unknown {
  const data = customFields(row);
  for (const name of [f.jira_id.trim(), f.label.trim(), (f.jira_name ?? "").trim()]) {
    if (has(data, name)) return data[name];
  }
  const id = f.jira_id.toLowerCase();
  const loose = Object.keys(data).find((k) => k.toLowerCase() === id);
  return loose === undefined ? undefined : data[loose];
}

/** A field value as text: "-" for nothing, a list joined, an object by its name, display name or value. */
export function formatValue(v: unknown): string {
  if (v === null || v === undefined) return "-";
  if (typeof v === "string") return v;
  if (typeof v === "number" || typeof v === "boolean") return String(v);
  if (Array.isArray(v)) return v.length === 0 ? "-" : v.map(formatValue).join(", ");
  if (typeof v === "object") {
    const o = v as Record<string, unknown>;
    if (typeof o.name === "string" && o.name !== "") return o.name;
    if (typeof o.displayName === "string" && o.displayName !== "") return o.displayName;
    if (typeof o.value === "string" || typeof o.value === "number" || typeof o.value === "boolean") return String(o.value);
    return JSON.stringify(v);
  }
  return String(v);
}

export function mappedCellText(row: Pick<ZoomRow, "custom_fields_data">, f: MappedField): string {
  const v = fieldValue(row, f);
  return v === undefined ? "-" : formatValue(v);
}

/** What a mapped column sorts by: numbers stay numbers. */
export function mappedSortValue(row: Pick<ZoomRow, "custom_fields_data">, f: MappedField): string | number | null {
  const v = fieldValue(row, f);
  if (v === undefined || v === null) return null;
  if (typeof v === "string" || typeof v === "number") return v;
  if (typeof v === "object" && !Array.isArray(v)) {
    const o = v as Record<string, unknown>;
    if (typeof o.name === "string") return o.name;
    if (typeof o.value === "string" || typeof o.value === "number") return o.value;
  }
  return formatValue(v);
}

/** "https://host" of a stored Jira domain, or null when it is blank. */
export function jiraOrigin(domain: string | null | undefined): string | null {
  const host = (domain ?? "").trim().replace(/^https?:\/\//i, "").replace(/\/+$/, "");
  return host === "" ? null : `https://${host}`;
}

/**
 * The provider page a card's "Open" link goes to, or null. A Jira row takes its own
 * workspace's site when that is known, so that a second Jira site's issue does not open
 * on the first one; else the recorded Jira site.
 */
export function cardAddress(
  row: Pick<ZoomRow, "provider_type" | "external_key" | "workspace_id">,
  recordedJiraOrigin: string | null,
  ownJiraOrigin: string | null,
): string | null {
  if (row.provider_type === "linear" || row.provider_type === "github") {
    return issueUrl({ provider_type: row.provider_type, external_key: row.external_key, workspace_id: row.workspace_id }, []);
  }
  if (row.provider_type !== "jira") return null;
  const origin = ownJiraOrigin ?? recordedJiraOrigin;
  return origin === null || row.external_key.trim() === "" ? null : `${origin}/browse/${encodeURIComponent(row.external_key)}`;
}

export const isFixedColumn = (key: string) => FIXED_KEYS.has(key);
