// Databases of older forms reach the current form at the next start and keep their rows.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "desktop/db/core/migration.hpp"
#include "desktop/db/core/tests/db_test_support.hpp"

namespace {

using dbtest::has_column;
using dbtest::int_of;
using dbtest::rows_of;
using dbtest::text_of;
using Rows = std::vector<std::string>;

// Upgrades the fixture, then checks that one more start changes nothing.
vs::testing::TempDb upgraded(const std::string& fixture) {
  // Checks in here are EXPECTs because the ASSERT macros return without a value, which GoogleTest
  // allows only in functions returning void. A failed upgrade is therefore reported with the
  // fixture's name, and the calling test still goes on with the file as it is.
  auto db = dbtest::from_fixture(fixture);
  auto status = db::migration::init_db(db.path());
  EXPECT_TRUE(status) << fixture << ": " << (status ? "" : status.error().message);
  // This connection stays open over the second start, and both snapshots are read through it. They
  // cover the schema and the rows of ordinary tables, which include the FTS5 shadow tables, so a
  // step that repeats its work on an already current file shows up as a difference even if the
  // user's own rows come out the same.
  auto conn = db.open();
  const auto after_first = dbtest::snapshot(conn);
  status = db::migration::init_db(db.path());
  EXPECT_TRUE(status) << fixture << " (second start): " << (status ? "" : status.error().message);
  EXPECT_EQ(dbtest::snapshot(conn), after_first) << fixture;
  return db;
}

// Looks for presence only, so a leftover table passes here; the exact set of objects is compared
// in EveryOlderFormEndsWithTheObjectsOfANewFile. Callers pass files that have been through
// init_db, whatever form they started from.
void expect_current_tables(vs::sqlite::Connection& conn) {
  auto tables = dbtest::names_of(conn, "table");
  for (const char* t : {"workspaces", "app_settings", "workspace_flow_settings", "_schema_migrations", "tickets",
                        "comments", "work_logs", "ticket_events", "ticket_clear_state", "tickets_fts",
                        "standup_periods", "manager_views", "manager_sections", "manager_sources", "brimel_entries",
                        "brimel_links", "brimel_entries_fts"}) {
    EXPECT_TRUE(tables.contains(t)) << t;
  }
  // The whole list is compared, so a marker recorded twice or an additional one fails too. Files
  // that never had the two-kind provider tables must end with the same marker as those that did.
  EXPECT_EQ(rows_of(conn, "SELECT id FROM _schema_migrations"), Rows{"provider_type_allow_linear_v1"});
  EXPECT_EQ(int_of(conn, "SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);
  EXPECT_EQ(text_of(conn, "PRAGMA integrity_check"), "ok");
}

// The old names must be gone and the values must have moved under the new ones. After that the
// test writes rows, because the presence of an index name does not prove that its rule is
// enforced.
TEST(Upgrade, LegacyJiraColumnsGetProviderNeutralNames) {
  auto db = upgraded("legacy_jira_columns.sql");
  auto conn = db.open();
  expect_current_tables(conn);
  EXPECT_FALSE(has_column(conn, "tickets", "jira_key"));
  EXPECT_FALSE(has_column(conn, "tickets", "jira_id"));
  EXPECT_FALSE(has_column(conn, "work_logs", "jira_worklog_id"));
  EXPECT_FALSE(has_column(conn, "comments", "jira_comment_id"));
  // The last column is a comparison, so it reads 0 for the live t1 and 1 for t2, whose deleted_at
  // is set. Deleted tickets have to survive the renaming as well.
  EXPECT_EQ(rows_of(conn, "SELECT id, external_key, external_id, title, deleted_at IS NOT NULL FROM tickets ORDER BY id"),
            (Rows{"t1|ACME-1|10001|Fix login|0", "t2|ACME-2|10002|Old one|1"}));
  EXPECT_EQ(rows_of(conn, "SELECT id, external_worklog_id, time_spent_seconds FROM work_logs"), Rows{"l1|555|1800"});
  EXPECT_EQ(rows_of(conn, "SELECT id, external_comment_id, body FROM comments"), Rows{"c1|777|Looks good"});

  // Renaming a column in SQLite adjusts the indexes that use it but leaves their names alone, so
  // the old index names have to be checked for separately from the columns.
  auto indexes = dbtest::names_of(conn, "index");
  for (const char* gone : {"idx_tickets_jira_id", "idx_tickets_workspace_jira_id_active", "idx_work_logs_jira",
                           "idx_comments_jira_comment_id"}) {
    EXPECT_FALSE(indexes.contains(gone)) << gone;
  }
  for (const char* present : {"idx_tickets_workspace_external_id_active", "idx_work_logs_external_worklog",
                              "idx_comments_external_comment_id"}) {
    EXPECT_TRUE(indexes.contains(present)) << present;
  }
  // The live-only uniqueness of external_id now holds under the new name.
  EXPECT_FALSE(conn.exec("INSERT INTO tickets (id, workspace_id, external_key, external_id, title) "
                         "VALUES ('t3', 'w1', 'ACME-3', '10001', 'dup')"));
  // 10002 belongs to t2, which is deleted, so the value is free again, while 10001 above collides
  // with the live t1. The id t3 can be used a second time only because the first insert was
  // refused.
  EXPECT_TRUE(conn.exec("INSERT INTO tickets (id, workspace_id, external_key, external_id, title) "
                        "VALUES ('t3', 'w1', 'ACME-3', '10002', 'reuses a deleted id')"));
  // The ticket index is new and holds only live rows.
  EXPECT_EQ(dbtest::match(conn, "tickets_fts", "login").size(), 1u);
  // The word stands in the title of t2, "Old one". A fill of the new index that ignored deleted_at
  // would find it.
  EXPECT_TRUE(dbtest::match(conn, "tickets_fts", "old").empty());
  // So is the trigram index, which finds text inside words.
  EXPECT_EQ(dbtest::match(conn, "tickets_trigram", "\"ogi\""), dbtest::match(conn, "tickets_fts", "login"));
  // The inner quotes make the text one FTS5 phrase; a bare hyphen is not allowed in an unquoted
  // FTS5 word. "cme-1" lies inside ACME-1 only, since the other keys are ACME-2 and ACME-3.
  EXPECT_EQ(dbtest::match(conn, "tickets_trigram", "\"cme-1\"").size(), 1u);
  // "ld on" spans the space in "Old one", which a trigram index could match, so an empty answer
  // shows that the deleted t2 was kept out of this index too.
  EXPECT_TRUE(dbtest::match(conn, "tickets_trigram", "\"ld on\"").empty());
}

// Rows are read before the upgrade and compared afterwards, which is why this test starts from the
// bare fixture and repeats the second-start check of upgraded() by hand.
TEST(Upgrade, TwoKindProviderTablesAreRebuiltKeepingEveryRowAndReference) {
  auto db = dbtest::from_fixture("provider_two_kinds.sql");
  Rows before_workspaces, before_tickets, before_logs, before_comments;
  {
    // rowid is named explicitly because SELECT * leaves it out. The search indexes refer to their
    // content rows by rowid, so a rebuild that numbered the rows anew would make a search hit
    // point at the wrong ticket.
    auto conn = db.open();
    before_workspaces = rows_of(conn, "SELECT rowid, * FROM workspaces ORDER BY rowid");
    before_tickets = rows_of(conn, "SELECT rowid, * FROM tickets ORDER BY rowid");
    before_logs = rows_of(conn, "SELECT rowid, * FROM work_logs ORDER BY rowid");
    before_comments = rows_of(conn, "SELECT rowid, * FROM comments ORDER BY rowid");
  }
  ASSERT_TRUE(db::migration::init_db(db.path()));
  {
    auto conn = db.open();
    const auto once = dbtest::snapshot(conn);
    ASSERT_TRUE(db::migration::init_db(db.path()));  // the marker stops a second rebuild
    EXPECT_EQ(dbtest::snapshot(conn), once);
  }
  auto conn = db.open();
  expect_current_tables(conn);

  // Same rows, same ids, same rowids; the fixture's tables have every column but the two
  // of a post whose answer was lost, added empty after them.
  auto with_unconfirmed = [](Rows rows) {
    // rows_of joins columns with '|', so two NULL columns at the end of a table lengthen each line
    // by exactly this text. The comparison therefore also fixes their position: columns put
    // anywhere else would break it. workspaces gains no column and is compared without this.
    for (auto& r : rows) r += "|<null>|<null>";
    return rows;
  };
  EXPECT_EQ(rows_of(conn, "SELECT rowid, * FROM workspaces ORDER BY rowid"), before_workspaces);
  EXPECT_EQ(rows_of(conn, "SELECT rowid, * FROM tickets ORDER BY rowid"), with_unconfirmed(before_tickets));
  EXPECT_EQ(rows_of(conn, "SELECT rowid, * FROM work_logs ORDER BY rowid"), with_unconfirmed(before_logs));
  EXPECT_EQ(rows_of(conn, "SELECT rowid, * FROM comments ORDER BY rowid"), with_unconfirmed(before_comments));
  // Settings refer to a workspace, so a rebuild that dropped workspaces with enforcement on could
  // remove them by cascade. The values here are the ones that must still be present.
  EXPECT_EQ(rows_of(conn, "SELECT done_conflict_mode, cutoff_time_local FROM workspace_flow_settings"), Rows{"prompt|06:30"});

  // No temporary tables left, no CHECK on the provider any more.
  for (const auto& name : dbtest::names_of(conn, "table")) EXPECT_EQ(name.find("allow_linear"), std::string::npos) << name;
  // Both values have to get past the provider rule of the rebuilt workspaces table. The row w-gh
  // is also the parent that the ticket insert below needs, so the order of the two statements
  // matters.
  EXPECT_TRUE(conn.exec("INSERT INTO workspaces (id, name, slug, provider_type) VALUES ('w-lin', 'L', 'l', 'linear'),"
                        " ('w-gh', 'G', 'g', 'github')"));
  EXPECT_TRUE(conn.exec("INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title) "
                        "VALUES ('t-gh', 'w-gh', 'github', 'o/r#1', '1', 'gh issue')"));

  // Every other table still refers to workspaces and tickets by those names.
  for (const char* table : {"tickets", "work_logs", "ticket_events", "ticket_clear_state", "standup_periods",
                            "workspace_flow_settings"}) {
    // Renaming a table in SQLite can rewrite the references that other tables hold to it. A
    // rebuild that goes through temporary names could thus leave a child table pointing at a name
    // that no longer exists, which shows up here as a different target. The column name is quoted
    // because "table" is an SQL keyword.
    for (const auto& target : rows_of(conn, std::string("SELECT \"table\" FROM pragma_foreign_key_list('") + table + "')")) {
      EXPECT_TRUE(target == "workspaces" || target == "tickets") << table << " -> " << target;
    }
  }
  // The rebuilt tables carry their indexes and the ticket index its triggers.
  auto indexes = dbtest::names_of(conn, "index");
  for (const char* i : {"idx_workspaces_slug_active", "idx_tickets_status", "idx_tickets_deleted_at",
                        "idx_work_logs_ticket", "idx_work_logs_external_worklog", "idx_comments_ticket_created",
                        "idx_comments_external_comment_id"}) {
    EXPECT_TRUE(indexes.contains(i)) << i;
  }
  // The id is new, so it is the slug that collides with a live workspace. This shows that
  // idx_workspaces_slug_active still enforces uniqueness and is not just present by name.
  EXPECT_FALSE(conn.exec("INSERT INTO workspaces (id, name, slug) VALUES ('w-dup', 'D', 'acme')"));

  // The ticket index covers the live rows only, and keeps following edits.
  const std::set<int64_t> fence{9};
  // The hits are rowids: 9 is ticket t-b and 5 is the one about the login. The fixture has three
  // tickets, so a copy that numbered them from 1 could not reach either value.
  EXPECT_EQ(dbtest::match(conn, "tickets_fts", "fence"), fence);
  EXPECT_EQ(dbtest::match(conn, "tickets_fts", "login"), std::set<int64_t>{5});
  EXPECT_TRUE(dbtest::match(conn, "tickets_fts", "buried").empty());
  ASSERT_TRUE(conn.exec("UPDATE tickets SET title = 'Paint wall' WHERE id = 't-b'"));
  // The update trigger has to take the old words out as well as put the new ones in. If only the
  // second half ran, rowid 9 would be found under both "fence" and "wall".
  EXPECT_TRUE(dbtest::match(conn, "tickets_fts", "fence").empty());
  EXPECT_EQ(dbtest::match(conn, "tickets_fts", "wall"), fence);

  // Cascades still reach the other tables.
  ASSERT_TRUE(conn.exec("DELETE FROM tickets WHERE id = 't-b'"));
  EXPECT_EQ(int_of(conn, "SELECT COUNT(*) FROM ticket_clear_state"), 0);
  ASSERT_TRUE(conn.exec("DELETE FROM workspaces WHERE id = 'w-jira'"));
  // These strings are pasted after FROM, so an entry may carry its own WHERE. Only tickets needs
  // one: t-gh, inserted above, belongs to w-gh and must outlive w-jira.
  for (const char* table : {"tickets WHERE workspace_id = 'w-jira'", "work_logs", "ticket_events", "standup_periods",
                            "workspace_flow_settings"}) {
    EXPECT_EQ(int_of(conn, std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  }
  EXPECT_EQ(int_of(conn, "SELECT COUNT(*) FROM comments"), 1);
}

// Rows that were already broken before the upgrade must not block it, nor be deleted by it. The
// rebuild-breaking case in the next test is the opposite: there the upgrade itself would create
// the broken reference.
TEST(Upgrade, OrphanRowsOlderThanTheRebuildAreLoggedOnceAndLeftAlone) {
  auto db = dbtest::from_fixture("provider_two_kinds.sql");
  // Hand edits with enforcement off, as the sqlite3 shell leaves them.
  db.exec("PRAGMA foreign_keys = OFF;"
          "INSERT INTO ticket_events (id, workspace_id, ticket_id, event_type, occurred_at, payload_json) "
          "VALUES ('e-orphan', 'w-jira', 'no-such-ticket', 'x', 'now', '{}');"
          "INSERT INTO work_logs (id, ticket_id, started_at, time_spent_seconds) "
          "VALUES ('l-orphan', 'no-such-ticket', '2024-02-02T09:00:00+00:00', 60)");
  Rows orphans_before;
  {
    // Both broken rows come from the hand edits, one in ticket_events and one in work_logs, so the
    // fixture has none of its own. The same 2 must appear in the logged message below.
    auto conn = db.open();
    orphans_before = rows_of(conn, "SELECT \"table\", rowid, parent FROM pragma_foreign_key_check ORDER BY 1");
    ASSERT_EQ(orphans_before.size(), 2u);
  }

  ::testing::internal::CaptureStderr();
  // The captured text is fetched before the ASSERT on the result. A failing ASSERT leaves the test
  // at once, and an unfinished capture would swallow the error output that follows.
  auto first = db::migration::init_db(db.path());
  const std::string first_log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_NE(first_log.find("2 row(s) already referred to missing rows"), std::string::npos) << first_log;

  ::testing::internal::CaptureStderr();
  // A second capture keeps the two starts apart. The broken rows are still in the file at this
  // point, so silence here means that the message is tied to the rebuild and not repeated at later
  // starts.
  auto second = db::migration::init_db(db.path());
  const std::string second_log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second_log.find("missing rows"), std::string::npos) << second_log;

  auto conn = db.open();
  // The rowid and the parent's name are compared as well, so the work_logs orphan must have been
  // copied under its old rowid and must still refer to "tickets".
  EXPECT_EQ(rows_of(conn, "SELECT \"table\", rowid, parent FROM pragma_foreign_key_check ORDER BY 1"), orphans_before);
  EXPECT_EQ(rows_of(conn, "SELECT id FROM _schema_migrations"), Rows{"provider_type_allow_linear_v1"});
  EXPECT_EQ(int_of(conn, "SELECT COUNT(*) FROM tickets"), 3);
  EXPECT_EQ(rows_of(conn, "SELECT id FROM work_logs ORDER BY id"), (Rows{"l-a", "l-orphan"}));
  // The linear value was refused by the old provider CHECK, so a successful insert proves that the
  // rebuild really ran in spite of the orphans and was not just skipped.
  EXPECT_TRUE(conn.exec("INSERT INTO workspaces (id, name, slug, provider_type) VALUES ('x', 'x', 'x', 'linear')"));
  // Enforcement is back on for new rows.
  EXPECT_FALSE(conn.exec("INSERT INTO work_logs (id, ticket_id, started_at, time_spent_seconds) "
                         "VALUES ('l-new', 'no-such-ticket', 'now', 1)"));
}

TEST(Upgrade, RebuildThatWouldBreakAReferenceIsRolledBackAndRetried) {
  // CREATE TABLE AS copies columns and rows but no constraints or defaults. This is how the
  // reference to tickets gets lost below, and why the orphan's insert spells out created_at,
  // updated_at and sync_status, which the previous test could omit.
  auto db = dbtest::from_fixture("provider_two_kinds.sql");
  // An older work_logs without its reference to tickets: its orphan breaks no rule
  // until the rebuild gives the table the reference.
  db.exec("PRAGMA foreign_keys = OFF;"
          "CREATE TABLE work_logs_plain AS SELECT * FROM work_logs; DROP TABLE work_logs;"
          "ALTER TABLE work_logs_plain RENAME TO work_logs;"
          "INSERT INTO work_logs (id, ticket_id, started_at, time_spent_seconds, created_at, updated_at, sync_status) "
          "VALUES ('l-orphan', 'no-such-ticket', '2024-02-02T09:00:00+00:00', 60, 'now', 'now', 'synced')");
  {
    auto conn = db.open();
    // No broken reference may be visible before the upgrade. Otherwise the row would count as an
    // older orphan, which is tolerated, and the refusal tested here would not happen.
    ASSERT_EQ(int_of(conn, "SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);
  }
  auto status = db::migration::init_db(db.path());
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().message.find("a row of work_logs"), std::string::npos) << status.error().message;
  {
    auto conn = db.open();
    // The marker must be missing after the failure. If it stayed, the next start would take the
    // rebuild as done and the old provider rule would remain for good.
    EXPECT_EQ(int_of(conn, "SELECT COUNT(*) FROM _schema_migrations"), 0);
    // The old CHECK text in the stored definition shows that the table change itself was undone,
    // not just the marker withheld. The counts below show the same for the rows: three tickets,
    // and l-a with l-orphan in work_logs.
    EXPECT_NE(text_of(conn, "SELECT sql FROM sqlite_master WHERE name = 'workspaces'").find("provider_type IN"),
              std::string::npos);
    EXPECT_EQ(int_of(conn, "SELECT COUNT(*) FROM tickets"), 3);
    EXPECT_EQ(int_of(conn, "SELECT COUNT(*) FROM work_logs"), 2);
    EXPECT_EQ(int_of(conn, "PRAGMA foreign_keys"), 1);
    for (const auto& name : dbtest::names_of(conn, "table")) EXPECT_EQ(name.find("allow_linear"), std::string::npos);
    // Removing the one offending row is all that the retry needs. The same file then upgrades at
    // the next start, with l-a and its 3600 seconds intact.
    ASSERT_TRUE(conn.exec("DELETE FROM work_logs WHERE id = 'l-orphan'"));
  }
  ASSERT_TRUE(db::migration::init_db(db.path()));
  auto conn = db.open();
  EXPECT_TRUE(conn.exec("INSERT INTO workspaces (id, name, slug, provider_type) VALUES ('x', 'x', 'x', 'linear')"));
  EXPECT_EQ(rows_of(conn, "SELECT id, time_spent_seconds FROM work_logs"), Rows{"l-a|3600"});
}

TEST(Upgrade, MissingColumnsAreAddedWithTheirDefaults) {
  auto db = upgraded("lacking_columns.sql");
  auto conn = db.open();
  expect_current_tables(conn);
  // Presence is tested by name first, so that a column left out is reported on its own and not as
  // a failed query further down.
  for (const char* column : {"conflict_state", "description", "priority", "issue_type", "sync_error",
                             "assignee_account_id", "assignee_display_name", "pending_assignee_id", "local_track",
                             "local_track_note", "local_track_date", "completed_at", "custom_fields_data",
                             "provider_type"}) {
    EXPECT_TRUE(has_column(conn, "tickets", column)) << column;
  }
  // "IS NULL" columns read 1 where the value is NULL, so the row says: provider jira, no key
  // prefix, next sequence number 1. A default must reach the rows that already exist, not just
  // later inserts.
  EXPECT_EQ(rows_of(conn, "SELECT id, name, provider_type, key_prefix IS NULL, next_local_seq FROM workspaces"),
            Rows{"w1|Acme|jira|1|1"});
  EXPECT_EQ(rows_of(conn, "SELECT id, title, status, provider_type, description IS NULL FROM tickets"),
            Rows{"t1|Old ticket|todo|jira|1"});
  // Read in order, the expected row means: workspace w1 active, no tutorial state, note scope
  // global, bridge off, no bridge port, MCP server off, storage mode embedded, no vault path. Both
  // optional servers thus stay off for a user who upgrades.
  EXPECT_EQ(rows_of(conn, "SELECT active_workspace_id, tutorial_state_json IS NULL, brimel_default_note_scope, "
                          "raycast_bridge_enabled, raycast_bridge_port IS NULL, mcp_server_enabled, "
                          "brimel_storage_mode, brimel_vault_path IS NULL FROM app_settings"),
            Rows{"w1|1|global|0|1|0|embedded|1"});
  EXPECT_EQ(rows_of(conn, "SELECT id, sort_order, parent_section_id IS NULL FROM manager_sections"), Rows{"s1|2|1"});
  EXPECT_EQ(rows_of(conn, "SELECT id, is_enabled, last_refreshed_at IS NULL, last_error IS NULL FROM manager_sources"),
            Rows{"src1|1|1|1"});
  EXPECT_EQ(rows_of(conn, "SELECT cutoff_time_local, standup_window_default, allow_manual_range_override, "
                          "today_track_status_parity FROM workspace_flow_settings"),
            Rows{"05:00|rolling_24h|1|1"});
  // Added columns carry no CHECK on an upgraded file; nesting has no foreign key there.
  EXPECT_TRUE(conn.exec("UPDATE workspace_flow_settings SET standup_window_default = 'rolling'"));
  EXPECT_TRUE(conn.exec("INSERT INTO manager_sections (id, manager_view_id, parent_section_id, name) "
                        "VALUES ('s2', 'v1', 'no-such-section', 'Loose')"));
  EXPECT_EQ(rows_of(conn, "SELECT id, time_spent_seconds FROM work_logs"), Rows{"l1|600"});
  // The old workspace still cascades to its ticket.
  ASSERT_TRUE(conn.exec("DELETE FROM workspaces WHERE id = 'w1'"));
  EXPECT_EQ(int_of(conn, "SELECT COUNT(*) FROM tickets"), 0);
}

// Tags are derived from hashtags in the title by the same rule as tags_json_from_title: the first
// spelling is kept, and a title without any gives [] instead of NULL.
TEST(Upgrade, NotesWithEntryTypeGetTagsFromTheirTitles) {
  auto db = upgraded("notes_entry_type.sql");
  auto conn = db.open();
  expect_current_tables(conn);
  // SQLite refuses to drop a column while an index uses it, so an index on entry_type has to go
  // before the column does. Both results are checked here.
  EXPECT_FALSE(has_column(conn, "brimel_entries", "entry_type"));
  EXPECT_TRUE(has_column(conn, "brimel_entries", "workspace_id"));
  EXPECT_FALSE(dbtest::names_of(conn, "index").contains("idx_brimel_entries_entry_type_active"));
  EXPECT_TRUE(dbtest::names_of(conn, "index").contains("idx_brimel_entries_workspace_active"));
  // n-tags keeps the capitals of "Release-Notes" and its own metadata, and n-plain gets an empty
  // list. workspace_id is new and stays NULL for these notes, since nothing in the old rows says
  // where they belong.
  EXPECT_EQ(rows_of(conn, "SELECT id, tags_json, metadata_json, workspace_id IS NULL FROM brimel_entries ORDER BY id"),
            (Rows{"n-gone|[\"old\"]|<null>|1", "n-plain|[]|<null>|1",
                  "n-tags|[\"ops\",\"Release-Notes\"]|{\"pinned\":true}|1"}));
  EXPECT_EQ(rows_of(conn, "SELECT id FROM brimel_links"), Rows{"k1"});
  // The notes index is new: it holds the live notes that were already there.
  const auto shipping = dbtest::match(conn, "brimel_entries_fts", "shipping");
  EXPECT_EQ(shipping.size(), 1u);
  EXPECT_EQ(dbtest::match(conn, "brimel_entries_fts", "milk").size(), 1u);
  EXPECT_TRUE(dbtest::match(conn, "brimel_entries_fts", "forgotten").empty());
  // tags_json added by the upgrade has no default; writers give it.
  EXPECT_TRUE(conn.exec("INSERT INTO brimel_entries (id, title, content, tags_json) VALUES ('n-new', 'x', 'y', '[]')"));
}

TEST(Upgrade, NotesIndexWithAnotherTokenizerIsRebuiltWithUnicode61) {
  auto db = upgraded("notes_fts_porter.sql");
  auto conn = db.open();
  expect_current_tables(conn);
  // The tokenizer is part of the virtual table's CREATE statement, so the stored SQL shows which
  // one is in use. It cannot be changed on an existing FTS5 table, hence the rebuild.
  EXPECT_NE(text_of(conn, "SELECT sql FROM sqlite_master WHERE name = 'brimel_entries_fts'").find("unicode61"),
            std::string::npos);
  const int64_t cafe = int_of(conn, "SELECT rowid FROM brimel_entries WHERE id = 'n-cafe'");
  EXPECT_EQ(dbtest::match(conn, "brimel_entries_fts", "cafe"), std::set<int64_t>{cafe});  // diacritics folded
  // The porter tokenizer shortens "running" to "run", so this search would hit if the old tokens
  // or the old tokenizer were still in place. unicode61 keeps whole words.
  EXPECT_TRUE(dbtest::match(conn, "brimel_entries_fts", "run").empty());                  // no more stemming
  EXPECT_EQ(dbtest::match(conn, "brimel_entries_fts", "quarterly").size(), 1u);          // the deleted one is out
  // An edit after the rebuild shows that the triggers work with the new table: the new word is
  // found and the old one is not.
  ASSERT_TRUE(conn.exec("UPDATE brimel_entries SET content = 'walking' WHERE id = 'n-cafe'"));
  EXPECT_EQ(dbtest::match(conn, "brimel_entries_fts", "walking"), std::set<int64_t>{cafe});
  EXPECT_TRUE(dbtest::match(conn, "brimel_entries_fts", "running").empty());
}

// Calls the one step directly on a file that is current already. Going through init_db would not
// tell which step had altered something.
TEST(Upgrade, NotesIndexWithUnicode61IsLeftAlone) {
  vs::testing::TempDb db;
  db.exec("INSERT INTO brimel_entries (id, title, content) VALUES ('n', 'kept', 'words')");
  auto conn = db.open();
  const auto before = dbtest::snapshot(conn);
  ASSERT_TRUE(db::migration::ensure_brimel_fts_unicode61(conn));
  EXPECT_EQ(dbtest::snapshot(conn), before);
}

TEST(Upgrade, DuplicateNoteLinksKeepTheOldestAndBecomeUnique) {
  auto db = upgraded("duplicate_links.sql");
  auto conn = db.open();
  expect_current_tables(conn);
  // The oldest link is chosen by rowid and not by id: zz-first has rowid 1 although its id sorts
  // last. A link in the opposite direction or of another type is no duplicate, so rowids 4 and 5
  // stay as well.
  EXPECT_EQ(rows_of(conn, "SELECT rowid, id FROM brimel_links ORDER BY rowid"),
            (Rows{"1|zz-first", "4|other-type", "5|reverse", "6|c-first"}));
  EXPECT_FALSE(conn.exec("INSERT INTO brimel_links (id, source_id, target_id, link_type) VALUES ('n', 'a', 'b', 'tag')"));
  // The reverse of an existing pair may be free, so the uniqueness covers source, target and type
  // together and in that order. The id n is still unused because the insert above was refused.
  EXPECT_TRUE(conn.exec("INSERT INTO brimel_links (id, source_id, target_id, link_type) VALUES ('n', 'c', 'a', 'tag')"));
}

// Only the exact old default is moved. 17448 stands for a port the user picked, NULL for none
// stored, and 17847 for a value that is current already; all three have to stay.
TEST(Upgrade, OldBridgePortMovesToTheNewDefault) {
  struct Case {
    const char* stored;
    const char* after;
  };
  for (const Case& c : {Case{"17447", "17847"}, Case{"17448", "17448"}, Case{"NULL", "<null>"}, Case{"17847", "17847"}}) {
    auto db = dbtest::from_fixture("bridge_port_17447.sql");
    // The value is pasted into the SQL as text, so "NULL" acts as the keyword and not as a string.
    // In the expected row it then appears as <null>, the way rows_of writes it.
    db.exec(std::string("UPDATE app_settings SET raycast_bridge_port = ") + c.stored);
    ASSERT_TRUE(db::migration::init_db(db.path()));
    auto conn = db.open();
    EXPECT_EQ(rows_of(conn, "SELECT raycast_bridge_port, raycast_bridge_enabled, mcp_server_enabled FROM app_settings"),
              Rows{std::string(c.after) + "|1|0"})
        << c.stored;
  }
}

TEST(Upgrade, UnguardedSearchTriggersAreReplacedAndTheIndexesRefilled) {
  {  // The fixture's indexes really are wrong before the upgrade.
    auto old = dbtest::from_fixture("unguarded_triggers.sql");
    auto conn = old.open();
    // "apple" hits two tickets here, but after the upgrade only t-live. Without this check the
    // test could pass on a fixture whose index had never been wrong.
    EXPECT_EQ(dbtest::match(conn, "tickets_fts", "apple").size(), 2u);
  }
  auto db = upgraded("unguarded_triggers.sql");
  auto conn = db.open();
  expect_current_tables(conn);
  // An FTS5 'delete' command for a row that is not in the index can damage the index. Deleted rows
  // are not in it, so the delete and update triggers have to test OLD.deleted_at before they
  // remove anything.
  for (const char* trigger : {"tickets_fts_ad", "tickets_fts_au", "brimel_entries_ad", "brimel_entries_au"}) {
    EXPECT_NE(text_of(conn, std::string("SELECT sql FROM sqlite_master WHERE name = '") + trigger + "'")
                  .find("OLD.deleted_at IS NULL"),
              std::string::npos)
        << trigger;
  }
  auto rowid = [&](const char* table, const char* id) {
    return int_of(conn, std::string("SELECT rowid FROM ") + table + " WHERE id = '" + id + "'");
  };
  // The rowids are looked up by id, so these checks do not depend on the order in which the
  // fixture inserts its rows.
  const std::set<int64_t> live_ticket{rowid("tickets", "t-live")};
  const std::set<int64_t> live_note{rowid("brimel_entries", "n-live")};
  EXPECT_EQ(dbtest::match(conn, "tickets_fts", "apple"), live_ticket);
  EXPECT_EQ(dbtest::match(conn, "tickets_fts", "banana"), live_ticket);
  EXPECT_TRUE(dbtest::match(conn, "tickets_fts", "cherry").empty());
  EXPECT_TRUE(dbtest::match(conn, "tickets_fts", "damson").empty());
  EXPECT_EQ(dbtest::match(conn, "brimel_entries_fts", "apple"), live_note);
  EXPECT_TRUE(dbtest::match(conn, "brimel_entries_fts", "cherry").empty());
  EXPECT_TRUE(dbtest::match(conn, "brimel_entries_fts", "damson").empty());

  // Bringing a note back puts it into the index again.
  ASSERT_TRUE(conn.exec("UPDATE brimel_entries SET deleted_at = NULL WHERE id = 'n-late'"));
  // The old version of n-late was deleted, so the guarded trigger removes nothing and only adds
  // the restored text. Before this update "damson" had no hit at all.
  EXPECT_EQ(dbtest::match(conn, "brimel_entries_fts", "damson"), std::set<int64_t>{rowid("brimel_entries", "n-late")});
}

// The tracker's own change time arrives empty on every ticket; the rows stay as they were.
TEST(Upgrade, TicketsGainTheRemoteTimeColumnEmpty) {
  auto db = upgraded("tickets_without_remote_time.sql");
  auto conn = db.open();
  expect_current_tables(conn);
  // t1 carries conflict data and t2 has none, so the two rows show that conflict_state is kept
  // both when set and when NULL.
  EXPECT_EQ(rows_of(conn, "SELECT id, title, sync_status, conflict_state IS NOT NULL, remote_updated_at IS NULL "
                          "FROM tickets ORDER BY id"),
            (Rows{"t1|Mine|conflict|1|1", "t2|Synced|synced|0|1"}));
}

// A post whose answer was lost is marked on its row; older files gain the two columns
// empty, the rows unchanged, and the sync states stay the three they were.
TEST(Upgrade, RowsGainTheSentAnswerUnknownColumnsEmpty) {
  auto db = upgraded("tickets_without_remote_time.sql");
  auto conn = db.open();
  expect_current_tables(conn);
  EXPECT_EQ(rows_of(conn, "SELECT id, sync_status, unconfirmed_sent_at IS NULL, unconfirmed_sent_text IS NULL "
                          "FROM tickets ORDER BY id"),
            (Rows{"t1|conflict|1|1", "t2|synced|1|1"}));
  ASSERT_TRUE(conn.exec("INSERT INTO comments (id, ticket_id, body, sync_status, unconfirmed_sent_at, "
                        "unconfirmed_sent_text) VALUES ('c1', 't2', 'hi', 'pending_push', '2026-01-01T00:00:00Z', 'hi')"));
  ASSERT_TRUE(conn.exec("INSERT INTO work_logs (id, ticket_id, started_at, time_spent_seconds, sync_status, "
                        "unconfirmed_sent_at, unconfirmed_sent_text) VALUES "
                        "('w1', 't2', '2026-01-01T09:00:00Z', 60, 'pending_push', '2026-01-01T00:00:00Z', '{}')"));
  // An UPDATE that matches no row succeeds without testing any CHECK, so the refusal depends on
  // rowid 1 being there. For work_logs that is the row inserted just above.
  for (std::string_view table : {"tickets", "work_logs"}) {
    auto refused = conn.exec("UPDATE " + std::string(table) + " SET sync_status = 'sent' WHERE rowid = 1");
    EXPECT_FALSE(refused) << table;
  }
  ASSERT_TRUE(db::migration::init_db(db.path()));  // a second start keeps the marks
  // The work log's text is the JSON object {} and the comment's is its plain body. Both must come
  // back unchanged, one from each table.
  EXPECT_EQ(rows_of(conn, "SELECT unconfirmed_sent_text FROM comments UNION ALL SELECT unconfirmed_sent_text FROM work_logs"),
            (Rows{"hi", "{}"}));
}

// A file whose ticket indexes re-index on every update (the form before the update
// triggers named their columns) gets the current triggers, keeps its rows and indexes,
// and from then on a text edit is found by the new text only.
TEST(Upgrade, TicketIndexUpdateTriggersOfTheOlderFormAreReplaced) {
  // The expected trigger texts are taken from a new file, so this test needs no second copy of the
  // SQL and follows the schema when that changes.
  vs::testing::TempDb fresh;
  std::map<std::string, std::string> current;
  {
    auto conn = fresh.open();
    for (const char* t : {"tickets_fts_ai", "tickets_fts_ad", "tickets_fts_au", "tickets_trigram_ai",
                          "tickets_trigram_ad", "tickets_trigram_au"}) {
      current[t] = text_of(conn, std::string("SELECT sql FROM sqlite_master WHERE name = '") + t + "'");
    }
  }
  vs::testing::TempDb db;
  {
    auto conn = db.open();
    // Only the update trigger of each index is put back to the older form. It has no column list,
    // so it fires on any change to a ticket, such as the status update below.
    for (const std::string f : {"tickets_fts", "tickets_trigram"}) {
      ASSERT_TRUE(conn.exec("DROP TRIGGER " + f + "_au;\nCREATE TRIGGER " + f + "_au AFTER UPDATE ON tickets BEGIN\n"
                            "  INSERT INTO " + f + "(" + f + ", rowid, external_key, title, description)\n"
                            "  SELECT 'delete', OLD.rowid, OLD.external_key, OLD.title, COALESCE(OLD.description, '')\n"
                            "  WHERE OLD.deleted_at IS NULL;\n"
                            "  INSERT INTO " + f + "(rowid, external_key, title, description)\n"
                            "  SELECT NEW.rowid, NEW.external_key, NEW.title, COALESCE(NEW.description, '')\n"
                            "  WHERE NEW.deleted_at IS NULL;\nEND;"));
    }
    // t2 has no description, which sends a NULL through the COALESCE in the old trigger. Its
    // status update makes that trigger remove and re-add the same text before the upgrade, so the
    // index holds entries written by the older form.
    ASSERT_TRUE(conn.exec("INSERT INTO workspaces (id, name, slug) VALUES ('w1', 'W', 'w');"
                          "INSERT INTO tickets (id, workspace_id, external_key, external_id, title, description) "
                          "VALUES ('t1', 'w1', 'ABC-123', 'e1', 'amber', 'birch'), "
                          "('t2', 'w1', 'ABC-124', 'e2', 'cedar', NULL);"
                          "UPDATE tickets SET status = 'done' WHERE id = 't2'"));
  }
  const std::string rows_sql = "SELECT rowid, id, external_key, title, description, status FROM tickets ORDER BY id";
  // Calling the lambda at once closes its connection before init_db runs, while the rows stay
  // available for comparison.
  const auto before = [&] {
    auto conn = db.open();
    return rows_of(conn, rows_sql);
  }();
  ASSERT_TRUE(db::migration::init_db(db.path()));
  auto conn = db.open();
  for (const auto& [name, sql] : current) {
    EXPECT_EQ(text_of(conn, "SELECT sql FROM sqlite_master WHERE name = '" + name + "'"), sql) << name;
  }
  EXPECT_EQ(rows_of(conn, rows_sql), before);
  auto rowid = [&](const char* id) {
    return int_of(conn, std::string("SELECT rowid FROM tickets WHERE id = '") + id + "'");
  };
  const std::set<int64_t> t1{rowid("t1")}, t2{rowid("t2")};
  for (const char* fts : {"tickets_fts", "tickets_trigram"}) {
    EXPECT_EQ(dbtest::match(conn, fts, "amber"), t1) << fts;
    EXPECT_EQ(dbtest::match(conn, fts, "cedar"), t2) << fts;
  }
  // "bc-12" occurs in both ABC-123 and ABC-124, so both tickets must be found by the middle of
  // their keys.
  EXPECT_EQ(dbtest::match(conn, "tickets_trigram", "\"bc-12\""), (std::set<int64_t>{rowid("t1"), rowid("t2")}));

  // The first update touches no indexed column and must leave t1 searchable. The second changes
  // the title, so "cedar" must give way to "delta" in both indexes.
  ASSERT_TRUE(conn.exec("UPDATE tickets SET sync_status = 'synced' WHERE id = 't1';"
                        "UPDATE tickets SET title = 'delta' WHERE id = 't2'"));
  for (const char* fts : {"tickets_fts", "tickets_trigram"}) {
    EXPECT_EQ(dbtest::match(conn, fts, "amber"), t1) << fts;
    EXPECT_EQ(dbtest::match(conn, fts, "delta"), t2) << fts;
    EXPECT_TRUE(dbtest::match(conn, fts, "cedar").empty()) << fts;
  }
}

// Each older form on its own reaches the same set of objects as a new file.
TEST(Upgrade, EveryOlderFormEndsWithTheObjectsOfANewFile) {
  vs::testing::TempDb fresh;
  auto fresh_conn = fresh.open();
  std::set<std::string> expected;
  // SQLite itself creates the sqlite_autoindex entries for UNIQUE and PRIMARY KEY constraints, so
  // they are left out. Names and types are compared but not the SQL, because upgraded tables may
  // lack a CHECK or a foreign key that a new file has, as MissingColumnsAreAddedWithTheirDefaults
  // accepts.
  for (const auto& row : rows_of(fresh_conn, "SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_autoindex%'"))
    expected.insert(row);
  for (const char* fixture : {"legacy_jira_columns.sql", "provider_two_kinds.sql", "lacking_columns.sql",
                              "notes_entry_type.sql", "notes_fts_porter.sql", "duplicate_links.sql",
                              "bridge_port_17447.sql", "unguarded_triggers.sql", "tickets_without_remote_time.sql"}) {
    auto db = dbtest::from_fixture(fixture);
    ASSERT_TRUE(db::migration::init_db(db.path())) << fixture;
    auto conn = db.open();
    std::set<std::string> got;
    for (const auto& row : rows_of(conn, "SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_autoindex%'"))
      got.insert(row);
    // Equality of the sets works in both directions: it reports an object the upgrade did not
    // create as well as an old index, trigger or temporary table it left behind.
    EXPECT_EQ(got, expected) << fixture;
  }
}

// A file of the step before the list-order indexes: its tickets stay, it gains the
// indexes.
TEST(Upgrade, TicketsGainTheListOrderIndexesKeepingTheirRows) {
  vs::testing::TempDb db;  // the current form, then back to the step before
  auto conn = db.open();
  auto made = conn.exec("DROP INDEX idx_tickets_live_updated_order; DROP INDEX idx_tickets_workspace_live_created;"
                        "INSERT INTO workspaces (id, name, slug, created_at, updated_at) VALUES "
                        "('w1', 'W', 'w', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z');"
                        "INSERT INTO tickets (id, workspace_id, external_id, external_key, title, sync_status, "
                        "created_at, updated_at) VALUES "
                        "('t1', 'w1', '1', 'K-1', 'One', 'synced', '2026-01-01T00:00:00Z', '2026-01-03T00:00:00Z'),"
                        "('t2', 'w1', '2', 'K-2', 'Two', 'synced', '2026-01-02T00:00:00Z', '2026-01-02T00:00:00Z');");
  ASSERT_TRUE(made) << made.error().message;
  // conn stays open during the upgrade and reads the result afterwards, so the new indexes must be
  // visible to a connection that was opened before they existed.
  ASSERT_TRUE(db::migration::init_db(db.path()));
  EXPECT_EQ(rows_of(conn, "SELECT id, title FROM tickets ORDER BY id"), (Rows{"t1|One", "t2|Two"}));
  auto indexes = dbtest::names_of(conn, "index");
  EXPECT_TRUE(indexes.contains("idx_tickets_live_updated_order"));
  EXPECT_TRUE(indexes.contains("idx_tickets_workspace_live_created"));
}

TEST(TableHasColumn, MatchesExactNamesAndRefusesParameters) {
  vs::testing::TempDb db;
  auto conn = db.open();
  // EXPECT_EQ looks at the value inside the result, whereas ASSERT_FALSE and EXPECT_FALSE below
  // ask whether the call failed. "Column not found" and "could not look" must remain different
  // answers.
  EXPECT_EQ(db::migration::table_has_column(conn, "PRAGMA table_info(tickets)", "external_key"), true);
  // SQL treats column names without regard to case, but this lookup does not, so callers have to
  // pass the name just as the table declares it.
  EXPECT_EQ(db::migration::table_has_column(conn, "PRAGMA table_info(tickets)", "External_Key"), false);
  // SQLite's table_info returns no rows for an unknown table and raises no error, so a missing
  // table reads as a missing column.
  EXPECT_EQ(db::migration::table_has_column(conn, "PRAGMA table_info(no_such_table)", "id"), false);
  auto with_param = db::migration::table_has_column(conn, "SELECT ?1, ?2", "x");
  ASSERT_FALSE(with_param);
  EXPECT_NE(with_param.error().message.find("parameters"), std::string::npos);
  EXPECT_FALSE(db::migration::table_has_column(conn, "PRAGMA nonsense(", "x"));
}

TEST(ExecuteAllowingDuplicateColumn, ToleratesOnlyAnExistingColumn) {
  vs::testing::TempDb db;
  auto conn = db.open();
  // tickets already has a title, so SQLite rejects this statement and the rejection is turned into
  // success. That lets an upgrade step run again on a file that has the column.
  EXPECT_TRUE(db::migration::execute_allowing_duplicate_column(conn, "ALTER TABLE tickets ADD COLUMN title TEXT"));
  EXPECT_TRUE(db::migration::execute_allowing_duplicate_column(conn, "ALTER TABLE tickets ADD COLUMN extra TEXT"));
  EXPECT_TRUE(has_column(conn, "tickets", "extra"));
  // Any other failure has to reach the caller with SQLite's own text; swallowing it would let an
  // upgrade continue on a table that is not there.
  auto missing = db::migration::execute_allowing_duplicate_column(conn, "ALTER TABLE nope ADD COLUMN x TEXT");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "no such table: nope");
}

}  // namespace
