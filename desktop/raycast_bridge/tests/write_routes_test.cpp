// The write routes on real databases: each change and its ledger row commit together or not
// at all.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <future>
#include <thread>

#include "desktop/raycast_bridge/routes.hpp"
#include "desktop/raycast_bridge/tests/bridge_fixture.hpp"
#include "platform/json/json.hpp"
#include "platform/time/time.hpp"

namespace {

using namespace raycast_bridge;
using vs::json::Value;

// 12:30:00.5 at +02:00 is 10:30:00.500 in UTC, the form in which the expected timestamps below are
// written.
const vs::time::FixedClock kNow(vs::time::parse_rfc3339("2026-04-01T12:30:00.5+02:00").value().utc);

// Stands in for a connection's busy timeout and says when the connection first meets
// another writer's lock: the test lets that writer commit only once the request really
// waits on it, however late the request's thread starts.
class BusySignal {
 public:
  // SQLite keeps one busy handler per connection, so this replaces a timeout set earlier. The
  // signal must outlive the connection's use; the tests declare it before the future, whose
  // destructor waits for the thread.
  void attach(vs::sqlite::Connection& conn) { sqlite3_busy_handler(conn.handle(), &BusySignal::on_busy, this); }
  // True once the connection waits on the lock (false after `limit`).
  bool wait(std::chrono::seconds limit = std::chrono::seconds(10)) {
    // A promise hands out its future once, so each signal can be waited on once.
    return waiting_.get_future().wait_for(limit) == std::future_status::ready;
  }

