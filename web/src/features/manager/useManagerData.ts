// Loading for the manager screen: views, sections, workspaces, the zoom's sources and
// their runs, the live tree's sources.
import { useCallback, useEffect } from "react";
import { call } from "../../lib/commands";
import type { ManagerSourceRow } from "../../lib/rows";
import { clampSheetWidth, errorText, STORAGE_KEYS, writeStorage } from "./rules";
import { mappedFieldsOfConfig, visibleWithFields } from "./columns";
import { onceLoader, runSource, type TicketLoader } from "./sourceRuns";
import { PAGE } from "./screenBits";
import { DEFAULT_LIST } from "./screenBits";
import { domainOf } from "./screenBits";
import type { ManagerState } from "./managerState";

export function useManagerData(s: ManagerState) {
  const {
    mode, setViews, viewId, setViewId, sections, setSections, setSelectedSectionId, zoomId, setZoomId, level,
    setLevel, setPageSize, liveViewId, setBanner, setSheetWidth, navCollapsed, setSources, setRuns, setList,
    setJiraWorkspace, setWorkspaces, setActiveWorkspace, setMappedFields, setTreeSources, setSheetRow,
    autoRefreshed,
  } = s;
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


  return { loadViews, loadSections, runOne, refreshAll, loadZoomSources };
}

export type ManagerData = ReturnType<typeof useManagerData>;
