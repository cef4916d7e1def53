// The live standup's issue search: local tickets at once, remote Jira hits when the
// build has the Jira search, and a fetch of one issue from its provider.
import { forwardRef, useEffect, useImperativeHandle, useRef, useState } from "react";
import { call } from "../../lib/commands";
import { providerDisplayName } from "../../lib/providers";
import { toastError } from "../../lib/toast";
import type { TicketRow, WorkspaceRow } from "../../lib/rows";
import { errorText, isIssueKey, isMissingCommand, isUuid, liveSearchJql, localSearch, zoomRowOfTicket, type ZoomRow } from "./rules";
import { Button } from "../../components/Button";

export const SEARCH_WAIT_MS = 280;
export const REMOTE_SEARCH_UNAVAILABLE = "Remote Jira search is not available in this build.";
export const FETCH_UNAVAILABLE = "Fetching an issue from its provider is not available in this build.";

export interface LiveSearchHandle {
  focus: () => void;
  blur: () => void;
}

interface Props {
  text: string;
  onTextChange: (text: string) => void;
  jiraWorkspace: WorkspaceRow | null;
  workspaces: WorkspaceRow[];
  activeWorkspace: WorkspaceRow | null;
  onOpen: (row: ZoomRow) => void;
}

const FETCHABLE = new Set(["jira", "linear", "github"]);

