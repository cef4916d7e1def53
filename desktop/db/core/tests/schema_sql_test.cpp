// A new database file: every object is there and the database enforces what it must.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "desktop/db/core/migration.hpp"
#include "desktop/db/core/tests/db_test_support.hpp"

namespace {

using dbtest::int_of;
using dbtest::rows_of;
using dbtest::text_of;

// Checks the schema from outside, through plain SQL: which objects exist, which writes are
// refused, what defaults and cascades leave behind, and whether the search indexes follow the
// rows. Tests on the shared fixture each get their own file and connection, and load this seed
// first when they need its rows. The tests at the end call init_db themselves, on files without a
// schema or at a path that cannot be opened, to see it fail and, where possible, complete on a
// second run. Within the seed, parents come before children because foreign keys are checked at
// each insert.
constexpr const char* kSeed = R"sql(
INSERT INTO workspaces (id, name, slug) VALUES ('w1', 'One', 'one'), ('w2', 'Two', 'two');
INSERT INTO tickets (id, workspace_id, external_key, external_id, title)
  VALUES ('t1', 'w1', 'ONE-1', '1001', 'first ticket'), ('t2', 'w1', 'ONE-2', '1002', 'second ticket'),
         ('t3', 'w2', 'TWO-1', '2001', 'other workspace');
INSERT INTO work_logs (id, ticket_id, started_at, time_spent_seconds) VALUES ('l1', 't1', '2025-01-01T09:00:00+00:00', 60);
INSERT INTO comments (id, ticket_id, body, created_at) VALUES ('c1', 't1', 'hello', '2025-01-01T09:00:00Z');
INSERT INTO ticket_events (id, workspace_id, ticket_id, event_type, occurred_at, payload_json)
  VALUES ('e1', 'w1', 't1', 'status_changed', '2025-01-01T09:00:00Z', '{}');
INSERT INTO ticket_clear_state (workspace_id, ticket_id, cleared_at, clear_mode)
  VALUES ('w1', 't1', '2025-01-01T09:00:00Z', 'session');
INSERT INTO workspace_flow_settings (workspace_id) VALUES ('w1');
INSERT INTO standup_periods (id, workspace_id, period_start_utc, period_end_utc, snapshot_markdown, snapshot_json)
  VALUES ('p1', 'w1', '2025-01-01T00:00:00Z', '2025-01-02T00:00:00Z', '# Standup', '{}');
)sql";

class NewDatabase : public ::testing::Test {
 protected:
  // conn is initialised from db, so db has to be declared first. Destruction runs the other way
  // round, which closes the connection before the file's owner goes away. GoogleTest builds a new
  // fixture object for each test, so no test sees another's rows.
  vs::testing::TempDb db;
  vs::sqlite::Connection conn = db.open();
};

