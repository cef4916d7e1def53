// The manager screen, a page of the command palette: views of sections and ticket
// sources, prepared in "Prepare", walked lane by lane in "Live standup", measured in
// "Dashboard".
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { call } from "../../lib/commands";
import type { ManagerSectionRow, ManagerSourceRow, ManagerViewRow, WorkspaceRow } from "../../lib/rows";
import type { ManagerScreenProps } from "../../lib/mainSlots";
import { BenchmarkPanel, countBench, INITIAL_BENCH, type BenchState } from "./Benchmark";
import { Dashboard } from "./Dashboard";
import { GuidedSetup, type GuidedResult } from "./GuidedSetup";
import { IssueSheet } from "./IssueSheet";
import { LiveSearch, type LiveSearchHandle } from "./LiveSearch";
import { QuickAdd, type QuickAddMode, type QuickAddResult } from "./QuickAdd";
import {
  clampCommentLimit,
  clampNavWidth,
  clampSheetWidth,
  commentLimitOf,
  complexityWarnings,
  errorText,
  moveInList,
  navCollapsedOf,
  navWidthOf,
  readStorage,
  sheetWidthOf,
  splitKeys,
  STORAGE_KEYS,
  TEMPLATES,
  treeLevel,
  writeStorage,
  type ZoomRow,
} from "./rules";
import { availableColumns, DEFAULT_VISIBLE, jiraOrigin, mappedFieldsOfConfig, visibleWithFields, type MappedField } from "./columns";
import { SectionZoom, type CardRun, type ListState } from "./SectionZoom";
import { onceLoader, runSource, type TicketLoader } from "./sourceRuns";
import { Button } from "../../components/Button";

type Mode = "prepare" | "dashboard" | "live_standup";
const PAGE = 80;
const DEFAULT_LIST: ListState = { sortColumn: null, sortDirection: "none", groupMode: "none", visibleColumns: DEFAULT_VISIBLE };

const domainOf = (w: WorkspaceRow | null | undefined): string | null => {
  try {
    const d = JSON.parse(w?.config_json ?? "{}").domain;
    return typeof d === "string" && d.trim() !== "" ? d.trim() : null;
  } catch {
    return null;
  }
};

const isTypingTarget = (t: EventTarget | null) => {
  const el = t instanceof HTMLElement ? t : null;
  if (!el) return false;
  const tag = el.tagName;
  const role = el.getAttribute("role");
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || el.isContentEditable || role === "textbox" || role === "combobox";
};

function Kbd({ children }: { children: string }) {
  return <kbd className="rounded border border-zinc-600 px-1 font-mono text-xs">{children}</kbd>;
}

