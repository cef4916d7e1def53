/*
 * Builds SQL text for the application database and runs none of it. The constants hold templates;
 * fill() resolves their placeholders, and the functions at the end choose a mode, join templates
 * into batches and return them for the caller to execute. base_batch() covers workspaces, tickets,
 * work logs, manager tables and the flow and ledger tables. Comments, app settings, notes and the
 * full-text indexes come from functions of their own. A full-text index is made of three parts
 * that must agree on which rows and values are indexed: the virtual table, its triggers and its
 * refill.
 */
#include "desktop/db/core/schema_sql.hpp"

namespace db::schema {

namespace {

// The outer parentheses are required: SQLite accepts an expression as a column DEFAULT only inside
// them. %f writes seconds with three decimals, so a stamp ends like T09:05:07.250Z. The text is
// UTC and of fixed width, which makes comparing or sorting it as text the same as sorting by time.
constexpr std::string_view kNow = "(strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))";

// Fills the placeholders of a definition: {ine} (IF NOT EXISTS or nothing), {t}
// (table name) and {now} (the time-stamp default).
std::string fill(std::string_view sql, Create mode, std::string_view table = {}) {
  // One pass from left to right; inserted text is never scanned again, so a placeholder inside a
  // table name would stay as it is. The 64 spare bytes only save reallocations, and longer results
  // still grow as needed.
  std::string out;
  out.reserve(sql.size() + 64);
  for (size_t i = 0; i < sql.size();) {
    // substr shortens its result near the end of the text, so the comparison simply fails there
    // and needs no bounds check. "CREATE TABLE {ine}{t}" with the name tickets becomes "CREATE
    // TABLE tickets" in Plain mode and "CREATE TABLE IF NOT EXISTS tickets" in the other.
    if (sql.substr(i, 5) == "{ine}") {
      // The trailing space belongs to the inserted text because the templates put nothing between
      // {ine} and the name that follows it.
      if (mode == Create::IfNotExists) out += "IF NOT EXISTS ";
      i += 5;
    } else if (sql.substr(i, 3) == "{t}") {
      // Pasted without quoting, so the name must be a plain SQL identifier. With the default empty
      // name a {t} would vanish and leave a broken statement, which is why each template holding
      // {t} is filled with a name.
      out += table;
      i += 3;
    } else if (sql.substr(i, 5) == "{now}") {
      out += kNow;
      i += 5;
    } else {
      // Everything else is copied byte by byte, including a brace that starts no known
      // placeholder. A misspelt placeholder therefore reaches SQLite and fails there as a syntax
      // error.
      out += sql[i++];
    }
  }
  return out;
}

// deleted_at is NULL for a live row and holds a time for a soft-deleted one; the partial indexes
// and search triggers below rely on this. NOT NULL on the key is needed because SQLite otherwise
// allows NULL in a TEXT primary key. provider_type has no CHECK, so the table accepts any provider
// text.
constexpr std::string_view kWorkspaces = R"sql(
CREATE TABLE {ine}{t} (
  id TEXT PRIMARY KEY NOT NULL,
  name TEXT NOT NULL,
  slug TEXT NOT NULL,
  provider_type TEXT NOT NULL DEFAULT 'jira',
  key_prefix TEXT,
  next_local_seq INTEGER NOT NULL DEFAULT 1,
  config_json TEXT,
  created_at TEXT NOT NULL DEFAULT {now},
  updated_at TEXT NOT NULL DEFAULT {now},
  deleted_at TEXT
);
)sql";

// Uniqueness covers live rows only: once the workspace with slug "ops" is soft-deleted, a new one
// may take "ops". Restoring the old row then fails while the new one is live.
constexpr std::string_view kWorkspacesSlugIndex = R"sql(
CREATE UNIQUE INDEX {ine}idx_workspaces_slug_active ON workspaces(slug) WHERE deleted_at IS NULL;
)sql";

// Covers all rows, so it can also find deleted ones. It is a template of its own because it can be
// created whatever the data, whereas the unique slug index fails if two live rows share a slug.
constexpr std::string_view kWorkspacesLookupIndex = R"sql(
CREATE INDEX {ine}idx_workspaces_deleted_at ON workspaces(deleted_at);
)sql";

