// Comments and work logs with their sync marks, and the GitHub key reader.
#include <gtest/gtest.h>

#include "desktop/db/tickets/activity.hpp"
#include "desktop/db/tickets/tests/tickets_fixture.hpp"

namespace {

using tickets_test::TicketSpec;

// The same request flag gives the same mark whichever provider the workspace has. The test also
// checks the author, the untouched body and the event that comes with each comment.
TEST(Comments, SyncMarkFollowsTheRequestOnly) {
  tickets_test::TicketsDb db;
  struct Case {
    const char* provider;
    std::optional<bool> sync;
    const char* mark;
  };
  // An unset flag appears with "local" and "linear", and an explicit false with "local" and
  // "github", so a rule tied to one provider would fail at least one case.
  const Case cases[] = {{"local", std::nullopt, "pending_push"}, {"local", false, "synced"},
                        {"jira", true, "pending_push"},          {"linear", std::nullopt, "pending_push"},
                        {"github", false, "synced"}};
  int n = 0;
  for (const auto& c : cases) {
    auto ws = db.workspace(c.provider);
    // Each case gets its own ticket and key, so the size check below sees only that case's
    // comment.
    auto id = db.ticket({.workspace_id = ws, .key = "K-" + std::to_string(++n)});
    ASSERT_TRUE(tickets::add_comment(db.state(), {id, "  hello  ", c.sync}).has_value());
    auto rows = tickets::get_ticket_comments(db.state(), id);
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].sync_status, c.mark) << c.provider;
    EXPECT_EQ((*rows)[0].author_name, "Me");
    EXPECT_EQ((*rows)[0].body, "  hello  ");  // stored as received
    // The full payload is compared, so an extra field in the event would fail the test as well as
    // a wrong id.
    EXPECT_EQ(db.payloads(id, "ticket.comment_added"),
              std::vector<std::string>{R"({"comment_id":")" + (*rows)[0].id + R"("})"});
  }
}

// Covers a blank body, an unknown ticket and a deleted ticket. After all three, both the comments
// and the events tables must still be empty.
TEST(Comments, RefusalsLeaveNoRow) {
  tickets_test::TicketsDb db;
  auto ws = db.workspace("jira");
  auto id = db.ticket({.workspace_id = ws, .key = "J-1"});
  auto gone = db.ticket({.workspace_id = ws, .key = "J-2", .deleted = true});
  // The body mixes a space, a newline and a tab, so a check for an empty string or for spaces
  // alone would let it through.
  EXPECT_EQ(tickets::add_comment(db.state(), {id, " \n\t ", std::nullopt}).error().message, "Comment body is required.");
  EXPECT_EQ(tickets::add_comment(db.state(), {"unknown", "x", std::nullopt}).error().message, "Ticket not found.");
  EXPECT_EQ(tickets::add_comment(db.state(), {gone, "x", std::nullopt}).error().message, "Ticket not found.");
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM comments"), 0);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM ticket_events"), 0);
  // Reading an unknown ticket succeeds with no rows, while adding a comment to it is an error.
  EXPECT_TRUE(tickets::get_ticket_comments(db.state(), "unknown")->empty());
}

// Rows are inserted by SQL to control their times and to leave columns NULL, which add_comment
// would fill in.
TEST(Comments, ListedOldestFirstAsRows) {
  tickets_test::TicketsDb db;
  auto ws = db.workspace("jira");
  auto id = db.ticket({.workspace_id = ws, .key = "J-1"});
  // The newer comment c2 goes in first, so returning rows in insertion order would fail the check.
  db.exec("INSERT INTO comments (id, ticket_id, external_comment_id, author_name, body, created_at, sync_status) VALUES "
          "('c2', '" + id + "', '77', 'Bob', 'second', '2026-01-02T00:00:00.000Z', 'synced'), "
          "('c1', '" + id + "', NULL, NULL, NULL, '2026-01-01T00:00:00.000Z', 'synced')");
  auto rows = tickets::get_ticket_comments(db.state(), id);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 2u);
  // Comparing the dumped text pins the key names, their order, and null for each missing value.
  EXPECT_EQ(vs::json::dump(tickets::to_json(*rows)),
            R"([{"id":"c1","ticket_id":")" + id +
                R"(","external_comment_id":null,"author_name":null,"body":null,"created_at":"2026-01-01T00:00:00.000Z","sync_status":"synced"},)"
                R"({"id":"c2","ticket_id":")" + id +
                R"(","external_comment_id":"77","author_name":"Bob","body":"second","created_at":"2026-01-02T00:00:00.000Z","sync_status":"synced"}])");
}

