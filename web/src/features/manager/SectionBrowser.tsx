// Prepare's section browser: the selected view's sections at one level, with their
// moves, renames, duplicates and the way into a zoom or a live standup.
import { QuickAdd } from "./QuickAdd";
import { Button } from "../../components/Button";
import { PAGE } from "./screenBits";
import { Kbd } from "./screenBits";
import type { ManagerModel } from "./useManagerScreen";

export function SectionBrowser({ m }: { m: ManagerModel }) {
  const {
    viewId, sections, selectedSectionId, setLevel, pageSize, setPageSize, rename, setRename, quickAdd,
    setQuickAdd, busy, view, levelRows, guard, moveSection, saveRename, duplicateSection, duplicateView,
    runQuickAdd, selectSection, zoomSection, startStandup, breadcrumbs,
  } = m;
  if (!view) return null;
  return (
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
  );
}