// UNIQUE (workspace_id, external_key) also counts soft-deleted rows, unlike the external_id index
// below: while a deleted ABC-1 remains, inserting another ABC-1 into that workspace fails. An
// insert that leaves out sync_status is marked pending_push. The search indexes refer to tickets
// by the implicit rowid, so a rebuild that gives rows new rowids must refill them. IF NOT EXISTS
// leaves an existing table untouched, so a column or CHECK added here reaches an older file only
// through a migration step.
constexpr std::string_view kTickets = R"sql(
CREATE TABLE {ine}{t} (
  id TEXT PRIMARY KEY NOT NULL,
  workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  provider_type TEXT NOT NULL DEFAULT 'jira',
  external_key TEXT NOT NULL,
  external_id TEXT NOT NULL,
  title TEXT NOT NULL,
  description TEXT,
  priority TEXT,
  issue_type TEXT,
  assignee_account_id TEXT,
  assignee_display_name TEXT,
  pending_assignee_id TEXT,
  local_track TEXT,
  local_track_note TEXT,
  local_track_date TEXT,
  completed_at TEXT,
  custom_fields_data TEXT,
  status TEXT NOT NULL DEFAULT 'backlog'
    CHECK (status IN ('backlog', 'todo', 'in_progress', 'done', 'canceled')),
  created_at TEXT NOT NULL DEFAULT {now},
  updated_at TEXT NOT NULL DEFAULT {now},
  deleted_at TEXT,
  sync_status TEXT NOT NULL DEFAULT 'pending_push'
    CHECK (sync_status IN ('synced', 'pending_push', 'conflict')),
  last_synced_at TEXT,
  conflict_state TEXT,
  sync_error TEXT,
  remote_updated_at TEXT,
  unconfirmed_sent_at TEXT,
  unconfirmed_sent_text TEXT,
  UNIQUE (workspace_id, external_key)
);
)sql";

// external_id is NOT NULL, so even a ticket with no remote counterpart needs a value that no other
// live ticket of its workspace has. A soft-deleted ticket does not block its id from being used
// again.
constexpr std::string_view kTicketsExternalIdIndex = R"sql(
CREATE UNIQUE INDEX {ine}idx_tickets_workspace_external_id_active ON tickets(workspace_id, external_id)
  WHERE deleted_at IS NULL;
)sql";

// SQLite uses a partial index only when the query's own WHERE implies the index condition, so a
// lookup must say deleted_at IS NULL to profit from the first two. The third is complete and
// serves searches for deleted rows.
constexpr std::string_view kTicketsOtherIndexes = R"sql(
CREATE INDEX {ine}idx_tickets_workspace_active ON tickets(workspace_id) WHERE deleted_at IS NULL;
CREATE INDEX {ine}idx_tickets_status ON tickets(workspace_id, status) WHERE deleted_at IS NULL;
CREATE INDEX {ine}idx_tickets_deleted_at ON tickets(deleted_at);
)sql";

// The cascade acts only on a real DELETE of the ticket, and only with foreign keys enabled on the
// connection. Soft-deleting a ticket is an UPDATE and leaves its work logs live.
constexpr std::string_view kWorkLogs = R"sql(
CREATE TABLE {ine}{t} (
  id TEXT PRIMARY KEY NOT NULL,
  ticket_id TEXT NOT NULL REFERENCES tickets(id) ON DELETE CASCADE,
  started_at TEXT NOT NULL,
  time_spent_seconds INTEGER NOT NULL,
  comment TEXT,
  external_worklog_id TEXT,
  created_at TEXT NOT NULL DEFAULT {now},
  updated_at TEXT NOT NULL DEFAULT {now},
  deleted_at TEXT,
  sync_status TEXT NOT NULL DEFAULT 'pending_push'
    CHECK (sync_status IN ('synced', 'pending_push', 'conflict')),
  last_synced_at TEXT,
  unconfirmed_sent_at TEXT,
  unconfirmed_sent_text TEXT
);
)sql";

constexpr std::string_view kWorkLogsIndexes = R"sql(
CREATE INDEX {ine}idx_work_logs_ticket ON work_logs(ticket_id) WHERE deleted_at IS NULL;
CREATE INDEX {ine}idx_work_logs_started ON work_logs(started_at) WHERE deleted_at IS NULL;
)sql";