export const LiveSearch = forwardRef<LiveSearchHandle, Props>(function LiveSearch(props, ref) {
  const inputRef = useRef<HTMLInputElement | null>(null);
  const [local, setLocal] = useState<TicketRow[]>([]);
  const [remote, setRemote] = useState<ZoomRow[]>([]);
  const [searching, setSearching] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [remoteNote, setRemoteNote] = useState<string | null>(null);
  const [fetching, setFetching] = useState(false);
  const [fetchError, setFetchError] = useState<string | null>(null);

  useImperativeHandle(ref, () => ({
    focus: () => inputRef.current?.focus(),
    blur: () => inputRef.current?.blur(),
  }));

  const text = props.text.trim();
  useEffect(() => {
    setFetchError(null);
    if (text === "") {
      setLocal([]);
      setRemote([]);
      setError(null);
      setSearching(false);
      return;
    }
    let stale = false;
    const timer = setTimeout(async () => {
      setSearching(true);
      try {
        const tickets = await call("get_meta_workspace_tickets");
        if (stale) return;
        const found = localSearch(tickets, text);
        setLocal(found);
        setError(null);
        const jql = liveSearchJql(text);
        const jira = props.jiraWorkspace;
        let hits: ZoomRow[] = [];
        let note: string | null = null;
        if (jql && jira) {
          try {
            const keys = new Set(found.map((t) => t.external_key.toLowerCase()));
            hits = (await call("search_jira_issues_by_jql", { workspaceId: jira.id, jql }))
              .slice(0, 25)
              .map((p) => ({
                id: p.id,
                workspace_id: jira.id,
                external_key: p.key,
                title: p.summary,
                status: p.status ?? "",
                provider_type: "jira",
                assignee_display_name: p.assignee_display_name ?? null,
                completed_at: null,
                updated_at: p.updated ?? null,
                custom_fields_data: p.custom_fields_data ?? null,
              }))
              .filter((r) => !keys.has(r.external_key.toLowerCase()));
          } catch (err) {
            // a failed remote search stays quiet; a missing one says so
            if (isMissingCommand(err, "search_jira_issues_by_jql")) note = REMOTE_SEARCH_UNAVAILABLE;
          }
        }
        if (stale) return;
        setRemote(hits);
        setRemoteNote(note);
      } catch (err) {
        if (stale) return;
        setError(errorText(err, "Search failed."));
        setLocal([]);
        setRemote([]);
      } finally {
        if (!stale) setSearching(false);
      }
    }, SEARCH_WAIT_MS);
    return () => {
      stale = true;
      clearTimeout(timer);
    };
  }, [text, props.jiraWorkspace]);

  const allMode = props.activeWorkspace === null || props.activeWorkspace.id === "META";
  const candidates = allMode
    ? props.workspaces.filter((w) => w.id !== "META" && FETCHABLE.has(w.provider_type))
    : props.activeWorkspace && FETCHABLE.has(props.activeWorkspace.provider_type)
      ? [props.activeWorkspace]
      : [];
  const offerFetch = local.length === 0 && (isIssueKey(text) || isUuid(text)) && !searching;

  const fetchFrom = async (w: WorkspaceRow) => {
    setFetching(true);
    try {
      const ticket = await call("fetch_remote_issue_into_workspace", { args: { workspaceId: w.id, lookup: text } });
      props.onOpen(zoomRowOfTicket(ticket));
    } catch (err) {
      if (isMissingCommand(err, "fetch_remote_issue_into_workspace")) setFetchError(FETCH_UNAVAILABLE);
      else toastError(errorText(err, "Fetch failed."));
    } finally {
      setFetching(false);
    }
  };

  const jiraName = props.jiraWorkspace ? providerDisplayName("jira") : "";
  return (
    <div className="relative">
      <input
        ref={inputRef}
        type="search"
        aria-label="Search issues. Press slash to focus."
        placeholder="Search issues (local + remote Jira, palette-style)…"
        value={props.text}
        onChange={(e) => props.onTextChange(e.target.value)}
        className="w-full rounded bg-zinc-800 px-2 py-1"
      />
      <div className="text-xs text-zinc-400">
        <kbd>/</kbd> Focus search · <kbd>Esc</kbd> peels one layer at a time (full order in footer)
      </div>
      {text !== "" && (
        <div
          role="listbox"
          aria-label="Search results"
          onMouseDown={(e) => e.preventDefault()}
          className="absolute z-20 mt-1 max-h-96 w-full overflow-auto rounded border border-zinc-700 bg-zinc-900 p-2 text-sm shadow-lg"
        >
          {error ? (
            <p role="alert">{error}</p>
          ) : searching ? (
            <p>Searching…</p>
          ) : local.length === 0 && remote.length === 0 ? (
            <p>
              No matches in local database.
              {props.jiraWorkspace && ` Query ${jiraName} above or use fetch below.`}
            </p>
          ) : null}
          {remoteNote && <p className="text-xs text-amber-300">{remoteNote}</p>}
          {local.length > 0 && (
            <div role="group" aria-label="Local">
              <div className="text-xs font-semibold">Local</div>
              {local.map((t) => (
                <Button variant="quiet" key={t.id} role="option" aria-selected={false} className="block w-full justify-start text-left" onClick={() => props.onOpen(zoomRowOfTicket(t))}>
                  <span className="font-mono">{t.external_key}</span> {t.title}
                </Button>
              ))}
            </div>
          )}
          {remote.length > 0 && (
            <div role="group" aria-label={`${jiraName} (remote preview)`}>
              <div className="text-xs font-semibold">{jiraName} (remote preview)</div>
              {remote.map((r) => (
                <Button variant="quiet" key={r.id} role="option" aria-selected={false} className="block w-full justify-start text-left" onClick={() => props.onOpen(r)}>
                  <span className="font-mono">{r.external_key}</span> {r.title}
                </Button>
              ))}
            </div>
          )}
          {offerFetch && candidates.length > 0 && (
            <div role="group" aria-label="Fetch from provider">
              <div className="text-xs font-semibold">Fetch from provider</div>
              {candidates.map((w) => (
                <Button key={w.id} disabled={fetching} onClick={() => void fetchFrom(w)} className="block">
                  {fetching ? "Fetching…" : `Fetch ${text} from ${providerDisplayName(w.provider_type)}${allMode ? ` (${w.name})` : ""}`}
                </Button>
              ))}
              {fetchError && <p role="alert" className="text-xs text-red-400">{fetchError}</p>}
            </div>
          )}
        </div>
      )}
    </div>
  );
});
