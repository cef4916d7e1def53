// Conflict alerts read from provider snapshots, and their resolution.
#include <gtest/gtest.h>

#include "desktop/db/tickets/conflicts.hpp"
#include "desktop/db/tickets/tests/tickets_fixture.hpp"
#include "platform/time/time.hpp"

namespace {

using tickets_test::TicketSpec;

// Checks how a provider snapshot becomes a remote title and status, and how a ticket in conflict
// is listed and settled. The first test calls the two parsers without a database. The fixture
// tests insert tickets whose conflict_state holds a snapshot, make a call into tickets, and read
// the columns back. One parser fills gaps with "Unknown" and "backlog" for display, the other
// leaves them empty; the resolution tests then hold that a gap in a snapshot never overwrites what
// the ticket already has.
TEST(RemoteConflictValues, ReadsJiraLinearAndGithubSnapshots) {
  struct Case {
    std::optional<std::string> snapshot;
    std::string title;
    std::string status;
  };
  // The rows pin lookup order and mapping. A fields.summary of only spaces counts as absent, so
  // the top-level title "Top" is used. A state may be an object or plain text: type "completed"
  // and the bare word "closed" both give "done". A name without a mapping, such as "In Review",
  // falls to "backlog". Broken JSON and a null snapshot yield the fallback pair, not an error.
  const Case cases[] = {
      {R"({"fields":{"summary":"  Fix login  ","status":{"name":"In Progress"}}})", "Fix login", "in_progress"},
      {R"({"fields":{"summary":"x","status":{"name":"To Do"}}})", "x", "todo"},
      {R"({"title":"Lin","state":{"type":"completed","name":"Done"}})", "Lin", "done"},
      {R"({"title":"Lin","state":{"name":"Cancelled"}})", "Lin", "canceled"},
      {R"({"title":"Gh","state":"open"})", "Gh", "in_progress"},
      {R"({"state":"closed"})", "Unknown", "done"},
      {R"({"linearPreflight":true,"updatedAt":"2026-01-01T00:00:00Z"})", "Unknown", "backlog"},
      {R"({"fields":{"summary":"   "},"title":"Top","status":"in-progress"})", "Top", "in_progress"},
      {R"({"fields":{"status":{"name":"In Review"}}})", "Unknown", "backlog"},
      {R"({"title":"s","state":{"type":"unstarted"}})", "s", "todo"},
      {R"({"title":"s","status":"Started"})", "s", "in_progress"},
      {"not json", "Unknown", "backlog"},
      {std::nullopt, "Unknown", "backlog"},
  };
  for (const auto& c : cases) {
    auto [title, status] = tickets::parse_remote_conflict_values(c.snapshot);
    EXPECT_EQ(title, c.title) << c.snapshot.value_or("<none>");
    EXPECT_EQ(status, c.status) << c.snapshot.value_or("<none>");
  }
  // This form keeps absence visible: a marker snapshot that reads as "Unknown" and "backlog" above
  // gives two empty optionals here, so a caller can tell a gap from a real value.
  auto none = tickets::read_remote_conflict_values(std::string(R"({"linearPreflight":true})"));
  EXPECT_FALSE(none.title.has_value());
  EXPECT_FALSE(none.status.has_value());
}

// GoogleTest builds a new fixture object for each test, so every test has its own database object
// and can reuse keys such as J-1.
class Conflicts : public ::testing::Test {
 protected:
  tickets_test::TicketsDb db_;
  // Initialised through db_, and members are built in declaration order, so db_ has to stay above
  // it.
  std::string ws_ = db_.workspace("jira");
  // A fixed instant lets completed_at be compared as exact text. The stored form writes the offset
  // out: 02:02:02Z becomes 02:02:02+00:00.
  vs::time::FixedClock clock_{vs::time::parse_rfc3339("2026-02-02T02:02:02Z")->utc};