// Not unique, so it speeds up the lookup by remote id but does not refuse a second row with the
// same one. Logs that have no remote id yet take no space in it. An equality test already implies
// IS NOT NULL; the query still has to state deleted_at IS NULL.
constexpr std::string_view kWorkLogsExternalIndex = R"sql(
CREATE INDEX {ine}idx_work_logs_external_worklog ON work_logs(external_worklog_id)
  WHERE external_worklog_id IS NOT NULL AND deleted_at IS NULL;
)sql";

// The three other work log indexes leave out soft-deleted rows, so a search for those needs this
// one.
constexpr std::string_view kWorkLogsDeletedIndex = R"sql(
CREATE INDEX {ine}idx_work_logs_deleted_at ON work_logs(deleted_at);
)sql";

// No foreign key: comments stay when their ticket row is deleted.
constexpr std::string_view kComments = R"sql(
CREATE TABLE {ine}{t} (
  id TEXT PRIMARY KEY,
  ticket_id TEXT NOT NULL,
  external_comment_id TEXT,
  author_name TEXT,
  body TEXT,
  created_at TEXT,
  sync_status TEXT DEFAULT 'synced',
  unconfirmed_sent_at TEXT,
  unconfirmed_sent_text TEXT
);
)sql";

// With created_at as second column, the comments of one ticket can be read in time order without a
// sort. Rows whose created_at is NULL come first in ascending order.
constexpr std::string_view kCommentsTicketIndex = R"sql(
CREATE INDEX {ine}idx_comments_ticket_created ON comments(ticket_id, created_at);
)sql";

// Not unique: any number of comments may have no external id, and two rows with the same id are
// accepted, so a writer that wants one row per remote comment has to look it up first.
constexpr std::string_view kCommentsExternalIndex = R"sql(
CREATE INDEX {ine}idx_comments_external_comment_id ON comments(external_comment_id);
)sql";

// Really deleting a view removes its sections, and deleting a section removes its whole subtree
// and the sources in it, when foreign keys are enabled. A soft delete cascades to nothing.
// Sections and sources are indexed by sort_order and then created_at, so siblings left at the
// default 0 can be read oldest first.
constexpr std::string_view kManager = R"sql(
CREATE TABLE {ine}manager_views (
  id TEXT PRIMARY KEY NOT NULL,
  name TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT {now},
  updated_at TEXT NOT NULL DEFAULT {now},
  deleted_at TEXT
);
CREATE INDEX {ine}idx_manager_views_deleted_at ON manager_views(deleted_at);
CREATE TABLE {ine}manager_sections (
  id TEXT PRIMARY KEY NOT NULL,
  manager_view_id TEXT NOT NULL REFERENCES manager_views(id) ON DELETE CASCADE,
  parent_section_id TEXT REFERENCES manager_sections(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT {now},
  updated_at TEXT NOT NULL DEFAULT {now},
  deleted_at TEXT
);
CREATE INDEX {ine}idx_manager_sections_view_active ON manager_sections(manager_view_id, sort_order, created_at)
  WHERE deleted_at IS NULL;
CREATE INDEX {ine}idx_manager_sections_deleted_at ON manager_sections(deleted_at);
CREATE TABLE {ine}manager_sources (
  id TEXT PRIMARY KEY NOT NULL,
  manager_section_id TEXT NOT NULL REFERENCES manager_sections(id) ON DELETE CASCADE,
  source_type TEXT NOT NULL,
  name TEXT NOT NULL,
  config_json TEXT,
  sort_order INTEGER NOT NULL DEFAULT 0,
  is_enabled INTEGER NOT NULL DEFAULT 1,
  last_refreshed_at TEXT,
  last_error TEXT,
  created_at TEXT NOT NULL DEFAULT {now},
  updated_at TEXT NOT NULL DEFAULT {now},
  deleted_at TEXT
);
CREATE INDEX {ine}idx_manager_sources_section_active ON manager_sources(manager_section_id, sort_order, created_at)
  WHERE deleted_at IS NULL;
CREATE INDEX {ine}idx_manager_sources_type_active ON manager_sources(source_type) WHERE deleted_at IS NULL;
CREATE INDEX {ine}idx_manager_sources_deleted_at ON manager_sources(deleted_at);
)sql";

