// The manager screen's navigation column: the views in Prepare, the section tree in a
// live standup.
import { treeLevel } from "./rules";
import { Button } from "../../components/Button";
import type { ManagerModel } from "./useManagerScreen";

export function ManagerNav({ m }: { m: ManagerModel }) {
  const {
    mode, views, viewId, sections, setSelectedSectionId, zoomId, setZoomId, navWidth, navCollapsed,
    setNavCollapsed, selectedSourceId, setSelectedSourceId, treeSources, guard, archiveView, chooseView,
  } = m;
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

  return (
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
  );
}