  // The title is built from the key, so "J-1" is stored as "Local J-1" and the tests can tell a
  // kept local title from a remote one.
  std::string conflicted(const std::string& key, const std::string& status, std::optional<std::string> snapshot,
                         std::string updated = "2026-01-01T00:00:00.000Z",
                         std::optional<std::string> completed = std::nullopt) {
    return db_.ticket({.workspace_id = ws_, .key = key, .status = status, .sync_status = "conflict",
                       .completed_at = completed, .conflict_state = std::move(snapshot), .title = "Local " + key,
                       .updated_at = std::move(updated)});
  }
  // SQL NULL comes back as "<null>".
  std::string col(const std::string& id, const char* c) { return db_.ticket_col(id, c); }
  // Holds for both sides: even a ticket that took the remote values ends up queued for push, with
  // its snapshot cleared.
  void expect_resolved(const std::string& id, const std::string& title, const std::string& status) {
    EXPECT_EQ(col(id, "title"), title);
    EXPECT_EQ(col(id, "status"), status);
    EXPECT_EQ(col(id, "sync_status"), "pending_push");
    EXPECT_EQ(col(id, "conflict_state"), "<null>");
    EXPECT_NE(col(id, "last_synced_at"), "<null>");
  }
};

TEST_F(Conflicts, AlertsListNewestFirstWithBothSides) {
  auto older = conflicted("J-1", "todo", R"({"fields":{"summary":"Remote 1","status":{"name":"Done"}}})",
                          "2026-01-01T00:00:00.000Z");
  auto newer = conflicted("J-2", "in_progress", std::nullopt, "2026-01-05T00:00:00.000Z");
  // Neither row may be listed: J-3 is in conflict but deleted, J-4 is live but in sync.
  db_.ticket({.workspace_id = ws_, .key = "J-3", .sync_status = "conflict", .deleted = true});
  db_.ticket({.workspace_id = ws_, .key = "J-4", .sync_status = "synced"});

  auto rows = tickets::list_conflict_alerts(db_.state(), {ws_});
  ASSERT_TRUE(rows.has_value()) << rows.error().message;
  // Fatal on purpose, because the indexing below would run past the end of a shorter list.
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].ticket_id, newer);
  // The list does show the fallbacks, since J-2 has no snapshot to read.
  EXPECT_EQ((*rows)[0].title_remote, "Unknown");
  EXPECT_EQ((*rows)[0].status_remote, "backlog");
  EXPECT_EQ((*rows)[1].ticket_id, older);
  // Comparing the whole text fixes the key names and their order as well as the values.
  EXPECT_EQ(vs::json::dump(tickets::to_json((*rows)[1])),
            R"({"ticketId":")" + older +
                R"(","externalKey":"J-1","titleLocal":"Local J-1","statusLocal":"todo","titleRemote":"Remote 1","statusRemote":"done","fallbackSource":"local"})");
}

TEST_F(Conflicts, ResolveBySide) {
  auto remote = conflicted("J-1", "in_progress", R"({"fields":{"summary":"Remote","status":{"name":"Done"}}})");
  ASSERT_TRUE(tickets::resolve_conflict_alert(db_.state(), {remote, "keep_remote"}, clock_).has_value());
  expect_resolved(remote, "Remote", "done");
  // The snapshot has no completion time, so entering "done" takes it from the clock.
  EXPECT_EQ(col(remote, "completed_at"), "2026-02-02T02:02:02+00:00");

  // The remote side differs in both title and status ("closed" reads as "done"), so taking either
  // one by mistake would show.
  auto local = conflicted("J-2", "todo", R"({"title":"Theirs","state":"closed"})");
  ASSERT_TRUE(tickets::resolve_conflict_alert(db_.state(), {local, "keep_local"}, clock_).has_value());
  expect_resolved(local, "Local J-2", "todo");
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM ticket_events"), 0);  // resolutions write no ledger row
}

TEST_F(Conflicts, KeepRemoteNeverWritesTheDisplayFallbacks) {
  // No title and no status in the snapshot: both fields keep their local values.
  auto marker = conflicted("J-1", "in_progress", R"({"linearPreflight":true,"updatedAt":"x"})");
  ASSERT_TRUE(tickets::resolve_conflict_alert(db_.state(), {marker, "keep_remote"}, clock_).has_value());
  // The local status is not "backlog", so a fallback leaking into the row would be noticed.
  expect_resolved(marker, "Local J-1", "in_progress");

  // A status but no title: the status is taken, the title stays.
  auto half = conflicted("J-2", "todo", R"({"state":"closed"})");
  ASSERT_TRUE(tickets::resolve_conflict_alert(db_.state(), {half, "keep_remote"}, clock_).has_value());
  expect_resolved(half, "Local J-2", "done");
}

