// The main screen's host of the detail view: it feeds the view from the screen's store
// and carries out what the view reports.
import { useEffect, useRef, useState } from "react";
import { call } from "../../lib/commands";
import { errorMessage, missingCommand } from "../../lib/errors";
import { isMacPlatform } from "../../lib/platform";
import type { JiraUser } from "../../lib/rows";
import { useMainStore } from "../../lib/mainStore";
import { mainSlots, Slot, type TicketDetailProps } from "../../lib/mainSlots";
import { openIssueInBrowser } from "../../lib/issueLinks";
import {
  changeStatus,
  deleteWorkLog,
  dismissSyncError,
  editTitle,
  loadActivity,
  selectAssignee,
  submitComment,
} from "../../lib/ticketWork";
import { startWorkTimer } from "./workTimer";
import { TicketDetailView, type DetailSection } from "../../components/ticket/TicketDetailView";
import { parseCustomFields } from "../../lib/ticketText";

const JIRA_RECONNECT_FOR_USER_SEARCH = "Reconnect Jira in Settings to allow searching for assignees.";

export const ASSIGNEE_SEARCH_DELAY_MS = 200;

export function TicketDetailSlot(props: TicketDetailProps) {
  const { handle, state } = useMainStore();
  const ticket = state.activeTicket?.id === props.ticket.id ? state.activeTicket : props.ticket;
  const scrollRef = useRef<HTMLDivElement | null>(null);
  const [query, setQuery] = useState("");
  const [results, setResults] = useState<JiraUser[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const online = handle.isOnline();
  const pickerOpen = state.assigneePickerOpen;


  useEffect(() => {
    loadActivity(handle, ticket.id);
  }, [handle, ticket.id]);

  useEffect(() => {
    const frame = requestAnimationFrame(() => {
      const region = scrollRef.current;
      // The first keystroke in the title changes the sync state; taking the focus then
      // would send the rest of the typing to the screen's keys.
      if (!region || region.contains(document.activeElement) || handle.getState().showStandupView) return;
      region.focus({ preventScroll: true });
    });
    return () => cancelAnimationFrame(frame);
  }, [handle, ticket.id, ticket.sync_status]);

  // Closing the picker (or the detail) forgets the search.
  useEffect(() => {
    if (pickerOpen) return;
    setQuery("");
    setResults([]);
    setError(null);
    setLoading(false);
  }, [pickerOpen]);

  useEffect(() => {
    if (!pickerOpen || ticket.provider_type !== "jira") return;
    const q = query.trim();
    if (!online || q.length < 2) {
      setResults([]);
      setLoading(false);
      setError(null);
      return;
    }
    let live = true;
    const timer = setTimeout(() => {
      setLoading(true);
      setError(null);
      call("search_jira_users", { workspaceId: ticket.workspace_id, query: q }).then(
        (users) => {
          if (live) setResults(Array.isArray(users) ? users : []);
        },
        (err: unknown) => {
          console.error("User search failed:", err);
          if (!live) return;
          setResults([]);
          // A build without the search says so instead of a bare failure.
          const missing = missingCommand(err);
          // A Jira token granted without the user-search scope: the user can act on this one.
          const reconnect = errorMessage(err, "") === JIRA_RECONNECT_FOR_USER_SEARCH;
          setError(
            missing
              ? `User search failed: command ${missing} not found`
              : reconnect
                ? JIRA_RECONNECT_FOR_USER_SEARCH
                : "User search failed",
          );
        },
      ).finally(() => {
        if (live) setLoading(false);
      });
    }, ASSIGNEE_SEARCH_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [pickerOpen, query, online, ticket.id, ticket.provider_type, ticket.workspace_id]);

  const focusSection = (id: DetailSection) => {
    const section = document.getElementById(id);
    if (!section) return;
    section.scrollIntoView({ behavior: "smooth", block: "start" });
    section.querySelector<HTMLElement>("h3")?.focus({ preventScroll: true });
  };
  const NotesSection = mainSlots().NotesSection;

  return (
    <TicketDetailView
      ticket={ticket}
      scrollRef={scrollRef}
      isMacOs={isMacPlatform()}
      isOnline={online}
      customFieldsRecord={parseCustomFields(ticket.custom_fields_data)}
      comments={state.comments}
      commentDraft={state.commentDraft}
      syncCommentToProvider={state.syncCommentToProvider}
      ticketLogs={state.ticketLogs}
      assigneePickerOpen={pickerOpen}
      assigneeQuery={query}
      assigneeResults={results}
      assigneeLoading={loading}
      assigneeError={error}
      disableStartWork={state.workTimerTicketId !== null}
      titleAutoFocus={ticket.provider_type === "local"}
      notes={NotesSection ? <Slot component={NotesSection} props={{ ticket }} /> : null}
      onFocusSection={focusSection}
      onBack={() => {
        props.onBack();
        handle.focusPaletteInput();
      }}
      onStartWork={(t) => startWorkTimer(handle, t)}
      onOpenExternal={(t) => void openIssueInBrowser(t, props.workspaces)}
      onStatusChange={(status) => void changeStatus(handle, status)}
      onTitleInputChange={(text) => editTitle(handle, text)}
      onAssigneePickerToggle={() => handle.dispatch({ type: "setFlag", flag: "assigneePickerOpen", value: !pickerOpen })}
      onAssigneeQueryChange={setQuery}
      onAssigneeSelect={(u) => void selectAssignee(handle, u)}
      onAssigneeUnassign={() => void selectAssignee(handle, null)}
      onDismissSyncError={() => void dismissSyncError(handle)}
      onOpenTrackDialog={(t) => {
        handle.dispatch({ type: "todayTrackOpened", ticketId: t.id });
      }}
      onCommentDraftChange={(text) => handle.dispatch({ type: "commentDraftChanged", text })}
      onSyncCommentToProviderChange={(value) => handle.dispatch({ type: "syncCommentToProviderChanged", value })}
      onSubmitComment={() => void submitComment(handle)}
      onOpenManualWorkLog={() => handle.dispatch({ type: "setFlag", flag: "manualWorkLogOpen", value: true })}
      onDeleteTicketLog={(id) => void deleteWorkLog(handle, id)}
    />
  );
}
