#include "desktop/db/core/migration.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "desktop/db/core/brimel_tags.hpp"
#include "desktop/db/core/connection.hpp"
#include "desktop/db/core/schema_sql.hpp"
#include "platform/log/log.hpp"

namespace db::migration {

using vs::sqlite::Connection;
using vs::sqlite::Transaction;
using schema::Create;

namespace {

bool contains(std::string_view text, std::string_view phrase) { return text.find(phrase) != std::string_view::npos; }

vs::Result<int64_t> count(Connection& conn, std::string_view sql, std::string_view name) {
  VS_TRY_DECL(auto n, conn.query_int64(sql, name));
  return n.value_or(0);
}

vs::Result<bool> table_exists(Connection& conn, std::string_view name) {
  VS_TRY_DECL(auto n, count(conn, "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=?1", name));
  return n > 0;
}

vs::Result<std::string> stored_sql(Connection& conn, std::string_view type, std::string_view name) {
  VS_TRY_DECL(auto sql,
              conn.query_text("SELECT COALESCE(sql, '') FROM sqlite_master WHERE type=?1 AND name=?2", type, name));
  return sql.value_or("");
}

// Step 2. One transaction, so that a first start cut off half-way leaves nothing behind
// and the next start creates the whole set; "already exists" means an older file.
vs::Status create_base_schema(Connection& conn) {
  VS_TRY_DECL(auto tx, Transaction::immediate(conn));
  auto status = conn.exec(schema::base_batch());
  if (!status) {
    tx.rollback();
    if (contains(status.error().message, "already exists")) return {};
    return status;
  }
  return tx.commit();
}

// Turns enforcement back on however the rebuild ends. PRAGMA foreign_keys is a no-op
// inside a transaction, so this must outlive the rebuild's transaction.
class ForeignKeysOffScope {
 public:
  explicit ForeignKeysOffScope(Connection& conn) : conn_(conn) {}
  ~ForeignKeysOffScope() { (void)conn_.exec("PRAGMA foreign_keys = ON"); }
  ForeignKeysOffScope(const ForeignKeysOffScope&) = delete;
  ForeignKeysOffScope& operator=(const ForeignKeysOffScope&) = delete;