TEST_F(Conflicts, FreeResolutionWritesTheChoiceButNotTheFallbacks) {
  auto id = conflicted("J-1", "done", R"({"fields":{"summary":"Remote","status":{"name":"To Do"}}})", "2026-01-01T00:00:00.000Z",
                       "2026-01-01T00:00:00+00:00");
  ASSERT_TRUE(tickets::resolve_conflict(db_.state(), {id, "Remote", "todo"}, clock_).has_value());
  expect_resolved(id, "Remote", "todo");
  EXPECT_EQ(col(id, "completed_at"), "<null>");

  // The pane's remote cards for a snapshot without title or status send "" / "Unknown"
  // and "backlog"; the ticket keeps its own values.
  for (const char* fallback_title : {"", "Unknown"}) {
    // An empty string begins with its terminator, so "" gives key J-E and "Unknown" gives J-U.
    const std::string key = std::string("J-") + (*fallback_title ? "U" : "E");
    auto blank = conflicted(key, "in_progress", R"({"updatedAt":"x"})");
    ASSERT_TRUE(tickets::resolve_conflict(db_.state(), {blank, fallback_title, "backlog"}, clock_).has_value());
    expect_resolved(blank, "Local " + key, "in_progress");
  }
  // A real choice of "backlog" against a snapshot that has a status is written.
  auto real = conflicted("J-9", "todo", R"({"title":"T","state":"open"})");
  // "open" reads as "in_progress", so the snapshot has a status and "backlog" cannot be mistaken
  // for a filler.
  ASSERT_TRUE(tickets::resolve_conflict(db_.state(), {real, "Mine", "backlog"}, clock_).has_value());
  expect_resolved(real, "Mine", "backlog");
}

TEST_F(Conflicts, CompletedAtOnResolution) {
  auto to_done = conflicted("J-1", "in_progress", std::nullopt);
  ASSERT_TRUE(tickets::resolve_conflict(db_.state(), {to_done, "t", "done"}, clock_).has_value());
  EXPECT_EQ(col(to_done, "completed_at"), "2026-02-02T02:02:02+00:00");
  // The old time lies a year before the clock, so stamping it again on "done" to "done" would be
  // visible.
  auto stays = conflicted("J-2", "done", std::nullopt, "2026-01-01T00:00:00.000Z", "2025-01-01T00:00:00+00:00");
  ASSERT_TRUE(tickets::resolve_conflict(db_.state(), {stays, "t", "done"}, clock_).has_value());
  EXPECT_EQ(col(stays, "completed_at"), "2025-01-01T00:00:00+00:00");
}

TEST_F(Conflicts, Refusals) {
  auto synced = db_.ticket({.workspace_id = ws_, .key = "J-1", .sync_status = "synced"});
  auto id = conflicted("J-2", "todo", std::nullopt);
  auto gone = db_.ticket({.workspace_id = ws_, .key = "J-3", .sync_status = "conflict", .deleted = true});

  // Status text is matched exactly, so the capital letter alone is enough to refuse it.
  EXPECT_EQ(tickets::resolve_conflict(db_.state(), {id, "t", "Done"}).error().message, "Invalid resolvedStatus: Done");
  EXPECT_EQ(tickets::resolve_conflict(db_.state(), {gone, "t", "done"}).error().message, "Query returned no rows");
  EXPECT_EQ(tickets::resolve_conflict_alert(db_.state(), {synced, "keep_local"}).error().message,
            "Conflict ticket not found.");
  // The ticket is looked up before the decision is judged, so a bad decision on a ticket in sync
  // still reports the ticket.
  EXPECT_EQ(tickets::resolve_conflict_alert(db_.state(), {synced, "whatever"}).error().message,
            "Conflict ticket not found.");
  EXPECT_EQ(tickets::resolve_conflict_alert(db_.state(), {id, "keep_both"}).error().message,
            "Invalid decision. Use keep_local or keep_remote.");
  // None of the refused calls on this ticket took it out of conflict.
  EXPECT_EQ(col(id, "sync_status"), "conflict");

  // resolve_conflict rewrites a ticket that is not in conflict the same way.
  ASSERT_TRUE(tickets::resolve_conflict(db_.state(), {synced, "Chosen", "backlog"}).has_value());
  expect_resolved(synced, "Chosen", "backlog");
}

}  // namespace
