// Ticket edits queued for push, and numbered local tasks.
#include <gtest/gtest.h>

#include "desktop/db/tickets/tests/tickets_fixture.hpp"
#include "desktop/db/tickets/tickets.hpp"
#include "platform/time/time.hpp"

namespace {

using tickets_test::TicketSpec;

// Checks edits to a ticket's title, status, assignee and error, and the creation of numbered local
// tasks. Each test seeds its own database, makes the call, then reads back the ticket, the
// workspace or the ledger. Title and status edits queue the ticket for push and add a ledger row,
// assignee edits queue it without one, and new tasks take their number from a counter on the
// workspace. The clock helper fixes the time for exact comparisons and dereferences the parsed
// value unchecked, so its text must be a valid time.
vs::time::FixedClock clock_at(const char* text) { return vs::time::FixedClock(vs::time::parse_rfc3339(text)->utc); }

TEST(UpdateTicket, TheRoadOfOneEdit) {
  tickets_test::TicketsDb db;
  auto ws = db.workspace("jira");
  auto id = db.ticket({.workspace_id = ws, .key = "J-1", .status = "todo", .sync_status = "synced"});
  // The quarter second shows that fractions survive: .250Z is stored as .250+00:00, while a whole
  // second is written without a fraction.
  auto clock = clock_at("2026-03-04T05:06:07.250Z");

  ASSERT_TRUE(tickets::update_ticket(db.state(), {id, "New title", "done"}, clock).has_value());
  EXPECT_EQ(db.ticket_col(id, "title"), "New title");
  EXPECT_EQ(db.ticket_col(id, "status"), "done");
  EXPECT_EQ(db.ticket_col(id, "sync_status"), "pending_push");
  EXPECT_EQ(db.ticket_col(id, "completed_at"), "2026-03-04T05:06:07.250+00:00");
  EXPECT_NE(db.ticket_col(id, "updated_at"), "2026-01-01T00:00:00.000Z");
  // The previous status is the one held before the edit, so it has to be read before the row is
  // overwritten.
  EXPECT_EQ(db.payloads(id, "ticket.updated"), std::vector<std::string>{R"({"next_status":"done","previous_status":"todo"})"});

  // Leaving "done" clears the completion time; the ledger gets a second row.
  ASSERT_TRUE(tickets::update_ticket(db.state(), {id, "New title", "in_progress"}, clock).has_value());
  EXPECT_EQ(db.ticket_col(id, "completed_at"), "<null>");
  EXPECT_EQ(db.events(id, "ticket.updated"), 2);
  // The ledger row names the ticket's workspace and the database clock.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM ticket_events WHERE workspace_id = ?1 AND occurred_at LIKE '____-__-__T__:__:__.___Z'", ws), 2);
}

TEST(UpdateTicket, CompletedAtFollowsEntryAndExitOfDone) {
  struct Case {
    const char* from;
    std::optional<std::string> completed_before;
    const char* to;
    const char* completed_after;
  };
  const Case cases[] = {
      {"todo", std::nullopt, "done", "2026-05-01T10:00:00+00:00"},
      {"done", "2026-01-01T00:00:00+00:00", "in_progress", "<null>"},
      {"done", "2026-01-01T00:00:00+00:00", "done", "2026-01-01T00:00:00+00:00"},
      {"todo", "2025-12-31T00:00:00+00:00", "backlog", "2025-12-31T00:00:00+00:00"},
  };
  tickets_test::TicketsDb db;
  auto ws = db.workspace("jira");
  auto clock = clock_at("2026-05-01T10:00:00Z");
  int n = 0;
  for (const auto& c : cases) {
    // The counter gives keys J-1 to J-4, as all the rows share one workspace.
    auto id = db.ticket({.workspace_id = ws, .key = "J-" + std::to_string(++n), .status = c.from,
                         .completed_at = c.completed_before});
    ASSERT_TRUE(tickets::update_ticket(db.state(), {id, "t", c.to}, clock).has_value());
    EXPECT_EQ(db.ticket_col(id, "completed_at"), c.completed_after) << c.from << " -> " << c.to;
    // Holds for the "done" to "done" row too: one edit, one event.
    EXPECT_EQ(db.events(id, "ticket.updated"), 1);
  }
}

TEST(UpdateTicket, SameValuesStillQueueAndRecord) {
  tickets_test::TicketsDb db;
  auto ws = db.workspace("jira");
  auto id = db.ticket({.workspace_id = ws, .key = "J-1", .status = "todo", .title = "Same"});
  ASSERT_TRUE(tickets::update_ticket(db.state(), {id, "Same", "todo"}).has_value());
  EXPECT_EQ(db.ticket_col(id, "sync_status"), "pending_push");
  EXPECT_EQ(db.payloads(id, "ticket.updated"), std::vector<std::string>{R"({"next_status":"todo","previous_status":"todo"})"});
}

TEST(UpdateTicket, RefusalsWriteNothing) {
  tickets_test::TicketsDb db;
  auto ws = db.workspace("jira");
  auto id = db.ticket({.workspace_id = ws, .key = "J-1", .status = "todo", .title = "Old"});
  auto gone = db.ticket({.workspace_id = ws, .key = "J-2", .deleted = true});

  // The refusal comes from the table's CHECK constraint, so the caller gets SQLite's text and not
  // a message of the ticket code.
  auto bad_status = tickets::update_ticket(db.state(), {id, "New", "Done"});
  ASSERT_FALSE(bad_status.has_value());
  // Only the fixed part is matched, because SQLite adds details of the constraint after it.
  EXPECT_NE(bad_status.error().message.find("CHECK constraint failed"), std::string::npos) << bad_status.error().message;
  // The title was valid but came in the same call, so it must not be saved without the status.
  EXPECT_EQ(db.ticket_col(id, "title"), "Old");
  EXPECT_EQ(db.ticket_col(id, "sync_status"), "synced");

  // A deleted ticket and an unknown id give the same answer.
  for (const auto& missing : {gone, std::string("no-such-id")}) {
    auto r = tickets::update_ticket(db.state(), {missing, "New", "todo"});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "Query returned no rows");
  }
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM ticket_events"), 0);
}