 private:
  Connection& conn_;
};

constexpr std::string_view kWorkspaceColumns =
    "id, name, slug, provider_type, key_prefix, next_local_seq, config_json, created_at, updated_at, deleted_at";
constexpr std::string_view kTicketColumns =
    "id, workspace_id, provider_type, external_key, external_id, title, description, priority, issue_type, "
    "assignee_account_id, assignee_display_name, pending_assignee_id, local_track, local_track_note, "
    "local_track_date, completed_at, custom_fields_data, status, created_at, updated_at, deleted_at, sync_status, "
    "last_synced_at, conflict_state, sync_error";
constexpr std::string_view kWorkLogColumns =
    "id, ticket_id, started_at, time_spent_seconds, comment, external_worklog_id, created_at, updated_at, "
    "deleted_at, sync_status, last_synced_at";
constexpr std::string_view kCommentColumns =
    "id, ticket_id, external_comment_id, author_name, body, created_at, sync_status";

std::string copy_rows(std::string_view to, std::string_view from, std::string_view columns) {
  // rowid is copied too: tickets_fts addresses tickets by rowid.
  std::string sql = "INSERT INTO ";
  sql += to;
  sql += " (rowid, ";
  sql += columns;
  sql += ") SELECT rowid, ";
  sql += columns;
  sql += " FROM ";
  sql += from;
  sql += ";\n";
  return sql;
}

// One row of PRAGMA foreign_key_check: the child table, its rowid (text, so that a
// table without rowid compares too) and the parent table.
struct Violation {
  std::string table;
  std::string rowid;
  std::string parent;
  auto operator<=>(const Violation&) const = default;
};

vs::Result<std::multiset<Violation>> foreign_key_violations(Connection& conn) {
  VS_TRY_DECL(auto stmt, conn.prepare("PRAGMA foreign_key_check"));
  std::multiset<Violation> found;
  VS_TRY(stmt.each([&](const vs::sqlite::Statement& row) {
    found.insert({row.text(0), row.is_null(1) ? std::string("none") : row.text(1), row.text(2)});
  }));
  return found;
}

// Only what the rebuild broke stops it. Rows that referred to missing rows before it
// (left by a hand edit with enforcement off) would otherwise block every start.
vs::Status check_foreign_keys(Connection& conn, const std::multiset<Violation>& before) {
  VS_TRY_DECL(auto after, foreign_key_violations(conn));
  std::vector<Violation> added;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
  if (!added.empty()) {
    const auto& v = added.front();
    return vs::fail("Foreign key check failed after rebuilding the workspace tables: a row of " + v.table +
                    " (rowid " + v.rowid + ") refers to a missing row of " + v.parent);
  }
  return {};
}

void log_older_violations(const std::multiset<Violation>& before) {
  if (before.empty()) return;
  const auto& v = *before.begin();
  vs::log::linef(
      "[vorn-sorvel] upgrade of the workspace tables: {} row(s) already referred to missing rows before it and "
      "were left as they are (first: {} rowid {} refers to a missing row of {})",
      before.size(), v.table, v.rowid, v.parent);
}

// SQLite's documented way to change a table's definition: new tables under temporary
// names, copy, drop the old, rename the new into place. Renaming the old tables
// instead would make SQLite rewrite the references of ticket_events, ticket_clear_state,
// standup_periods and workspace_flow_settings to the old names.
vs::Status rebuild_provider_tables(Connection& conn) {
  VS_TRY(conn.exec("PRAGMA foreign_keys = OFF"));
  ForeignKeysOffScope restore(conn);

  VS_TRY_DECL(auto has_comments, table_exists(conn, "comments"));
  VS_TRY_DECL(auto has_tickets_fts, table_exists(conn, "tickets_fts"));
  VS_TRY_DECL(auto has_trigram, table_exists(conn, "tickets_trigram"));

  VS_TRY_DECL(auto tx, Transaction::immediate(conn));
  VS_TRY_DECL(auto before, foreign_key_violations(conn));

  std::string sql;
  sql += schema::workspaces_table(Create::Plain, "workspaces__allow_linear_new");
  sql += schema::tickets_table(Create::Plain, "tickets__allow_linear_new");
  sql += schema::work_logs_table(Create::Plain, "work_logs__allow_linear_new");
  if (has_comments) sql += schema::comments_table(Create::Plain, "comments__allow_linear_new");
  sql += copy_rows("workspaces__allow_linear_new", "workspaces", kWorkspaceColumns);
  sql += copy_rows("tickets__allow_linear_new", "tickets", kTicketColumns);
  sql += copy_rows("work_logs__allow_linear_new", "work_logs", kWorkLogColumns);
  if (has_comments) sql += copy_rows("comments__allow_linear_new", "comments", kCommentColumns);
  // The old indexes and triggers go with their tables, which frees their names.
  if (has_comments) sql += "DROP TABLE comments;\n";
  sql += "DROP TABLE work_logs;\nDROP TABLE tickets;\nDROP TABLE workspaces;\n";
  sql += "ALTER TABLE workspaces__allow_linear_new RENAME TO workspaces;\n";
  sql += "ALTER TABLE tickets__allow_linear_new RENAME TO tickets;\n";
  sql += "ALTER TABLE work_logs__allow_linear_new RENAME TO work_logs;\n";
  if (has_comments) sql += "ALTER TABLE comments__allow_linear_new RENAME TO comments;\n";
  sql += schema::workspaces_indexes(Create::Plain);
  sql += schema::tickets_indexes(Create::Plain);
  sql += schema::work_logs_indexes(Create::Plain);
  if (has_comments) {
    sql += schema::comments_ticket_index(Create::Plain);
    sql += schema::comments_external_index(Create::Plain);
  }
  if (has_tickets_fts) {
    sql += schema::tickets_fts_triggers(Create::Plain);
    sql += schema::refill_tickets_fts();
  }
  if (has_trigram) {
    sql += schema::tickets_trigram_triggers(Create::Plain);
    sql += schema::refill_tickets_trigram();
  }
  VS_TRY(conn.exec(sql));
  VS_TRY(check_foreign_keys(conn, before));
  VS_TRY(conn.execute("INSERT INTO _schema_migrations (id) VALUES (?1)", kProviderTypeMarker));
  VS_TRY(tx.commit());
  log_older_violations(before);  // once: the marker stops the next start before this
  return {};
}

struct FtsTriggers {
  std::string_view content_table;
  std::string_view fts_table;
  std::array<std::string_view, 3> names;  // insert, delete, update
  std::string (*create)(Create);
  std::string (*drop)();
  std::string (*refill)();
};

const FtsTriggers kTicketTriggers{"tickets",
                                  "tickets_fts",
                                  {"tickets_fts_ai", "tickets_fts_ad", "tickets_fts_au"},
                                  schema::tickets_fts_triggers,
                                  schema::drop_tickets_fts_triggers,
                                  schema::refill_tickets_fts};
const FtsTriggers kTrigramTriggers{"tickets",
                                   "tickets_trigram",
                                   {"tickets_trigram_ai", "tickets_trigram_ad", "tickets_trigram_au"},
                                   schema::tickets_trigram_triggers,
                                   schema::drop_tickets_trigram_triggers,
                                   schema::refill_tickets_trigram};
const FtsTriggers kBrimelTriggers{"brimel_entries",
                                  "brimel_entries_fts",
                                  {"brimel_entries_ai", "brimel_entries_ad", "brimel_entries_au"},
                                  schema::brimel_fts_triggers,
                                  schema::drop_brimel_fts_triggers,
                                  schema::refill_brimel_fts};

vs::Status ensure_guarded(Connection& conn, const FtsTriggers& t) {
  VS_TRY_DECL(auto exists, table_exists(conn, t.fts_table));
  if (!exists) return {};
  VS_TRY_DECL(auto ai, stored_sql(conn, "trigger", t.names[0]));
  VS_TRY_DECL(auto ad, stored_sql(conn, "trigger", t.names[1]));
  VS_TRY_DECL(auto au, stored_sql(conn, "trigger", t.names[2]));
  const bool guarded = contains(ai, schema::kInsertGuard) && contains(ad, schema::kDeleteGuard) &&
                       contains(au, schema::kDeleteGuard) && contains(au, schema::kInsertGuard);
  if (guarded) return {};
  // The old triggers may already have damaged the index, so it is filled afresh.
  VS_TRY_DECL(auto tx, Transaction::immediate(conn));
  VS_TRY(conn.exec(t.drop() + t.create(Create::Plain) + t.refill()));
  return tx.commit();
}

}  // namespace

vs::Status execute_allowing_duplicate_column(Connection& conn, std::string_view sql) {
  auto status = conn.exec(sql);
  if (!status && contains(status.error().message, "duplicate column name")) return {};
  return status;
}

vs::Result<bool> table_has_column(Connection& conn, std::string_view pragma_sql, std::string_view column) {
  VS_TRY_DECL(auto stmt, conn.prepare(pragma_sql));
  if (int n = stmt.bind_parameter_count(); n != 0) {
    return vs::fail(vs::Error{"Wrong number of parameters passed to query. Got 0, needed " + std::to_string(n), 25});
  }
  bool found = false;
  VS_TRY(stmt.each([&](const vs::sqlite::Statement& row) {
    if (!found && row.text(1) == column) found = true;
  }));
  return found;
}

vs::Status rename_legacy_jira_columns_to_external(Connection& conn) {
  VS_TRY_DECL(auto tickets, table_has_column(conn, "PRAGMA table_info(tickets)", "jira_key"));
  if (tickets) {
    VS_TRY(conn.exec("ALTER TABLE tickets RENAME COLUMN jira_key TO external_key"));
    VS_TRY(conn.exec("ALTER TABLE tickets RENAME COLUMN jira_id TO external_id"));
  }
  VS_TRY_DECL(auto work_logs, table_has_column(conn, "PRAGMA table_info(work_logs)", "jira_worklog_id"));
  if (work_logs) VS_TRY(conn.exec("ALTER TABLE work_logs RENAME COLUMN jira_worklog_id TO external_worklog_id"));
  VS_TRY_DECL(auto comments, table_has_column(conn, "PRAGMA table_info(comments)", "jira_comment_id"));
  if (comments) VS_TRY(conn.exec("ALTER TABLE comments RENAME COLUMN jira_comment_id TO external_comment_id"));
  return migrate_provider_type_allow_linear(conn);
}

vs::Status migrate_provider_type_allow_linear(Connection& conn) {
  VS_TRY(conn.exec("CREATE TABLE IF NOT EXISTS _schema_migrations (id TEXT PRIMARY KEY)"));
  // Failing probes count as "not there": the marker as missing, a statement as empty.
  auto marker = conn.query_int64("SELECT COUNT(*) FROM _schema_migrations WHERE id = ?1", kProviderTypeMarker);
  if (marker && marker->value_or(0) > 0) return {};
  auto read = [&](std::string_view table) {
    auto sql = stored_sql(conn, "table", table);
    return sql ? *sql : std::string();
  };
  constexpr std::string_view kTwoKinds = "provider_type IN ('jira', 'local')";
  if (contains(read("workspaces"), kTwoKinds) || contains(read("tickets"), kTwoKinds)) {
    return rebuild_provider_tables(conn);  // writes the marker in its transaction
  }
  VS_TRY(conn.execute("INSERT INTO _schema_migrations (id) VALUES (?1)", kProviderTypeMarker));
  return {};
}

vs::Status ensure_tickets_fts(Connection& conn) {
  VS_TRY_DECL(auto exists, table_exists(conn, "tickets_fts"));
  if (!exists) {
    VS_TRY_DECL(auto tx, Transaction::immediate(conn));
    VS_TRY(conn.exec(schema::tickets_fts_table(Create::Plain) + schema::drop_tickets_fts_triggers() +
                     schema::tickets_fts_triggers(Create::Plain) + schema::refill_tickets_fts()));
    return tx.commit();
  }
  return ensure_guarded(conn, kTicketTriggers);
}

vs::Status ensure_tickets_trigram(Connection& conn) {
  VS_TRY_DECL(auto exists, table_exists(conn, "tickets_trigram"));
  if (!exists) {
    VS_TRY_DECL(auto tx, Transaction::immediate(conn));
    VS_TRY(conn.exec(schema::tickets_trigram_table(Create::Plain) + schema::drop_tickets_trigram_triggers() +
                     schema::tickets_trigram_triggers(Create::Plain) + schema::refill_tickets_trigram()));
    return tx.commit();
  }
  return ensure_guarded(conn, kTrigramTriggers);
}

vs::Status migrate_brimel_entries_workspace_scope(Connection& conn) {
  VS_TRY_DECL(auto exists, table_exists(conn, "brimel_entries"));
  if (!exists) return {};
  VS_TRY_DECL(auto has, table_has_column(conn, "PRAGMA table_info(brimel_entries)", "workspace_id"));
  if (!has) VS_TRY(conn.exec("ALTER TABLE brimel_entries ADD COLUMN workspace_id TEXT"));
  return conn.exec(
      "CREATE INDEX IF NOT EXISTS idx_brimel_entries_workspace_active ON brimel_entries(workspace_id, deleted_at)");
}

vs::Status migrate_brimel_entries_to_fluid_tags(Connection& conn) {
  VS_TRY_DECL(auto exists, table_exists(conn, "brimel_entries"));
  if (!exists) return {};
  VS_TRY_DECL(auto has_entry_type, table_has_column(conn, "PRAGMA table_info(brimel_entries)", "entry_type"));
  if (has_entry_type) {
    VS_TRY_DECL(auto has_tags, table_has_column(conn, "PRAGMA table_info(brimel_entries)", "tags_json"));
    if (!has_tags) VS_TRY(execute_allowing_duplicate_column(conn, "ALTER TABLE brimel_entries ADD COLUMN tags_json TEXT"));

    std::vector<std::pair<std::string, std::string>> rows;  // read completely before writing
    {
      VS_TRY_DECL(auto select, conn.prepare("SELECT id, title FROM brimel_entries"));
      VS_TRY(select.each([&](const vs::sqlite::Statement& row) { rows.emplace_back(row.text(0), row.text(1)); }));
    }
    VS_TRY_DECL(auto update, conn.prepare("UPDATE brimel_entries SET tags_json = ?1 WHERE id = ?2"));
    for (const auto& [id, title] : rows) {
      update.reset();
      VS_TRY(update.bind_all(tags_json_from_title(title), id));
      VS_TRY(update.run());
    }
    VS_TRY(conn.exec("DROP INDEX IF EXISTS idx_brimel_entries_entry_type_active"));
    VS_TRY(conn.exec("ALTER TABLE brimel_entries DROP COLUMN entry_type"));
  }
  return conn.exec("UPDATE brimel_entries SET tags_json = '[]' WHERE tags_json IS NULL");
}

vs::Status ensure_brimel_fts_unicode61(Connection& conn) {
  VS_TRY_DECL(auto exists, table_exists(conn, "brimel_entries_fts"));
  if (!exists) return {};
  VS_TRY_DECL(auto sql, stored_sql(conn, "table", "brimel_entries_fts"));
  if (contains(sql, "unicode61")) return {};
  VS_TRY_DECL(auto tx, Transaction::immediate(conn));
  VS_TRY(conn.exec(schema::drop_brimel_fts_triggers() + "DROP TABLE IF EXISTS brimel_entries_fts;\n" +
                   schema::brimel_fts_table(Create::Plain) + schema::brimel_fts_triggers(Create::Plain) +
                   schema::refill_brimel_fts()));
  return tx.commit();
}

vs::Status ensure_brimel_links_unique(Connection& conn) {
  VS_TRY_DECL(auto n, count(conn, "SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name=?1",
                 "idx_brimel_links_src_tgt_type"));
  if (n > 0) return {};
  VS_TRY(conn.exec(
      "DELETE FROM brimel_links WHERE rowid NOT IN "
      "(SELECT MIN(rowid) FROM brimel_links GROUP BY source_id, target_id, link_type)"));
  return conn.exec(
      "CREATE UNIQUE INDEX IF NOT EXISTS idx_brimel_links_src_tgt_type ON brimel_links(source_id, target_id, link_type)");
}

vs::Status ensure_guarded_fts_triggers(Connection& conn) {
  VS_TRY(ensure_guarded(conn, kTicketTriggers));
  VS_TRY(ensure_guarded(conn, kTrigramTriggers));
  return ensure_guarded(conn, kBrimelTriggers);
}

vs::Status narrow_ticket_index_update_triggers(Connection& conn) {
  for (const FtsTriggers* t : {&kTicketTriggers, &kTrigramTriggers}) {
    VS_TRY_DECL(auto exists, table_exists(conn, t->fts_table));
    if (!exists) continue;
    VS_TRY_DECL(auto au, stored_sql(conn, "trigger", t->names[2]));
    if (contains(au, schema::kTicketTextColumnsGuard)) continue;
    // IF NOT EXISTS keeps the insert and delete triggers; only the dropped one is made anew.
    VS_TRY_DECL(auto tx, Transaction::immediate(conn));
    VS_TRY(conn.exec("DROP TRIGGER IF EXISTS " + std::string(t->names[2]) + ";\n" + t->create(Create::IfNotExists)));
    VS_TRY(tx.commit());
  }
  return {};
}

vs::Status run_post_migrations(Connection& conn) {
  auto column = [&](std::string_view sql) { return execute_allowing_duplicate_column(conn, sql); };

  // 3-19: columns that older tickets and workspaces tables lack.
  for (std::string_view sql : {
           "ALTER TABLE tickets ADD COLUMN conflict_state TEXT",
           "ALTER TABLE tickets ADD COLUMN description TEXT",
           "ALTER TABLE tickets ADD COLUMN priority TEXT",
           "ALTER TABLE tickets ADD COLUMN issue_type TEXT",
           "ALTER TABLE tickets ADD COLUMN sync_error TEXT",
           "ALTER TABLE tickets ADD COLUMN assignee_account_id TEXT",
           "ALTER TABLE tickets ADD COLUMN assignee_display_name TEXT",
           "ALTER TABLE tickets ADD COLUMN pending_assignee_id TEXT",
           "ALTER TABLE tickets ADD COLUMN local_track TEXT",
           "ALTER TABLE tickets ADD COLUMN local_track_note TEXT",
           "ALTER TABLE tickets ADD COLUMN local_track_date TEXT",
           "ALTER TABLE tickets ADD COLUMN completed_at TEXT",
           "ALTER TABLE tickets ADD COLUMN custom_fields_data TEXT",
           "ALTER TABLE workspaces ADD COLUMN provider_type TEXT NOT NULL DEFAULT 'jira'",
           "ALTER TABLE tickets ADD COLUMN provider_type TEXT NOT NULL DEFAULT 'jira'",
           "ALTER TABLE workspaces ADD COLUMN key_prefix TEXT",
           "ALTER TABLE workspaces ADD COLUMN next_local_seq INTEGER NOT NULL DEFAULT 1",
           // The tracker's own last-change time, so that conflicts compare remote with remote.
           "ALTER TABLE tickets ADD COLUMN remote_updated_at TEXT",
       }) {
    VS_TRY(column(sql));
  }
  // 20
  VS_TRY(conn.exec(schema::comments_table(Create::IfNotExists) + schema::comments_ticket_index(Create::IfNotExists)));
  // 21: before 22 and 38-40, whose indexes need the new column names.
  VS_TRY(rename_legacy_jira_columns_to_external(conn));
  // 22
  VS_TRY(conn.exec(schema::comments_external_index(Create::IfNotExists)));
  // 23-31
  VS_TRY(conn.exec(schema::app_settings_batch()));
  for (std::string_view sql : {
           "ALTER TABLE app_settings ADD COLUMN active_workspace_id TEXT",
           "ALTER TABLE app_settings ADD COLUMN tutorial_state_json TEXT",
           "ALTER TABLE app_settings ADD COLUMN brimel_default_note_scope TEXT NOT NULL DEFAULT 'global'",
           "ALTER TABLE app_settings ADD COLUMN raycast_bridge_enabled INTEGER NOT NULL DEFAULT 0",
           "ALTER TABLE app_settings ADD COLUMN raycast_bridge_port INTEGER",
           "ALTER TABLE app_settings ADD COLUMN mcp_server_enabled INTEGER NOT NULL DEFAULT 0",
           "ALTER TABLE app_settings ADD COLUMN brimel_storage_mode TEXT NOT NULL DEFAULT 'embedded'",
           "ALTER TABLE app_settings ADD COLUMN brimel_vault_path TEXT",
       }) {
    VS_TRY(column(sql));
  }
  // 32: the bridge's old default port; after 28, which adds the column.
  VS_TRY(conn.exec("UPDATE app_settings SET raycast_bridge_port = 17847 WHERE raycast_bridge_port = 17447"));
  // 33-37. The index on parent_section_id waits for step 34: an older sections table
  // gains that column there, and creating the index first would fail every start.
  VS_TRY(conn.exec(schema::manager_tables_without_parent_index(Create::IfNotExists)));
  VS_TRY(column("ALTER TABLE manager_sections ADD COLUMN parent_section_id TEXT"));
  VS_TRY(conn.exec(schema::manager_sections_parent_index(Create::IfNotExists)));
  for (std::string_view sql : {
           "ALTER TABLE manager_sources ADD COLUMN is_enabled INTEGER NOT NULL DEFAULT 1",
           "ALTER TABLE manager_sources ADD COLUMN last_refreshed_at TEXT",
           "ALTER TABLE manager_sources ADD COLUMN last_error TEXT",
       }) {
    VS_TRY(column(sql));
  }
  // 38-40: indexes on the provider-neutral column names replace the jira ones. The
  // plain lookup indexes of these tables come only with the base batch, so a file
  // from an older form gets them here too.
  VS_TRY(conn.exec("DROP INDEX IF EXISTS idx_tickets_jira_id;\n"
                   "DROP INDEX IF EXISTS idx_tickets_workspace_jira_id_active;\n" +
                   schema::tickets_indexes(Create::IfNotExists) + schema::workspaces_lookup_index(Create::IfNotExists)));
  VS_TRY(conn.exec("DROP INDEX IF EXISTS idx_work_logs_jira;\n" + schema::work_logs_indexes(Create::IfNotExists)));
  VS_TRY(conn.exec("DROP INDEX IF EXISTS idx_comments_jira_comment_id;\n" +
                   schema::comments_external_index(Create::IfNotExists)));
  // 41-44
  VS_TRY(conn.exec(schema::flow_and_ledger_tables(Create::IfNotExists)));
  for (std::string_view sql : {
           "ALTER TABLE workspace_flow_settings ADD COLUMN standup_window_default TEXT NOT NULL DEFAULT 'rolling_24h'",
           "ALTER TABLE workspace_flow_settings ADD COLUMN allow_manual_range_override INTEGER NOT NULL DEFAULT 1",
           "ALTER TABLE workspace_flow_settings ADD COLUMN today_track_status_parity INTEGER NOT NULL DEFAULT 1",
       }) {
    VS_TRY(column(sql));
  }
  // 45
  VS_TRY(ensure_tickets_fts(conn));
  // 46: before 47, whose index needs workspace_id.
  VS_TRY(migrate_brimel_entries_workspace_scope(conn));
  // 47: a notes index created here for notes that already exist starts out empty, so
  // it is filled with them.
  VS_TRY_DECL(auto had_notes_fts, table_exists(conn, "brimel_entries_fts"));
  {
    std::string sql = schema::notes_tables() + schema::brimel_fts_table(Create::IfNotExists) +
                      schema::brimel_fts_triggers(Create::IfNotExists);
    if (!had_notes_fts) sql += schema::refill_brimel_fts();
    VS_TRY(conn.exec(sql));
  }
  // Older triggers are replaced before the tag upgrade rewrites every note.
  VS_TRY(ensure_guarded(conn, kBrimelTriggers));
  // 48-50
  VS_TRY(migrate_brimel_entries_to_fluid_tags(conn));
  VS_TRY(ensure_brimel_fts_unicode61(conn));
  VS_TRY(ensure_brimel_links_unique(conn));
  // 51: the MCP server's ticket search finds its candidates here.
  VS_TRY(ensure_tickets_trigram(conn));
  // 52: after 45 and 51, which guard (and may refill) both indexes first.
  VS_TRY(narrow_ticket_index_update_triggers(conn));
  // 53: every close's snapshot, also a close recorded under an existing period. Periods
  // closed before the table existed bring the one snapshot they kept, once: only when the
  // table is made here, so a later start changes nothing.
  VS_TRY_DECL(auto had_snapshots, table_exists(conn, "standup_snapshots"));
  VS_TRY(conn.exec(
      "CREATE TABLE IF NOT EXISTS standup_snapshots (\n"
      "  id TEXT PRIMARY KEY NOT NULL,\n"
      "  standup_period_id TEXT NOT NULL REFERENCES standup_periods(id) ON DELETE CASCADE,\n"
      "  snapshot_markdown TEXT NOT NULL,\n"
      "  snapshot_json TEXT NOT NULL,\n"
      "  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))\n"
      ");\n"
      "CREATE INDEX IF NOT EXISTS idx_standup_snapshots_period ON standup_snapshots(standup_period_id, created_at);"));
  if (!had_snapshots) {
    VS_TRY(conn.exec(
        "INSERT INTO standup_snapshots (id, standup_period_id, snapshot_markdown, snapshot_json, created_at) "
        "SELECT 'period-' || p.id, p.id, p.snapshot_markdown, p.snapshot_json, p.created_at FROM standup_periods p "
        "WHERE NOT EXISTS (SELECT 1 FROM standup_snapshots s WHERE s.standup_period_id = p.id);"));
  }
  // 54: "sent, answer unknown": a post whose answer was lost keeps the moment it left and
  // the text sent, so the next pass asks the tracker before posting it again.
  for (std::string_view sql : {
           "ALTER TABLE comments ADD COLUMN unconfirmed_sent_at TEXT",
           "ALTER TABLE comments ADD COLUMN unconfirmed_sent_text TEXT",
           "ALTER TABLE work_logs ADD COLUMN unconfirmed_sent_at TEXT",
           "ALTER TABLE work_logs ADD COLUMN unconfirmed_sent_text TEXT",
           "ALTER TABLE tickets ADD COLUMN unconfirmed_sent_at TEXT",
           "ALTER TABLE tickets ADD COLUMN unconfirmed_sent_text TEXT",
       }) {
    VS_TRY(column(sql));
  }
  // 55: when the Jira refresh last asked for a ticket the search no longer returns, so
  // that issues Jira leaves out go to the back of the queue instead of holding its head.
  VS_TRY(column("ALTER TABLE tickets ADD COLUMN refresh_attempted_at TEXT"));
  // When a push wrote to the tracker and the pass ended (401, 429) before it read the
  // tracker's new change time back: that change is the push's own, not a conflict.
  VS_TRY(column("ALTER TABLE tickets ADD COLUMN remote_write_unread_at TEXT"));
  // 56: the ticket lists read their live rows already in the order they are shown in,
  // rather than all of them first and a sort after.
  VS_TRY(conn.exec(
      "CREATE INDEX IF NOT EXISTS idx_tickets_live_updated_order "
      "ON tickets(updated_at DESC, workspace_id, external_key) WHERE deleted_at IS NULL;\n"
      "CREATE INDEX IF NOT EXISTS idx_tickets_workspace_live_created "
      "ON tickets(workspace_id, created_at DESC) WHERE deleted_at IS NULL;"));
  return {};
}

vs::Status init_db(const std::string& path) {
  VS_TRY_DECL(auto conn, db::open(path));
  VS_TRY(create_base_schema(conn));
  return run_post_migrations(conn);
}

}  // namespace db::migration