// Apart from the other manager indexes: an older sections table gains its
// parent_section_id only after the manager batch has run.
constexpr std::string_view kManagerParentIndex = R"sql(
CREATE INDEX {ine}idx_manager_sections_parent_active ON manager_sections(parent_section_id, sort_order, created_at)
  WHERE deleted_at IS NULL;
)sql";

// Each settings column except workspace_id is nullable or has a default, so inserting just the
// workspace id gives a complete row, and the primary key allows one per workspace. standup_periods
// refuses a second row with exactly the same start and end but accepts overlapping periods.
// ticket_clear_state holds one row per workspace and ticket, so clearing a ticket again must
// update that row. Events and clear states go with their ticket when it is really deleted.
constexpr std::string_view kFlowAndLedger = R"sql(
CREATE TABLE {ine}workspace_flow_settings (
  workspace_id TEXT PRIMARY KEY NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  done_conflict_mode TEXT NOT NULL DEFAULT 'local_first'
    CHECK (done_conflict_mode IN ('local_first', 'prompt')),
  done_history_include_local_done INTEGER NOT NULL DEFAULT 1
    CHECK (done_history_include_local_done IN (0, 1)),
  done_history_include_provider_done INTEGER NOT NULL DEFAULT 1
    CHECK (done_history_include_provider_done IN (0, 1)),
  timezone_mode TEXT NOT NULL DEFAULT 'workspace' CHECK (timezone_mode IN ('workspace', 'fixed')),
  timezone_id TEXT,
  standup_window_default TEXT NOT NULL DEFAULT 'rolling_24h'
    CHECK (standup_window_default IN ('since_last_close', 'rolling_24h', 'custom')),
  allow_manual_range_override INTEGER NOT NULL DEFAULT 1 CHECK (allow_manual_range_override IN (0, 1)),
  cutoff_time_local TEXT NOT NULL DEFAULT '00:00',
  clear_persistence_mode TEXT NOT NULL DEFAULT 'day_boundary'
    CHECK (clear_persistence_mode IN ('session', 'day_boundary', 'until_repin')),
  today_track_status_parity INTEGER NOT NULL DEFAULT 1 CHECK (today_track_status_parity IN (0, 1)),
  include_canceled_in_done_currently INTEGER NOT NULL DEFAULT 0
    CHECK (include_canceled_in_done_currently IN (0, 1)),
  warn_on_unknown_template_vars INTEGER NOT NULL DEFAULT 1 CHECK (warn_on_unknown_template_vars IN (0, 1)),
  warn_on_session_clear_exit INTEGER NOT NULL DEFAULT 1 CHECK (warn_on_session_clear_exit IN (0, 1)),
  created_at TEXT NOT NULL DEFAULT {now},
  updated_at TEXT NOT NULL DEFAULT {now}
);
CREATE TABLE {ine}ticket_events (
  id TEXT PRIMARY KEY NOT NULL,
  workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  ticket_id TEXT NOT NULL REFERENCES tickets(id) ON DELETE CASCADE,
  event_type TEXT NOT NULL,
  occurred_at TEXT NOT NULL,
  payload_json TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT {now}
);
CREATE INDEX {ine}idx_ticket_events_workspace_time ON ticket_events(workspace_id, occurred_at DESC);
CREATE INDEX {ine}idx_ticket_events_ticket_time ON ticket_events(ticket_id, occurred_at DESC);
CREATE INDEX {ine}idx_ticket_events_type_time ON ticket_events(event_type, occurred_at DESC);
CREATE TABLE {ine}standup_periods (
  id TEXT PRIMARY KEY NOT NULL,
  workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  period_start_utc TEXT NOT NULL,
  period_end_utc TEXT NOT NULL,
  timezone_id TEXT,
  cutoff_time_local TEXT,
  snapshot_markdown TEXT NOT NULL,
  snapshot_json TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT {now},
  UNIQUE (workspace_id, period_start_utc, period_end_utc)
);
CREATE INDEX {ine}idx_standup_periods_workspace_end ON standup_periods(workspace_id, period_end_utc DESC);
CREATE TABLE {ine}ticket_clear_state (
  workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  ticket_id TEXT NOT NULL REFERENCES tickets(id) ON DELETE CASCADE,
  cleared_at TEXT NOT NULL,
  clear_mode TEXT NOT NULL CHECK (clear_mode IN ('session', 'day_boundary', 'until_repin')),
  repinned_at TEXT,
  created_at TEXT NOT NULL DEFAULT {now},
  updated_at TEXT NOT NULL DEFAULT {now},
  PRIMARY KEY (workspace_id, ticket_id)
);
CREATE INDEX {ine}idx_ticket_clear_state_workspace_cleared ON ticket_clear_state(workspace_id, cleared_at DESC);
)sql";