// Checks the stored mark and the mark in the event against the provider rules of
// work_log_sync_status, through a full add_work_log call.
TEST(WorkLogs, SyncMarkPerProvider) {
  struct Case {
    const char* provider;
    std::optional<bool> mirror;
    std::optional<bool> sync_worklog;
    const char* mark;
  };
  // Several rows set the two flags against each other to show which one counts. With mirror true
  // and work log sync false, "jira" gives "synced" but "linear" gives "pending_push". The "local"
  // rows give "pending_push" even with both flags false.
  const Case cases[] = {
      {"jira", std::nullopt, std::nullopt, "pending_push"}, {"jira", std::nullopt, false, "synced"},
      {"jira", true, true, "pending_push"},                 {"jira", true, false, "synced"},
      {"linear", std::nullopt, std::nullopt, "synced"},     {"linear", true, false, "pending_push"},
      {"github", true, std::nullopt, "pending_push"},       {"github", false, true, "synced"},
      {"local", false, false, "pending_push"},              {"local", std::nullopt, std::nullopt, "pending_push"},
  };
  tickets_test::TicketsDb db;
  int n = 0;
  for (const auto& c : cases) {
    auto ws = db.workspace(c.provider);
    auto id = db.ticket({.workspace_id = ws, .key = "K-" + std::to_string(++n)});
    tickets::AddWorkLogArgs args{id, "2026-03-01T10:00:00Z", 600, std::nullopt, c.mirror, c.sync_worklog};
    ASSERT_TRUE(tickets::add_work_log(db.state(), args).has_value()) << c.provider;
    // The mark is read with SQL because WorkLogRow does not carry it.
    EXPECT_EQ(db.value("SELECT sync_status FROM work_logs WHERE ticket_id = ?1", id), c.mark) << c.provider << " " << n;
    auto logs = db.payloads(id, "ticket.worklog_added");
    ASSERT_EQ(logs.size(), 1u);
    // Only fragments of the payload are searched for, so other fields and their order are left
    // open.
    EXPECT_NE(logs[0].find(std::string(R"("sync_status":")") + c.mark + "\""), std::string::npos) << logs[0];
    EXPECT_NE(logs[0].find(R"("time_spent_seconds":600)"), std::string::npos) << logs[0];
  }
}

// The first three cases each break more than one rule, so the message shows which check ran first.
// The last two hold the accepted limits of the duration.
TEST(WorkLogs, InputChecksInOrder) {
  tickets_test::TicketsDb db;
  auto ws = db.workspace("local");
  auto id = db.ticket({.workspace_id = ws, .key = "L-1"});
  // The ticket in this workspace is itself not deleted. It must be refused because its workspace
  // is, which tests the second half of the lookup condition.
  auto other_ws = db.workspace("local", "Gone", /*deleted=*/true);
  auto orphan = db.ticket({.workspace_id = other_ws, .key = "G-1"});
  struct Case {
    std::string ticket;
    const char* started;
    int64_t seconds;
    const char* error;  // nullptr: accepted
  };
  // The second case is a bare date with 0 seconds: the date is reported, not the duration. The
  // third has an unknown ticket and 0 seconds: the duration is reported, not the ticket.
  const Case cases[] = {
      {id, "   ", 0, "Work log started_at is required."},
      {id, "2026-03-01", 0, "Work log started_at must be RFC3339."},
      {"unknown", "2026-03-01T10:00:00Z", 0, "Work log duration must be greater than zero seconds."},
      {id, "2026-03-01T10:00:00Z", 86401, "Work log duration must be 24 hours or less."},
      {"unknown", "2026-03-01T10:00:00Z", 60, "Ticket not found."},
      {orphan, "2026-03-01T10:00:00Z", 60, "Ticket not found."},
      {id, "2026-03-01T10:00:00Z", 1, nullptr},
      {id, "2026-03-01T10:00:00Z", 86400, nullptr},
  };
  for (const auto& c : cases) {
    auto r = tickets::add_work_log(db.state(), {c.ticket, c.started, c.seconds, std::nullopt, std::nullopt, std::nullopt});
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.started << " " << c.seconds;
      EXPECT_EQ(r.error().message, c.error);
    } else {
      EXPECT_TRUE(r.has_value()) << r.error().message;
    }
  }
  // Only the cases with 1 and 86400 seconds are accepted, so two logs and two events must exist; a
  // refused case that wrote anything would raise a count.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM work_logs"), 2);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM ticket_events"), 2);
}

