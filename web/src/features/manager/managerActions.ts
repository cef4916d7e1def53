// What the manager screen changes: sections, views, sources, templates, import and export.
import { call } from "../../lib/commands";
import type { ManagerSectionRow, ManagerSourceRow } from "../../lib/rows";
import { type GuidedResult } from "./GuidedSetup";
import { type QuickAddResult } from "./QuickAdd";
import { errorText, moveInList, splitKeys, TEMPLATES } from "./rules";
import type { ManagerState } from "./managerState";
import type { ManagerData } from "./useManagerData";

export function useManagerActions(s: ManagerState & ManagerData) {
  const {
    setViews, viewId, setViewId, sections, setSections, selectedSectionId, setSelectedSectionId, zoomId,
    setZoomId, setLevel, rename, setRename, nestUnder, quickAdd, setQuickAdd, setBusy, setBanner, newSection,
    setNewSection, conflictMode, portableText, setPortableText, templateName, sources, setSources, count, view,
    fail, loadViews, loadSections, loadZoomSources,
  } = s;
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


  return {
    moveSection, saveRename, copySources, duplicateSection, duplicateView, archiveView, addSection,
    createFromTemplate, exportView, importView, flatten, runQuickAdd, runGuidedSetup, moveSource,
    duplicateSource, saveSource,
  };
}
