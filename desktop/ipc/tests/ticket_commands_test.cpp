// The ticket rows of the IPC command table: names, argument reading and answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "desktop/db/tickets/tests/tickets_fixture.hpp"
#include "desktop/ipc/tests/ipc_fixture.hpp"
#include "desktop/ipc/ticket_commands.hpp"
#include "desktop/db/tickets/tickets.hpp"
#include "platform/app/invocation.hpp"

namespace {

using vs::ipc::Value;

// Sends ticket commands through the IPC table to a tickets database and checks both the replies
// and the rows left behind. The constructor registers the ticket rows and manages the DbState they
// ask for, which has to happen before the first call. Tests compare raw reply text from call where
// the exact JSON matters, and use answer or error_of where a field or a message is enough. The
// database is shared by the calls of one instance, so later steps of a test build on what earlier
// ones wrote.
struct TicketIpc : vs::ipc::testing::IpcFixture {
  tickets_test::TicketsDb db;
  TicketIpc() {
    tickets::register_ticket_commands(table);
    handle.manage(std::make_shared<DbState>(db.state()));
  }
  // The default is an empty object, which is how a command is called with no arguments at all. An
  // unparsable reply records a failure and yields a null Value, so the test carries on to its own
  // checks.
  Value answer(const std::string& name, Value args = Value::object()) {
    auto parsed = vs::json::parse(call(name, std::move(args)));
    EXPECT_TRUE(parsed.has_value());
    return parsed ? *parsed : Value();
  }
  // Expects a refusal and returns its message, or "" when the reply has no error, so that the
  // caller's comparison fails with a readable difference.
  std::string error_of(const std::string& name, Value args) {
    auto a = answer(name, std::move(args));
    EXPECT_EQ(a["ok"], false) << name << ": " << vs::json::dump(a);
    return a.contains("error") ? a["error"].get<std::string>() : "";
  }
};

TEST(TicketCommands, EveryRowWaitsOffTheMainThread) {
  vs::ipc::CommandTable table;
  tickets::register_ticket_commands(table);
  // The full list of ticket rows. A new command has to be added here, or the size comparison below
  // fails.
  const std::vector<std::string> names{
      "get_workspace_tickets", "get_meta_workspace_tickets", "get_ticket_by_id", "find_ticket_by_lookup",
      "get_ticket_by_workspace_external_key", "create_local_ticket", "update_ticket", "update_ticket_track",
      "update_ticket_assignee", "clear_ticket_error", "mark_ticket_cleared_state", "mark_ticket_uncleared_state",
      "list_effective_cleared_ticket_ids", "list_meta_done_ticket_ids", "list_conflict_alerts", "resolve_conflict", "resolve_conflict_alert",
      "add_comment", "get_ticket_comments", "add_work_log", "delete_work_log", "get_ticket_work_logs",
      "get_recent_work_logs"};
  EXPECT_EQ(table.names().size(), names.size());
  for (const auto& name : names) {
    // The expected placement follows from the name: get_, find_ and list_ are reads and the rest
    // are writes. A new command named against this pattern fails here even if its placement suits
    // it.
    const bool read = name.starts_with("get_") || name.starts_with("find_") || name.starts_with("list_");
    EXPECT_EQ(table.placement(name), read ? vs::ipc::RunsOn::db_read : vs::ipc::RunsOn::db_write) << name;
  }
  EXPECT_TRUE(table.problems().empty());
}

TEST(TicketCommands, TheRoadOfOneEditThroughTheTable) {
  TicketIpc f;
  auto ws = f.db.workspace("local", "Vorn");
  auto created = f.answer("create_local_ticket", {{"args", {{"workspaceId", ws}, {"title", " Task "}, {"description", nullptr}}}});
  ASSERT_EQ(created["ok"], true) << vs::json::dump(created);
  // The id is made by the command, so it is taken from the answer and used in the calls that
  // follow.
  const std::string id = created["value"]["id"];
  EXPECT_EQ(created["value"]["external_key"], "VOR-1");
  // Guards the width of the ticket record: a field added or dropped changes the 25 keys and should
  // be a deliberate change.
  EXPECT_EQ(created["value"].size(), 25u);

  EXPECT_EQ(f.call("update_ticket", {{"args", {{"ticketId", id}, {"title", "Task"}, {"status", "done"}}}}),
            R"({"ok":true,"value":null})");
  auto row = f.answer("get_ticket_by_id", {{"args", {{"ticketId", id}}}});
  EXPECT_EQ(row["value"]["status"], "done");
  // An edit marks the ticket as waiting to be pushed, even in this local workspace.
  EXPECT_EQ(row["value"]["sync_status"], "pending_push");
  // One call that changes the status leaves exactly one ticket.updated event.
  EXPECT_EQ(f.db.events(id, "ticket.updated"), 1);

  // The array form of an argument record is read in field order.
  EXPECT_EQ(f.call("update_ticket", {{"args", Value::array({id, "Task 2", "todo"})}}), R"({"ok":true,"value":null})");
  EXPECT_EQ(f.db.ticket_col(id, "title"), "Task 2");
  // Body errors are the rejection, verbatim.
  EXPECT_EQ(f.error_of("update_ticket", {{"args", {{"ticketId", "nope"}, {"title", "x"}, {"status", "todo"}}}}),
            "Query returned no rows");
}

TEST(TicketCommands, ArgumentsAreReadStrictlyBeforeAnyBodyRuns) {
  TicketIpc f;
  auto ws = f.db.workspace("local");
  // The title is set to a known text so that the end of the test can show that no refused update
  // reached it.
  auto id = f.db.ticket({.workspace_id = ws, .key = "L-1", .title = "Keep"});
  struct Case {
    const char* name;
    Value args;
    // Compared as a prefix, so a case may leave out the tail that describes the wrong value and
    // pin just the command and the field.
    const char* error_start;
  };
  // Numbers are not converted: 1.5 and "60" are both refused as seconds, and 20260101 is refused
  // as a date because todayLocal is text. For update_ticket, with three fields, an array of two
  // reports the first field without a value, status, and an array of four is refused for its
  // length. A negative limit has a message of its own, and boardTicketIds without a limit is an
  // error and not ignored.
  const Case cases[] = {
      {"update_ticket", {{"args", {{"ticketId", id}, {"title", nullptr}, {"status", "done"}}}},
       "invalid args for command update_ticket: field `title`"},
      {"update_ticket", {{"ticketId", id}}, "invalid args for command update_ticket: missing field `args`"},
      {"update_ticket", {{"args", Value::array({id, "t"})}}, "invalid args for command update_ticket: missing field `status`"},
      {"update_ticket", {{"args", Value::array({id, "t", "done", "extra"})}},
       "invalid args for command update_ticket: field `args`: expected at most 3 values"},
      {"add_work_log", {{"ticketId", id}, {"startedAt", "2026-01-01T00:00:00Z"}, {"timeSpentSeconds", 1.5}},
       "invalid args for command add_work_log: field `timeSpentSeconds`"},
      {"add_work_log", {{"ticketId", id}, {"startedAt", "2026-01-01T00:00:00Z"}, {"timeSpentSeconds", "60"}},
       "invalid args for command add_work_log: field `timeSpentSeconds`"},
      {"add_comment", {{"ticketId", id}, {"body", "x"}, {"syncToProvider", "yes"}},
       "invalid args for command add_comment: field `syncToProvider`"},
      {"get_meta_workspace_tickets", {{"args", {{"workspaceIds", Value::array({1})}}}},
       "invalid args for command get_meta_workspace_tickets: field `workspaceIds`"},
      {"update_ticket_track", {{"ticketId", id}, {"track", 3}}, "invalid args for command update_ticket_track: field `track`"},
      {"list_effective_cleared_ticket_ids", {{"args", {{"workspaceId", ws}}}},
       "invalid args for command list_effective_cleared_ticket_ids: missing field `todayLocal`"},
      {"list_meta_done_ticket_ids", {{"args", {{"todayLocal", 20260101}}}},
       "invalid args for command list_meta_done_ticket_ids: field `todayLocal`"},
      {"get_workspace_tickets", {{"args", {{"workspaceId", ws}, {"limit", -1}}}},
       "invalid args for command get_workspace_tickets: field `limit`: must be 0 or more, got -1"},
      {"get_workspace_tickets", {{"args", {{"workspaceId", ws}, {"limit", 1.5}}}},
       "invalid args for command get_workspace_tickets: field `limit`"},
      {"get_workspace_tickets", {{"args", {{"workspaceId", ws}, {"limit", "20"}}}},
       "invalid args for command get_workspace_tickets: field `limit`"},
      {"get_workspace_tickets", {{"args", {{"workspaceId", ws}, {"boardTicketIds", Value::array({id})}}}},
       "invalid args for command get_workspace_tickets: `boardTicketIds` needs a `limit`"},
      {"get_meta_workspace_tickets", {{"args", {{"limit", 5}, {"boardTicketIds", Value::array({7})}}}},
       "invalid args for command get_meta_workspace_tickets: field `boardTicketIds`"},
      {"get_meta_workspace_tickets", {{"args", {{"limit", -3}}}},
       "invalid args for command get_meta_workspace_tickets: field `limit`: must be 0 or more, got -3"},
  };
  for (const auto& c : cases) {
    auto err = f.error_of(c.name, c.args);
    EXPECT_TRUE(err.starts_with(c.error_start)) << c.name << ": " << err;
  }
  // The refusals must leave no trace: the title is unchanged, and there are no events and no work
  // logs.
  EXPECT_EQ(f.db.ticket_col(id, "title"), "Keep");
  EXPECT_EQ(f.db.count("SELECT COUNT(*) FROM ticket_events"), 0);
  EXPECT_EQ(f.db.count("SELECT COUNT(*) FROM work_logs"), 0);
}

// The lists' first rows through the table: the rows of the whole answer, cut where asked,
// with the board's rows further down when it is named.
TEST(TicketCommands, ListsAnswerTheirFirstRows) {
  TicketIpc f;
  auto ws = f.db.workspace("local");
  // Holds the ids in the order the lists should answer, newest updated_at first.
  std::vector<std::string> newest_first;
  // Ticket i is dated January i+1 and put at the front, so the vector ends as L-4, L-3, L-2, L-1,
  // L-0. L-0 is the oldest and the only one on a track, which places it outside a short first
  // page.
  for (int i = 0; i < 5; ++i) {
    const std::string day = "2026-01-0" + std::to_string(i + 1) + "T00:00:00.000Z";
    newest_first.insert(newest_first.begin(),
                        f.db.ticket({.workspace_id = ws, .key = "L-" + std::to_string(i),
                                     .local_track = i == 0 ? std::optional<std::string>("next") : std::nullopt,
                                     .updated_at = day, .created_at = day}));
  }
  // The ids answered; first rows come with the whole list's length.
  auto ids = [&](const std::string& name, Value args) {
    auto a = f.answer(name, {{"args", std::move(args)}});
    EXPECT_EQ(a["ok"], true) << name << ": " << vs::json::dump(a);
    const Value& value = a["value"];
    // The shape depends on the limit: a plain array without one, an object with rows and total
    // with one. The total stays 5 however few rows are cut, including for a limit of 0.
    if (value.is_object()) {
      EXPECT_EQ(value["total"], 5) << name;
    }
    std::vector<std::string> out;
    for (const auto& row : value.is_object() ? value["rows"] : value) out.push_back(row["id"].get<std::string>());
    return out;
  };
  const std::vector<std::string> two(newest_first.begin(), newest_first.begin() + 2);
  // The first two rows plus index 4, which is L-0, the ticket on the "next" track. It comes after
  // the cut rows, not among them.
  const std::vector<std::string> two_and_lane{newest_first[0], newest_first[1], newest_first[4]};
  for (const char* name : {"get_workspace_tickets", "get_meta_workspace_tickets"}) {
    // get_meta_workspace_tickets has no workspaceId field and ignores the key. It still gives the
    // same rows because the database holds a single workspace.
    EXPECT_TRUE(f.answer(name, {{"args", {{"workspaceId", ws}}}})["value"].is_array()) << name;
    EXPECT_TRUE(f.answer(name, {{"args", {{"workspaceId", ws}, {"limit", 1}}}})["value"].is_object()) << name;
    EXPECT_EQ(ids(name, {{"workspaceId", ws}}), newest_first) << name;
    EXPECT_EQ(ids(name, {{"workspaceId", ws}, {"limit", 2}}), two) << name;
    // An empty array still names the board, so the tracked ticket is added even though no ids were
    // listed. The null on the next line counts as absent and adds nothing.
    EXPECT_EQ(ids(name, {{"workspaceId", ws}, {"limit", 2}, {"boardTicketIds", Value::array()}}), two_and_lane) << name;
    EXPECT_EQ(ids(name, {{"workspaceId", ws}, {"limit", 2}, {"boardTicketIds", nullptr}}), two) << name;
    EXPECT_EQ(ids(name, {{"workspaceId", ws}, {"limit", 0}}), std::vector<std::string>{}) << name;
    // A limit beyond the end is no error: all five rows come back.
    EXPECT_EQ(ids(name, {{"workspaceId", ws}, {"limit", 99}}), newest_first) << name;
  }
  // The array form takes them in field order.
  EXPECT_EQ(ids("get_workspace_tickets", Value::array({ws, 2})), two);
  // The positions are workspaceIds, limit and boardTicketIds, so the first value is itself an
  // array, unlike the plain id in the call above.
  EXPECT_EQ(ids("get_meta_workspace_tickets", Value::array({Value::array({ws}), 2, Value::array()})), two_and_lane);
}

TEST(TicketCommands, OptionalArgumentsMayBeAbsentOrNull) {
  TicketIpc f;
  auto ws = f.db.workspace("local");
  auto id = f.db.ticket({.workspace_id = ws, .key = "L-1"});
  // Four ways to give no filter: no args key, a null record, an empty record and a null field. All
  // must be accepted and find the one ticket.
  for (Value args : {Value::object(), Value{{"args", nullptr}}, Value{{"args", Value::object()}},
                     Value{{"args", {{"workspaceIds", nullptr}}}}}) {
    auto a = f.answer("get_meta_workspace_tickets", args);
    ASSERT_EQ(a["ok"], true) << vs::json::dump(args);
    EXPECT_EQ(a["value"].size(), 1u);
  }
  // A list that holds just a blank id is not the same as no list. It matches nothing, so the
  // answer is empty instead of the tickets of every workspace.
  EXPECT_EQ(f.answer("get_meta_workspace_tickets", {{"args", {{"workspaceIds", Value::array({" "})}}}})["value"],
            Value::array());

  EXPECT_EQ(f.call("add_comment", {{"ticketId", id}, {"body", "hi"}, {"syncToProvider", nullptr}}), R"({"ok":true,"value":null})");
  auto comments = f.answer("get_ticket_comments", {{"ticketId", id}});
  // With syncToProvider null the comment is still queued for the provider, so leaving the choice
  // out does not mean keeping it local.
  EXPECT_EQ(comments["value"][0]["sync_status"], "pending_push");

  EXPECT_EQ(f.call("add_work_log", {{"ticketId", id}, {"startedAt", "2026-01-01T00:00:00+01:00"}, {"timeSpentSeconds", 60},
                                    {"comment", nullptr}}),
            R"({"ok":true,"value":null})");
  auto logs = f.answer("get_ticket_work_logs", {{"args", {{"ticketId", id}}}});
  // The start is stored in UTC: midnight at +01:00 on 1 January is 23:00 on 31 December, so the
  // date and even the year change.
  EXPECT_EQ(logs["value"][0]["started_at"], "2025-12-31T23:00:00+00:00");
  EXPECT_EQ(f.call("delete_work_log", {{"args", {{"logId", logs["value"][0]["id"]}}}}), R"({"ok":true,"value":null})");

  EXPECT_EQ(f.call("update_ticket_track", {{"ticketId", id}, {"track", "next"}}), R"({"ok":true,"value":null})");
  // The assignee is left out altogether. That is a valid call, and the pending assignee then reads
  // back as an empty text.
  EXPECT_EQ(f.call("update_ticket_assignee", {{"ticketId", id}}), R"({"ok":true,"value":null})");
  EXPECT_EQ(f.db.ticket_col(id, "pending_assignee_id"), "");
  EXPECT_EQ(f.call("clear_ticket_error", {{"ticketId", id}}), R"({"ok":true,"value":null})");
}

TEST(TicketCommands, TodayAndConflictShapes) {
  TicketIpc f;
  auto ws = f.db.workspace("jira");
  // A ticket in conflict with the remote side's fields kept beside it; the alert's titleRemote and
  // statusRemote are read from this JSON.
  auto id = f.db.ticket({.workspace_id = ws, .key = "J-1", .sync_status = "conflict",
                         .conflict_state = std::string(R"({"fields":{"summary":"R","status":{"name":"Done"}}})")});
  EXPECT_EQ(f.call("mark_ticket_cleared_state", {{"args", {{"workspaceId", ws}, {"ticketId", id}, {"clearMode", "until_repin"}}}}),
            R"({"ok":true,"value":null})");
  // The workspace's clear mode is set to the one the ticket was cleared with, before the cleared
  // ids are asked for.
  f.db.exec("INSERT INTO workspace_flow_settings (workspace_id, clear_persistence_mode) VALUES ('" + ws + "', 'until_repin')");
  EXPECT_EQ(f.call("list_effective_cleared_ticket_ids", {{"args", Value::array({ws, "2026-01-01"})}}),
            R"({"ok":true,"value":{"ticketIds":[")" + id + R"("]}})");
  // The same ticket is listed without naming a workspace; the day is the only argument given.
  EXPECT_EQ(f.call("list_meta_done_ticket_ids", {{"args", {{"todayLocal", "2026-01-01"}}}}),
            R"({"ok":true,"value":{"ticketIds":[")" + id + R"("]}})");
  EXPECT_EQ(f.call("mark_ticket_uncleared_state", {{"args", {{"workspaceId", ws}, {"ticketId", id}}}}), R"({"ok":true,"value":null})");

  auto alerts = f.answer("list_conflict_alerts", {{"args", {{"workspaceId", ws}}}});
  EXPECT_EQ(alerts["value"][0]["titleRemote"], "R");
  // The remote status name "Done" is answered as the board's own value "done", not as the provider
  // spelled it.
  EXPECT_EQ(alerts["value"][0]["statusRemote"], "done");
  // A refused decision has to leave the conflict open, since the next call still resolves it.
  EXPECT_EQ(f.error_of("resolve_conflict_alert", {{"args", {{"ticketId", id}, {"decision", "x"}}}}),
            "Invalid decision. Use keep_local or keep_remote.");
  EXPECT_EQ(f.call("resolve_conflict", {{"args", {{"ticketId", id}, {"resolvedTitle", "R"}, {"resolvedStatus", "done"}}}}),
            R"({"ok":true,"value":null})");
  // Resolving with the remote title and status does not make the ticket synced: it waits for a
  // push, as after an edit.
  EXPECT_EQ(f.db.ticket_col(id, "sync_status"), "pending_push");
  EXPECT_EQ(f.answer("get_recent_work_logs", {{"workspaceId", ws}, {"hoursBack", 24}})["value"], Value::array());
  // The lookup ignores case: "j-1" finds the key J-1.
  EXPECT_EQ(f.answer("find_ticket_by_lookup", {{"args", {{"lookup", "j-1"}}}})["value"]["id"], id);
  // A key that matches nothing is answered with null and ok true, while update_ticket on an
  // unknown id is an error.
  EXPECT_EQ(f.answer("get_ticket_by_workspace_external_key", {{"args", {{"workspaceId", ws}, {"externalKey", "nope"}}}})["value"],
            Value(nullptr));
  EXPECT_EQ(f.answer("get_workspace_tickets", {{"args", {{"workspaceId", ws}}}})["value"].size(), 1u);
}

// The two lists answer with JSON text written straight from the statement; it must be the
// reply a value tree of the same rows gives: same keys, values and row order.
TEST(TicketCommands, ListRepliesWrittenAsTextEqualTheValueTreeReplies) {
  TicketIpc f;
  auto a = f.db.workspace("jira", "A");
  auto b = f.db.workspace("jira", "B");
  auto local = f.db.workspace("local", "L");
  auto gone = f.db.workspace("jira", "Gone", /*deleted=*/true);
  // The same issue in two workspaces (one copy kept), ties on updated_at, local tasks and
  // blank external ids (never merged), a deleted workspace's rows (skipped).
  auto t1 = f.db.ticket({.workspace_id = a, .key = "J-1", .external_id = "100", .updated_at = "2026-02-01T00:00:00.000Z"});
  f.db.ticket({.workspace_id = b, .key = "J-1", .external_id = "100", .updated_at = "2026-01-01T00:00:00.000Z"});
  auto t3 = f.db.ticket({.workspace_id = b, .key = "J-2", .external_id = " ", .updated_at = "2026-02-01T00:00:00.000Z"});
  f.db.ticket({.workspace_id = a, .key = "J-3", .external_id = "  ", .updated_at = "2026-02-01T00:00:00.000Z"});
  // Has the same external id, 100, as the Jira tickets above, but belongs to a local workspace, so
  // it must stay a row of its own.
  f.db.ticket({.workspace_id = local, .key = "L-1", .external_id = "100", .updated_at = "2026-03-01T00:00:00.000Z"});
  f.db.ticket({.workspace_id = local, .key = "L-2", .external_id = "101", .updated_at = "2026-03-01T00:00:00.000Z"});
  f.db.ticket({.workspace_id = gone, .key = "G-1", .external_id = "200"});
  // Texts the writer must escape, non-ASCII text, invalid UTF-8 and NULL columns.
  auto conn = f.db.conn();
  // The length 25 is passed because the text holds a NUL byte; without it the string would end
  // there and " end" would never be stored. The forty backslashes double to eighty when escaped,
  // so a writer that sizes its output by the input would show here.
  ASSERT_TRUE(conn.execute("UPDATE tickets SET title = ?1, description = ?2, assignee_display_name = ?3, "
                           "custom_fields_data = ?4, priority = ?5, sync_error = ?6 WHERE id = ?7",
                           std::string("quote \" backslash \\ slash / tab \t"),
                           std::string("line\nbreak\r\n\x01\x1f\x7f nul \0 end", 25),
                           std::string("Zoë 日本 ✓ 😀"), std::string(R"({"k":"v\"w","n":[1,null]})"),
                           std::string("bad \xff\xc0\xaf utf-8"), std::string(40, '\\'), t1)
                  .has_value());
  // Puts a NULL beside the escaped texts and covers backspace and form feed, which the first
  // update leaves out.
  ASSERT_TRUE(conn.execute("UPDATE tickets SET description = NULL, local_track = 'today', "
                           "local_track_note = ?1 WHERE id = ?2",
                           std::string("\b\f ünïcode"), t3)
                  .has_value());

