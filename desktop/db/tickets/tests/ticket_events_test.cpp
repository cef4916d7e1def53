// The ticket event ledger: its checks, its stored form, and that concurrent writers
// never lose a row.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "desktop/db/tickets/activity.hpp"
#include "desktop/db/tickets/tests/tickets_fixture.hpp"
#include "desktop/db/tickets/ticket_events.hpp"
#include "desktop/db/tickets/tickets.hpp"
#include "desktop/db/tickets/today.hpp"

namespace {

using vs::json::Value;

// Exercises the event ledger at two levels. The first tests call append_ticket_event on an open
// connection and check what it refuses, the exact text it stores, and that the caller's
// transaction undoes a change whose event was refused. The later tests go through the ordinary
// ticket edits and check that competing writers leave one row per edit and that a held write lock
// gives a readable error. The parse helper dereferences its result without a check, so its text
// must be valid JSON.
Value parse(const char* text) { return *vs::json::parse(text); }

TEST(AppendTicketEvent, RefusesBadInputAndWritesNothing) {
  tickets_test::TicketsDb db;
  auto ws = db.workspace();
  auto live = db.ticket({.workspace_id = ws, .key = "K-1"});
  auto gone = db.ticket({.workspace_id = ws, .key = "K-2", .deleted = true});
  struct Case {
    std::string ticket;
    std::string type;
    const char* payload;
    std::string message;
  };
  // The rows also fix the order of checks: "nope" with an array payload reports the type, so the
  // type is judged before the payload's shape. Types are compared without trimming or case
  // folding, and the message echoes them as given, which is why one message has two spaces in a
  // row. The last two rows have valid payloads, so only the ticket can be at fault.
  const Case cases[] = {
      {live, "Ticket.Updated", R"({"previous_status":"a","next_status":"b"})",
       "Unsupported ticket event type: Ticket.Updated"},
      {live, " ticket.updated ", R"({})", "Unsupported ticket event type:  ticket.updated "},
      {live, "nope", R"([1])", "Unsupported ticket event type: nope"},
      {live, "ticket.updated", R"([1,2])", "Ticket event payload must be a JSON object."},
      {live, "ticket.comment_added", R"("text")", "Ticket event payload must be a JSON object."},
      {live, "ticket.updated", R"({"previous_status":"a"})",
       "ticket.updated payload requires previous_status and next_status."},
      {live, "ticket.track_updated", R"({"next_track":null})",
       "ticket.track_updated payload requires previous_track and next_track."},
      {live, "ticket.comment_added", R"({})", "ticket.comment_added payload requires comment_id."},
      {live, "ticket.worklog_added", R"({"work_log_id":"a"})",
       "ticket.worklog_added payload requires work_log_id and time_spent_seconds."},
      {live, "ticket.worklog_deleted", R"({})", "ticket.worklog_deleted payload requires work_log_id."},
      {live, "standup_snapshot_finalized", R"({})",
       "standup_snapshot_finalized payload requires standup_period_id."},
      {live, "day_closed", R"({"period_end_utc":"x"})",
       "day_closed payload requires period_start_utc and period_end_utc."},
      {gone, "ticket.comment_added", R"({"comment_id":"c"})", "Ticket not found."},
      {"missing", "ticket.comment_added", R"({"comment_id":"c"})", "Ticket not found."},
  };
  // One connection serves all the rows, so a refusal must also leave it usable for the next
  // append.
  auto conn = db.conn();
  for (const auto& c : cases) {
    auto r = tickets::append_ticket_event(conn, c.ticket, c.type, parse(c.payload));
    ASSERT_FALSE(r.has_value()) << c.type;
    EXPECT_EQ(r.error().message, c.message);
  }
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM ticket_events"), 0);
}

TEST(AppendTicketEvent, StoresSortedCompactPayloadsAndAcceptsNullValues) {
  tickets_test::TicketsDb db;
  auto ws = db.workspace();
  auto id = db.ticket({.workspace_id = ws, .key = "K-1"});
  auto conn = db.conn();
  // sync_status is not a required key, yet it is accepted and stored with the rest.
  ASSERT_TRUE(tickets::append_ticket_event(conn, id, "ticket.worklog_added",
                                           parse(R"({"work_log_id":"a","time_spent_seconds":60,"sync_status":"synced"})"))
                  .has_value());
  // A required key may hold null: presence is what counts, not the value.
  ASSERT_TRUE(tickets::append_ticket_event(conn, id, "ticket.updated",
                                           parse(R"({"previous_status":null,"next_status":"done","z":{"b":1,"a":[2]}})"))
                  .has_value());
  EXPECT_EQ(db.payloads(id, "ticket.worklog_added"),
            std::vector<std::string>{R"({"sync_status":"synced","time_spent_seconds":60,"work_log_id":"a"})"});
  // Sorting reaches nested objects too: {"b":1,"a":[2]} is stored as {"a":[2],"b":1}.
  EXPECT_EQ(db.payloads(id, "ticket.updated"),
            std::vector<std::string>{R"({"next_status":"done","previous_status":null,"z":{"a":[2],"b":1}})"});
  // Both time columns must hold the same value within a row, and the workspace is found from the
  // ticket, as the call is not given one.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM ticket_events WHERE occurred_at = created_at AND workspace_id = ?1", ws), 2);
  EXPECT_EQ(db.count("SELECT COUNT(DISTINCT id) FROM ticket_events"), 2);
}

TEST(AppendTicketEvent, ARefusedEventRollsTheChangeBack) {
  // A ticket soft-deleted inside the transaction cannot receive events, and the caller's
  // change goes with the uncommitted transaction.
  tickets_test::TicketsDb db;
  auto ws = db.workspace();
  auto id = db.ticket({.workspace_id = ws, .key = "K-1", .title = "Before"});
  {
    auto conn = db.conn();
    // Never committed: leaving the block destroys tx first and rolls back while conn is still
    // open, because locals are destroyed in reverse order.
    auto tx = vs::sqlite::Transaction::immediate(conn);
    ASSERT_TRUE(tx.has_value());
    // Runs on the same connection as the append below, which therefore sees the uncommitted
    // deletion.
    ASSERT_TRUE(conn.execute("UPDATE tickets SET title = 'After', deleted_at = 'x' WHERE id = ?1", id).has_value());
    auto r = tickets::append_ticket_event(conn, id, "ticket.updated", parse(R"({"previous_status":"a","next_status":"b"})"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "Ticket not found.");
  }
  // Read after the block has ended, so it shows the state left by the rollback.
  EXPECT_EQ(db.ticket_col(id, "title"), "Before");
}

TEST(TicketLedger, TwoConnectionsWritingAtOnceLoseNoRow) {
  tickets_test::TicketsDb db;
  auto ws = db.workspace("local");
  auto a = db.ticket({.workspace_id = ws, .key = "K-1"});
  auto b = db.ticket({.workspace_id = ws, .key = "K-2"});
  constexpr int kRounds = 60;
  std::atomic<int> failures{0};
  std::string first_failure;
  std::mutex mu;
  // Called from both threads. The lock protects the string, and only the first message is kept for
  // the final report.
  auto note = [&](const vs::Status& s) {
    if (s) return;
    std::lock_guard lock(mu);
    if (failures++ == 0) first_failure = s.error().message;
  };
  const auto state = db.state();
  // The threads cross over: this one edits a and moves b between tracks, while the other edits b
  // and comments on a, so both tickets are written from two sides.
  std::thread t1([&] {
    for (int i = 0; i < kRounds; ++i) {
      note(tickets::update_ticket(state, {a, "t" + std::to_string(i), i % 2 ? "done" : "todo"}));
      note(tickets::update_ticket_track(state, {b, i % 2 ? std::optional<std::string>("active") : std::nullopt, std::nullopt}));
    }
  });
  std::thread t2([&] {
    for (int i = 0; i < kRounds; ++i) {
      note(tickets::update_ticket(state, {b, "u" + std::to_string(i), i % 2 ? "in_progress" : "todo"}));
      note(tickets::add_comment(state, {a, "comment " + std::to_string(i), std::nullopt}));
    }
  });
  t1.join();
  t2.join();
  // Read after both joins, when no thread can still be writing first_failure.
  EXPECT_EQ(failures.load(), 0) << first_failure;
  // Each round makes four edits, two per thread, so 60 rounds must leave 240 rows.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM ticket_events"), 4 * kRounds);
  EXPECT_EQ(db.events(a, "ticket.updated"), kRounds);
  EXPECT_EQ(db.events(b, "ticket.updated"), kRounds);
  EXPECT_EQ(db.events(b, "ticket.track_updated"), kRounds);
  EXPECT_EQ(db.events(a, "ticket.comment_added"), kRounds);
  // The comments themselves are counted as well, since an event row alone would not prove its
  // comment was stored.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM comments"), kRounds);
}

TEST(TicketLedger, AWriteLockHeldElsewhereGivesTheBusyText) {
  tickets_test::TicketsDb db;
  auto ws = db.workspace("local");
  auto id = db.ticket({.workspace_id = ws, .key = "K-1"});
  auto holder = db.conn();
  // IMMEDIATE takes the write lock at once, without changing a row, so another connection cannot
  // start writing until it is released.
  ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE").has_value());
  auto r = tickets::update_ticket(db.state(), {id, "t", "done"});  // waits out the busy timeout
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "SQLite is busy. Please retry in a moment.");
  // The holder changed nothing, so the status read next can only reflect what the refused update
  // did.
  ASSERT_TRUE(holder.exec("ROLLBACK").has_value());
  EXPECT_EQ(db.ticket_col(id, "status"), "todo");
}

}  // namespace
