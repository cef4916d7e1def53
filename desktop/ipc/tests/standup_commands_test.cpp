// The standup rows of the IPC command table on a real database: placement, argument
// reading (object and array forms), answers, and the previews' checks.
#include <gtest/gtest.h>

#include "desktop/db/tickets/tests/tickets_fixture.hpp"
#include "desktop/ipc/standup_commands.hpp"
#include "desktop/ipc/tests/ipc_fixture.hpp"
#include "platform/app/invocation.hpp"

namespace {

using vs::ipc::RunsOn;
using vs::ipc::Value;

// Drives the standup commands from JSON arguments to JSON replies, with a tickets database behind
// them. The constructor registers the rows in the inherited table and puts the database's DbState
// on the handle, so a command sent with call finds both. Tests go through answer for the parsed
// reply or error_of for a refusal, and use db directly to prepare rows or to see what a command
// wrote. A case needs its own instance, because workspaces, tickets and periods stay in the
// database between calls.
struct StandupIpc : vs::ipc::testing::IpcFixture {
  tickets_test::TicketsDb db;
  StandupIpc() {
    standups::register_standup_commands(table);
    // The commands look DbState up on the handle, so it must be managed before the first call;
    // otherwise the reply is an error about unregistered state.
    handle.manage(std::make_shared<DbState>(db.state()));
  }
  // A reply that is not JSON records a failure but does not stop the test: the caller gets a null
  // Value and its own checks go on from there.
  Value answer(const std::string& name, Value args) {
    auto parsed = vs::json::parse(call(name, std::move(args)));
    EXPECT_TRUE(parsed.has_value());
    return parsed ? *parsed : Value();
  }
  // Expects a refusal and returns its text. A missing or non-string error gives "", so a
  // comparison with the expected message fails instead of throwing.
  std::string error_of(const std::string& name, Value args) {
    auto a = answer(name, std::move(args));
    EXPECT_EQ(a["ok"], false) << name << ": " << vs::json::dump(a);
    return a.contains("error") && a["error"].is_string() ? a["error"].get<std::string>() : "";
  }
  // Counts stored periods straight from the table, so a refused close_day can be shown to have
  // written nothing.
  int64_t periods() const { return db.count("SELECT COUNT(*) FROM standup_periods"); }
};

TEST(StandupCommands, EightRowsInTheirPlaces) {
  vs::ipc::CommandTable table;
  standups::register_standup_commands(table);
  EXPECT_TRUE(table.problems().empty());
  // The size catches a row added without a placement check here: four on the blocking pool, one
  // database read and three async make 8.
  EXPECT_EQ(table.names().size(), 8u);
  for (const char* name : {"close_day", "fetch_completed_tasks_for_date", "fetch_completed_tasks_for_meta_date",
                           "fetch_standup_done_segments"}) {
    EXPECT_EQ(table.placement(name), RunsOn::blocking_pool) << name;
  }
  EXPECT_EQ(table.placement("get_last_standup_period_end"), RunsOn::db_read);
  for (const char* name : {"get_jira_standup_issue_detail", "get_linear_standup_issue_detail",
                           "get_github_standup_issue_detail"}) {
    EXPECT_EQ(table.placement(name), RunsOn::async) << name;
  }
}

TEST(StandupCommands, CloseDayAndTheLastEndThroughTheTable) {
  StandupIpc f;
  auto ws = f.db.workspace();
  // The one ticket on a local track, which is what closedTicketCount reports as 1 further down.
  f.db.ticket({.workspace_id = ws, .key = "VOR-1", .local_track = std::string("now")});

  // Refused before the body: nothing is written.
  EXPECT_EQ(f.error_of("close_day", {{"args", {{"workspaceId", ws}, {"snapshotMarkdown", ""}}}}),
            "invalid args for command close_day: missing field `snapshotJson`");
  // snapshotJson is text that holds JSON, not JSON itself: an object in its place is refused with
  // the field named.
  EXPECT_NE(f.error_of("close_day", {{"args", {{"workspaceId", ws}, {"snapshotMarkdown", ""},
                                               {"snapshotJson", {{"a", 1}}}}}})
                .find("snapshotJson"),
            std::string::npos);
  EXPECT_EQ(f.periods(), 0);

  // The two bounds are spelled differently on purpose, one with milliseconds and one without. Both
  // come back in a single form, so 2025-06-10T08:00:00.000Z is answered as
  // 2025-06-10T08:00:00+00:00. The unknown key "extra" is ignored, not refused.
  auto closed = f.answer("close_day", {{"args",
                                        {{"workspaceId", ws},
                                         {"snapshotMarkdown", "# day"},
                                         {"snapshotJson", "{}"},
                                         {"rangeStartUtc", "2025-06-09T08:00:00Z"},
                                         {"rangeEndUtc", "2025-06-10T08:00:00.000Z"},
                                         {"extra", true}}}});
  ASSERT_EQ(closed["ok"], true) << vs::json::dump(closed);
  EXPECT_EQ(closed["value"]["periodEndUtc"], "2025-06-10T08:00:00+00:00");
  EXPECT_EQ(closed["value"]["periodStartUtc"], "2025-06-09T08:00:00+00:00");
  EXPECT_EQ(closed["value"]["closedTicketCount"], 1);
  EXPECT_EQ(closed["value"]["periodCreated"], true);
  EXPECT_TRUE(closed["value"]["standupSnapshotId"].is_string());
  // Counts the keys so that a field added to or dropped from the answer is noticed; five of the
  // six are read by name above.
  EXPECT_EQ(closed["value"].size(), 6u);

  auto last = f.answer("get_last_standup_period_end", {{"args", {{"workspaceId", ws}}}});
  EXPECT_EQ(vs::json::dump(last), R"({"ok":true,"value":{"periodEndUtc":"2025-06-10T08:00:00+00:00"}})");
  // An unknown workspace is no error for this read: the answer is a null end. The same id given to
  // close_day is refused at the end of this test.
  auto none = f.answer("get_last_standup_period_end", {{"args", {{"workspaceId", "nothing"}}}});
  EXPECT_EQ(vs::json::dump(none), R"({"ok":true,"value":{"periodEndUtc":null}})");

  // Null bounds reach the body as none: a period computed from the clock.
  auto computed = f.answer("close_day", {{"args", {{"workspaceId", ws}, {"snapshotMarkdown", ""},
                                                  {"snapshotJson", ""}, {"rangeStartUtc", nullptr},
                                                  {"rangeEndUtc", nullptr}}}});
  ASSERT_EQ(computed["ok"], true) << vs::json::dump(computed);
  // Without a start, the new period begins where the last one ended, at the 08:00 end closed
  // above. The computed end depends on the clock, so it is not compared.
  EXPECT_EQ(computed["value"]["periodStartUtc"], "2025-06-10T08:00:00+00:00");

  // The array form, in field order.
  auto by_array = f.answer("close_day", {{"args", Value::array({ws, "", "{}", "2025-06-01T08:00:00Z",
                                                                "2025-06-02T09:00:00Z"})}});
  ASSERT_EQ(by_array["ok"], true) << vs::json::dump(by_array);
  EXPECT_EQ(by_array["value"]["periodStartUtc"], "2025-06-01T08:00:00+00:00");
  // The array form is stricter about length than the object form. These three values are refused,
  // while the object below with the same three fields and no bounds gets through argument reading.
  EXPECT_NE(f.error_of("close_day", {{"args", Value::array({ws, "", "{}"})}}).find("invalid length 3"),
            std::string::npos);

  // The arguments are complete here, so this message comes from the body's workspace lookup and
  // not from argument reading.
  EXPECT_EQ(f.error_of("close_day", {{"args", {{"workspaceId", "nothing"}, {"snapshotMarkdown", ""},
                                               {"snapshotJson", ""}}}}),
            "Workspace not found.");
}

TEST(StandupCommands, CompletedWorkAndSegmentsThroughTheTable) {
  StandupIpc f;
  auto ws = f.db.workspace("jira");
  // Completed exactly at the start of the range below, which makes the start bound inclusive. The
  // spelling differs too: compared as plain text, "10:00:00+00:00" sorts before "10:00:00.000Z"
  // and the ticket would be lost, so the match has to be made on the time itself.
  f.db.ticket({.workspace_id = ws, .key = "J-1", .status = "done", .provider_type = "jira",
               .completed_at = std::string("2025-06-10T10:00:00+00:00")});
  const Value range = {{"workspaceId", ws}, {"rangeStartUtc", "2025-06-10T10:00:00.000Z"},
                       {"rangeEndUtc", "2025-06-10T12:00:00Z"}};

  auto rows = f.answer("fetch_completed_tasks_for_date", {{"args", range}});
  EXPECT_EQ(vs::json::dump(rows["value"]),
            R"([{"externalKey":"J-1","title":"A ticket","providerType":"jira","completedAt":"2025-06-10T10:00:00+00:00"}])");
  auto segments = f.answer("fetch_standup_done_segments", {{"args", range}});
  // The same ticket is expected in both lists: it was completed within the range and its status is
  // still done.
  EXPECT_EQ(segments["value"]["doneHistory"].size(), 1u);
  EXPECT_EQ(segments["value"]["doneCurrently"].size(), 1u);

  // A null workspaceIds means no filter, so the ticket is found without naming its workspace.
  auto meta = f.answer("fetch_completed_tasks_for_meta_date",
                       {{"args", {{"workspaceIds", nullptr}, {"rangeStartUtc", "2025-06-10T10:00:00Z"},
                                  {"rangeEndUtc", "2025-06-10T12:00:00Z"}}}});
  EXPECT_EQ(meta["value"].size(), 1u);
  // One wrong element spoils the list: the valid id beside the number 7 does not save the call.
  EXPECT_NE(f.error_of("fetch_completed_tasks_for_meta_date",
                       {{"args", {{"workspaceIds", Value::array({ws, 7})}, {"rangeStartUtc", "2025-06-10T10:00:00Z"},
                                  {"rangeEndUtc", "2025-06-10T12:00:00Z"}}}})
                .find("workspaceIds"),
            std::string::npos);
  // Both bounds are unreadable and the start is the one reported. They are strings, so argument
  // reading accepts them and the time check refuses them afterwards.
  EXPECT_EQ(f.error_of("fetch_completed_tasks_for_date",
                       {{"args", {{"workspaceId", ws}, {"rangeStartUtc", "today"}, {"rangeEndUtc", "tomorrow"}}}}),
            "rangeStartUtc must be an RFC 3339 time.");
  EXPECT_EQ(f.error_of("fetch_standup_done_segments", {{"args", {{"workspaceId", ws}}}}),
            "invalid args for command fetch_standup_done_segments: missing field `rangeStartUtc`");
}

// Uses the bare fixture, because StandupIpc would manage the state of a working database.
TEST(StandupCommands, BlockingRowsReportAnUnopenableDatabase) {
  vs::ipc::testing::IpcFixture f;
  standups::register_standup_commands(f.table);
  // Managing a state with a bad path raises nothing here; the failure shows when the command opens
  // the database.
  f.handle.manage(std::make_shared<DbState>(DbState{"/nonexistent-dir/for/sure/vorn-sorvel.db"}));
  auto reply = f.call("fetch_completed_tasks_for_date",
                      {{"args", {{"workspaceId", "w"}, {"rangeStartUtc", "2025-06-10T10:00:00Z"},
                                 {"rangeEndUtc", "2025-06-10T12:00:00Z"}}}});
  // The engine's text, naming the file, reaches the page as it is (no join prefix).
  EXPECT_EQ(reply, R"({"ok":false,"error":"unable to open database file: /nonexistent-dir/for/sure/vorn-sorvel.db"})");
}

TEST(StandupCommands, PreviewsCheckArgumentsAndWorkspaceThenCallTheTracker) {
  StandupIpc f;
  auto jira = f.db.workspace("jira");
  // Nothing listens on port 1 of the loopback: a Jira call gets as far as the request.
  f.db.exec("UPDATE workspaces SET config_json = '{\"domain\":\"127.0.0.1:1\",\"email\":\"a@x.example\",\"api_token\":\"t\"}' WHERE id = '" + jira + "'");
  auto linear = f.db.workspace("linear");
  auto github = f.db.workspace("github");
  auto args = [](const std::string& ws, const std::string& key) {
    return Value{{"workspaceId", ws}, {"issueKey", key}};
  };
  struct Case {
    const char* command;
    Value args;
    std::string error;
  };
  // The cases follow the order of the checks. Blank keys are refused first, then an unknown
  // workspace, then one of the wrong provider. The Jira row takes the workspace id as given, so a
  // leading space makes it unknown, while the Linear row trims it: " id " still reaches the token
  // store.
  const Case cases[] = {
      {"get_jira_standup_issue_detail", args(jira, "  "), "issueKey is required."},
      {"get_jira_standup_issue_detail", args(" " + jira, "ABC-1"), "Workspace not found."},
      {"get_jira_standup_issue_detail", args(linear, "ABC-1"), "Workspace not found."},  // no configuration
      {"get_linear_standup_issue_detail", args(" ", "ENG-1"), "workspace id and issue key are required."},
      {"get_linear_standup_issue_detail", args(jira, "ENG-1"), "Standup Linear preview requires a Linear workspace."},
      // Past the checks, the token store is the next thing asked for.
      {"get_linear_standup_issue_detail", args(" " + linear + " ", "ENG-1"),
       "The token store is not available in this process."},
      {"get_github_standup_issue_detail", args(github, ""), "workspace id and issue key are required."},
      {"get_github_standup_issue_detail", args("gone", "#1"), "Workspace not found."},
      {"get_github_standup_issue_detail", args(linear, "#1"), "Standup GitHub preview requires a GitHub workspace."},
      {"get_github_standup_issue_detail", args(github, "octo/app#17"),
       "The token store is not available in this process."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f.error_of(c.command, c.args), c.error) << c.command << " " << vs::json::dump(c.args);
  }
  // The wording of a failed connection is not fixed here. The text is kept, checked to be
  // non-empty and without the "Jira issue fetch failed" message, and used again for comparison at
  // the end.
  const std::string unreachable = f.error_of("get_jira_standup_issue_detail", args(jira, " ABC-1 "));
  EXPECT_FALSE(unreachable.empty());
  EXPECT_EQ(unreachable.find("Jira issue fetch failed"), std::string::npos) << unreachable;
  f.db.exec("UPDATE workspaces SET provider_type = 'jira', config_json = '{}' WHERE id = '" + github + "'");
  // With a configuration present, even an empty one, the lookup now finds this workspace. The call
  // that gave "Workspace not found." in the table above therefore gets as far as the provider
  // check.
  f.db.exec("UPDATE workspaces SET config_json = '{}' WHERE id = '" + linear + "'");
  EXPECT_EQ(f.error_of("get_jira_standup_issue_detail", args(linear, "ABC-1")),
            "Standup issue detail requires a Jira workspace.");

  // commentLimit takes whole numbers: 2.5 is refused by name and not rounded.
  Value fractional = args(jira, "ABC-1");
  fractional["commentLimit"] = 2.5;
  EXPECT_NE(f.error_of("get_jira_standup_issue_detail", fractional).find("commentLimit"), std::string::npos);
  Value null_limit = args(jira, "ABC-1");
  null_limit["commentLimit"] = nullptr;
  // A null limit counts as absent. The call ends with the same connection error as the one without
  // a limit, so it got past argument reading.
  EXPECT_EQ(f.error_of("get_jira_standup_issue_detail", null_limit), unreachable);
}

}  // namespace