// The CHECK and the primary key together allow one row, with id 1, and OR IGNORE keeps it on later
// runs. The insert names only id, so a column added to this table must be nullable or have a
// default, or OR IGNORE would silently skip the row.
constexpr std::string_view kAppSettings = R"sql(
CREATE TABLE IF NOT EXISTS app_settings (id INTEGER PRIMARY KEY CHECK (id = 1));
INSERT OR IGNORE INTO app_settings (id) VALUES (1);
)sql";

// An external-content table stores the index but not the text, which FTS5 reads from tickets by
// rowid; the column names must therefore match those of tickets. Creating it indexes nothing, so
// existing rows need the refill. unicode61 splits at punctuation and folds case: ABC-123 is
// indexed as "abc" and "123".
constexpr std::string_view kTicketsFts = R"sql(
CREATE VIRTUAL TABLE {ine}tickets_fts USING fts5(
  external_key, title, description,
  content='tickets', content_rowid='rowid', tokenize='unicode61'
);
)sql";

// A soft-deleted row is not in the index, so it must never reach FTS5's 'delete'
// command: deleting values that were never indexed corrupts an external-content index.
// An update re-indexes the row only when its indexed text or its being live changes:
// syncs and edits rewrite status and sync columns far more often than text, and
// re-tokenizing the same text was most of their write time.
constexpr std::string_view kTicketsFtsTriggers = R"sql(
CREATE TRIGGER {ine}tickets_fts_ai AFTER INSERT ON tickets WHEN NEW.deleted_at IS NULL BEGIN
  INSERT INTO tickets_fts(rowid, external_key, title, description)
  VALUES (NEW.rowid, NEW.external_key, NEW.title, COALESCE(NEW.description, ''));
END;
CREATE TRIGGER {ine}tickets_fts_ad AFTER DELETE ON tickets WHEN OLD.deleted_at IS NULL BEGIN
  INSERT INTO tickets_fts(tickets_fts, rowid, external_key, title, description)
  VALUES ('delete', OLD.rowid, OLD.external_key, OLD.title, COALESCE(OLD.description, ''));
END;
CREATE TRIGGER {ine}tickets_fts_au AFTER UPDATE OF external_key, title, description, deleted_at ON tickets
WHEN OLD.external_key IS NOT NEW.external_key OR OLD.title IS NOT NEW.title
  OR COALESCE(OLD.description, '') IS NOT COALESCE(NEW.description, '')
  OR (OLD.deleted_at IS NULL) <> (NEW.deleted_at IS NULL) BEGIN
  INSERT INTO tickets_fts(tickets_fts, rowid, external_key, title, description)
  SELECT 'delete', OLD.rowid, OLD.external_key, OLD.title, COALESCE(OLD.description, '')
  WHERE OLD.deleted_at IS NULL;
  INSERT INTO tickets_fts(rowid, external_key, title, description)
  SELECT NEW.rowid, NEW.external_key, NEW.title, COALESCE(NEW.description, '')
  WHERE NEW.deleted_at IS NULL;
END;
)sql";

// CREATE TRIGGER IF NOT EXISTS keeps an existing trigger of the same name whatever its body, so
// replacing one means dropping it first. Ticket writes made between the drop and the new triggers
// would not reach the index.
constexpr std::string_view kDropTicketsFtsTriggers = R"sql(
DROP TRIGGER IF EXISTS tickets_fts_ai;
DROP TRIGGER IF EXISTS tickets_fts_ad;
DROP TRIGGER IF EXISTS tickets_fts_au;
)sql";