  // Builds the reference reply by the other road: typed rows, then a value tree, then its dump. A
  // failed query gives "", which no real reply equals.
  auto tree_reply = [](const vs::Result<std::vector<tickets::TicketRow>>& rows) {
    EXPECT_TRUE(rows.has_value());
    return rows ? vs::app::Responder::ok_reply(tickets::to_json(*rows)) : std::string();
  };
  struct Case {
    std::string command;
    Value args;
    std::string expected;
    std::size_t rows;
  };
  const DbState state = f.db.state();
  // The counts come from the tickets above. Workspaces a and b have two each. The list over all
  // workspaces has six live rows less the merged copy, so 5. Workspaces b and local together have
  // 2 + 2 = 4, with nothing merged although J-1 and L-1 share external id 100.
  const Case cases[] = {
      {"get_workspace_tickets", {{"args", {{"workspaceId", a}}}}, tree_reply(tickets::get_workspace_tickets(state, {a})), 2},
      {"get_workspace_tickets", {{"args", {{"workspaceId", b}}}}, tree_reply(tickets::get_workspace_tickets(state, {b})), 2},
      {"get_workspace_tickets", {{"args", {{"workspaceId", "none"}}}}, R"({"ok":true,"value":[]})", 0},
      {"get_meta_workspace_tickets", Value::object(), tree_reply(tickets::get_meta_workspace_tickets(state, {})), 5},
      {"get_meta_workspace_tickets", {{"args", {{"workspaceIds", {b, local}}}}},
       tree_reply(tickets::get_meta_workspace_tickets(state, {std::vector<std::string>{b, local}})), 4},
      {"get_meta_workspace_tickets", {{"args", {{"workspaceIds", {" "}}}}}, R"({"ok":true,"value":[]})", 0},
  };
  for (const auto& c : cases) {
    const std::string reply = f.call(c.command, c.args);
    // Compared as text first, which also pins the order of keys and rows; the parsed comparison
    // below gives a second view of the same reply.
    EXPECT_EQ(reply, c.expected) << c.command << " " << vs::json::dump(c.args);
    auto parsed = vs::json::parse(reply);
    auto expected = vs::json::parse(c.expected);
    ASSERT_TRUE(parsed.has_value()) << reply;
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(*parsed, *expected);
    // The row count is checked against a number written by hand, because both replies could agree
    // and still be wrong in the same way.
    EXPECT_EQ((*parsed)["value"].size(), c.rows) << c.command << " " << vs::json::dump(c.args);
  }