// Years an instant cannot hold are refused, never stored as another time.
TEST(WorkLogs, StartOutsideTheSupportedYearsIsRefused) {
  tickets_test::TicketsDb db;
  auto ws = db.workspace("local");
  auto id = db.ticket({.workspace_id = ws, .key = "L-1"});
  struct Case {
    const char* started;
    const char* stored;  // nullptr: refused
  };
  // The table surrounds the accepted range from both sides: 1677-09-21 and 2262-04-12 are refused,
  // while the start of 1678 and the end of 2261 are kept unchanged. The distant years would show a
  // value that wrapped round into a valid time.
  const Case cases[] = {
      {"0000-01-01T00:00:00Z", nullptr},
      {"0001-01-01T00:00:00Z", nullptr},
      {"0202-05-01T10:00:00Z", nullptr},
      {"1600-01-01T00:00:00Z", nullptr},
      {"1677-09-21T00:00:00Z", nullptr},
      {"2262-04-12T00:00:00Z", nullptr},
      {"9999-12-31T23:59:59Z", nullptr},
      {"1678-01-01T00:00:00Z", "1678-01-01T00:00:00+00:00"},
      {"2261-12-31T23:59:59Z", "2261-12-31T23:59:59+00:00"},
  };
  for (const auto& c : cases) {
    // Emptying the table before each case makes the zero and one row checks below refer to that
    // case alone.
    db.exec("DELETE FROM work_logs");
    auto r = tickets::add_work_log(db.state(), {id, c.started, 60, std::nullopt, std::nullopt, std::nullopt});
    if (c.stored == nullptr) {
      ASSERT_FALSE(r.has_value()) << c.started;
      // An unsupported year gets the same message as text that is not a timestamp at all.
      EXPECT_EQ(r.error().message, "Work log started_at must be RFC3339.");
      EXPECT_EQ(db.count("SELECT COUNT(*) FROM work_logs"), 0) << c.started;
    } else {
      ASSERT_TRUE(r.has_value()) << c.started << ": " << r.error().message;
      auto logs = tickets::get_ticket_work_logs(db.state(), {id});
      ASSERT_TRUE(logs.has_value());
      ASSERT_EQ(logs->size(), 1u);
      // Reading the time back proves that the instant was kept, only with "Z" written as "+00:00".
      EXPECT_EQ((*logs)[0].started_at, c.stored);
    }
  }
}

// Follows two logs from input through listing to deletion, checking how the start time and the
// comment are normalised on the way.
TEST(WorkLogs, StoredInUtcListedAndDeleted) {
  tickets_test::TicketsDb db;
  auto ws = db.workspace("local");
  auto id = db.ticket({.workspace_id = ws, .key = "L-1"});
  // Spaces around the start are trimmed and two hours are taken off for the offset, so 12:30 is
  // stored as 10:30. The blank comment must come back as none.
  ASSERT_TRUE(tickets::add_work_log(db.state(), {id, " 2026-03-01T12:30:00+02:00 ", 900, std::string("   "),
                                                 std::nullopt, std::nullopt})
                  .has_value());
  // The half second is kept and written with three digits, as ".500", and the comment loses its
  // outer spaces.
  ASSERT_TRUE(tickets::add_work_log(db.state(), {id, "2026-03-02T08:00:00.5Z", 60, std::string(" notes "),
                                                 std::nullopt, std::nullopt})
                  .has_value());
  auto logs = tickets::get_ticket_work_logs(db.state(), {id});
  ASSERT_TRUE(logs.has_value());
  ASSERT_EQ(logs->size(), 2u);
  EXPECT_EQ((*logs)[0].started_at, "2026-03-02T08:00:00.500+00:00");  // latest first
  EXPECT_EQ((*logs)[0].comment, "notes");
  EXPECT_EQ((*logs)[1].started_at, "2026-03-01T10:30:00+00:00");
  EXPECT_EQ((*logs)[1].comment, std::nullopt);
  EXPECT_EQ(vs::json::dump(tickets::to_json((*logs)[1])),
            R"({"id":")" + (*logs)[1].id + R"(","started_at":"2026-03-01T10:30:00+00:00","time_spent_seconds":900,"comment":null})");

  // Index 1 is the earlier log, since the list starts with the latest. The later one must survive
  // the deletion.
  const std::string log_id = (*logs)[1].id;
  ASSERT_TRUE(tickets::delete_work_log(db.state(), {log_id}).has_value());
  // The count has no deleted_at condition, so a row merely marked as deleted would still be found
  // and fail the check.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM work_logs WHERE id = ?1", log_id), 0);  // removed outright
  EXPECT_EQ(db.payloads(id, "ticket.worklog_deleted"),
            std::vector<std::string>{R"({"work_log_id":")" + log_id + R"("})"});
  // Repeating the deletion is an error, not a silent success.
  EXPECT_EQ(tickets::delete_work_log(db.state(), {log_id}).error().message, "Work log not found.");
  EXPECT_EQ(tickets::get_ticket_work_logs(db.state(), {id})->size(), 1u);
}

