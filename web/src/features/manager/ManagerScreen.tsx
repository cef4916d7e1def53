// The manager screen, a page of the command palette: views of sections and ticket
// sources, prepared in "Prepare", walked lane by lane in "Live standup", measured in
// "Dashboard". State, loading and actions live in useManagerScreen.
import { Dashboard } from "./Dashboard";
import { GuidedSetup } from "./GuidedSetup";
import { IssueSheet } from "./IssueSheet";
import { LiveSearch } from "./LiveSearch";
import { QuickAdd } from "./QuickAdd";
import { clampCommentLimit, clampNavWidth, clampSheetWidth, STORAGE_KEYS, writeStorage } from "./rules";
import { jiraOrigin } from "./columns";
import { SectionZoom } from "./SectionZoom";
import { onceLoader } from "./sourceRuns";
import { Button } from "../../components/Button";
import type { Mode } from "./screenBits";
import { domainOf } from "./screenBits";
import { Kbd } from "./screenBits";
import type { ManagerScreenProps } from "../../lib/mainSlots";
import { ManagerNav } from "./ManagerNav";
import { PrepareTools } from "./PrepareTools";
import { SectionBrowser } from "./SectionBrowser";
import { useManagerScreen } from "./useManagerScreen";

export function ManagerScreen(props: ManagerScreenProps) {
  const m = useManagerScreen(props);
  const {
    mode, views, sections, liveViewId, sourceEditOpen, setSourceEditOpen, advanced, setAdvanced, quickAdd,
    setQuickAdd, guidedOpen, setGuidedOpen, busy, banner, navWidth, setNavWidth, sheetWidth, setSheetWidth,
    navCollapsed, commentLimit, setCommentLimit, sources, runs, list, setList, selectedSourceId, jiraWorkspace,
    workspaces, activeWorkspace, mappedFields, searchText, setSearchText, sheetRow, setSheetRow, searchRef,
    containerRef, view, zoomed, levelRows, columns, editing, guard, runOne, refreshAll, runQuickAdd,
    runGuidedSetup, moveSource, duplicateSource, saveSource, zoomSection, endStandup, startStandup, switchMode,
    closeSheet, onKeyDown, startDrag, liveView, showNav, onClose,
  } = m;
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
          <ManagerNav m={m} />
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
                <SectionBrowser m={m} />
              )))}
          <PrepareTools m={m} />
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