// 'delete-all' empties the index without consulting old values, so it works even when index and
// table disagree. FTS5's 'rebuild' would not do, as it reads every row of tickets, soft-deleted
// ones included. COALESCE must match the triggers, because a later 'delete' has to pass exactly
// the values indexed here. Run both statements in one transaction: a stop between them leaves an
// empty index.
constexpr std::string_view kRefillTicketsFts = R"sql(
INSERT INTO tickets_fts(tickets_fts) VALUES ('delete-all');
INSERT INTO tickets_fts(rowid, external_key, title, description)
  SELECT rowid, external_key, title, COALESCE(description, '') FROM tickets WHERE deleted_at IS NULL;
)sql";

// Substring search over the same three columns: trigrams find a text that begins
// inside a word ("bc-12" in ABC-123), which the word index above cannot.
constexpr std::string_view kTicketsTrigram = R"sql(
CREATE VIRTUAL TABLE {ine}tickets_trigram USING fts5(
  external_key, title, description,
  content='tickets', content_rowid='rowid', tokenize='trigram'
);
)sql";

// Same guard as tickets_fts.
constexpr std::string_view kTicketsTrigramTriggers = R"sql(
CREATE TRIGGER {ine}tickets_trigram_ai AFTER INSERT ON tickets WHEN NEW.deleted_at IS NULL BEGIN
  INSERT INTO tickets_trigram(rowid, external_key, title, description)
  VALUES (NEW.rowid, NEW.external_key, NEW.title, COALESCE(NEW.description, ''));
END;
CREATE TRIGGER {ine}tickets_trigram_ad AFTER DELETE ON tickets WHEN OLD.deleted_at IS NULL BEGIN
  INSERT INTO tickets_trigram(tickets_trigram, rowid, external_key, title, description)
  VALUES ('delete', OLD.rowid, OLD.external_key, OLD.title, COALESCE(OLD.description, ''));
END;
CREATE TRIGGER {ine}tickets_trigram_au AFTER UPDATE OF external_key, title, description, deleted_at ON tickets
WHEN OLD.external_key IS NOT NEW.external_key OR OLD.title IS NOT NEW.title
  OR COALESCE(OLD.description, '') IS NOT COALESCE(NEW.description, '')
  OR (OLD.deleted_at IS NULL) <> (NEW.deleted_at IS NULL) BEGIN
  INSERT INTO tickets_trigram(tickets_trigram, rowid, external_key, title, description)
  SELECT 'delete', OLD.rowid, OLD.external_key, OLD.title, COALESCE(OLD.description, '')
  WHERE OLD.deleted_at IS NULL;
  INSERT INTO tickets_trigram(rowid, external_key, title, description)
  SELECT NEW.rowid, NEW.external_key, NEW.title, COALESCE(NEW.description, '')
  WHERE NEW.deleted_at IS NULL;
END;
)sql";

// These names differ from the tickets_fts ones, so either index can have its triggers replaced
// without touching the other.
constexpr std::string_view kDropTicketsTrigramTriggers = R"sql(
DROP TRIGGER IF EXISTS tickets_trigram_ai;
DROP TRIGGER IF EXISTS tickets_trigram_ad;
DROP TRIGGER IF EXISTS tickets_trigram_au;
)sql";

// Emptying comes first; otherwise rows already indexed would be entered a second time.
constexpr std::string_view kRefillTicketsTrigram = R"sql(
INSERT INTO tickets_trigram(tickets_trigram) VALUES ('delete-all');
INSERT INTO tickets_trigram(rowid, external_key, title, description)
  SELECT rowid, external_key, title, COALESCE(description, '') FROM tickets WHERE deleted_at IS NULL;
)sql";