TEST(UpdateTicketAssignee, SetsPendingIdAndUnassignsWithEmptyText) {
  tickets_test::TicketsDb db;
  auto ws = db.workspace("jira");
  auto id = db.ticket({.workspace_id = ws, .key = "J-1"});
  ASSERT_TRUE(tickets::update_ticket_assignee(db.state(), {id, "acc-1", "Ada"}).has_value());
  EXPECT_EQ(db.ticket_col(id, "assignee_account_id"), "acc-1");
  EXPECT_EQ(db.ticket_col(id, "assignee_display_name"), "Ada");
  EXPECT_EQ(db.ticket_col(id, "pending_assignee_id"), "acc-1");
  EXPECT_EQ(db.ticket_col(id, "sync_status"), "pending_push");

  // With no account given, both assignee columns become NULL but pending_assignee_id becomes an
  // empty string, which keeps the queued removal distinct from NULL.
  ASSERT_TRUE(tickets::update_ticket_assignee(db.state(), {id, std::nullopt, std::nullopt}).has_value());
  EXPECT_EQ(db.ticket_col(id, "assignee_account_id"), "<null>");
  EXPECT_EQ(db.ticket_col(id, "assignee_display_name"), "<null>");
  EXPECT_EQ(db.ticket_col(id, "pending_assignee_id"), "");
  // Unlike update_ticket, this call treats an id that matches nothing as success.
  EXPECT_TRUE(tickets::update_ticket_assignee(db.state(), {"unknown", "x", "y"}).has_value());
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM ticket_events"), 0);
}

TEST(ClearTicketError, ClearsOnlyTheErrorEvenOnDeletedTickets) {
  tickets_test::TicketsDb db;
  auto ws = db.workspace("jira");
  auto id = db.ticket({.workspace_id = ws, .key = "J-1", .sync_status = "pending_push", .deleted = true});
  db.exec("UPDATE tickets SET sync_error = 'boom' WHERE id = '" + id + "'");
  // Taken after the error is planted, so the later comparison covers the clearing call alone.
  auto updated = db.ticket_col(id, "updated_at");
  ASSERT_TRUE(tickets::clear_ticket_error(db.state(), id).has_value());
  EXPECT_EQ(db.ticket_col(id, "sync_error"), "<null>");
  EXPECT_EQ(db.ticket_col(id, "sync_status"), "pending_push");
  // Clearing an error does not count as an edit: neither the update time nor the queued push
  // changes.
  EXPECT_EQ(db.ticket_col(id, "updated_at"), updated);
  EXPECT_TRUE(tickets::clear_ticket_error(db.state(), "unknown").has_value());
}