  // Spot checks on the parsed reply: the texts come back as stored, NULL as null.
  auto listed = f.answer("get_workspace_tickets", {{"args", {{"workspaceId", a}}}})["value"];
  const Value* row = nullptr;
  // The row is looked up by id and not by position, since the two tickets of this workspace have
  // the same updated_at.
  for (const auto& r : listed) {
    if (r["id"] == t1) row = &r;
  }
  // Stops the test here if the row is missing, because the lines below dereference the pointer.
  ASSERT_NE(row, nullptr);
  EXPECT_EQ((*row)["title"], "quote \" backslash \\ slash / tab \t");
  EXPECT_EQ((*row)["description"], std::string("line\nbreak\r\n\x01\x1f\x7f nul \0 end", 25));
  EXPECT_EQ((*row)["assignee_display_name"], "Zoë 日本 ✓ 😀");
  // The three bytes FF, C0 and AF are each invalid on their own, so they come back as three
  // replacement characters (EF BF BD), with the text around them kept.
  EXPECT_EQ((*row)["priority"], "bad \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD utf-8");
  EXPECT_TRUE((*row)["deleted_at"].is_null());
  EXPECT_TRUE((*row)["completed_at"].is_null());
}

// The front end reads these answers by key (web/src/lib/rows.ts); its tests run on a copy of
// real answers kept in web/src/test/fixtures/ipc-answers.json. Here the copy must still
// have the keys, in order, of what the commands answer today. VS_WRITE_IPC_FIXTURE=1
// writes the file anew from these answers.
TEST(TicketCommands, TheFrontEndsCopyOfTheAnswersHasTheirKeys) {
  TicketIpc f;
  auto ws = f.db.workspace("jira", "Ops");
  // The ticket is put in conflict so that the alerts have a record too. The comment, work log and
  // clearing below do the same for the other answers, as the comparison at the end needs at least
  // one record in a list.
  auto id = f.db.ticket({.workspace_id = ws, .key = "OPS-7", .sync_status = "conflict",
                         .conflict_state = std::string(R"({"fields":{"summary":"Remote title","status":{"name":"Done"}}})"),
                         .title = "Local title"});
  ASSERT_EQ(f.call("add_comment", {{"ticketId", id}, {"body", "A comment"}, {"syncToProvider", false}}), R"({"ok":true,"value":null})");
  ASSERT_EQ(f.call("add_work_log", {{"ticketId", id}, {"startedAt", "2026-01-01T09:00:00Z"}, {"timeSpentSeconds", 1800},
                                    {"comment", "Worked"}}),
            R"({"ok":true,"value":null})");
  ASSERT_EQ(f.call("mark_ticket_cleared_state", {{"args", {{"workspaceId", ws}, {"ticketId", id}, {"clearMode", "until_repin"}}}}),
            R"({"ok":true,"value":null})");
  f.db.exec("INSERT INTO workspace_flow_settings (workspace_id, clear_persistence_mode) VALUES ('" + ws + "', 'until_repin')");
  Value live = Value::object();
  // Stores one command's value under the key it has in the file. The ASSERT leaves just this
  // lambda, so after a failure the test goes on without that key in live.
  const auto take = [&](const char* key, const std::string& name, Value args) {
    auto a = f.answer(name, std::move(args));
    ASSERT_EQ(a["ok"], true) << name << ": " << vs::json::dump(a);
    live[key] = a["value"];
  };
  take("get_workspace_tickets", "get_workspace_tickets", {{"args", {{"workspaceId", ws}}}});
  take("list_conflict_alerts", "list_conflict_alerts", {{"args", {{"workspaceId", ws}}}});
  take("list_effective_cleared_ticket_ids", "list_effective_cleared_ticket_ids",
       {{"args", {{"workspaceId", ws}, {"todayLocal", "2026-01-01"}}}});
  take("get_ticket_comments", "get_ticket_comments", {{"ticketId", id}});
  take("get_ticket_work_logs", "get_ticket_work_logs", {{"args", {{"ticketId", id}}}});

  const std::string path = VS_IPC_FIXTURE;
  // The value must be exactly "1"; with anything else, or with the variable unset, the file is
  // just read.
  if (const char* w = std::getenv("VS_WRITE_IPC_FIXTURE"); w && std::string(w) == "1") {
    // The stream is a temporary that closes at the end of this statement, so the read below sees
    // the complete new file.
    std::ofstream(path) << vs::json::dump_pretty(live) << "\n";
  }
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::stringstream text;
  text << in.rdbuf();
  auto copy = vs::json::parse(text.str());
  ASSERT_TRUE(copy.has_value()) << path;
  // Collects the key names in iteration order, so a comparison of two results covers the order as
  // well as the names.
  const auto keys = [](const Value& record) {
    std::vector<std::string> out;
    for (auto it = record.begin(); it != record.end(); ++it) out.push_back(it.key());
    return out;
  };
  // Reduces an answer to one record: a list gives its first element, an object stands for itself,
  // and an empty list gives null, which the is_object checks below refuse.
  const auto first = [](const Value& v) { return v.is_array() ? (v.empty() ? Value() : v[0]) : v; };
  // Walks the live answers, so a key missing from the file fails while an extra entry in the file
  // goes unnoticed.
  for (auto it = live.begin(); it != live.end(); ++it) {
    ASSERT_TRUE(copy->contains(it.key())) << it.key() << " is missing from " << path << "; run with VS_WRITE_IPC_FIXTURE=1";
    const Value now = first(it.value());
    const Value kept = first((*copy)[it.key()]);
    ASSERT_TRUE(now.is_object()) << it.key();
    ASSERT_TRUE(kept.is_object()) << it.key();
    // Keys alone are compared, and just those at the top level of the record. Values such as ids
    // and times differ from run to run and would never match the copy.
    EXPECT_EQ(keys(kept), keys(now)) << it.key() << ": the answer's keys changed; run with VS_WRITE_IPC_FIXTURE=1";
  }
}

// Uses the bare fixture and registers the rows without managing a DbState. The call must then end
// in an error reply that names the command and the state it lacks, even though the arguments are
// valid.
TEST(TicketCommands, MissingDatabaseStateIsNamed) {
  vs::ipc::testing::IpcFixture f;
  tickets::register_ticket_commands(f.table);
  EXPECT_EQ(f.call("get_ticket_by_id", {{"args", {{"ticketId", "x"}}}}),
            R"({"ok":false,"error":"command get_ticket_by_id needs state DbState, which is not registered"})");
}

}  // namespace