// IF NOT EXISTS is written out, so this batch has no plain form. An existing brimel_entries must
// already have workspace_id and deleted_at, since the table statement leaves it unchanged and an
// index on a missing column fails. workspace_id has no foreign key, so notes outlive their
// workspace, while links go when either of their entries is really deleted.
constexpr std::string_view kNotesTables = R"sql(
CREATE TABLE IF NOT EXISTS brimel_entries (
  id TEXT PRIMARY KEY NOT NULL,
  title TEXT NOT NULL,
  content TEXT NOT NULL,
  tags_json TEXT NOT NULL DEFAULT '[]',
  metadata_json TEXT,
  workspace_id TEXT,
  created_at TEXT NOT NULL DEFAULT {now},
  updated_at TEXT NOT NULL DEFAULT {now},
  deleted_at TEXT
);
CREATE TABLE IF NOT EXISTS brimel_links (
  id TEXT PRIMARY KEY NOT NULL,
  source_id TEXT NOT NULL REFERENCES brimel_entries(id) ON DELETE CASCADE,
  target_id TEXT NOT NULL REFERENCES brimel_entries(id) ON DELETE CASCADE,
  link_type TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_brimel_entries_deleted_at ON brimel_entries(deleted_at);
CREATE INDEX IF NOT EXISTS idx_brimel_entries_workspace_active ON brimel_entries(workspace_id, deleted_at);
CREATE INDEX IF NOT EXISTS idx_brimel_links_source ON brimel_links(source_id);
CREATE INDEX IF NOT EXISTS idx_brimel_links_target ON brimel_links(target_id);
)sql";

// title and content are NOT NULL in brimel_entries, so the triggers and the refill need no
// COALESCE, unlike those of the ticket indexes. Tags and metadata are not searchable through this
// index.
constexpr std::string_view kBrimelFts = R"sql(
CREATE VIRTUAL TABLE {ine}brimel_entries_fts USING fts5(
  title, content,
  content='brimel_entries', content_rowid='rowid', tokenize='unicode61'
);
)sql";

// Same guard as the ticket index.
constexpr std::string_view kBrimelFtsTriggers = R"sql(
CREATE TRIGGER {ine}brimel_entries_ai AFTER INSERT ON brimel_entries WHEN NEW.deleted_at IS NULL BEGIN
  INSERT INTO brimel_entries_fts(rowid, title, content) VALUES (NEW.rowid, NEW.title, NEW.content);
END;
CREATE TRIGGER {ine}brimel_entries_ad AFTER DELETE ON brimel_entries WHEN OLD.deleted_at IS NULL BEGIN
  INSERT INTO brimel_entries_fts(brimel_entries_fts, rowid, title, content)
  VALUES ('delete', OLD.rowid, OLD.title, OLD.content);
END;
CREATE TRIGGER {ine}brimel_entries_au AFTER UPDATE ON brimel_entries BEGIN
  INSERT INTO brimel_entries_fts(brimel_entries_fts, rowid, title, content)
  SELECT 'delete', OLD.rowid, OLD.title, OLD.content WHERE OLD.deleted_at IS NULL;
  INSERT INTO brimel_entries_fts(rowid, title, content)
  SELECT NEW.rowid, NEW.title, NEW.content WHERE NEW.deleted_at IS NULL;
END;
)sql";

// The trigger names begin with the content table's name, not the index's, and must stay equal to
// those in the create template, or an old trigger would survive the drop.
constexpr std::string_view kDropBrimelFtsTriggers = R"sql(
DROP TRIGGER IF EXISTS brimel_entries_ai;
DROP TRIGGER IF EXISTS brimel_entries_ad;
DROP TRIGGER IF EXISTS brimel_entries_au;
)sql";

// Indexes exactly the live rows, which is what the triggers assume later: they send 'delete' for a
// row only if it was live before the change.
constexpr std::string_view kRefillBrimelFts = R"sql(
INSERT INTO brimel_entries_fts(brimel_entries_fts) VALUES ('delete-all');
INSERT INTO brimel_entries_fts(rowid, title, content)
  SELECT rowid, title, content FROM brimel_entries WHERE deleted_at IS NULL;
)sql";

}  // namespace