// Every row left out has one reason for it: a deleted ticket, another workspace, or a deleted log.
// The remaining two live logs then test the time limit and the order.
TEST(WorkLogs, RecentLogsOfLiveTicketsOldestFirst) {
  tickets_test::TicketsDb db;
  auto ws = db.workspace("local");
  auto live = db.ticket({.workspace_id = ws, .key = "L-1", .title = "Live"});
  auto gone = db.ticket({.workspace_id = ws, .key = "L-2", .deleted = true});
  auto other = db.ticket({.workspace_id = db.workspace("local", "Other"), .key = "O-1"});
  // Inserts by SQL with a start relative to the database's current time, so the test does not
  // depend on the day it runs. The format is the UTC form that add_work_log stores.
  auto add = [&](const std::string& ticket, const char* id, const char* offset) {
    db.exec(std::string("INSERT INTO work_logs (id, ticket_id, started_at, time_spent_seconds, sync_status) VALUES ('") +
            id + "', '" + ticket + "', strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '" + offset + "'), 60, 'synced')");
  };
  add(live, "recent", "-1 hours");
  add(live, "older", "-20 hours");
  add(live, "stale", "-30 hours");
  add(gone, "deleted-ticket", "-1 hours");
  add(other, "other-ws", "-1 hours");
  // "stale" is 30 hours old, outside the 24 hour window but inside the 48 hour one. Marking it
  // deleted is what keeps the wider query below at two rows.
  db.exec("UPDATE work_logs SET deleted_at = 'x' WHERE id = 'stale'");
  add(live, "removed", "-2 hours");
  db.exec("UPDATE work_logs SET deleted_at = 'x' WHERE id = 'removed'");

  auto items = tickets::get_recent_work_logs(db.state(), {ws, 24});
  ASSERT_TRUE(items.has_value()) << items.error().message;
  ASSERT_EQ(items->size(), 2u);
  // Both times share one format and offset, so comparing them as text compares the instants:
  // "older" must come before "recent".
  EXPECT_LT((*items)[0].started_at, (*items)[1].started_at);
  EXPECT_EQ((*items)[0].external_key, "L-1");
  EXPECT_EQ((*items)[0].title, "Live");
  EXPECT_EQ(tickets::get_recent_work_logs(db.state(), {ws, 48})->size(), 2u);
  // With 5 hours only "recent" is left, as "older" started 20 hours ago.
  EXPECT_EQ(tickets::get_recent_work_logs(db.state(), {ws, 5})->size(), 1u);
}

// Covers the accepted key shapes, the refused ones and both ends of the 64-bit range.
TEST(GithubIssueNumber, FromKeys) {
  // An empty second value means refusal. "VOR-12" is refused because, with no '#', the whole text
  // is read and its letters are not digits. "repo# -3" shows that the space after '#' is trimmed
  // before the sign is read. The largest value plus one is refused, while the smallest value is
  // accepted with its minus sign.
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"octo/repo#42  ", 42},   {"  17 ", 17},       {"a#b#+9", 9},   {"repo# -3", -3},
      {"VOR-12", std::nullopt}, {"repo#", std::nullopt}, {"#x1", std::nullopt},
      {"9223372036854775807", INT64_MAX}, {"#-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt}, {"+", std::nullopt},
  };
  for (const auto& [key, number] : cases) {
    auto r = tickets::github_issue_number_from_key(key);
    if (number) {
      ASSERT_TRUE(r.has_value()) << key;
      EXPECT_EQ(*r, *number) << key;
    } else {
      ASSERT_FALSE(r.has_value()) << key;
      // Each refusal has the same message, whether the number is missing, malformed or too large.
      EXPECT_EQ(r.error().message, "Could not parse GitHub issue number from issue key.");
    }
  }
}

}  // namespace