TEST_F(NewDatabase, HasEveryTableIndexAndTrigger) {
  auto tables = dbtest::names_of(conn, "table");
  // These lists are tested with contains, so objects not named here, such as the shadow tables
  // FTS5 creates for itself, do not fail the test. It also means that a new table, index or
  // trigger is covered only once its name is added.
  for (const char* t : {"workspaces", "app_settings", "workspace_flow_settings", "_schema_migrations", "tickets",
                        "comments", "work_logs", "ticket_events", "ticket_clear_state", "tickets_fts",
                        "tickets_trigram", "standup_periods", "manager_views", "manager_sections", "manager_sources",
                        "brimel_entries", "brimel_links", "brimel_entries_fts"}) {
    EXPECT_TRUE(tables.contains(t)) << t;
  }
  auto indexes = dbtest::names_of(conn, "index");
  for (const char* i :
       {"idx_workspaces_slug_active", "idx_workspaces_deleted_at", "idx_tickets_workspace_external_id_active",
        "idx_tickets_workspace_active", "idx_tickets_status", "idx_tickets_deleted_at",
        "idx_tickets_live_created_at", "idx_work_logs_ticket",
        "idx_work_logs_started", "idx_work_logs_external_worklog", "idx_work_logs_deleted_at",
        "idx_manager_views_deleted_at", "idx_manager_sections_view_active", "idx_manager_sections_parent_active",
        "idx_manager_sections_deleted_at", "idx_manager_sources_section_active", "idx_manager_sources_type_active",
        "idx_manager_sources_deleted_at", "idx_ticket_events_workspace_time", "idx_ticket_events_ticket_time",
        "idx_ticket_events_type_time", "idx_standup_periods_workspace_end", "idx_ticket_clear_state_workspace_cleared",
        "idx_comments_ticket_created", "idx_comments_external_comment_id", "idx_brimel_entries_deleted_at",
        "idx_brimel_entries_workspace_active", "idx_brimel_links_source", "idx_brimel_links_target",
        "idx_brimel_links_src_tgt_type"}) {
    EXPECT_TRUE(indexes.contains(i)) << i;
  }
  auto triggers = dbtest::names_of(conn, "trigger");
  for (const char* t : {"tickets_fts_ai", "tickets_fts_ad", "tickets_fts_au", "tickets_trigram_ai",
                        "tickets_trigram_ad", "tickets_trigram_au", "brimel_entries_ai",
                        "brimel_entries_ad", "brimel_entries_au"}) {
    EXPECT_TRUE(triggers.contains(t)) << t;
  }
  // Unlike the name lists above, this is an exact comparison: a second recorded migration on a new
  // file fails here until it is added.
  EXPECT_EQ(rows_of(conn, "SELECT id FROM _schema_migrations"),
            std::vector<std::string>{"provider_type_allow_linear_v1"});
  EXPECT_EQ(rows_of(conn, "SELECT id FROM app_settings"), std::vector<std::string>{"1"});
  // Reads the stored CREATE text, so the tokenizer has to be spelled out in the schema even though
  // unicode61 is also what FTS5 uses by default.
  EXPECT_NE(text_of(conn, "SELECT sql FROM sqlite_master WHERE name = 'brimel_entries_fts'").find("unicode61"),
            std::string::npos);
}

TEST_F(NewDatabase, ChecksRefuseValuesOutsideTheirSets) {
  ASSERT_TRUE(conn.exec(kSeed));
  struct Case {
    const char* sql;
    // Compared with plain success or failure, so a statement expected to be refused must be valid
    // in everything but the value under test. A misspelled column would be refused too, and the
    // case would then prove nothing.
    bool accepted;
  };
  // The accepted cases matter as much as the refused ones: they pin down columns that take free
  // text, such as local_track, cutoff_time_local and the sync_status of comments. For
  // app_settings, id 2 is refused and so is a second id 1, which keeps the table at one row. The
  // two comment cases show that ticket_id may name a ticket that does not exist but may not be
  // NULL.
  const Case cases[] = {
      {"UPDATE tickets SET status = 'open' WHERE id = 't1'", false},
      {"UPDATE tickets SET status = 'canceled' WHERE id = 't1'", true},
      {"UPDATE tickets SET sync_status = 'dirty' WHERE id = 't1'", false},
      {"UPDATE tickets SET sync_status = 'conflict' WHERE id = 't1'", true},
      {"UPDATE tickets SET local_track = 'anything' WHERE id = 't1'", true},
      {"UPDATE tickets SET provider_type = 'github' WHERE id = 't1'", true},
      {"UPDATE workspaces SET provider_type = 'linear' WHERE id = 'w1'", true},
      {"UPDATE work_logs SET sync_status = 'pushed' WHERE id = 'l1'", false},
      {"UPDATE comments SET sync_status = 'whatever' WHERE id = 'c1'", true},
      {"UPDATE workspace_flow_settings SET standup_window_default = 'rolling' WHERE workspace_id = 'w1'", false},
      {"UPDATE workspace_flow_settings SET standup_window_default = 'custom' WHERE workspace_id = 'w1'", true},
      {"UPDATE workspace_flow_settings SET today_track_status_parity = 2 WHERE workspace_id = 'w1'", false},
      {"UPDATE workspace_flow_settings SET done_conflict_mode = 'remote_first' WHERE workspace_id = 'w1'", false},
      {"UPDATE workspace_flow_settings SET timezone_mode = 'local' WHERE workspace_id = 'w1'", false},
      {"UPDATE workspace_flow_settings SET clear_persistence_mode = 'forever' WHERE workspace_id = 'w1'", false},
      {"UPDATE workspace_flow_settings SET warn_on_session_clear_exit = 5 WHERE workspace_id = 'w1'", false},
      {"UPDATE workspace_flow_settings SET cutoff_time_local = 'late' WHERE workspace_id = 'w1'", true},
      {"UPDATE ticket_clear_state SET clear_mode = 'forever' WHERE ticket_id = 't1'", false},
      {"INSERT INTO app_settings (id) VALUES (2)", false},
      {"INSERT INTO app_settings (id) VALUES (1)", false},
      {"INSERT INTO tickets (id, workspace_id, external_key, external_id, title) VALUES ('tx', 'nope', 'X-1', 'x', 'x')",
       false},
      {"INSERT INTO work_logs (id, ticket_id, started_at, time_spent_seconds) VALUES ('lx', 'nope', 'now', 1)", false},
      {"INSERT INTO comments (id, ticket_id) VALUES ('cx', 'no-such-ticket')", true},
      {"INSERT INTO comments (id, ticket_id) VALUES ('cy', NULL)", false},
  };
  for (const auto& c : cases) {
    // Opened anew for each case and never committed here, so write a case against the seed rows
    // alone and not against what an earlier case changed.
    auto tx = vs::sqlite::Transaction::deferred(conn);
    ASSERT_TRUE(tx);
    EXPECT_EQ(conn.exec(c.sql).has_value(), c.accepted) << c.sql;
  }
}