 private:
  // SQLite passes how often it has already called the handler for the same lock, starting at 0. A
  // nonzero return makes it try again, and 0 lets the statement fail as busy.
  static int on_busy(void* self, int count) {
    auto* s = static_cast<BusySignal*>(self);
    // A promise can be set only once, so an attached connection should meet a single lock in its
    // lifetime.
    if (count == 0) s->waiting_.set_value();
    if (count > 5000) return 0;  // about the 5 s of the real timeout
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 1;
  }
  std::promise<void> waiting_;
};

struct WriteRoutes : ::testing::Test {
  raycast_bridge::testing::BridgeDb t;
  WriteRoutes() { t.workspace("W1", "One"); }
  // Gives one line per ledger row, type then payload, in the order of insertion, so an empty
  // string means that nothing was logged.
  std::string events() {
    std::string out;
    auto stmt = t.conn.prepare("SELECT event_type, payload_json FROM ticket_events ORDER BY rowid").value();
    (void)stmt.each([&](const vs::sqlite::Statement& r) { out += r.text(0) + " " + r.text(1) + "\n"; });
    return out;
  }
};

// Entering done stamps the clock's time, staying in done keeps the first stamp, and leaving done
// clears it. A move between two other statuses does not touch completed_at, even where a stray
// value is stored, as in the backlog case. The first case also shows that the sent status is
// trimmed.
TEST_F(WriteRoutes, StatusChangesFollowTheDoneRules) {
  struct Case {
    const char* stored_status;
    const char* stored_completed;
    const char* sent;
    const char* status;
    const char* completed;
  };
  const Case cases[] = {
      {"todo", "NULL", "  done ", "done", "2026-04-01T10:30:00.500+00:00"},
      {"done", "'2026-03-01T00:00:00.000Z'", "done", "done", "2026-03-01T00:00:00.000Z"},
      {"done", "'2026-03-01T00:00:00.000Z'", "todo", "todo", "<null>"},
      {"backlog", "'2026-03-01T00:00:00.000Z'", "in_progress", "in_progress", "2026-03-01T00:00:00.000Z"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "T" + std::to_string(n++);
    // The conflict state and the old updated_at are seeded so that the checks below can tell a
    // write from a value that was already there.
    t.ticket(id, "W1", "Title", std::string("status = '") + c.stored_status + "', completed_at = " +
                                    c.stored_completed + ", sync_status = 'conflict', updated_at = '2000-01-01'");
    auto r = routes::update_status_handler(t.conn, id, {c.sent, std::nullopt}, kNow);
    ASSERT_TRUE(r) << c.sent;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, R"({"ok":true})");
    EXPECT_EQ(t.text("SELECT status FROM tickets WHERE id = '" + id + "'"), c.status);
    EXPECT_EQ(t.text("SELECT completed_at FROM tickets WHERE id = '" + id + "'"), c.completed) << c.sent;
    EXPECT_EQ(t.text("SELECT sync_status FROM tickets WHERE id = '" + id + "'"), "pending_push");
    EXPECT_NE(t.text("SELECT updated_at FROM tickets WHERE id = '" + id + "'"), "2000-01-01");
    EXPECT_EQ(t.text("SELECT payload_json FROM ticket_events WHERE ticket_id = '" + id + "'"),
              std::string(R"({"next_status":")") + c.status + R"(","previous_status":")" + c.stored_status + "\"}");
  }
}

// A missing title keeps the old one. A title that is sent is stored unchanged, so spaces survive
// and an empty string empties the title, unlike the status, which is trimmed and must not be
// blank.
TEST_F(WriteRoutes, TitleIsWrittenAsSentOrKept) {
  t.ticket("T", "W1", "Old");
  ASSERT_TRUE(routes::update_status_handler(t.conn, "T", {"todo", std::nullopt}));
  EXPECT_EQ(t.text("SELECT title FROM tickets"), "Old");
  ASSERT_TRUE(routes::update_status_handler(t.conn, "T", {"todo", std::string(" New ")}));
  EXPECT_EQ(t.text("SELECT title FROM tickets"), " New ");
  ASSERT_TRUE(routes::update_status_handler(t.conn, "T", {"todo", std::string()}));
  EXPECT_EQ(t.text("SELECT title FROM tickets"), "");
}

TEST_F(WriteRoutes, StatusRefusalsLeaveTicketAndLedgerUntouched) {
  t.ticket("T", "W1", "Old", "status = 'todo'");
  struct Case {
    const char* id;
    const char* sent;
    int status;
    const char* body;
  };
  // A blank status has its own message, apart from an unknown one, and the match is
  // case-sensitive, so "Done" is refused. The last case sends a valid status, so its 404 can come
  // only from the id.
  for (const Case& c : {Case{"T", "  ", 400, R"({"error":"status is required"})"},
                        Case{"T", "Done", 400,
                             R"({"error":"status must be one of backlog, todo, in_progress, done, canceled"})"},
                        Case{"T", "closed", 400,
                             R"({"error":"status must be one of backlog, todo, in_progress, done, canceled"})"},
                        Case{"KEY-T", "done", 404, R"({"error":"not_found"})"}}) {
    auto r = routes::update_status_handler(t.conn, c.id, {c.sent, std::nullopt});
    ASSERT_FALSE(r) << c.sent;
    EXPECT_EQ(status_of(r.error()), c.status) << c.sent;
    EXPECT_EQ(error_body(r.error()), c.body) << c.sent;
  }
  EXPECT_EQ(t.text("SELECT status FROM tickets"), "todo");
  EXPECT_EQ(events(), "");
}

TEST_F(WriteRoutes, AFailingLedgerAppendRollsTheChangeBack) {
  t.ticket("T", "W1", "Old", "status = 'todo'");
  // The trigger makes each insert into the ledger fail, so the handlers fail at the append and
  // must take back their own change along with it.
  t.exec("CREATE TRIGGER refuse_events BEFORE INSERT ON ticket_events BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto status = routes::update_status_handler(t.conn, "T", {"done", std::nullopt});
  auto comment = routes::add_comment_handler(t.conn, "T", {"hello", std::nullopt});
  auto worklog = routes::add_worklog_handler(t.conn, "T", {std::nullopt, 60, std::nullopt});
  for (const auto* r : {&status, &comment, &worklog}) {
    ASSERT_FALSE(*r);
    EXPECT_EQ(status_of(r->error()), 500);
  }
  EXPECT_EQ(t.text("SELECT status || '|' || IFNULL(completed_at, '-') FROM tickets"), "todo|-");
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM comments"), 0);
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM work_logs"), 0);
  // A transaction left open would make the next BEGIN on this connection fail.
  EXPECT_FALSE(t.conn.in_transaction());
}

TEST_F(WriteRoutes, ASecondWriterBetweenReadAndWriteIsSeenNotOverwritten) {
  t.ticket("T", "W1", "Old", "status = 'todo'");
  auto other = t.db.open();
  ASSERT_TRUE(other.exec("BEGIN IMMEDIATE; UPDATE tickets SET status = 'in_progress' WHERE id = 'T'"));
  BusySignal busy;
  auto request = std::async(std::launch::async, [&] {
    // The request needs a connection of its own, since locks are held between connections and
    // t.conn is used by the test's own thread.
    auto conn = t.db.open();
    busy.attach(conn);
    return routes::update_status_handler(conn, "T", {"done", std::nullopt});
  });
  // Committing before the request has met the lock would let it run afterwards without any
  // contention, and the test would pass without proving anything.
  ASSERT_TRUE(busy.wait()) << "the request never met the other writer's lock";
  ASSERT_TRUE(other.exec("COMMIT"));
  auto r = request.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(events(), "ticket.updated {\"next_status\":\"done\",\"previous_status\":\"in_progress\"}\n");

  // A ticket deleted meanwhile gets 404, not 200 for an update of nothing.
  t.ticket("U", "W1", "U");
  // The ticket is only marked as deleted and its row stays, so the handler must look at deleted_at
  // once it holds the lock, not just at whether the row exists.
  ASSERT_TRUE(other.exec("BEGIN IMMEDIATE; UPDATE tickets SET deleted_at = 'now' WHERE id = 'U'"));
  BusySignal late_busy;
  auto late = std::async(std::launch::async, [&] {
    auto conn = t.db.open();
    late_busy.attach(conn);
    return routes::add_comment_handler(conn, "U", {"hi", std::nullopt});
  });
  ASSERT_TRUE(late_busy.wait()) << "the request never met the other writer's lock";
  ASSERT_TRUE(other.exec("COMMIT"));
  auto gone = late.get();
  ASSERT_FALSE(gone);
  EXPECT_EQ(status_of(gone.error()), 404);
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM comments"), 0);
}

TEST_F(WriteRoutes, CommentIsTrimmedByMeWithItsSyncState) {
  t.ticket("T", "W1", "Title", "updated_at = '2000-01-01', sync_status = 'synced'");
  struct Case {
    std::optional<bool> sync;
    const char* state;
  };
  // Without a sync flag the comment is queued for pushing, just as with true. With false it is
  // stored as "synced", which here means that nothing waits to be pushed.
  for (const Case& c : {Case{false, "synced"}, Case{true, "pending_push"}, Case{std::nullopt, "pending_push"}}) {
    // Each case starts with empty tables, so the single-value queries below can only find its own
    // comment and event.
    t.exec("DELETE FROM comments; DELETE FROM ticket_events");
    auto r = routes::add_comment_handler(t.conn, "T", {"  hello there  ", c.sync});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 201);
    EXPECT_EQ(r->body, R"({"ok":true})");
    EXPECT_EQ(t.text("SELECT author_name || '|' || body || '|' || sync_status || '|' || (external_comment_id IS NULL)"
                     " FROM comments"),
              std::string("Me|hello there|") + c.state + "|1");
    const std::string id = t.text("SELECT id FROM comments");
    EXPECT_EQ(id.size(), 24u);
    EXPECT_EQ(t.text("SELECT payload_json FROM ticket_events"),
              "{\"comment_id\":\"" + id + "\",\"sync_status\":\"" + c.state + "\"}");
  }
  // Adding comments leaves the ticket's own row alone, unlike a status change, which renews
  // updated_at and queues the ticket.
  EXPECT_EQ(t.text("SELECT updated_at || sync_status FROM tickets"), "2000-01-01synced");
  auto blank = routes::add_comment_handler(t.conn, "T", {"   ", std::nullopt});
  ASSERT_FALSE(blank);
  EXPECT_EQ(error_body(blank.error()), R"({"error":"body is required"})");
}

TEST_F(WriteRoutes, WorkLogBoundsTimesAndComments) {
  t.ticket("T", "W1", "Title");
  struct Refusal {
    std::optional<std::string> started;
    int64_t seconds;
    const char* id;
    int status;
    const char* body;
  };
  // The time spent must lie between 1 and 86400 seconds, which is 24 hours. An empty started_at is
  // a malformed time, not a missing one. The last case sends that same empty time to an unknown
  // ticket and gets 404, so the ticket is looked up before the time is judged.
  for (const Refusal& c : {Refusal{std::nullopt, 0, "T", 400, R"({"error":"time_spent_seconds must be > 0"})"},
                           Refusal{std::nullopt, -5, "T", 400, R"({"error":"time_spent_seconds must be > 0"})"},
                           Refusal{std::nullopt, 86401, "T", 400, R"({"error":"time_spent_seconds must be <= 86400"})"},
                           Refusal{std::string(""), 60, "T", 400, R"({"error":"started_at must be RFC3339"})"},
                           Refusal{std::string("yesterday"), 60, "T", 400, R"({"error":"started_at must be RFC3339"})"},
                           Refusal{std::string(""), 60, "nope", 404, R"({"error":"not_found"})"}}) {
    auto r = routes::add_worklog_handler(t.conn, c.id, {c.started, c.seconds, std::nullopt});
    ASSERT_FALSE(r) << c.seconds;
    EXPECT_EQ(status_of(r.error()), c.status);
    EXPECT_EQ(error_body(r.error()), c.body);
  }
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM work_logs"), 0);

  // This takes the upper bound itself. The start is trimmed and moved to UTC, so 10:00 at +02:00
  // becomes 08:00, and a blank comment is stored as null.
  auto r = routes::add_worklog_handler(t.conn, "T", {std::string(" 2026-04-01T10:00:00+02:00 "), 86400,
                                                     std::string("   ")});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, R"({"ok":true,"providerType":"local","synced":false})");
  EXPECT_EQ(t.text("SELECT started_at || '|' || time_spent_seconds || '|' || IFNULL(comment, 'NULL') || '|' ||"
                   " sync_status FROM work_logs"),
            "2026-04-01T08:00:00+00:00|86400|NULL|synced");
  const std::string id = t.text("SELECT id FROM work_logs");
  EXPECT_EQ(t.text("SELECT payload_json FROM ticket_events"),
            "{\"sync_status\":\"synced\",\"time_spent_seconds\":86400,\"work_log_id\":\"" + id + "\"}");