// The name parameter lets a rebuild create the current definition under a temporary name. The
// index templates contain no {t} and always refer to the final table name, so they belong after
// the new table has taken that name.
std::string workspaces_table(Create mode, std::string_view name) { return fill(kWorkspaces, mode, name); }
std::string workspaces_lookup_index(Create mode) { return fill(kWorkspacesLookupIndex, mode); }
std::string workspaces_indexes(Create mode) { return fill(kWorkspacesSlugIndex, mode) + workspaces_lookup_index(mode); }
std::string tickets_table(Create mode, std::string_view name) { return fill(kTickets, mode, name); }
std::string tickets_external_id_index(Create mode) { return fill(kTicketsExternalIdIndex, mode); }
std::string tickets_indexes(Create mode) {
  return tickets_external_id_index(mode) + fill(kTicketsOtherIndexes, mode);
}
std::string work_logs_table(Create mode, std::string_view name) { return fill(kWorkLogs, mode, name); }
std::string work_logs_external_index(Create mode) { return fill(kWorkLogsExternalIndex, mode); }
std::string work_logs_indexes(Create mode) {
  return fill(kWorkLogsIndexes, mode) + work_logs_external_index(mode) + fill(kWorkLogsDeletedIndex, mode);
}
std::string comments_table(Create mode, std::string_view name) { return fill(kComments, mode, name); }
std::string comments_ticket_index(Create mode) { return fill(kCommentsTicketIndex, mode); }
std::string comments_external_index(Create mode) { return fill(kCommentsExternalIndex, mode); }
std::string manager_tables_without_parent_index(Create mode) { return fill(kManager, mode); }
std::string manager_sections_parent_index(Create mode) { return fill(kManagerParentIndex, mode); }
// Equal to the full manager schema in one text; the parent index comes last because it needs
// parent_section_id to exist.
std::string manager_tables(Create mode) {
  return manager_tables_without_parent_index(mode) + manager_sections_parent_index(mode);
}
std::string flow_and_ledger_tables(Create mode) { return fill(kFlowAndLedger, mode); }

std::string base_batch() {
  // Plain mode makes a statement fail if its object already exists, so this batch suits only a
  // file without these tables. An index has to follow its table here, while foreign keys put no
  // demand on the order, since SQLite does not check the referenced table on creation.
  return workspaces_table(Create::Plain) + workspaces_indexes(Create::Plain) + tickets_table(Create::Plain) +
         tickets_indexes(Create::Plain) + work_logs_table(Create::Plain) + work_logs_indexes(Create::Plain) +
         manager_tables(Create::Plain) + flow_and_ledger_tables(Create::Plain);
}

std::string app_settings_batch() { return std::string(kAppSettings); }

std::string tickets_fts_table(Create mode) { return fill(kTicketsFts, mode); }
// The update trigger traced: changing only status does not fire it, as that column is not listed.
// Writing the same title again fires nothing because WHEN is false. Setting deleted_at on a live
// ticket runs only the 'delete' half, and clearing it runs only the insert. Moving deleted_at from
// one time to another compares 0 <> 0 and does nothing. IS NOT is used since <> with a NULL yields
// NULL, which WHEN treats as false.
std::string tickets_fts_triggers(Create mode) { return fill(kTicketsFtsTriggers, mode); }
std::string drop_tickets_fts_triggers() { return std::string(kDropTicketsFtsTriggers); }
std::string refill_tickets_fts() { return std::string(kRefillTicketsFts); }

// A search text of fewer than three characters forms no trigram, so a MATCH with it finds nothing
// in this index.
std::string tickets_trigram_table(Create mode) { return fill(kTicketsTrigram, mode); }
std::string tickets_trigram_triggers(Create mode) { return fill(kTicketsTrigramTriggers, mode); }
std::string drop_tickets_trigram_triggers() { return std::string(kDropTicketsTrigramTriggers); }
std::string refill_tickets_trigram() { return std::string(kRefillTicketsTrigram); }

std::string notes_tables() { return fill(kNotesTables, Create::IfNotExists); }
std::string brimel_fts_table(Create mode) { return fill(kBrimelFts, mode); }
// Unlike the ticket triggers, the update trigger here fires on every update and re-indexes a live
// note even when its text is unchanged. Editing a note that stays soft-deleted passes neither
// WHERE, so the index is left alone.
std::string brimel_fts_triggers(Create mode) { return fill(kBrimelFtsTriggers, mode); }
std::string drop_brimel_fts_triggers() { return std::string(kDropBrimelFtsTriggers); }
std::string refill_brimel_fts() { return std::string(kRefillBrimelFts); }

}  // namespace db::schema