TEST_F(NewDatabase, DefaultsFillOmittedColumns) {
  ASSERT_TRUE(conn.exec(kSeed));
  ASSERT_TRUE(conn.exec("INSERT INTO brimel_entries (id, title, content) VALUES ('n1', 'Note', 'body')"));
  // One exec runs all three statements in order, and each row names the one before it as its
  // parent: view, then section, then source.
  ASSERT_TRUE(conn.exec("INSERT INTO manager_views (id, name) VALUES ('v1', 'View');"
                        "INSERT INTO manager_sections (id, manager_view_id, name) VALUES ('s1', 'v1', 'S');"
                        "INSERT INTO manager_sources (id, manager_section_id, source_type, name) "
                        "VALUES ('src1', 's1', 'jql', 'Src')"));
  // Columns expected to be NULL are read through IS NULL, so a 1 in their place means no value.
  // Here "jira|1|1" reads as provider jira, no key_prefix, and next_local_seq starting at 1.
  EXPECT_EQ(rows_of(conn, "SELECT provider_type, key_prefix IS NULL, next_local_seq FROM workspaces WHERE id = 'w1'"),
            std::vector<std::string>{"jira|1|1"});
  EXPECT_EQ(rows_of(conn, "SELECT provider_type, status, sync_status FROM tickets WHERE id = 't1'"),
            std::vector<std::string>{"jira|backlog|pending_push"});
  // Comments start out as synced, while tickets and work logs start as pending_push. The 0 means
  // created_at is set, which comes from the seed and not from a default.
  EXPECT_EQ(rows_of(conn, "SELECT sync_status, created_at IS NULL FROM comments WHERE id = 'c1'"),
            std::vector<std::string>{"synced|0"});
  EXPECT_EQ(text_of(conn, "SELECT sync_status FROM work_logs WHERE id = 'l1'"), "pending_push");
  // The seed gives only workspace_id, so the other values are defaults. The expected string
  // follows the SELECT order: the fifth field, 1, says timezone_id is NULL, and the eleventh, 0,
  // is include_canceled_in_done_currently. A column added in the middle shifts the fields after
  // it.
  EXPECT_EQ(rows_of(conn,
                    "SELECT done_conflict_mode, done_history_include_local_done, done_history_include_provider_done, "
                    "timezone_mode, timezone_id IS NULL, standup_window_default, allow_manual_range_override, "
                    "cutoff_time_local, clear_persistence_mode, today_track_status_parity, "
                    "include_canceled_in_done_currently, warn_on_unknown_template_vars, warn_on_session_clear_exit "
                    "FROM workspace_flow_settings"),
            std::vector<std::string>{"local_first|1|1|workspace|1|rolling_24h|1|00:00|day_boundary|1|0|1|1"});
  // Neither the seed nor this test writes to app_settings; the row read here was put there when
  // the database was created.
  EXPECT_EQ(rows_of(conn,
                    "SELECT active_workspace_id IS NULL, tutorial_state_json IS NULL, brimel_default_note_scope, "
                    "raycast_bridge_enabled, raycast_bridge_port IS NULL, mcp_server_enabled, brimel_storage_mode, "
                    "brimel_vault_path IS NULL FROM app_settings"),
            std::vector<std::string>{"1|1|global|0|1|0|embedded|1"});
  EXPECT_EQ(rows_of(conn, "SELECT tags_json, workspace_id IS NULL FROM brimel_entries"),
            std::vector<std::string>{"[]|1"});
  EXPECT_EQ(rows_of(conn, "SELECT sort_order, parent_section_id IS NULL FROM manager_sections"),
            std::vector<std::string>{"0|1"});
  EXPECT_EQ(rows_of(conn, "SELECT sort_order, is_enabled FROM manager_sources"), std::vector<std::string>{"0|1"});

  // Row times come from the database clock: UTC, milliseconds, trailing Z.
  const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  // The inserts above leave these columns out, so each value is a default. regex_match needs the
  // whole string to fit: 2025-01-01T09:00:00.000Z would pass, while the seed's own
  // 2025-01-01T09:00:00Z, without milliseconds, would not.
  for (const char* sql : {"SELECT created_at FROM workspaces WHERE id = 'w1'", "SELECT updated_at FROM tickets LIMIT 1",
                          "SELECT created_at FROM ticket_events", "SELECT updated_at FROM ticket_clear_state",
                          "SELECT created_at FROM standup_periods", "SELECT updated_at FROM workspace_flow_settings",
                          "SELECT created_at FROM brimel_entries", "SELECT updated_at FROM manager_sources",
                          "SELECT created_at FROM work_logs"}) {
    EXPECT_TRUE(std::regex_match(text_of(conn, sql), stamp)) << sql;
  }
}

