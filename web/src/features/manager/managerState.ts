// The manager screen's state: what it shows and edits, held while the screen is open.
import { useMemo, useRef, useState } from "react";
import type { ManagerSectionRow, ManagerSourceRow, ManagerViewRow, WorkspaceRow } from "../../lib/rows";
import { countBench, INITIAL_BENCH, type BenchState } from "./Benchmark";
import { type LiveSearchHandle } from "./LiveSearch";
import { type QuickAddMode } from "./QuickAdd";
import { commentLimitOf, complexityWarnings, errorText, navCollapsedOf, navWidthOf, readStorage, sheetWidthOf, STORAGE_KEYS, TEMPLATES, type ZoomRow } from "./rules";
import { availableColumns, type MappedField } from "./columns";
import { type CardRun, type ListState } from "./SectionZoom";
import type { Mode } from "./screenBits";
import { PAGE } from "./screenBits";
import { DEFAULT_LIST } from "./screenBits";

export function useManagerState() {
  const [mode, setMode] = useState<Mode>("prepare");
  const [views, setViews] = useState<ManagerViewRow[]>([]);
  const [viewId, setViewId] = useState<string | null>(null);
  const [sections, setSections] = useState<ManagerSectionRow[]>([]);
  const [selectedSectionId, setSelectedSectionId] = useState<string | null>(null);
  const [zoomId, setZoomId] = useState<string | null>(null);
  const [level, setLevel] = useState<string | null>(null);
  const [pageSize, setPageSize] = useState(PAGE);
  const [liveViewId, setLiveViewId] = useState<string | null>(null);
  const [rename, setRename] = useState<{ id: string; name: string } | null>(null);
  const [sourceEditOpen, setSourceEditOpen] = useState(false);
  const [advanced, setAdvanced] = useState(false);
  const [nestUnder, setNestUnder] = useState(false);
  const [quickAdd, setQuickAdd] = useState<QuickAddMode | null>(null);
  const [guidedOpen, setGuidedOpen] = useState(false);
  const [bench, setBench] = useState<BenchState>(INITIAL_BENCH);
  const count = (add: { sections?: number; sources?: number; prompts?: number }) => setBench((b) => countBench(b, add));
  const [busy, setBusy] = useState(false);
  const [banner, setBanner] = useState<string | null>(null);
  const [newSection, setNewSection] = useState("");
  const [conflictMode, setConflictMode] = useState("append_copy");
  const [portableText, setPortableText] = useState("");
  const [templateName, setTemplateName] = useState(TEMPLATES[0]?.name ?? "");
  const [navWidth, setNavWidth] = useState(() => navWidthOf(readStorage(STORAGE_KEYS.navWidth)));
  const [sheetWidth, setSheetWidth] = useState(() => sheetWidthOf(readStorage(STORAGE_KEYS.sheetWidth), window.innerWidth));
  const [navCollapsed, setNavCollapsed] = useState(() => navCollapsedOf(readStorage(STORAGE_KEYS.navCollapsed)));
  const [commentLimit, setCommentLimit] = useState(() => commentLimitOf(readStorage(STORAGE_KEYS.commentLimit)));
  // zoom
  const [sources, setSources] = useState<ManagerSourceRow[]>([]);
  const [runs, setRuns] = useState<Record<string, CardRun>>({});
  const [list, setList] = useState<ListState>(DEFAULT_LIST);
  const [selectedSourceId, setSelectedSourceId] = useState<string | null>(null);
  const autoRefreshed = useRef<string | null>(null);
  const [jiraWorkspace, setJiraWorkspace] = useState<WorkspaceRow | null>(null);
  const [workspaces, setWorkspaces] = useState<WorkspaceRow[]>([]);
  const [activeWorkspace, setActiveWorkspace] = useState<WorkspaceRow | null>(null);
  const [mappedFields, setMappedFields] = useState<MappedField[]>([]);
  // live standup
  const [treeSources, setTreeSources] = useState<Record<string, ManagerSourceRow[]>>({});
  const [searchText, setSearchText] = useState("");
  const searchRef = useRef<LiveSearchHandle | null>(null);
  const [sheetRow, setSheetRow] = useState<ZoomRow | null>(null);
  const containerRef = useRef<HTMLDivElement | null>(null);

  const view = views.find((v) => v.id === viewId) ?? null;
  const zoomed = sections.find((s) => s.id === zoomId) ?? null;
  const levelRows = useMemo(() => sections.filter((s) => (s.parent_section_id ?? null) === level), [sections, level]);
  const columns = useMemo(() => availableColumns(mappedFields), [mappedFields]);
  const warnings = useMemo(() => complexityWarnings(sections, zoomed ? sources.length : 0), [sections, zoomed, sources.length]);
  const editing = rename !== null || sourceEditOpen;

  const fail = (err: unknown, fallback: string) => setBanner(errorText(err, fallback));

  /** True when navigation may go on: no open edit, or the user dropped it. */
  const guard = (): boolean => {
    if (!editing) return true;
    count({ prompts: 1 });
    if (!window.confirm("Discard the in-progress edit?")) return false;
    setRename(null);
    setSourceEditOpen(false);
    return true;
  };


  return {
    mode, setMode, views, setViews, viewId, setViewId, sections, setSections, selectedSectionId,
    setSelectedSectionId, zoomId, setZoomId, level, setLevel, pageSize, setPageSize, liveViewId,
    setLiveViewId, rename, setRename, sourceEditOpen, setSourceEditOpen, advanced, setAdvanced, nestUnder,
    setNestUnder, quickAdd, setQuickAdd, guidedOpen, setGuidedOpen, bench, setBench, busy, setBusy, banner,
    setBanner, newSection, setNewSection, conflictMode, setConflictMode, portableText, setPortableText,
    templateName, setTemplateName, navWidth, setNavWidth, sheetWidth, setSheetWidth, navCollapsed,
    setNavCollapsed, commentLimit, setCommentLimit, sources, setSources, runs, setRuns, list, setList,
    selectedSourceId, setSelectedSourceId, jiraWorkspace, setJiraWorkspace, workspaces, setWorkspaces,
    activeWorkspace, setActiveWorkspace, mappedFields, setMappedFields, treeSources, setTreeSources,
    searchText, setSearchText, sheetRow, setSheetRow, count, autoRefreshed, searchRef, containerRef, view,
    zoomed, levelRows, columns, warnings, editing, fail, guard,
  };
}

export type ManagerState = ReturnType<typeof useManagerState>;
