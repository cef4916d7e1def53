// The manager screen's hook: its state, loading and actions, navigation, Escape and keys.
import { useEffect, useMemo, useRef, type KeyboardEvent as ReactKeyboardEvent } from "react";
import type { ManagerSectionRow } from "../../lib/rows";
import { writeStorage } from "./rules";
import type { Mode } from "./screenBits";
import { DEFAULT_LIST } from "./screenBits";
import { isTypingTarget } from "./screenBits";
import type { ManagerScreenProps } from "../../lib/mainSlots";
import { useManagerActions } from "./managerActions";
import { useManagerState } from "./managerState";
import { useManagerData } from "./useManagerData";

export function useManagerScreen({ onClose, escapeConsumeRef }: ManagerScreenProps) {
  const state = useManagerState();
  const data = useManagerData(state);
  const s = { ...state, ...data };
  const {
    mode, setMode, views, viewId, setViewId, sections, selectedSectionId, setSelectedSectionId, zoomId,
    setZoomId, level, liveViewId, setLiveViewId, setRename, setSourceEditOpen, setList, setSelectedSourceId,
    setTreeSources, searchText, setSearchText, sheetRow, setSheetRow, searchRef, containerRef, levelRows,
    guard,
  } = s;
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

  const actions = useManagerActions(s);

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


  return {
    ...s,
    ...actions,
    onClose,
    chooseView, selectSection, zoomSection, endStandup, startStandup, switchMode, closeSheet, escapeLayer,
    escapeRef, onKeyDown, startDrag, breadcrumbs, liveView, showNav,
  };
}

export type ManagerModel = ReturnType<typeof useManagerScreen>;