TEST_F(NewDatabase, UniqueRulesHonourSoftDeletion) {
  ASSERT_TRUE(conn.exec(kSeed));
  // Slugs: unique among live workspaces only.
  EXPECT_FALSE(conn.exec("INSERT INTO workspaces (id, name, slug) VALUES ('w3', 'Again', 'one')"));
  // w1 stays soft-deleted for the rest of the test. The ticket inserts into it below can still
  // succeed, because a foreign key asks only whether the row exists.
  ASSERT_TRUE(conn.exec("UPDATE workspaces SET deleted_at = 'x' WHERE id = 'w1'"));
  EXPECT_TRUE(conn.exec("INSERT INTO workspaces (id, name, slug) VALUES ('w3', 'Again', 'one')"));

  // external_key: unique per workspace over all rows; external_id: only among live rows.
  ASSERT_TRUE(conn.exec("UPDATE tickets SET deleted_at = 'x' WHERE id = 't2'"));
  // The external_id 'z' is unused, so the key alone can cause the refusal: ONE-2 still belongs to
  // t2 although t2 is soft-deleted.
  EXPECT_FALSE(conn.exec(
      "INSERT INTO tickets (id, workspace_id, external_key, external_id, title) VALUES ('t4', 'w1', 'ONE-2', 'z', 'x')"));
  // The opposite for external_id: 1002 was held by t2 and became free with its soft deletion. The
  // key has to be a new one, ONE-4, or the rule above would refuse the row.
  EXPECT_TRUE(conn.exec(
      "INSERT INTO tickets (id, workspace_id, external_key, external_id, title) VALUES ('t4', 'w1', 'ONE-4', '1002', "
      "'x')"));
  // t1 is still live and holds 1001. The key ONE-5 is new, so only the external_id can clash.
  EXPECT_FALSE(conn.exec(
      "INSERT INTO tickets (id, workspace_id, external_key, external_id, title) VALUES ('t5', 'w1', 'ONE-5', '1001', "
      "'x')"));
  // Key ONE-1 and external_id 1001 are both held by t1 in w1, yet w2 may use them, so both rules
  // count per workspace. The id t5 is free again because the insert before this one was refused.
  EXPECT_TRUE(conn.exec(
      "INSERT INTO tickets (id, workspace_id, external_key, external_id, title) VALUES ('t5', 'w2', 'ONE-1', '1001', "
      "'x')"));

  // The same period closed twice.
  EXPECT_FALSE(conn.exec(
      "INSERT INTO standup_periods (id, workspace_id, period_start_utc, period_end_utc, snapshot_markdown, "
      "snapshot_json) VALUES ('p2', 'w1', '2025-01-01T00:00:00Z', '2025-01-02T00:00:00Z', '', '{}')"));
  // One clear-state row per workspace and ticket.
  EXPECT_FALSE(conn.exec("INSERT INTO ticket_clear_state (workspace_id, ticket_id, cleared_at, clear_mode) "
                         "VALUES ('w1', 't1', 'later', 'until_repin')"));

  // Note links: one per (source, target, type).
  ASSERT_TRUE(conn.exec("INSERT INTO brimel_entries (id, title, content) VALUES ('a', 'A', ''), ('b', 'B', '');"
                        "INSERT INTO brimel_links (id, source_id, target_id, link_type) VALUES ('k1', 'a', 'b', 'tag')"));
  // The link id k2 is not in use yet, so the refusal comes from the repeated (a, b, tag) and not
  // from the primary key. The next insert takes the same id with another type and gets in.
  EXPECT_FALSE(conn.exec("INSERT INTO brimel_links (id, source_id, target_id, link_type) VALUES ('k2', 'a', 'b', 'tag')"));
  EXPECT_TRUE(conn.exec(
      "INSERT INTO brimel_links (id, source_id, target_id, link_type) VALUES ('k2', 'a', 'b', 'markdown')"));
  // Direction counts: b to a is a different link from a to b, even with the same type.
  EXPECT_TRUE(conn.exec("INSERT INTO brimel_links (id, source_id, target_id, link_type) VALUES ('k3', 'b', 'a', 'tag')"));
  // Both ends must be existing entries; there is no entry zz.
  EXPECT_FALSE(conn.exec("INSERT INTO brimel_links (id, source_id, target_id, link_type) VALUES ('k4', 'a', 'zz', 'tag')"));
}