TEST(CreateLocalTicket, NumbersTasksUnderTheWorkspacePrefix) {
  tickets_test::TicketsDb db;
  auto ws = db.workspace("local", "Vorn");
  // The title is trimmed, and a description of only spaces is stored as none.
  auto first = tickets::create_local_ticket(db.state(), {ws, "  First task  ", std::string("   ")});
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(first->external_key, "VOR-1");
  // A local task has no provider id, so its own id fills that place.
  EXPECT_EQ(first->external_id, first->id);
  EXPECT_EQ(first->title, "First task");
  EXPECT_EQ(first->description, std::nullopt);
  EXPECT_EQ(first->status, "todo");
  EXPECT_EQ(first->sync_status, "synced");
  EXPECT_EQ(first->provider_type, "local");
  EXPECT_EQ(db.value("SELECT key_prefix FROM workspaces WHERE id = ?1", ws), "VOR");
  // The counter holds the next number to hand out: VOR-1 was used, so 2 is stored.
  EXPECT_EQ(db.value("SELECT next_local_seq FROM workspaces WHERE id = ?1", ws), "2");

  // A stored prefix is kept even when the name changes.
  db.exec("UPDATE workspaces SET name = 'Other' WHERE id = '" + ws + "'");
  auto second = tickets::create_local_ticket(db.state(), {ws, "Second", std::string(" body ")});
  ASSERT_TRUE(second.has_value());
  // The new name does not begin with "Vor", so this key can only come from the stored prefix.
  EXPECT_EQ(second->external_key, "VOR-2");
  EXPECT_EQ(second->description, "body");
}

TEST(CreateLocalTicket, SkipsKeysAlreadyTakenIncludingDeletedOnes) {
  tickets_test::TicketsDb db;
  auto ws = db.workspace("local", "Demo");
  db.exec("UPDATE workspaces SET key_prefix = 'DEM', next_local_seq = 0 WHERE id = '" + ws + "'");
  db.ticket({.workspace_id = ws, .key = "DEM-1"});
  // A deleted ticket still holds its key, so its number is not given out again.
  db.ticket({.workspace_id = ws, .key = "DEM-2", .deleted = true});
  auto row = tickets::create_local_ticket(db.state(), {ws, "t", std::nullopt});
  ASSERT_TRUE(row.has_value()) << row.error().message;
  EXPECT_EQ(row->external_key, "DEM-3");
  // The counter started at 0, behind the keys in use. With 1 and 2 taken the task gets 3, and the
  // counter jumps to 4 instead of rising by one.
  EXPECT_EQ(db.value("SELECT next_local_seq FROM workspaces WHERE id = ?1", ws), "4");
}

TEST(CreateLocalTicket, RefusalsAndRollback) {
  tickets_test::TicketsDb db;
  auto local = db.workspace("local", "Local");
  auto jira = db.workspace("JIRA", "Remote");
  auto gone = db.workspace("local", "Gone", /*deleted=*/true);

  // A space and a tab trim to nothing, which counts as a missing title.
  EXPECT_EQ(tickets::create_local_ticket(db.state(), {local, " \t ", std::nullopt}).error().message, "title is required");
  EXPECT_EQ(tickets::create_local_ticket(db.state(), {"nope", "t", std::nullopt}).error().message, "Workspace not found.");
  EXPECT_EQ(tickets::create_local_ticket(db.state(), {gone, "t", std::nullopt}).error().message, "Workspace not found.");
  EXPECT_EQ(tickets::create_local_ticket(db.state(), {jira, "t", std::nullopt}).error().message,
            "Workspace is not a local-only workspace.");

  // A failing insert takes the new prefix and the raised counter with it.
  db.exec("CREATE TRIGGER refuse_boom BEFORE INSERT ON tickets WHEN NEW.title = 'boom' "
          "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
  // RAISE(ABORT) undoes only the failing insert, so the workspace changes made earlier in the call
  // disappear only if the whole transaction is rolled back.
  auto failed = tickets::create_local_ticket(db.state(), {local, "boom", std::nullopt});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "refused by test");
  // Still unset, so the next task derives the prefix afresh, and with the counter at 1 no number
  // is lost.
  EXPECT_EQ(db.value("SELECT key_prefix FROM workspaces WHERE id = ?1", local), "<null>");
  EXPECT_EQ(db.value("SELECT next_local_seq FROM workspaces WHERE id = ?1", local), "1");
  // Covers the earlier refusals as well: none of the five calls left a ticket behind.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM tickets"), 0);
}

}  // namespace