export function ManagerScreen({ onClose, escapeConsumeRef }: ManagerScreenProps) {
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

  // ------------------------------------------------------------ loading
  const loadViews = useCallback(async (select?: string) => {
    try {
      const rows = await call("list_manager_views");
      setViews(rows);
      setViewId((cur) => select ?? (cur && rows.some((r) => r.id === cur) ? cur : (rows[0]?.id ?? null)));
    } catch (err) {
      setBanner(errorText(err, "Failed to load manager views."));
    }
  }, []);

  const loadSections = useCallback(async (id: string) => {
    try {
      const rows = await call("list_manager_sections", { args: { managerViewId: id } });
      setSections(rows);
      setSelectedSectionId((cur) => (cur && rows.some((r) => r.id === cur) ? cur : (rows[0]?.id ?? null)));
      setZoomId((cur) => (cur && rows.some((r) => r.id === cur) ? cur : null));
    } catch (err) {
      setBanner(errorText(err, "Failed to load manager sections."));
    }
  }, []);

  useEffect(() => {
    void loadViews();
    void (async () => {
      try {
        const all = await call("get_all_workspaces");
        setWorkspaces(all);
        const jira = all.find((w) => w.provider_type === "jira");
        setJiraWorkspace(jira && domainOf(jira) ? jira : null);
      } catch {
        setJiraWorkspace(null);
      }
      try {
        const active = await call("get_active_workspace");
        setActiveWorkspace(active);
        const fields = mappedFieldsOfConfig(active?.config_json);
        setMappedFields(fields);
        setList((l) => ({ ...l, visibleColumns: visibleWithFields(l.visibleColumns, fields) }));
      } catch {
        setActiveWorkspace(null);
        setMappedFields([]);
      }
    })();
  }, [loadViews]);

  useEffect(() => {
    setLevel(null);
    setPageSize(PAGE);
    setSections([]);
    if (viewId) void loadSections(viewId);
  }, [viewId, loadSections]);

  useEffect(() => setPageSize(PAGE), [level]);

  // The zoom: load its sources, run them once per zoom.
  const runOne = useCallback(async (source: ManagerSourceRow, loader: TicketLoader) => {
    setRuns((r) => ({ ...r, [source.id]: { ...(r[source.id] ?? { matches: [], lastRefreshedAt: null, lastError: null }), refreshing: true } }));
    const result = await runSource(source, loader, (first) =>
      setRuns((r) => ({ ...r, [source.id]: { lastRefreshedAt: null, lastError: null, refreshing: true, ...r[source.id], matches: first } })),
    );
    setRuns((r) => ({ ...r, [source.id]: { matches: result.matches, refreshing: false, lastRefreshedAt: result.refreshedAt, lastError: result.error } }));
  }, []);

  const refreshAll = useCallback(
    async (list: ManagerSourceRow[]) => {
      // one ticket load serves every local source of this refresh
      const loader = onceLoader();
      for (const s of list) await runOne(s, loader);
    },
    [runOne],
  );

  const loadZoomSources = useCallback(
    async (sectionId: string, autoRun: boolean) => {
      try {
        const rows = await call("list_manager_sources", { args: { managerSectionId: sectionId } });
        setSources(rows);
        setTreeSources((t) => (sectionId in t || liveViewId ? { ...t, [sectionId]: rows } : t));
        if (autoRun && rows.length > 0 && autoRefreshed.current !== sectionId) {
          autoRefreshed.current = sectionId;
          void refreshAll(rows);
        }
      } catch (err) {
        setBanner(errorText(err, "Failed to load sources."));
      }
    },
    [refreshAll, liveViewId],
  );

  useEffect(() => {
    setList((l) => ({ ...DEFAULT_LIST, visibleColumns: l.visibleColumns }));
    setSheetRow(null);
    if (!zoomId) {
      autoRefreshed.current = null;
      setSources([]);
      return;
    }
    void loadZoomSources(zoomId, true);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [zoomId]);

  // Live standup: the tree's sources of every section.
  useEffect(() => {
    if (mode !== "live_standup" || !liveViewId) return;
    for (const s of sections) {
      call("list_manager_sources", { args: { managerSectionId: s.id } }).then(
        (rows) => setTreeSources((t) => ({ ...t, [s.id]: rows })),
        () => {},
      );
    }
  }, [mode, liveViewId, sections]);

  useEffect(() => {
    const onResize = () => setSheetWidth((w) => clampSheetWidth(w, window.innerWidth));
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);

  useEffect(() => writeStorage(STORAGE_KEYS.navCollapsed, navCollapsed ? "1" : "0"), [navCollapsed]);

  // ------------------------------------------------------------ navigation
  const chooseView = (id: string) => {
    if (id === viewId || !guard()) return;
    setViewId(id);
  };

  const selectSection = (id: string) => {
    if (!guard()) return;
    setSelectedSectionId(id);
    requestAnimationFrame(() => {
      const el = document.querySelector<HTMLElement>(`[data-section-row="${CSS.escape(id)}"]`);
      el?.focus();
      el?.scrollIntoView?.({ block: "nearest" });
    });
  };

  const zoomSection = (id: string | null) => {
    if (!guard()) return;
    setSelectedSourceId(null);
    setZoomId(id);
  };

  const endStandup = () => {
    setLiveViewId(null);
    setZoomId(null);
    setSelectedSourceId(null);
    setList((l) => ({ ...DEFAULT_LIST, visibleColumns: l.visibleColumns }));
    setTreeSources({});
    setSearchText("");
    setSheetRow(null);
    setMode("prepare");
  };

  const startStandup = (vId: string, sectionId: string | null) => {
    setRename(null);
    setSourceEditOpen(false);
    setLiveViewId(vId);
    setViewId(vId);
    setZoomId(sectionId);
    setSelectedSourceId(null);
    setMode("live_standup");
  };

  const switchMode = (next: Mode) => {
    if (next === mode) return;
    if (next === "prepare" && mode === "live_standup" && !guard()) return;
    setMode(next);
  };

  // ------------------------------------------------------------ escape
  const closeSheet = () => {
    setSheetRow(null);
    containerRef.current?.focus();
  };
  const escapeLayer = (): boolean => {
    if (sheetRow) {
      closeSheet();
      return true;
    }
    if (mode === "live_standup" && liveViewId && searchText.trim() !== "") {
      setSearchText("");
      searchRef.current?.blur();
      return true;
    }
    if (zoomId && (mode === "live_standup" || mode === "prepare")) {
      // Prepare clears the zoom too: otherwise the palette would close the screen on the same press
      setSelectedSourceId(null);
      setZoomId(null);
      return true;
    }
    if (mode === "live_standup" && liveViewId) {
      // asked after the key press has been handled: a modal question inside the key
      // handler would hold the palette's Escape until it is answered
      setTimeout(() => {
        if (window.confirm("End live standup and return to Prepare?")) endStandup();
      }, 0);
      return true;
    }
    return false;
  };
  const escapeRef = useRef(escapeLayer);
  escapeRef.current = escapeLayer;
  useEffect(() => {
    escapeConsumeRef.current = () => escapeRef.current();
    return () => {
      escapeConsumeRef.current = null;
    };
  }, [escapeConsumeRef]);

  const onKeyDown = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    if (isTypingTarget(e.target)) return;
    if (mode === "live_standup") {
      if (e.key === "/" && liveViewId) {
        e.preventDefault();
        searchRef.current?.focus();
      }
      return;
    }
    if (e.key === "Escape") return; // the palette's Escape runs the hook
    if (mode !== "prepare" || zoomId || levelRows.length === 0) return;
    const pos = Math.max(0, levelRows.findIndex((s) => s.id === selectedSectionId));
    if (e.key === "j" || e.key === "ArrowDown") {
      e.preventDefault();
      selectSection(levelRows[(pos + 1) % levelRows.length]!.id);
    } else if (e.key === "k" || e.key === "ArrowUp") {
      e.preventDefault();
      selectSection(levelRows[(pos - 1 + levelRows.length) % levelRows.length]!.id);
    } else if (e.key === "Enter" && viewId && selectedSectionId) {
      e.preventDefault();
      if (guard()) startStandup(viewId, selectedSectionId);
    }
  };

  // ------------------------------------------------------------ prepare actions
  const moveSection = async (id: string, delta: number) => {
    if (!viewId) return;
    const idx = sections.findIndex((s) => s.id === id);
    const moved = moveInList(sections, idx, delta);
    if (!moved) return;
    setBanner(null);
    setSections(moved.map((s, i) => ({ ...s, sort_order: i })));
    try {
      await call("reorder_manager_sections", { args: { managerViewId: viewId, orderedSectionIds: moved.map((s) => s.id) } });
    } catch (err) {
      fail(err, "Failed to reorder sections.");
      await loadSections(viewId);
    }
  };

  const saveRename = async () => {
    if (!rename) return;
    const name = rename.name.trim();
    if (!name) {
      setBanner("Section name cannot be empty.");
      return;
    }
    const s = sections.find((x) => x.id === rename.id);
    if (!s) return;
    try {
      await call("update_manager_section", { args: { id: s.id, parentSectionId: s.parent_section_id, name } });
      setSections((all) => all.map((x) => (x.id === s.id ? { ...x, name } : x)));
      setRename(null);
      setBanner(null);
    } catch (err) {
      fail(err, "Failed to rename section.");
    }
  };

  const copySources = async (fromSectionId: string, toSectionId: string, suffix: string) => {
    const rows = await call("list_manager_sources", { args: { managerSectionId: fromSectionId } });
    for (const [j, src] of rows.entries()) {
      await call("create_manager_source", {
        args: {
          managerSectionId: toSectionId,
          sourceType: src.source_type,
          name: src.name + suffix,
          configJson: src.config_json,
          sortOrder: j,
          isEnabled: src.is_enabled,
        },
      });
    }
  };

  const duplicateSection = async (s: ManagerSectionRow) => {
    if (!viewId) return;
    setBusy(true);
    try {
      const copy = await call("create_manager_section", {
        args: { managerViewId: viewId, parentSectionId: null, name: `${s.name} Copy`, sortOrder: sections.length },
      });
      await copySources(s.id, copy.id, " Copy");
      await loadSections(viewId);
    } catch (err) {
      fail(err, "Failed to duplicate section.");
    } finally {
      setBusy(false);
    }
  };

  const duplicateView = async () => {
    if (!view) return;
    setBusy(true);
    try {
      const copy = await call("create_manager_view", { args: { name: `${view.name} Copy` } });
      for (const [i, s] of sections.entries()) {
        const made = await call("create_manager_section", {
          args: { managerViewId: copy.id, parentSectionId: null, name: s.name, sortOrder: i },
        });
        await copySources(s.id, made.id, "");
      }
      await loadViews(copy.id);
    } catch (err) {
      fail(err, "Failed to duplicate manager view.");
    } finally {
      setBusy(false);
    }
  };

  const archiveView = async (id: string) => {
    try {
      await call("archive_manager_view", { args: { id } });
      setViews((v) => v.filter((x) => x.id !== id));
      if (viewId === id) setViewId(null);
    } catch (err) {
      fail(err, "Failed to archive manager view.");
    }
  };

  const addSection = async () => {
    const name = newSection.trim();
    if (!viewId || !name) return;
    setBusy(true);
    try {
      const row = await call("create_manager_section", {
        args: { managerViewId: viewId, parentSectionId: nestUnder ? selectedSectionId : null, name, sortOrder: sections.length },
      });
      setSections((all) => [...all, row]);
      setSelectedSectionId(row.id);
      setNewSection("");
      setBanner(null);
      count({ sections: 1 });
    } catch (err) {
      fail(err, "Failed to create manager section.");
    } finally {
      setBusy(false);
    }
  };

  const createFromTemplate = async () => {
    const t = TEMPLATES.find((x) => x.name === templateName);
    if (!t) return;
    setBusy(true);
    try {
      const v = await call("create_manager_view", { args: { name: t.name } });
      for (const [i, s] of t.sections.entries()) {
        const sec = await call("create_manager_section", { args: { managerViewId: v.id, parentSectionId: null, name: s.name, sortOrder: i } });
        for (const [j, src] of s.sources.entries()) {
          await call("create_manager_source", {
            args: { managerSectionId: sec.id, sourceType: src.type, name: src.name, configJson: JSON.stringify(src.config), sortOrder: j, isEnabled: true },
          });
        }
      }
      await loadViews(v.id);
    } catch (err) {
      fail(err, "Failed to instantiate template.");
    } finally {
      setBusy(false);
    }
  };

  const exportView = async () => {
    if (!viewId) {
      setBanner("Select a manager view to export.");
      return;
    }
    try {
      setPortableText(JSON.stringify(await call("export_manager_view_config", { args: { managerViewId: viewId } }), null, 2));
    } catch (err) {
      fail(err, "Failed to export manager view config.");
    }
  };

  const importView = async () => {
    const text = portableText.trim();
    if (!text) {
      setBanner("Paste config JSON before import.");
      return;
    }
    setBusy(true);
    try {
      const v = await call("import_manager_view_config", { args: { payloadJson: text, conflictMode } });
      await loadViews(v.id);
      setPortableText("");
    } catch (err) {
      fail(err, "Failed to import manager view config.");
    } finally {
      setBusy(false);
    }
  };

  const flatten = async () => {
    if (!viewId) return;
    setBusy(true);
    try {
      await call("flatten_manager_sections", { args: { managerViewId: viewId } });
      setLevel(null);
      await loadSections(viewId);
    } catch (err) {
      fail(err, "Failed to flatten hierarchy.");
    } finally {
      setBusy(false);
    }
  };

  const runQuickAdd = async (r: QuickAddResult): Promise<string | null> => {
    setBusy(true);
    try {
      if (quickAdd === "section_and_source") {
        if (!viewId) throw "Select a manager view before running quick-add.";
        if (!r.sectionName) throw "Section name is required for this wizard.";
        const row = await call("create_manager_section", {
          args: { managerViewId: viewId, parentSectionId: nestUnder ? selectedSectionId : null, name: r.sectionName, sortOrder: sections.length },
        });
        await call("create_manager_source", {
          args: { managerSectionId: row.id, sourceType: r.sourceType, name: r.sourceName, configJson: r.configJson, sortOrder: 0, isEnabled: true },
        });
        setSections((all) => [...all, row]);
        setSelectedSectionId(row.id);
        setZoomId(row.id);
        count({ sections: 1, sources: 1 });
      } else {
        if (!zoomId) throw "Open a section to add sources.";
        await call("create_manager_source", {
          args: { managerSectionId: zoomId, sourceType: r.sourceType, name: r.sourceName, configJson: r.configJson, sortOrder: sources.length, isEnabled: true },
        });
        await loadZoomSources(zoomId, false);
        setSelectedSectionId(zoomId);
        count({ sources: 1 });
      }
      setQuickAdd(null);
      setBanner(null);
      return null;
    } catch (err) {
      setBanner(errorText(err, "Quick-add failed."));
      return errorText(err, "Failed to complete quick-add flow.");
    } finally {
      setBusy(false);
    }
  };

  const runGuidedSetup = async (r: GuidedResult) => {
    setBusy(true);
    try {
      const v = await call("create_manager_view", { args: { name: r.viewName } });
      const section = await call("create_manager_section", {
        args: { managerViewId: v.id, parentSectionId: null, name: r.sectionName, sortOrder: 0 },
      });
      await call("create_manager_source", {
        args: { managerSectionId: section.id, sourceType: r.sourceType, name: r.sourceName, configJson: r.configJson, sortOrder: 0, isEnabled: true },
      });
      await loadViews(v.id);
      setSelectedSectionId(section.id);
      setZoomId(section.id);
      count({ sections: 1, sources: 1 });
      setBanner(null);
    } catch (err) {
      fail(err, "Failed to create manager view.");
    } finally {
      setBusy(false);
    }
  };

  // ------------------------------------------------------------ zoom actions
  const moveSource = async (index: number, delta: number) => {
    if (!zoomId) return;
    const moved = moveInList(sources, index, delta);
    if (!moved) return;
    setSources(moved.map((s, i) => ({ ...s, sort_order: i })));
    try {
      await call("reorder_manager_sources", { args: { managerSectionId: zoomId, orderedSourceIds: moved.map((s) => s.id) } });
    } catch (err) {
      fail(err, "Failed to reorder sources.");
      await loadZoomSources(zoomId, false);
    }
  };

  const duplicateSource = async (s: ManagerSourceRow) => {
    if (!zoomId) return;
    try {
      await call("create_manager_source", {
        args: {
          managerSectionId: zoomId,
          sourceType: s.source_type,
          name: `${s.name} Copy`,
          configJson: s.config_json,
          sortOrder: sources.length,
          isEnabled: s.is_enabled,
        },
      });
      await loadZoomSources(zoomId, false);
    } catch (err) {
      fail(err, "Failed to duplicate source.");
    }
  };

  const saveSource = async (s: ManagerSourceRow, rawName: string, rawValue: string): Promise<boolean> => {
    const name = rawName.trim();
    if (!name) {
      setBanner("Source name cannot be empty.");
      return false;
    }
    const value = rawValue.trim();
    let configJson: string | null;
    if (s.source_type === "watchlist") {
      const keys = splitKeys(value);
      if (keys.length === 0) {
        setBanner("Watchlist source needs at least one issue key.");
        return false;
      }
      configJson = JSON.stringify({ keys });
    } else {
      configJson = value ? JSON.stringify({ query: value }) : null;
    }
    try {
      await call("update_manager_source", {
        args: { id: s.id, sourceType: s.source_type, name, configJson, sortOrder: s.sort_order, isEnabled: s.is_enabled },
      });
      setSources((all) => all.map((x) => (x.id === s.id ? { ...x, name, config_json: configJson } : x)));
      return true;
    } catch (err) {
      fail(err, "Failed to save source.");
      return false;
    }
  };

  // ------------------------------------------------------------ drags
  const startDrag = (e: React.PointerEvent, start: number, apply: (delta: number) => number, key: string) => {
    e.preventDefault();
    const x0 = e.clientX;
    let last = start;
    const move = (ev: PointerEvent) => {
      last = apply(ev.clientX - x0);
    };
    const end = () => {
      writeStorage(key, String(last));
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", end);
      window.removeEventListener("pointercancel", end);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", end);
    window.addEventListener("pointercancel", end);
  };

  // ------------------------------------------------------------ render
  const breadcrumbs = useMemo(() => {
    const out: ManagerSectionRow[] = [];
    const byId = new Map(sections.map((s) => [s.id, s]));
    let cur = level ? byId.get(level) : undefined;
    for (let i = 0; cur && i < 25; i++) {
      out.unshift(cur);
      cur = cur.parent_section_id ? byId.get(cur.parent_section_id) : undefined;
    }
    return out;
  }, [sections, level]);

  const liveView = views.find((v) => v.id === liveViewId) ?? null;
  const showNav = mode === "prepare" || (mode === "live_standup" && liveViewId !== null);

  const renderTree = (parent: string | null, depth: number): React.ReactNode => {
    const level = treeLevel(sections.filter((s) => (s.parent_section_id ?? null) === parent));
    if (level.length === 0) return null;
    return (
      <ul role={depth === 0 ? "tree" : "group"} aria-label={depth === 0 ? "Section navigation" : undefined} className="flex flex-col gap-0.5">
        {level.map((s) => (
          <li key={s.id} role="treeitem" aria-selected={zoomId === s.id} aria-label={s.name} className="text-sm">
            <Button variant="quiet"
              className={`w-full truncate rounded px-1 justify-start text-left ${zoomId === s.id ? "bg-zinc-700" : ""}`}
              onClick={() => {
                if (!guard()) return;
                setSelectedSectionId(s.id);
                setSelectedSourceId(null);
                setZoomId(s.id);
              }}
            >
              {s.name}
            </Button>
            <div className="pl-3">
              {renderTree(s.id, depth + 1)}
              {treeLevel(treeSources[s.id] ?? []).map((src) => (
                <Button variant="quiet"
                  key={src.id}
                  className={`block w-full truncate justify-start text-left text-xs ${selectedSourceId === src.id ? "text-sky-400" : "text-zinc-400"}`}
                  onClick={() => {
                    if (!guard()) return;
                    setSelectedSectionId(s.id);
                    setZoomId(s.id);
                    setSelectedSourceId(src.id);
                    requestAnimationFrame(() =>
                      document.querySelector(`[data-source-id="${CSS.escape(src.id)}"]`)?.scrollIntoView?.({ behavior: "smooth", block: "nearest" }),
                    );
                  }}
                >
                  {src.source_type} · {src.name}
                </Button>
              ))}
            </div>
          </li>
        ))}
      </ul>
    );
  };

  const zoomPane = zoomed && (
    <SectionZoom
      section={zoomed}
      live={mode === "live_standup"}
      sources={sources}
      runs={runs}
      selectedSourceId={selectedSourceId}
      list={list}
      onListChange={setList}
      commentLimit={commentLimit}
      onCommentLimit={(n) => {
        const v = clampCommentLimit(n);
        setCommentLimit(v);
        writeStorage(STORAGE_KEYS.commentLimit, String(v));
      }}
      showCommentLimit={jiraWorkspace !== null}
      onBack={() => zoomSection(null)}
      onRefreshSection={() => void refreshAll(sources)}
      onRefreshSource={(s) => void runOne(s, onceLoader())}
      onMoveSource={(i, d) => void moveSource(i, d)}
      onDuplicateSource={(s) => void duplicateSource(s)}
      onSaveSource={saveSource}
      onOpenRow={setSheetRow}
      editOpen={sourceEditOpen}
      onEditOpenChange={setSourceEditOpen}
      columns={columns}
      jiraOrigin={jiraWorkspace ? jiraOrigin(domainOf(jiraWorkspace)) : null}
      jiraOriginOf={(id) => {
        const w = workspaces.find((x) => x.id === id);
        return w?.provider_type === "jira" ? jiraOrigin(domainOf(w)) : null;
      }}
    />
  );

  const tab = (m: Mode, label: string) => (
    <Button
      role="tab"
      aria-selected={mode === m}
      onClick={() => {
        if (m === "live_standup" && mode === "prepare" && editing && !guard()) return;
        switchMode(m);
      }}
      className={`rounded px-3 py-1 ${mode === m ? "bg-zinc-700" : ""}`}
    >
      {label}
      {m === "live_standup" && liveViewId && mode !== "live_standup" && (
        <span title="Standup session in progress" aria-label="Standup session in progress" className="ml-1 inline-block h-2 w-2 rounded-full bg-emerald-400" />
      )}
    </Button>
  );

  return (
    <div
      ref={containerRef}
      tabIndex={-1}
      onKeyDown={onKeyDown}
      role="region"
      aria-label="Manager Views"
      data-testid="manager-screen"
      className="relative flex h-full min-h-0 flex-col gap-2 overflow-hidden p-3 text-zinc-100 outline-none"
    >
      <header className="flex flex-wrap items-center gap-3">
        <div>
          <h2 className="text-xl font-semibold">Manager Views</h2>
          <p className="text-xs text-zinc-400">Create and switch between multiple standup/leadership workflows.</p>
        </div>
        <div role="tablist" aria-label="Manager mode" className="flex gap-1">
          {tab("prepare", "Prepare")}
          {tab("dashboard", "Dashboard")}
          {tab("live_standup", "Live standup")}
        </div>
        <Button onClick={onClose} className="ml-auto">
          Back
        </Button>
      </header>
      {mode === "prepare" && levelRows.length > 0 && (
        <div className="text-xs text-zinc-400">
          <Kbd>j</Kbd> <Kbd>k</Kbd> <Kbd>↑</Kbd> <Kbd>↓</Kbd> Move section · <Kbd>Enter</Kbd> Start live standup
        </div>
      )}
      {mode === "dashboard" && (
        <div className="text-xs text-zinc-400">
          <Kbd>Esc</Kbd> closes Manager View
        </div>
      )}
      {banner && (
        <div role="alert" className="rounded border border-red-700 bg-red-950 px-2 py-1 text-sm text-red-200">
          {banner}
        </div>
      )}
      {mode !== "live_standup" && (
        <div className="flex flex-wrap items-center gap-3 text-xs">
          <span>Active view: {view?.name ?? "None selected"}</span>
          <span>Sections: {sections.length}</span>
          <span>Sources in zoom: {zoomed ? sources.length : 0}</span>
          {mode === "prepare" && (
            <>
              <Button onClick={() => setAdvanced((a) => !a)}>
                {advanced ? "Hide advanced setup" : "Show advanced setup"}
              </Button>
              <Button disabled={busy} aria-expanded={guidedOpen} onClick={() => setGuidedOpen((o) => !o)}>
                Add standup
              </Button>
            </>
          )}
        </div>
      )}
      {mode === "live_standup" && liveViewId && (
        <div className="flex flex-wrap items-center gap-3 rounded bg-emerald-950 px-2 py-1 text-sm">
          <strong>Live standup</strong>
          <span>{liveView?.name ?? view?.name ?? "View"}</span>
          {zoomed && <span>{zoomed.name}</span>}
          <Button onClick={endStandup} className="ml-auto">
            End standup
          </Button>
        </div>
      )}
      {mode === "live_standup" && liveViewId && (
        <LiveSearch
          ref={searchRef}
          text={searchText}
          onTextChange={setSearchText}
          jiraWorkspace={jiraWorkspace}
          workspaces={workspaces}
          activeWorkspace={activeWorkspace}
          onOpen={(row) => {
            setSheetRow(row);
            setSearchText("");
          }}
        />
      )}
      <div className="relative flex min-h-0 flex-1 gap-2">
        {showNav && (
          <nav
            aria-label={mode === "live_standup" ? "Sections & sources" : "Manager views"}
            className="flex min-h-0 shrink-0 flex-col gap-1 overflow-auto border-r border-zinc-700 pr-2"
            style={{ width: navCollapsed ? 36 : navWidth }}
          >
            <Button
              aria-label={navCollapsed ? "Expand sections panel" : "Collapse sections panel"}
              title={navCollapsed ? "Expand sections panel" : "Collapse sections panel"}
              onClick={() => setNavCollapsed((c) => !c)}
              className="self-end text-xs"
            >
              {navCollapsed ? "»" : "«"}
            </Button>
            {!navCollapsed &&
              (mode === "live_standup" ? (
                <>
                  <h3 className="text-sm font-semibold">Sections & sources</h3>
                  {sections.some((s) => !s.parent_section_id) ? renderTree(null, 0) : <p className="text-xs">No sections in this view.</p>}
                </>
              ) : views.length === 0 ? (
                <p className="text-xs">No manager views yet.</p>
              ) : (
                <ul aria-label="Views" className="flex flex-col gap-1">
                  {views.map((v) => (
                    <li key={v.id} className={`flex items-center gap-1 rounded px-1 ${v.id === viewId ? "bg-zinc-700" : ""}`}>
                      <Button variant="quiet" aria-current={v.id === viewId} onClick={() => chooseView(v.id)} className="flex-1 truncate justify-start text-left text-sm">
                        {v.name}
                      </Button>
                      <Button aria-label={`Archive ${v.name}`} onClick={() => void archiveView(v.id)} className="text-xs">
                        Archive
                      </Button>
                    </li>
                  ))}
                </ul>
              ))}
          </nav>
        )}
        {showNav && !navCollapsed && (
          <div
            role="separator"
            aria-orientation="vertical"
            aria-label="Resize sections panel"
            aria-valuenow={navWidth}
            tabIndex={0}
            className="w-1 cursor-col-resize bg-zinc-800"
            onPointerDown={(e) =>
              startDrag(e, navWidth, (d) => {
                const w = clampNavWidth(navWidth + d);
                setNavWidth(w);
                return w;
              }, STORAGE_KEYS.navWidth)
            }
          />
        )}
        <main className="min-h-0 min-w-0 flex-1 overflow-auto" aria-label="Manager content">
          {guidedOpen && mode !== "live_standup" && (
            <div className="mb-3">
              <GuidedSetup busy={busy} onClose={() => setGuidedOpen(false)} onCreate={runGuidedSetup} />
            </div>
          )}
          {mode === "dashboard" && <Dashboard view={view} sections={sections} />}
          {mode === "live_standup" && !liveViewId && (
            <section aria-label="Start live standup" className="flex flex-col gap-2">
              <h3 className="text-lg font-semibold">Start live standup</h3>
              <p className="text-sm">Pick a saved manager view. You will choose a section in the tree next.</p>
              {views.length === 0 ? (
                <p>No manager views yet. Create one on Prepare.</p>
              ) : (
                <ul className="flex flex-col gap-1">
                  {views.map((v) => (
                    <li key={v.id} className="flex items-center gap-2">
                      <span>{v.name}</span>
                      <Button aria-label={`Start ${v.name}`} onClick={() => startStandup(v.id, null)}>
                        Start
                      </Button>
                    </li>
                  ))}
                </ul>
              )}
              <p className="text-xs text-zinc-400">
                After you start, use the section tree on the left to open a lane. You can still use <strong>Prepare</strong> for deeper structure edits.
              </p>
            </section>
          )}
          {mode === "prepare" && zoomed && (
            <div className="mb-2">
              <Button onClick={() => setQuickAdd((q) => (q === "source_only" ? null : "source_only"))}>
                New source wizard
              </Button>
              {quickAdd === "source_only" && (
                <QuickAdd mode="source_only" targetSectionName={zoomed.name} busy={busy} onCancel={() => setQuickAdd(null)} onCreate={runQuickAdd} />
              )}
            </div>
          )}
          {mode === "live_standup" && liveViewId && (zoomPane || <p>Select a section in the tree to open it here.</p>)}
          {mode === "prepare" &&
            (zoomPane ||
              (!view ? (
                <p>Select or create a manager view to continue.</p>
              ) : (
                <section aria-label="Section browser" className="flex flex-col gap-2">
                  <h3 className="text-lg font-semibold">
                    Selected view: <span>{view.name}</span>
                  </h3>
                  <div className="flex gap-2">
                    <Button onClick={() => setQuickAdd((q) => (q === "section_and_source" ? null : "section_and_source"))}>
                      {quickAdd === "section_and_source" ? "Close new section wizard" : "New section wizard"}
                    </Button>
                    <Button disabled={busy} onClick={() => void duplicateView()}>
                      Duplicate view
                    </Button>
                  </div>
                  {quickAdd === "section_and_source" && (
                    <QuickAdd mode="section_and_source" targetSectionName={null} busy={busy} onCancel={() => setQuickAdd(null)} onCreate={runQuickAdd} />
                  )}
                  <p className="text-xs text-zinc-400">
                    Keyboard: <Kbd>J/K</Kbd> select section, <Kbd>Enter</Kbd> starts live standup, <Kbd>Esc</Kbd> clears section zoom. Use{" "}
                    <strong>Edit section (add sources)</strong> to add JQL/watchlists without leaving Prepare.
                  </p>
                  <nav aria-label="Section path" className="flex gap-1 text-xs">
                    <Button onClick={() => setLevel(null)}>
                      Root
                    </Button>
                    {breadcrumbs.map((b) => (
                      <Button key={b.id} onClick={() => setLevel(b.id)}>
                        / {b.name}
                      </Button>
                    ))}
                  </nav>
                  {levelRows.length === 0 ? (
                    <p>No sections at this level.</p>
                  ) : (
                    <ul aria-label="Sections" className="flex flex-col gap-1">
                      {levelRows.slice(0, pageSize).map((s) => {
                        const children = sections.filter((c) => c.parent_section_id === s.id).length;
                        return (
                          <li key={s.id} className={`flex flex-wrap items-center gap-2 rounded px-2 py-1 ${s.id === selectedSectionId ? "bg-zinc-700" : "bg-zinc-900"}`}>
                            {rename?.id === s.id ? (
                              <>
                                <input
                                  aria-label="Section name"
                                  value={rename.name}
                                  onChange={(e) => setRename({ id: s.id, name: e.target.value })}
                                  onKeyDown={(e) => e.key === "Enter" && void saveRename()}
                                  className="rounded bg-zinc-800 px-1"
                                />
                                <Button onClick={() => void saveRename()}>
                                  Save
                                </Button>
                              </>
                            ) : (
                              <Button variant="quiet"
                                data-section-row={s.id}
                                aria-current={s.id === selectedSectionId}
                                onClick={() => selectSection(s.id)}
                                className="flex-1 justify-start text-left"
                              >
                                {s.name}
                              </Button>
                            )}
                            <Button aria-label={`Move ${s.name} up`} onClick={() => void moveSection(s.id, -1)}>
                              Up
                            </Button>
                            <Button aria-label={`Move ${s.name} down`} onClick={() => void moveSection(s.id, 1)}>
                              Down
                            </Button>
                            <Button aria-label={`Duplicate ${s.name}`} disabled={busy} onClick={() => void duplicateSection(s)}>
                              Duplicate
                            </Button>
                            <Button aria-label={`Edit ${s.name}`} onClick={() => setRename({ id: s.id, name: s.name })}>
                              Edit
                            </Button>
                            <Button disabled={children === 0} onClick={() => setLevel(s.id)}>
                              Enter ({children})
                            </Button>
                          </li>
                        );
                      })}
                    </ul>
                  )}
                  {levelRows.length > pageSize && (
                    <p className="text-xs">
                      Showing {pageSize} of {levelRows.length} sections at this level.{" "}
                      <Button onClick={() => setPageSize((n) => n + PAGE)}>
                        Load more
                      </Button>
                    </p>
                  )}
                  <div className="flex gap-2">
                    <Button
                      disabled={!selectedSectionId || !sections.some((s) => s.id === selectedSectionId)}
                      onClick={() => zoomSection(selectedSectionId)}
                    >
                      Edit section (add sources)
                    </Button>
                    <Button
                      disabled={!selectedSectionId || !sections.some((s) => s.id === selectedSectionId)}
                      onClick={() => viewId && selectedSectionId && guard() && startStandup(viewId, selectedSectionId)}
                    >
                      Start standup from selected section
                    </Button>
                  </div>
                </section>
              )))}
          {mode === "prepare" && (advanced || warnings.length > 0) && (
            <section aria-label="Complexity guardrails" className={`mt-3 rounded border p-2 ${warnings.length > 0 ? "border-amber-600" : "border-zinc-700"}`}>
              <h4 className="font-semibold">Complexity guardrails</h4>
              {warnings.length === 0 ? (
                <p className="text-xs">No structural warnings detected. Guardrails stay in advanced mode until a threshold is exceeded.</p>
              ) : (
                <ul className="text-xs text-amber-300">
                  {warnings.map((w) => (
                    <li key={w}>{w}</li>
                  ))}
                </ul>
              )}
              <Button disabled={!viewId || busy} onClick={() => void flatten()}>
                Flatten hierarchy (safe fallback)
              </Button>
              <span className="ml-2 text-xs text-zinc-400">Use flatten when nested structure gets too deep for standup flow.</span>
            </section>
          )}
          {mode === "prepare" && advanced && (
            <div className="mt-3 grid gap-3 md:grid-cols-2">
              <section aria-label="Add section" className="flex flex-wrap items-center gap-2">
                <input
                  aria-label="New section name"
                  placeholder="New section (person/team lane)..."
                  value={newSection}
                  onChange={(e) => setNewSection(e.target.value)}
                  onKeyDown={(e) => e.key === "Enter" && void addSection()}
                  className="rounded bg-zinc-800 px-2"
                />
                <Button disabled={!viewId || busy || !newSection.trim()} onClick={() => void addSection()}>
                  Add Section
                </Button>
                <label className="text-xs">
                  <input type="checkbox" checked={nestUnder} onChange={(e) => setNestUnder(e.target.checked)} /> Nest under selected
                </label>
              </section>
              <section aria-label="Template library" className="flex flex-col gap-1">
                <h4 className="font-semibold">Template library</h4>
                <select aria-label="Template" value={templateName} onChange={(e) => setTemplateName(e.target.value)} className="rounded bg-zinc-800">
                  {TEMPLATES.map((t) => (
                    <option key={t.name}>{t.name}</option>
                  ))}
                </select>
                <p className="text-xs">
                  {TEMPLATES.find((t) => t.name === templateName)?.description ?? "Pick a template to instantly create an editable manager view."}
                </p>
                <Button disabled={busy} onClick={() => void createFromTemplate()}>
                  Create from template
                </Button>
              </section>
              <BenchmarkPanel bench={bench} onChange={setBench} />
              <section aria-label="Import / Export" className="flex flex-col gap-1 md:col-span-2">
                <h4 className="font-semibold">Import / Export</h4>
                <div className="flex flex-wrap gap-2">
                  <Button disabled={!viewId} onClick={() => void exportView()}>
                    Export active view
                  </Button>
                  <select aria-label="Conflict mode" value={conflictMode} onChange={(e) => setConflictMode(e.target.value)} className="rounded bg-zinc-800">
                    <option value="append_copy">On conflict: append copy name</option>
                    <option value="strict">On conflict: strict import</option>
                  </select>
                  <Button disabled={busy || !portableText.trim()} onClick={() => void importView()}>
                    Import JSON
                  </Button>
                </div>
                <textarea
                  aria-label="Manager view JSON"
                  placeholder="Exported manager view JSON appears here, or paste JSON to import."
                  value={portableText}
                  onChange={(e) => setPortableText(e.target.value)}
                  rows={6}
                  className="rounded bg-zinc-800 p-1 font-mono text-xs"
                />
              </section>
            </div>
          )}
        </main>
        {sheetRow && (
          <>
            <Button
              aria-label="Dismiss issue details"
              onClick={closeSheet}
              className="absolute inset-y-0 left-0 bg-black/40"
              style={{ right: sheetWidth }}
            />
            <div
              role="separator"
              aria-orientation="vertical"
              aria-label="Resize issue panel"
              aria-valuenow={sheetWidth}
              tabIndex={0}
              className="w-1 cursor-col-resize bg-zinc-800"
              onPointerDown={(e) =>
                startDrag(e, sheetWidth, (d) => {
                  const w = clampSheetWidth(sheetWidth - d, window.innerWidth);
                  setSheetWidth(w);
                  return w;
                }, STORAGE_KEYS.sheetWidth)
              }
            />
            <IssueSheet
              row={sheetRow}
              width={sheetWidth}
              workspaces={workspaces}
              jiraWorkspace={jiraWorkspace}
              onClose={closeSheet}
              commentLimit={commentLimit}
              mappedFields={mappedFields}
            />
          </>
        )}
      </div>
      <footer className="flex flex-wrap items-center gap-2 border-t border-zinc-800 pt-1 text-xs text-zinc-400" aria-label="Shortcuts">
        <span>Shortcuts</span>
        {mode === "live_standup" && liveViewId ? (
          <>
            <Kbd>/</Kbd> Issue search <Kbd>Esc</Kbd> closes issue sheet → clears search → exits lane zoom → asks to end standup → otherwise closes Manager
          </>
        ) : mode === "live_standup" ? (
          <>
            <Kbd>Esc</Kbd> closes Manager View
          </>
        ) : mode === "prepare" ? (
          <>
            <Kbd>j</Kbd> <Kbd>k</Kbd> or <Kbd>↑</Kbd> <Kbd>↓</Kbd> sections <Kbd>Enter</Kbd> Start standup (selected section) <Kbd>Esc</Kbd> Close Manager
          </>
        ) : (
          <>
            <Kbd>Esc</Kbd> Close Manager
          </>
        )}
      </footer>
    </div>
  );
}