// The seed hangs one work log, one event, one clear state and one comment on t1 and none on other
// tickets. A count over the whole table therefore shows whether the cascade reached that row.
TEST_F(NewDatabase, DeletingRowsCascades) {
  ASSERT_TRUE(conn.exec(kSeed));
  ASSERT_TRUE(conn.exec("DELETE FROM tickets WHERE id = 't1'"));
  EXPECT_EQ(int_of(conn, "SELECT COUNT(*) FROM work_logs"), 0);
  EXPECT_EQ(int_of(conn, "SELECT COUNT(*) FROM ticket_events"), 0);
  EXPECT_EQ(int_of(conn, "SELECT COUNT(*) FROM ticket_clear_state"), 0);
  EXPECT_EQ(int_of(conn, "SELECT COUNT(*) FROM comments"), 1);  // comments are not tied to the ticket row
  EXPECT_EQ(int_of(conn, "SELECT COUNT(*) FROM tickets"), 2);
}

TEST_F(NewDatabase, DeletingAWorkspaceRemovesEverythingOfIt) {
  ASSERT_TRUE(conn.exec(kSeed));
  ASSERT_TRUE(conn.exec("DELETE FROM workspaces WHERE id = 'w1'"));
  for (const char* table : {"tickets", "ticket_events", "ticket_clear_state", "workspace_flow_settings",
                            "standup_periods"}) {
    EXPECT_EQ(int_of(conn, std::string("SELECT COUNT(*) FROM ") + table + " WHERE workspace_id = 'w1'"), 0) << table;
  }
  // A work log has no workspace of its own to filter by in this test; it goes in a second step,
  // when the cascade from w1 removes its ticket t1. The seed's single log makes a count of the
  // whole table enough.
  EXPECT_EQ(int_of(conn, "SELECT COUNT(*) FROM work_logs"), 0);
  EXPECT_EQ(rows_of(conn, "SELECT id FROM tickets"), std::vector<std::string>{"t3"});
  EXPECT_EQ(int_of(conn, "SELECT COUNT(*) FROM comments"), 1);
}