  t.exec("DELETE FROM work_logs");
  // This is the lower bound. Without a start the log begins at the clock's time, and a comment
  // with text is trimmed.
  ASSERT_TRUE(routes::add_worklog_handler(t.conn, "T", {std::nullopt, 1, std::string(" did it ")}, kNow));
  EXPECT_EQ(t.text("SELECT started_at || '|' || comment FROM work_logs"), "2026-04-01T10:30:00.500+00:00|did it");
}

TEST_F(WriteRoutes, WorkLogSyncStateFollowsTheWorkspaceProviderAndSwitches) {
  struct Case {
    const char* provider;
    const char* config;
    bool synced;
  };
  // Jira syncs without a switch and local never does, whatever its config says. Linear and GitHub
  // need a JSON true: the string "true" does not count, and a blank or unreadable config means
  // off, not an error. Where both spellings are present and differ, Linear follows the snake_case
  // one, while GitHub syncs on the camelCase true. Provider names are case-sensitive, so "GitHub"
  // gets no sync.
  const Case cases[] = {
      {"jira", "NULL", true},
      {"local", "'{\"linear_worklog_comment_sync\":true}'", false},
      {"linear", "'{\"linear_worklog_comment_sync\":true}'", true},
      {"linear", "'{\"linear_worklog_comment_sync\":\"true\"}'", false},
      {"linear", "'{\"linear_worklog_comment_sync\":false,\"linearWorklogCommentSync\":true}'", false},
      {"linear", "'not json'", false},
      {"github", "'{\"githubWorklogCommentSync\":true,\"github_worklog_comment_sync\":false}'", true},
      {"github", "'{\"github_worklog_comment_sync\":true}'", true},
      {"github", "'  '", false},
      {"GitHub", "'{\"githubWorklogCommentSync\":true}'", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string ws = "WS" + std::to_string(n);
    const std::string ticket = "T" + std::to_string(n++);
    t.workspace(ws, ws, c.provider, c.config);
    t.ticket(ticket, ws, "x");  // the ticket's own provider_type is 'local'
    auto r = routes::add_worklog_handler(t.conn, ticket, {std::nullopt, 60, std::nullopt});
    ASSERT_TRUE(r) << c.provider << " " << c.config;
    Value body = vs::json::parse(r->body).value();
    // The answer repeats the provider as the workspace stores it, capitals included, and not the
    // ticket's own.
    EXPECT_EQ(body["providerType"], c.provider);
    EXPECT_EQ(body["synced"], c.synced) << c.provider << " " << c.config;
    // The two uses of "synced" run opposite ways: true in the answer means the log will be pushed,
    // so its row is "pending_push", while false leaves the row "synced", with nothing to push.
    EXPECT_EQ(t.text("SELECT sync_status FROM work_logs WHERE ticket_id = '" + ticket + "'"),
              c.synced ? "pending_push" : "synced");
  }
}

}  // namespace
