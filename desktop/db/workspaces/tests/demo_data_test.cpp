// Demo seeding, the developer reset and the re-keying of a ticket, over a real database.
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "desktop/db/standups/completed_work.hpp"
#include "desktop/db/tickets/tickets.hpp"
#include "desktop/db/workspaces/demo_data.hpp"
#include "desktop/db/workspaces/dev_commands.hpp"
#include "desktop/db/workspaces/tests/workspaces_fixture.hpp"
#include "desktop/db/workspaces/tour.hpp"
#include "desktop/db/workspaces/workspaces.hpp"
#include "desktop/ipc/workspace_args.hpp"

namespace db {
namespace {

using namespace std::chrono_literals;
using testing::WorkspaceDbTest;

// 2026-03-10 12:00:00.5 UTC
const vs::time::Instant kNoon = vs::time::Instant(std::chrono::sys_days(std::chrono::year{2026} / 3 / 10)) + 12h + 500ms;

// Runs the seed on a fixed clock, so expected times can be written out as constants. Tests that
// need a later day advance clock_ between two seeds.
class DemoTest : public WorkspaceDbTest {
 protected:
  // Seeds without a notes step. A function that returns a value cannot use ASSERT, so a failure is
  // recorded with its message and the test goes on with an empty result.
  SeedDummyDataResult seed() {
    auto r = seed_dummy_data(state(), {}, clock_);
    EXPECT_TRUE(r) << r.error().message;
    return r.value_or(SeedDummyDataResult{});
  }
  // The column is pasted into the SELECT as SQL, so a caller can also pass a subquery that refers
  // to tickets.id. A NULL comes back as the text "<NULL>". The workspace is not part of the
  // condition, so the key should exist only once.
  std::string ticket(std::string_view key, std::string_view column) {
    return text("SELECT " + std::string(column) + " FROM tickets WHERE external_key = '" + std::string(key) + "'");
  }
  vs::time::FixedClock clock_{kNoon};
};

TEST_F(DemoTest, EmptyDatabaseGetsTheWholeDemo) {
  const SeedDummyDataResult r = seed();
  EXPECT_EQ(r.workspace_id, kDemoWorkspaceId);
  // No notes step was passed in, and the result must say so.
  EXPECT_EQ(r.notes_skipped, std::string(kDemoNotesUnavailable));
  auto conn = db_.open();
  const WorkspaceRow ws = read_back_workspace(conn, r.workspace_id).value();
  EXPECT_EQ(ws.name, "Vorn Sorvel Demo");
  EXPECT_EQ(ws.slug, "demo");
  EXPECT_EQ(ws.provider_type, "local");
  EXPECT_EQ(ws.key_prefix, "VORN");
  EXPECT_EQ(ws.config_json, "{}");
  EXPECT_EQ(text("SELECT active_workspace_id FROM app_settings"), r.workspace_id);

  // All seven tickets count as synced, so the demo leaves none waiting to be pushed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tickets WHERE provider_type = 'local' AND sync_status = 'synced'"), 7);
  EXPECT_EQ(count("SELECT COUNT(*) FROM comments"), 1);
  EXPECT_EQ(ticket("VORN-103", "(SELECT author_name FROM comments WHERE ticket_id = tickets.id)"),
            std::string(kDemoCommentAuthorName));
  EXPECT_EQ(count("SELECT COUNT(*) FROM work_logs WHERE sync_status = 'synced'"), 4);
  // Only the two finished tickets are cleared from the board; the join below shows that they are
  // VORN-106 and VORN-107.
  EXPECT_EQ(count("SELECT COUNT(*) FROM ticket_clear_state WHERE clear_mode = 'day_boundary'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ticket_clear_state c JOIN tickets t ON t.id = c.ticket_id "
                  "WHERE t.external_key IN ('VORN-106', 'VORN-107')"),
            2);

  // Taken from the same clock as the seed and in local time, so the expectation holds in every
  // time zone.
  const std::string today = vs::time::local_date_today(clock_);
  EXPECT_EQ(ticket("VORN-101", "local_track"), "active");
  EXPECT_EQ(ticket("VORN-101", "local_track_note"), "EOD Friday");
  EXPECT_EQ(ticket("VORN-101", "local_track_date"), today);
  EXPECT_EQ(ticket("VORN-103", "local_track"), "stuck");
  EXPECT_EQ(ticket("VORN-105", "title"), "Linear \xe2\x86\x94 Jira sync parity audit");
  EXPECT_EQ(ticket("VORN-105", "status"), "backlog");
  // The helper's text for NULL: this ticket has no description at all, not an empty one.
  EXPECT_EQ(ticket("VORN-104", "description"), "<NULL>");
  EXPECT_EQ(ticket("VORN-106", "local_track_date"), "<NULL>");
  // The external id is built from the workspace id and the seeded key.
  EXPECT_EQ(ticket("VORN-101", "external_id"), "seed:" + r.workspace_id + ":VORN-101");
  EXPECT_EQ(ticket("VORN-101", "assignee_display_name"), std::string(kDemoAssigneeName));
  // Three hours before the fixed noon, and for VORN-107 thirty hours before it: 12:00 on the 10th
  // less 30 hours is 06:00 on the 9th. The half second of the clock carries through.
  EXPECT_EQ(ticket("VORN-106", "completed_at"), "2026-03-10T09:00:00.500+00:00");
  EXPECT_EQ(ticket("VORN-107", "completed_at"), "2026-03-09T06:00:00.500+00:00");
  EXPECT_EQ(ticket("VORN-101", "completed_at"), "<NULL>");
  // Work on both finished tickets starts one hour before completion: 08:00 for 09:00 here, 05:00
  // for 06:00 below.
  EXPECT_EQ(ticket("VORN-106", "(SELECT started_at FROM work_logs WHERE ticket_id = tickets.id)"),
            "2026-03-10T08:00:00.500+00:00");
  EXPECT_EQ(ticket("VORN-107", "(SELECT started_at FROM work_logs WHERE ticket_id = tickets.id)"),
            "2026-03-09T05:00:00.500+00:00");
  // Start and length are joined into one text so that a single query checks both; 2700 seconds are
  // 45 minutes.
  EXPECT_EQ(ticket("VORN-102", "(SELECT started_at || ' ' || time_spent_seconds FROM work_logs WHERE ticket_id = tickets.id)"),
            "2026-03-10T10:00:00.500+00:00 2700");

  EXPECT_EQ(text("SELECT name FROM manager_views WHERE id = 'seed-demo-manager-view'"), "Vorn Sorvel Demo Sync");
  // The inner SELECT sorts first because group_concat by itself promises no order.
  EXPECT_EQ(text("SELECT group_concat(name || ':' || sort_order, ',') FROM (SELECT * FROM manager_sections "
                 "WHERE manager_view_id = 'seed-demo-manager-view' ORDER BY sort_order)"),
            "Active:0,Blockers:1,Up next:2");
  EXPECT_EQ(count("SELECT COUNT(*) FROM manager_sources WHERE is_enabled = 1 AND deleted_at IS NULL"), 4);
  EXPECT_EQ(text("SELECT config_json FROM manager_sources WHERE id = 'seed-demo-mgr-src-next'"),
            R"({"keys":["VORN-104","VORN-105"]})");
  EXPECT_EQ(text("SELECT source_type FROM manager_sources WHERE id = 'seed-demo-mgr-src-team'"), "person");
}

TEST_F(DemoTest, SeedingTwiceAddsNothingAndPutsBackTheSeededFields) {
  const SeedDummyDataResult first = seed();
  // Comparing the ids later shows that the second seed updates the rows in place; deleting and
  // inserting them again would change the ids or lose what refers to them.
  const std::string ids_before = text("SELECT group_concat(id, ',') FROM (SELECT id FROM tickets ORDER BY external_key)");
  // Each edit touches a field the second seed must restore, apart from the assignee, which it must
  // keep.
  exec("UPDATE tickets SET title = 'mine', local_track = NULL, description = 'edited', assignee_display_name = 'Me' "
       "WHERE external_key IN ('VORN-101', 'VORN-104')");
  exec("UPDATE ticket_clear_state SET clear_mode = 'session', repinned_at = 'x', cleared_at = '2000-01-01'");
  // Any text in deleted_at marks a row as deleted, so 'x' is enough here and in the other tests.
  exec("UPDATE manager_views SET name = 'Renamed', deleted_at = 'x'");
  exec("UPDATE manager_sources SET is_enabled = 0, deleted_at = 'x'");
  // A day passes, so dates that follow the clock must move while the row counts stay the same.
  clock_.advance(24h);

  const SeedDummyDataResult second = seed();
  EXPECT_EQ(second.workspace_id, first.workspace_id);
  EXPECT_EQ(text("SELECT group_concat(id, ',') FROM (SELECT id FROM tickets ORDER BY external_key)"), ids_before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tickets"), 7);
  EXPECT_EQ(count("SELECT COUNT(*) FROM comments"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM work_logs"), 4);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ticket_clear_state"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM manager_sections"), 3);
  // Disabled and deleted sources are both switched back on, with no second set beside them.
  EXPECT_EQ(count("SELECT COUNT(*) FROM manager_sources WHERE is_enabled = 1 AND deleted_at IS NULL"), 4);
  EXPECT_EQ(text("SELECT name FROM manager_views WHERE deleted_at IS NULL"), "Vorn Sorvel Demo Sync");

  EXPECT_EQ(ticket("VORN-101", "title"), "Ship Raycast bridge for store launch");
  EXPECT_EQ(ticket("VORN-101", "local_track"), "active");
  EXPECT_EQ(ticket("VORN-104", "description"), "<NULL>");
  EXPECT_EQ(ticket("VORN-101", "assignee_display_name"), "Me");  // kept: only a NULL takes the demo name
  EXPECT_EQ(ticket("VORN-101", "local_track_date"), vs::time::local_date_today(clock_));
  // One day after the first seed's value: the completion time is counted back from the new clock.
  EXPECT_EQ(ticket("VORN-106", "completed_at"), "2026-03-11T09:00:00.500+00:00");
  // ISO dates sort as text, so this comparison proves that the edited 2000-01-01 was replaced.
  EXPECT_EQ(count("SELECT COUNT(*) FROM ticket_clear_state WHERE clear_mode = 'day_boundary' AND repinned_at IS NULL "
                  "AND cleared_at > '2000-01-02'"),
            2);
}

// The demo is recognised by its fixed workspace id, so a user's workspace that merely has the slug
// "demo" is not taken over.
TEST_F(DemoTest, AUsersOwnDemoWorkspaceIsLeftAlone) {
  exec("INSERT INTO workspaces (id, name, slug, provider_type, config_json) VALUES "
       "('mine', 'Demo', 'demo', 'jira', '{\"domain\":\"x\"}')");
  // Uses a key from the demo as well: the same external key may exist in two workspaces, and
  // seeding must not touch this one.
  exec("INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title) VALUES "
       "('t', 'mine', 'jira', 'VORN-101', 'e', 'Mine')");
  const SeedDummyDataResult r = seed();
  EXPECT_EQ(r.workspace_id, kDemoWorkspaceId);
  // The slug was taken by a live workspace, so the demo moves to the next free one.
  EXPECT_EQ(text("SELECT slug FROM workspaces WHERE id = 'seed-demo-workspace'"), "demo-1");
  EXPECT_EQ(text("SELECT provider_type || ' ' || config_json FROM workspaces WHERE id = 'mine'"), "jira {\"domain\":\"x\"}");
  EXPECT_EQ(text("SELECT provider_type || ' ' || title FROM tickets WHERE id = 't'"), "jira Mine");
  EXPECT_EQ(count("SELECT COUNT(*) FROM tickets WHERE workspace_id = 'seed-demo-workspace'"), 7);
  EXPECT_EQ(text("SELECT active_workspace_id FROM app_settings"), "seed-demo-workspace");
}

// A deleted workspace gives up its slug, so another may hold "demo" by the time the demo returns.
TEST_F(DemoTest, ASoftDeletedDemoWorkspaceComesBackUnderAFreeSlug) {
  seed();
  exec("UPDATE workspaces SET deleted_at = 'x'");
  exec("INSERT INTO workspaces (id, name, slug) VALUES ('other', 'Demo', 'demo')");
  const SeedDummyDataResult r = seed();
  EXPECT_EQ(r.workspace_id, kDemoWorkspaceId);
  EXPECT_EQ(text("SELECT slug || ' ' || ifnull(deleted_at, 'live') FROM workspaces WHERE id = 'seed-demo-workspace'"),
            "demo-1 live");
  // The tickets of the first seed are used again; a second set would make fourteen.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tickets"), 7);
}

// A ticket that already has a live comment or work log gets no demo entry next to it.
TEST_F(DemoTest, UsersOwnActivityPreventsTheDemoRows) {
  seed();
  // Removes the seeded entries first, so that what is counted later is either the user's or newly
  // seeded.
  exec("DELETE FROM comments; DELETE FROM work_logs;");
  exec("INSERT INTO comments (id, ticket_id, body) SELECT 'c', id, 'mine' FROM tickets WHERE external_key = 'VORN-103'");
  exec("INSERT INTO work_logs (id, ticket_id, started_at, time_spent_seconds) SELECT 'w', id, 'x', 60 FROM tickets "
       "WHERE external_key = 'VORN-101'");
  // This log is already deleted and therefore does not count as activity: VORN-102 still gets its
  // demo log.
  exec("INSERT INTO work_logs (id, ticket_id, started_at, time_spent_seconds, deleted_at) SELECT 'w2', id, 'x', 60, 'x' "
       "FROM tickets WHERE external_key = 'VORN-102'");
  seed();
  // The user's comment on VORN-103 is the only one, so the demo comment was held back.
  EXPECT_EQ(count("SELECT COUNT(*) FROM comments"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM work_logs WHERE deleted_at IS NULL"), 4);  // VORN-101 mine + 102, 106, 107
  EXPECT_EQ(ticket("VORN-101", "(SELECT COUNT(*) FROM work_logs WHERE ticket_id = tickets.id)"), "1");
}

// New tasks after the seed never take a seeded key: the counter starts above them.
TEST_F(DemoTest, TasksMadeAfterTheSeedGetKeysOfTheirOwn) {
  seed();
  std::set<std::string> seeded;
  {
    // The block closes the statement and its connection before the tasks are created.
    auto c = db_.open();
    auto stmt = c.prepare("SELECT external_key FROM tickets WHERE workspace_id = 'seed-demo-workspace'");
    ASSERT_TRUE(stmt.has_value());
    ASSERT_TRUE(stmt->each([&](const vs::sqlite::Statement& row) { seeded.insert(row.text(0)); }).has_value());
  }
  ASSERT_EQ(seeded.size(), 7u);
  seed();  // seeding again leaves the counter where it is
  std::set<std::string> made;
  // A counter that started at 1 would run through 101 to 107 within 120 tasks and so meet every
  // seeded number.
  for (int i = 0; i < 120; ++i) {
    auto t = tickets::create_local_ticket(state(), {std::string(kDemoWorkspaceId), "Task " + std::to_string(i), std::nullopt});
    ASSERT_TRUE(t.has_value()) << t.error().message;
    EXPECT_FALSE(seeded.contains(t->external_key)) << t->external_key;
    made.insert(t->external_key);
  }
  // A set drops duplicates, so 120 entries mean that no key was handed out twice.
  EXPECT_EQ(made.size(), 120u);
  // Lowering the counter would show at once, because the next task would repeat a key from the
  // set.
  seed();  // and does not lower it under the tasks made since
  auto next = tickets::create_local_ticket(state(), {std::string(kDemoWorkspaceId), "One more", std::nullopt});
  ASSERT_TRUE(next.has_value());
  EXPECT_FALSE(made.contains(next->external_key) || seeded.contains(next->external_key)) << next->external_key;
}

// The demo's times tell a week of work: a ticket finished yesterday is yesterday's work
// in the standup, not today's as well.
TEST_F(DemoTest, SeededTimesSpreadOverThePretendedDays) {
  seed();
  using vs::time::format_db_clock;
  // The clear time equals the completion time, thirty hours before noon, and not the moment of
  // seeding.
  EXPECT_EQ(text("SELECT c.cleared_at FROM ticket_clear_state c JOIN tickets t ON t.id = c.ticket_id "
                 "WHERE t.external_key = 'VORN-107'"),
            format_db_clock(kNoon - 30h));
  EXPECT_EQ(ticket("VORN-107", "updated_at"), format_db_clock(kNoon - 30h));
  // The database clock format sorts as text, so this reads as "created more than a day before
  // noon".
  EXPECT_LT(ticket("VORN-101", "created_at"), format_db_clock(kNoon - 24h));
  // Logged when the work ended: two hours from 10:00.
  EXPECT_EQ(ticket("VORN-101", "(SELECT created_at FROM work_logs WHERE ticket_id = tickets.id)"),
            format_db_clock(kNoon));
  // Started 31 hours before noon and lasting 3600 seconds, the work was logged 30 hours before
  // noon, just when the ticket was completed.
  EXPECT_EQ(ticket("VORN-107", "(SELECT created_at FROM work_logs WHERE ticket_id = tickets.id)"),
            format_db_clock(kNoon - 31h + 3600s));
  auto c = db_.open();
  // Collects the keys that the standup query reports as completed between two instants, as a set
  // so that the order of the rows does not matter.
  auto listed = [&](vs::time::Instant from, vs::time::Instant to) {
    auto rows = standups::fetch_completed_tasks_for_date_impl(
        c, {std::string(kDemoWorkspaceId), vs::time::format_rfc3339_utc(from), vs::time::format_rfc3339_utc(to)});
    EXPECT_TRUE(rows.has_value());
    std::set<std::string> keys;
    if (rows) {
      for (const auto& r : *rows) keys.insert(r.external_key);
    }
    return keys;
  };
  // VORN-106 ended three hours before noon and falls in the last 24 hours; VORN-107 ended thirty
  // hours before and falls in the 24 hours before those. Comparing whole sets also shows that
  // neither ticket turns up in both windows.
  EXPECT_EQ(listed(kNoon - 24h, kNoon), std::set<std::string>{"VORN-106"});
  EXPECT_EQ(listed(kNoon - 48h, kNoon - 24h), std::set<std::string>{"VORN-107"});
}

TEST_F(DemoTest, ADeletedDemoTicketStopsTheSeedWithTheDatabaseMessage) {
  seed();
  // The deleted row still holds its unique values, so the seed's insert for the same ticket
  // collides with it.
  exec("UPDATE tickets SET deleted_at = 'x' WHERE external_key = 'VORN-104'");
  // With the view gone, its absence at the end proves that the seed stopped before the manager
  // step.
  exec("DELETE FROM manager_views");
  auto r = seed_dummy_data(state(), {}, clock_);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("UNIQUE constraint failed"), std::string::npos) << r.error().message;
  EXPECT_EQ(count("SELECT COUNT(*) FROM manager_views"), 0);
}

// The notes step is passed in as a callback, which lets the test look at the database at the
// moment it runs.
TEST_F(DemoTest, TheNotesStepRunsBeforeTheManagerViewAndItsErrorEndsTheSeed) {
  std::string seen;
  auto ok = seed_dummy_data(
      state(),
      [&](vs::sqlite::Connection& conn, std::string_view id) -> vs::Status {
        // Seven tickets at this point mean that they are written, and visible on the connection
        // handed over, before the notes step starts.
        seen = std::string(id) + " " + std::to_string(conn.query_int64("SELECT COUNT(*) FROM tickets")->value_or(0));
        return {};
      },
      clock_);
  ASSERT_TRUE(ok);
  // The step ran, so there is no reason for skipping to report.
  EXPECT_EQ(ok->notes_skipped, std::nullopt);
  EXPECT_EQ(seen, std::string(kDemoWorkspaceId) + " 7");

  // Cleared so that a view found later could only come from the failing run.
  exec("DELETE FROM manager_views");
  auto failed = seed_dummy_data(
      state(), [](vs::sqlite::Connection&, std::string_view) -> vs::Status { return vs::fail("note gone"); }, clock_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "note gone");
  EXPECT_EQ(count("SELECT COUNT(*) FROM manager_views"), 0);
}

TEST_F(DemoTest, NukeDeletesWorkspacesAndActivityButKeepsNotesViewsAndSettings) {
  seed();
  exec("INSERT INTO brimel_entries (id, title, content, workspace_id) VALUES ('n', 'Note', 'body', 'seed-demo-workspace')");
  // These tables get a row before the reset, so a count of zero afterwards means that the row was
  // deleted.
  exec("INSERT INTO workspace_flow_settings (workspace_id) VALUES ('seed-demo-workspace')");
  exec("INSERT INTO standup_periods (id, workspace_id, period_start_utc, period_end_utc, snapshot_markdown, "
       "snapshot_json) VALUES ('p', 'seed-demo-workspace', 'a', 'b', '', '{}')");
  exec("INSERT INTO ticket_events (id, workspace_id, ticket_id, event_type, occurred_at, payload_json) "
       "SELECT 'e', workspace_id, id, 'ticket.updated', 'x', '{}' FROM tickets LIMIT 1");
  // The tutorial state must be reset, while the server switch and the vault path must survive.
  exec("UPDATE app_settings SET tutorial_state_json = '{\"version\":1,\"status\":\"skipped\"}', mcp_server_enabled = 1, "
       "brimel_vault_path = '/v'");
  ASSERT_TRUE(dev_nuke_database(state(), tokens(), [] { return vs::Status{}; }));
  for (std::string_view table : {"workspaces", "tickets", "comments", "work_logs", "ticket_events", "ticket_clear_state",
                                 "standup_periods", "workspace_flow_settings"}) {
    EXPECT_EQ(count("SELECT COUNT(*) FROM " + std::string(table)), 0) << table;
  }
  // The note belongs to the deleted workspace and still stays.
  EXPECT_EQ(count("SELECT COUNT(*) FROM brimel_entries"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM manager_views"), 1);
  // The search index must empty along with the tickets, or it would go on matching rows that no
  // longer exist.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tickets_fts"), 0);
  EXPECT_EQ(text("SELECT ifnull(active_workspace_id, 'none') || ' ' || mcp_server_enabled || ' ' || brimel_vault_path "
                 "FROM app_settings"),
            "none 1 /v");
  // Equal to a default-constructed state, so the stored "skipped" is gone.
  EXPECT_EQ(get_tutorial_state(state()).value(), TutorialStateDto{});
  EXPECT_EQ(get_active_workspace(state()).value(), std::nullopt);
}

TEST_F(DemoTest, NukeRemovesStoredSignInsAndTheBridgeHashKeepingTheMigrationMarker) {
  seed();
  // A second workspace with a sign-in of its own shows that the reset is not limited to the
  // demo's.
  exec("INSERT INTO workspaces (id, name, slug, provider_type) VALUES ('jira-ws', 'Jira', 'jira', 'jira')");
  const secure_tokens::WorkspaceOAuthTokens jira{"access-1", "refresh-1", "acme.atlassian.net", "api-1"};
  const secure_tokens::WorkspaceOAuthTokens linear{"lin-key", std::nullopt, "", std::nullopt};
  ASSERT_TRUE(secure_tokens::set_workspace_oauth_tokens(tokens(), "jira-ws", jira));
  ASSERT_TRUE(secure_tokens::set_workspace_oauth_tokens(tokens(), kDemoWorkspaceId, linear));
  auto store = secure_tokens::open_store(tokens()).value();
  // The marker lives in the same store as the sign-ins, so wiping the whole store would lose it.
  store->set(secure_tokens::kLegacyMigratedMarker, vs::kvstore::Value(true));
  ASSERT_TRUE(store->save());

  std::vector<std::string> steps;
  bool hash_present = true;
  auto clear_hash = [&] {
    // The database and the token file are already done when the hash goes.
    steps.push_back("hash, workspaces left: " + std::to_string(count("SELECT COUNT(*) FROM workspaces")));
    hash_present = false;
    return vs::Status{};
  };
  ASSERT_TRUE(dev_nuke_database(state(), tokens(), clear_hash));
  EXPECT_EQ(steps, std::vector<std::string>{"hash, workspaces left: 0"});
  EXPECT_FALSE(hash_present);
  // Both entries must be gone, whichever provider they belong to.
  EXPECT_EQ(stored("jira-ws"), std::nullopt);
  EXPECT_EQ(stored(kDemoWorkspaceId), std::nullopt);

  // What a fresh start reads from the file: only the marker.
  registry_ = std::make_unique<vs::kvstore::Registry>();
  // A new registry holds no cached store, so these keys come from the saved file; the exact list
  // also rules out leftovers under other names.
  EXPECT_EQ(secure_tokens::open_store(tokens()).value()->keys(),
            std::vector<std::string>{std::string(secure_tokens::kLegacyMigratedMarker)});
  EXPECT_EQ(count("SELECT COUNT(*) FROM manager_views"), 1);

  // Nothing left to remove is no error.
  ASSERT_TRUE(dev_nuke_database(state(), tokens(), clear_hash));
  // The hash step runs again even though there was nothing left to delete.
  EXPECT_EQ(steps.size(), 2u);
}

// The reset runs in three steps: rows, stored sign-ins, hash. Finished steps are not undone when a
// later one fails, so a retry has to cope with work already done.
TEST_F(DemoTest, NukeStopsAtTheFirstFailingStepAndARetryCompletesIt) {
  seed();
  ASSERT_TRUE(secure_tokens::set_workspace_oauth_tokens(tokens(), kDemoWorkspaceId, {"tok", std::nullopt, "", std::nullopt}));
  // Counts the calls, which shows whether the reset got as far as its last step.
  int hash_calls = 0;
  auto clear_hash = [&] {
    ++hash_calls;
    return vs::Status{};
  };

  // The token store cannot be opened: the rows are gone, the stored sign-in is not, the hash is
  // not touched.
  auto failed = dev_nuke_database(state(), broken_tokens(), clear_hash);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "OAuth store master key not initialized");
  EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces"), 0);
  EXPECT_TRUE(stored(kDemoWorkspaceId));
  EXPECT_EQ(hash_calls, 0);

  // The second attempt finds no rows, removes the sign-in and then fails in the hash step; the
  // callback's message must reach the caller unchanged.
  auto hash_fails = dev_nuke_database(state(), tokens(), [] { return vs::fail("Couldn't access platform secure storage: x"); });
  ASSERT_FALSE(hash_fails);
  EXPECT_EQ(hash_fails.error().message, "Couldn't access platform secure storage: x");
  // The sign-in was removed before the hash step failed, and it stays removed.
  EXPECT_EQ(stored(kDemoWorkspaceId), std::nullopt);

  ASSERT_TRUE(dev_nuke_database(state(), tokens(), clear_hash));
  // Only the last run reached this callback: the first stopped at the token store, and the second
  // was given another one.
  EXPECT_EQ(hash_calls, 1);
}

TEST_F(DemoTest, NukeOfTheRowsIsAllOrNothing) {
  seed();
  // A trigger that refuses the last delete: the earlier deletes of the batch must come back.
  exec("CREATE TRIGGER refuse_workspace_delete BEFORE DELETE ON workspaces BEGIN SELECT RAISE(ABORT, 'kept'); END");
  auto r = dev_nuke_database(state(), tokens(), [] { return vs::Status{}; });
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("kept"), std::string::npos) << r.error().message;
  // The tickets and work logs are back, so the row deletes share one transaction.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tickets"), 7);
  EXPECT_EQ(count("SELECT COUNT(*) FROM work_logs"), 4);
  // The active workspace pointer is part of that transaction too and still names the demo.
  EXPECT_EQ(text("SELECT active_workspace_id FROM app_settings"), kDemoWorkspaceId);
}

TEST_F(DemoTest, UpdateTicketTargetRekeysOneLiveTicket) {
  seed();
  const std::string ws(kDemoWorkspaceId);
  ASSERT_TRUE(dev_update_ticket_target(state(), {ws, "VORN-101", "OPS-9"}));
  // The new key counts as a local change that has yet to be pushed.
  EXPECT_EQ(ticket("OPS-9", "sync_status"), "pending_push");
  // Only external_key changes; the external id keeps the old key in its text.
  EXPECT_EQ(ticket("OPS-9", "external_id"), "seed:" + ws + ":VORN-101");
  // Re-keying leaves no entry in the ticket's event history.
  EXPECT_EQ(count("SELECT COUNT(*) FROM ticket_events"), 0);

  // An old key that matches no ticket is a success that changes nothing, not an error.
  ASSERT_TRUE(dev_update_ticket_target(state(), {ws, "NOPE-1", "X-1"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM tickets WHERE external_key = 'X-1'"), 0);

  // VORN-103 is already in use in this workspace, so the unique constraint refuses the update and
  // VORN-102 keeps its key.
  auto clash = dev_update_ticket_target(state(), {ws, "VORN-102", "VORN-103"});
  ASSERT_FALSE(clash);
  EXPECT_NE(clash.error().message.find("UNIQUE constraint failed"), std::string::npos);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tickets WHERE external_key = 'VORN-102'"), 1);

  // The third field is left out, and the error must name it as spelled in the JSON, not by its C++
  // name.
  auto partial = vs::json::parse(R"({"workspaceId":"w","oldJiraKey":"a"})").value();
  EXPECT_EQ(workspaces::read_dev_update_ticket_target_args(partial).error().message, "missing field `newJiraKey`");
}

}  // namespace
}  // namespace db