TEST_F(NewDatabase, ManagerTreeCascadesOnlyOnOutrightDelete) {
  ASSERT_TRUE(conn.exec(R"sql(
    INSERT INTO manager_views (id, name) VALUES ('v1', 'View'), ('v2', 'Other');
    INSERT INTO manager_sections (id, manager_view_id, parent_section_id, name) VALUES
      ('top', 'v1', NULL, 'Top'), ('child', 'v1', 'top', 'Child'), ('grandchild', 'v1', 'child', 'GC'),
      ('keep', 'v2', NULL, 'Keep');
    INSERT INTO manager_sources (id, manager_section_id, source_type, name) VALUES
      ('s-top', 'top', 'jql', 'A'), ('s-child', 'child', 'jql', 'B'), ('s-keep', 'keep', 'jql', 'C');
  )sql"));
  // A soft delete is an ordinary UPDATE, so no foreign key action runs and all four sections stay,
  // the three under v1 included.
  ASSERT_TRUE(conn.exec("UPDATE manager_views SET deleted_at = 'x' WHERE id = 'v1'"));
  EXPECT_EQ(int_of(conn, "SELECT COUNT(*) FROM manager_sections"), 4);

  // Deleting from the middle of the tree shows the direction of the cascade: grandchild goes with
  // its parent and s-child with its section, while top and s-top above them stay.
  ASSERT_TRUE(conn.exec("DELETE FROM manager_sections WHERE id = 'child'"));
  EXPECT_EQ(rows_of(conn, "SELECT id FROM manager_sections ORDER BY id"), (std::vector<std::string>{"keep", "top"}));
  EXPECT_EQ(rows_of(conn, "SELECT id FROM manager_sources ORDER BY id"), (std::vector<std::string>{"s-keep", "s-top"}));

  // v1 is already soft-deleted, and deleting it outright must still take top and, through it,
  // s-top. The rows under v2 are the control group.
  ASSERT_TRUE(conn.exec("DELETE FROM manager_views WHERE id = 'v1'"));
  EXPECT_EQ(rows_of(conn, "SELECT id FROM manager_sections"), std::vector<std::string>{"keep"});
  EXPECT_EQ(rows_of(conn, "SELECT id FROM manager_sources"), std::vector<std::string>{"s-keep"});
  EXPECT_EQ(rows_of(conn, "SELECT id FROM manager_sections WHERE parent_section_id IS NULL"),
            std::vector<std::string>{"keep"});
}

TEST_F(NewDatabase, NoteRowsCascadeToLinksAndLeaveTheIndex) {
  ASSERT_TRUE(conn.exec(R"sql(
    INSERT INTO brimel_entries (id, title, content) VALUES ('a', 'alpha', 'shared'), ('b', 'beta', 'shared'), ('c', 'gamma', 'x');
    INSERT INTO brimel_links (id, source_id, target_id, link_type) VALUES
      ('1', 'a', 'b', 'related'), ('2', 'b', 'a', 'tag'), ('3', 'b', 'c', 'markdown');
  )sql"));
  ASSERT_TRUE(conn.exec("DELETE FROM brimel_entries WHERE id = 'a'"));
  // Entry a is the source of link 1 and the target of link 2, so both ends must cascade. Link 3
  // joins b and c and is not touched.
  EXPECT_EQ(rows_of(conn, "SELECT id FROM brimel_links"), std::vector<std::string>{"3"});
  // Both a and b contained this word. One hit left means that a's index entry went with its row
  // and b's stayed.
  EXPECT_EQ(dbtest::match(conn, "brimel_entries_fts", "shared").size(), 1u);
  EXPECT_TRUE(dbtest::match(conn, "brimel_entries_fts", "alpha").empty());
}

TEST_F(NewDatabase, TicketIndexFollowsTheLiveRows) {
  ASSERT_TRUE(conn.exec(kSeed));
  // MATCH results are compared as rowids, while the tests name tickets by their text id, so the
  // rowid is looked up for each comparison.
  auto rowid = [&](const char* id) { return int_of(conn, std::string("SELECT rowid FROM tickets WHERE id = '") + id + "'"); };
  auto found = [&](const std::string& q) { return dbtest::match(conn, "tickets_fts", q); };

  EXPECT_EQ(found("first"), std::set<int64_t>{rowid("t1")});
  // The inner quotes are needed because FTS5 does not accept a hyphen in a bare word. The column
  // filter limits the search to external_key, and the phrase must not match ONE-1, which shares
  // its first half.
  EXPECT_EQ(found("external_key:\"ONE-2\""), std::set<int64_t>{rowid("t2")});

  ASSERT_TRUE(conn.exec("UPDATE tickets SET title = 'renamed work', description = 'with words' WHERE id = 't1'"));
  // The old words have to leave the index as well as the new ones enter it; checking only the new
  // title would miss entries left behind.
  EXPECT_TRUE(found("first").empty());
  EXPECT_EQ(found("renamed"), std::set<int64_t>{rowid("t1")});
  EXPECT_EQ(found("words"), std::set<int64_t>{rowid("t1")});

  ASSERT_TRUE(conn.exec("UPDATE tickets SET deleted_at = 'x' WHERE id = 't1'"));
  EXPECT_TRUE(found("renamed").empty());
  // Edits of a soft-deleted ticket keep it out of the index.
  ASSERT_TRUE(conn.exec("UPDATE tickets SET title = 'ghost' WHERE id = 't1'"));
  EXPECT_TRUE(found("ghost").empty());
  // This row has no index entry at this point, so the delete must succeed without one to take out.
  ASSERT_TRUE(conn.exec("DELETE FROM tickets WHERE id = 't1'"));

  ASSERT_TRUE(conn.exec("INSERT INTO tickets (id, workspace_id, external_key, external_id, title, deleted_at) "
                        "VALUES ('t9', 'w1', 'ONE-9', '9', 'buried', 'x')"));
  EXPECT_TRUE(found("buried").empty());
  // Only deleted_at changes here, not the text, and still the row must enter the index for the
  // first time, since its insert was skipped while it was soft-deleted.
  ASSERT_TRUE(conn.exec("UPDATE tickets SET deleted_at = NULL WHERE id = 't9'"));
  EXPECT_EQ(found("buried"), std::set<int64_t>{rowid("t9")});

  // No description: indexed with an empty one, and still found by title.
  EXPECT_EQ(found("second"), std::set<int64_t>{rowid("t2")});
  // A rank of 1 asks FTS5 to compare the index with its content table too, if it has one. By now
  // no ticket is soft-deleted: t1 is gone and t9 is live again.
  EXPECT_TRUE(conn.exec("INSERT INTO tickets_fts(tickets_fts, rank) VALUES ('integrity-check', 1)"));
}

TEST_F(NewDatabase, NoteIndexFollowsTheLiveRows) {
  auto found = [&](const std::string& q) { return dbtest::match(conn, "brimel_entries_fts", q); };
  ASSERT_TRUE(conn.exec("INSERT INTO brimel_entries (id, title, content) VALUES ('n1', 'Café plans', 'ordering beans')"));
  const int64_t n1 = int_of(conn, "SELECT rowid FROM brimel_entries WHERE id = 'n1'");
  EXPECT_EQ(found("beans"), std::set<int64_t>{n1});
  EXPECT_EQ(found("cafe"), std::set<int64_t>{n1});  // unicode61 folds diacritics

  ASSERT_TRUE(conn.exec("UPDATE brimel_entries SET content = 'ordering tea' WHERE id = 'n1'"));
  EXPECT_TRUE(found("beans").empty());
  EXPECT_EQ(found("tea"), std::set<int64_t>{n1});
  // Runs after an edit and while the only note is live; the soft delete comes afterwards.
  EXPECT_TRUE(conn.exec("INSERT INTO brimel_entries_fts(brimel_entries_fts, rank) VALUES ('integrity-check', 1)"));

  ASSERT_TRUE(conn.exec("UPDATE brimel_entries SET deleted_at = 'x' WHERE id = 'n1'"));
  EXPECT_TRUE(found("tea").empty());
}

TEST_F(NewDatabase, SecondInitChangesNothing) {
  ASSERT_TRUE(conn.exec(kSeed));
  // Adds a note and changes a setting from its default, so that an init which rewrote the settings
  // row would show up as a difference in the snapshot.
  ASSERT_TRUE(conn.exec("INSERT INTO brimel_entries (id, title, content) VALUES ('n1', '#a title', 'x');"
                        "UPDATE app_settings SET raycast_bridge_port = 17999"));
  const auto before = dbtest::snapshot(conn);
  // SQLite raises this number with each schema change, so it also exposes an object that was
  // dropped and created again with the same text.
  const int64_t schema_version = int_of(conn, "PRAGMA schema_version");
  ASSERT_TRUE(db::migration::init_db(db.path()));
  auto again = db.open();
  EXPECT_EQ(int_of(again, "PRAGMA schema_version"), schema_version);
  EXPECT_EQ(dbtest::snapshot(again), before);
}

// A start cut off inside the base batch leaves no half schema behind.
TEST(BaseSchema, FailedBatchLeavesNothingAndTheNextStartCompletes) {
  // NoSchema leaves the tables out, so that the init_db call below has the whole base batch to
  // run.
  vs::testing::TempDb db{vs::testing::TempDb::NoSchema{}};
  // A table squatting on an index name makes the batch fail after its first tables.
  db.exec("CREATE TABLE idx_tickets_status (x)");
  auto status = db::migration::init_db(db.path());
  ASSERT_FALSE(status);
  // Checking for the name proves that init stopped at the planted clash and not at something else.
  // Tables and indexes share one set of names in SQLite, so IF NOT EXISTS on an index does not get
  // past a table of that name.
  EXPECT_NE(status.error().message.find("idx_tickets_status"), std::string::npos) << status.error().message;
  {
    // The inner scope closes this connection before init_db runs again. The missing workspaces
    // table shows that the failed batch was rolled back as a whole.
    auto conn = db.open();
    EXPECT_FALSE(dbtest::names_of(conn, "table").contains("workspaces"));
    ASSERT_TRUE(conn.exec("DROP TABLE idx_tickets_status"));
  }
  ASSERT_TRUE(db::migration::init_db(db.path()));
  auto conn = db.open();
  EXPECT_TRUE(dbtest::names_of(conn, "table").contains("ticket_clear_state"));
  EXPECT_TRUE(dbtest::names_of(conn, "index").contains("idx_tickets_status"));
}

// A failure after the base batch ends init; the next start repeats every step.
TEST(BaseSchema, FailureInALaterStepIsRepairedByTheNextStart) {
  vs::testing::TempDb db{vs::testing::TempDb::NoSchema{}};
  // SQLite's CREATE TABLE IF NOT EXISTS accepts a view of the same name as already there, but a
  // plain view cannot be inserted into. Dropping it afterwards leaves the name free for the real
  // table.
  db.exec("CREATE VIEW app_settings AS SELECT 1 AS id");
  auto status = db::migration::init_db(db.path());
  ASSERT_FALSE(status);
  db.exec("DROP VIEW app_settings");
  ASSERT_TRUE(db::migration::init_db(db.path()));
  auto conn = db.open();
  // The second run has to create the table that the view stood in for and also fill in its row.
  EXPECT_EQ(rows_of(conn, "SELECT id, brimel_storage_mode FROM app_settings"), std::vector<std::string>{"1|embedded"});
  EXPECT_TRUE(dbtest::names_of(conn, "table").contains("brimel_entries_fts"));
}

TEST(InitDb, ReportsAnUnopenableFile) {
  // SQLite can create a missing database file but not a missing directory, so this open fails. The
  // message is compared in full because it must tell the user which path was tried.
  auto status = db::migration::init_db("/nonexistent-dir-for-vs-tests/sub/vorn-sorvel.db");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "unable to open database file: /nonexistent-dir-for-vs-tests/sub/vorn-sorvel.db");
}

}  // namespace
