// The local provider's push, and the road of one edit from command to synced row.
#include <gtest/gtest.h>

#include "desktop/db/activity.hpp"
#include "desktop/db/tickets.hpp"
#include "desktop/providers/local_provider.hpp"
#include "desktop/sync.hpp"
#include "desktop/tests/sync_fixture.hpp"
#include "platform/time/time.hpp"

namespace {

// The loop is declared last because it is built from the database, log and flags above it, and so
// it is also destroyed before them. Tests call run_pass() on their own thread, so a pass is over
// and its rows can be read when the call returns. No token store getter is given: passes over
// local workspaces work without one.
class LocalProviderTest : public ::testing::Test {
 protected:
  vs::testing::TempDb db_;
  sync_test::EventLog log_;
  std::shared_ptr<NetworkOnlineState> online_ = std::make_shared<NetworkOnlineState>();
  std::shared_ptr<SyncWakeState> wake_ = std::make_shared<SyncWakeState>();
  sync_engine::SyncLoop loop_{sync_engine::SyncServices{db_.state(), log_.sink(), nullptr}, online_, wake_};

  // Inserts a ticket that waits for a push. The two timestamps are fixed past values, so a test
  // can tell which of them the push rewrote. external_id reuses the ticket's own id (?1 is bound
  // twice).
  std::string ticket(const std::string& ws, const std::string& key, const std::string& provider = "local",
                     bool deleted = false) {
    std::string id = vs::ids::cuid2();
    auto conn = db_.open();
    auto r = conn.execute(
        "INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, status, sync_status, "
        "updated_at, last_synced_at, deleted_at) VALUES (?1, ?2, ?3, ?4, ?1, 't', 'todo', 'pending_push', "
        "'2026-01-01T00:00:00.000Z', '2025-12-31T00:00:00.000Z', ?5)",
        id, ws, provider, key, deleted ? std::optional<std::string>("x") : std::nullopt);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return id;
  }
  // Gives a ticket one pending work log and one pending comment. Their ids are built from the
  // ticket's id, so several tickets can each have a pair without a clash. A failed ASSERT leaves
  // only this helper, not the test that called it.
  void pending_activity(const std::string& ticket_id) {
    auto conn = db_.open();
    ASSERT_TRUE(conn.execute("INSERT INTO work_logs (id, ticket_id, started_at, time_spent_seconds, sync_status, "
                             "updated_at) VALUES (?1, ?2, '2026-01-01T00:00:00+00:00', 60, 'pending_push', "
                             "'2026-01-01T00:00:00.000Z')",
                             "wl-" + ticket_id, ticket_id)
                    .has_value());
    ASSERT_TRUE(conn.execute("INSERT INTO comments (id, ticket_id, body, created_at, sync_status) VALUES "
                             "(?1, ?2, 'b', '2026-01-01T00:00:00.000Z', 'pending_push')",
                             "c-" + ticket_id, ticket_id)
                    .has_value());
  }
  // Runs a one-argument query on a fresh connection and returns its text. A failed query, no row
  // and a null column are not told apart: they all give "<null>", so expecting a real value also
  // proves that the query worked.
  std::string value(const std::string& sql, const std::string& arg) {
    auto conn = db_.open();
    auto v = conn.query_text(sql, arg);
    return v && *v ? **v : "<null>";
  }
};

TEST_F(LocalProviderTest, APassMarksPendingLocalRowsSynced) {
  auto ws = sync_test::add_workspace(db_, "Home", "local", "2026-01-01T00:00:00.000Z");
  auto live = ticket(ws, "H-1");
  auto gone = ticket(ws, "H-2", "local", /*deleted=*/true);
  auto foreign = ticket(ws, "J-1", "jira");  // a non-local ticket stored in a local workspace
  auto other_ws = sync_test::add_workspace(db_, "Remote", "jira", "2026-01-02T00:00:00.000Z");
  // The reverse of `foreign`: a local ticket in a Jira workspace. Of the four tickets only `live`
  // is undeleted, local and in a local workspace at once; each of the others breaks one of these
  // conditions.
  auto remote = ticket(other_ws, "R-1", "local");
  for (const auto& id : {live, gone, foreign, remote}) pending_activity(id);

  online_->online = false;  // local workspaces sync offline too
  loop_.run_pass();

  EXPECT_EQ(value("SELECT sync_status FROM tickets WHERE id = ?1", live), "synced");
  EXPECT_NE(value("SELECT updated_at FROM tickets WHERE id = ?1", live), "2026-01-01T00:00:00.000Z");
  // For a ticket the push moves updated_at but leaves last_synced_at alone, while a work log gets
  // both.
  EXPECT_EQ(value("SELECT last_synced_at FROM tickets WHERE id = ?1", live), "2025-12-31T00:00:00.000Z");
  EXPECT_EQ(value("SELECT sync_status FROM work_logs WHERE ticket_id = ?1", live), "synced");
  EXPECT_NE(value("SELECT last_synced_at FROM work_logs WHERE ticket_id = ?1", live), "<null>");
  EXPECT_NE(value("SELECT updated_at FROM work_logs WHERE ticket_id = ?1", live), "2026-01-01T00:00:00.000Z");
  EXPECT_EQ(value("SELECT sync_status FROM comments WHERE ticket_id = ?1", live), "synced");
  // Work logs and comments follow their ticket: these are pending rows just like those of `live`,
  // yet they stay pending because their ticket does not qualify.
  for (const auto& id : {gone, foreign, remote}) {
    EXPECT_EQ(value("SELECT sync_status FROM tickets WHERE id = ?1", id), "pending_push");
    EXPECT_EQ(value("SELECT sync_status FROM work_logs WHERE ticket_id = ?1", id), "pending_push");
    EXPECT_EQ(value("SELECT sync_status FROM comments WHERE ticket_id = ?1", id), "pending_push");
  }
  // The Jira workspace leaves no event in an offline pass. This log also drops the "idle" that
  // ends a workspace's turn, so the one kIdle here is the end of the whole pass.
  EXPECT_EQ(log_.take(), (std::vector<std::string>{sync_test::kOfflineIdle, sync_test::syncing("Home"),
                                                   sync_test::kIdle}));
}

TEST_F(LocalProviderTest, AFailingStatementKeepsEarlierOnesAndIsReported) {
  auto ws = sync_test::add_workspace(db_, "Home", "local", "2026-01-01T00:00:00.000Z");
  auto id = ticket(ws, "H-1");
  pending_activity(id);
  // The trigger aborts updates of comments and nothing else, so the statements for tickets and
  // work logs succeed first. Their rows staying "synced" below shows that the push does not roll
  // them back when a later statement fails.
  db_.exec("CREATE TRIGGER refuse_comment_sync BEFORE UPDATE ON comments BEGIN SELECT RAISE(ABORT, 'comments are read-only'); END;");
  loop_.run_pass();
  EXPECT_EQ(value("SELECT sync_status FROM tickets WHERE id = ?1", id), "synced");
  EXPECT_EQ(value("SELECT sync_status FROM work_logs WHERE ticket_id = ?1", id), "synced");
  EXPECT_EQ(value("SELECT sync_status FROM comments WHERE ticket_id = ?1", id), "pending_push");
  // The trigger's own text reaches the event unchanged, and the pass still runs to its closing
  // "idle".
  EXPECT_EQ(log_.take(), (std::vector<std::string>{sync_test::syncing("Home"), sync_test::error("comments are read-only"),
                                                   sync_test::kIdle}));
}

TEST_F(LocalProviderTest, PullAndConnectionTestTouchNothing) {
  providers::LocalProvider local;
  EXPECT_EQ(local.name(), "Local SQLite");
  // A database in a folder that does not exist cannot be opened, so a call that succeeds with
  // these services has not needed it.
  sync_engine::SyncServices nowhere{DbState{"/nonexistent-dir/x.db"}, nullptr, nullptr};
  db::WorkspaceRow row;
  EXPECT_TRUE(local.test_connection(nowhere, row).has_value());
  bool halt = false;
  // The context is put together by hand from the loop's parts, which lets the test call the
  // provider directly, without a pass and without a workspace row in a database.
  sync_engine::SyncContext context{loop_.paused_until(), halt, loop_.runtime(), loop_.client()};
  EXPECT_TRUE(local.pull_updates(nowhere, row, context).has_value());
  EXPECT_FALSE(local.push_updates(nowhere, row, context).has_value());  // the push does open the database
}

TEST_F(LocalProviderTest, TheRoadOfOneEdit) {
  auto ws = sync_test::add_workspace(db_, "Vorn", "local", "2026-01-01T00:00:00.000Z");
  auto created = tickets::create_local_ticket(db_.state(), {ws, "Write the report", std::nullopt});
  ASSERT_TRUE(created.has_value()) << created.error().message;
  const std::string id = created->id;
  // A new local ticket starts as "synced"; it is the edit below that makes it pending.
  EXPECT_EQ(created->sync_status, "synced");

  // A fixed clock makes completed_at an exact value to compare. The time goes in with "Z" and is
  // stored with "+00:00".
  vs::time::FixedClock clock(vs::time::parse_rfc3339("2026-04-01T09:30:00Z")->utc);
  ASSERT_TRUE(tickets::update_ticket(db_.state(), {id, "Write the final report", "done"}, clock).has_value());
  auto row = tickets::get_ticket_by_id(db_.state(), {id});
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_EQ((*row)->sync_status, "pending_push");
  EXPECT_EQ((*row)->completed_at, "2026-04-01T09:30:00+00:00");
  EXPECT_EQ(value("SELECT payload_json FROM ticket_events WHERE ticket_id = ?1 AND event_type = 'ticket.updated'", id),
            R"({"next_status":"done","previous_status":"todo"})");

  loop_.run_pass();
  row = tickets::get_ticket_by_id(db_.state(), {id});
  // The pass changes the sync status and must leave the edit itself alone, so title and completion
  // time are read again after it.
  EXPECT_EQ((*row)->sync_status, "synced");
  EXPECT_EQ((*row)->title, "Write the final report");
  EXPECT_EQ((*row)->completed_at, "2026-04-01T09:30:00+00:00");

  // And back out of "done": the completion time goes, the next pass syncs it again.
  ASSERT_TRUE(tickets::update_ticket(db_.state(), {id, "Write the final report", "in_progress"}, clock).has_value());
  row = tickets::get_ticket_by_id(db_.state(), {id});
  EXPECT_EQ((*row)->completed_at, std::nullopt);
  EXPECT_EQ((*row)->sync_status, "pending_push");
  loop_.run_pass();
  EXPECT_EQ(tickets::get_ticket_by_id(db_.state(), {id}).value()->sync_status, "synced");
  // Events of any type are counted, two for the two edits, so an extra one written by a pass would
  // show here.
  auto events = value("SELECT COUNT(*) FROM ticket_events WHERE ticket_id = ?1", id);
  EXPECT_EQ(events, "2");
}

}  // namespace
