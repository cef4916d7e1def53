export const DEFAULT_MAPPED_FIELD_COLOR = "#14b8a6";
export const DEFAULT_MAPPED_FIELD_DISPLAY_MODE = "list";

export const MAPPED_FIELD_COLOR_PALETTE = ["#14b8a6", "#38bdf8", "#a78bfa", "#f59e0b", "#fb7185", "#94a3b8"] as const;

export const MAPPED_FIELD_DISPLAY_MODES = ["header", "list", "detail"] as const;
export type MappedFieldDisplayMode = (typeof MAPPED_FIELD_DISPLAY_MODES)[number];

const HEX_COLOR = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i;

/** "#ABC " -> "#aabbcc"; anything that is not a 3- or 6-digit hex colour gives the fallback. */
export function normalizeHexColor(value: string | null | undefined, fallback: string = DEFAULT_MAPPED_FIELD_COLOR): string {
  const trimmed = (value ?? "").trim();
  const match = HEX_COLOR.exec(trimmed);
  if (!match) return fallback;
  const digits = match[1]!;
  const full = digits.length === 3 ? [...digits].map((d) => d + d).join("") : digits;
  return `#${full.toLowerCase()}`;
}

export function normalizeDisplayMode(value: string | null | undefined): MappedFieldDisplayMode {
  return (MAPPED_FIELD_DISPLAY_MODES as readonly string[]).includes(value ?? "")
    ? (value as MappedFieldDisplayMode)
    : DEFAULT_MAPPED_FIELD_DISPLAY_MODE;
}
