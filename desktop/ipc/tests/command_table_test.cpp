#include "desktop/ipc/command_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "desktop/ipc/tests/ipc_fixture.hpp"

using vs::ipc::Call;
using vs::ipc::JoinErrorText;
using vs::ipc::RunsOn;
using vs::ipc::Value;
using vs::ipc::testing::IpcFixture;

namespace {

// Held through a shared_ptr so that the registered closure and the test look at the same count.
struct Counter {
  std::atomic<int> calls{0};
};

// A command shaped like update_ticket: one record `args` with three text fields.
void add_update_ticket(IpcFixture& f, std::shared_ptr<Counter> counter) {
  // The reads run in order and the first failure returns its error at once, so the count below
  // rises only when all four reads succeeded. That makes a zero count proof that a faulty call
  // stopped early.
  f.table.add("update_ticket", RunsOn::main_thread, [counter](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto args, call.args().record("args"));
    VS_TRY_DECL(auto id, args.text("ticketId"));
    VS_TRY_DECL(auto title, args.text("title"));
    VS_TRY_DECL(auto status, args.text("status"));
    ++counter->calls;
    return Value{{"id", id}, {"title", title}, {"status", status}};
  });
}

}  // namespace

TEST(CommandTable, NamesMatchWholeAndByteForByte) {
  IpcFixture f;
  auto counter = std::make_shared<Counter>();
  add_update_ticket(f, counter);
  f.table.add("close_day", RunsOn::main_thread, [](Call&) -> vs::Result<Value> { return Value(nullptr); });
  Value args = {{"args", {{"ticketId", "t1"}, {"title", "x"}, {"status", "todo"}}}};
  // Near misses of the two registered names: other case, a blank at either end, a dash for the
  // underscore, one character more or less, and the empty name. None may be trimmed, folded or
  // matched by prefix.
  for (const char* name : {"Update_ticket", "update_ticket ", " update_ticket", "update-ticket", "update_tickets",
                           "update_ticke", "UPDATE_TICKET", "", "close_da", "close_day_"}) {
    // `send` is used because its result tells whether the table took the call. The "not found"
    // text checked below is written by the fixture after the table declined.
    EXPECT_FALSE(f.send(name, args)) << '"' << name << '"';
  }
  EXPECT_EQ(counter->calls.load(), 0);
  for (const auto& r : f.replies) EXPECT_TRUE(r.find("not found") != std::string::npos) << r;
  EXPECT_EQ(f.call("update_ticket", args), R"({"ok":true,"value":{"id":"t1","title":"x","status":"todo"}})");
  EXPECT_EQ(counter->calls.load(), 1);
}

TEST(CommandTable, ArgumentsAreReadStrictlyBeforeTheBodyRuns) {
  IpcFixture f;
  auto counter = std::make_shared<Counter>();
  add_update_ticket(f, counter);
  // One fault per row: no record, a null record, then `title` as null, as a number and left out. A
  // null counts as a wrong type for a required field, not as a missing one, and the two have
  // different texts.
  struct Case {
    Value args;
    const char* reply;
  } cases[] = {
      {Value::object(), R"({"ok":false,"error":"invalid args for command update_ticket: missing field `args`"})"},
      {{{"args", nullptr}},
       R"({"ok":false,"error":"invalid args for command update_ticket: field `args`: expected an object, found null"})"},
      {{{"args", {{"ticketId", "t"}, {"title", nullptr}, {"status", "done"}}}},
       R"({"ok":false,"error":"invalid args for command update_ticket: field `title`: expected a string, found null"})"},
      {{{"args", {{"ticketId", "t"}, {"title", 5}, {"status", "done"}}}},
       R"({"ok":false,"error":"invalid args for command update_ticket: field `title`: expected a string, found an integer"})"},
      {{{"args", {{"ticketId", "t"}, {"status", "done"}}}},
       R"({"ok":false,"error":"invalid args for command update_ticket: missing field `title`"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(f.call("update_ticket", c.args), c.reply) << c.args.dump();
  EXPECT_EQ(counter->calls.load(), 0) << "no body ran for a faulty call";

  // Unknown keys are ignored, at the top and inside the record.
  EXPECT_EQ(f.call("update_ticket", {{"extra", 1}, {"args", {{"ticketId", "t"}, {"title", "a"}, {"status", "b"}, {"x", true}}}}),
            R"({"ok":true,"value":{"id":"t","title":"a","status":"b"}})");
}

TEST(CommandTable, IntegerArgumentsMustBeIntegral) {
  IpcFixture f;
  f.table.add("add_work_log", RunsOn::main_thread, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto seconds, call.args().integer("timeSpentSeconds"));
    VS_TRY_DECL(auto comment, call.args().opt_text("comment"));
    // An absent comment and a null one both arrive as an empty optional, so both are answered with
    // null.
    return Value{{"seconds", seconds}, {"comment", comment ? Value(*comment) : Value(nullptr)}};
  });
  EXPECT_EQ(f.call("add_work_log", {{"timeSpentSeconds", 60}}), R"({"ok":true,"value":{"seconds":60,"comment":null}})");
  EXPECT_EQ(f.call("add_work_log", {{"timeSpentSeconds", 60}, {"comment", nullptr}}),
            R"({"ok":true,"value":{"seconds":60,"comment":null}})");
  // A fraction, digits in a string, null and a boolean are not converted. 18446744073709551615 is
  // 2^64 - 1, which is integral but above the largest signed 64-bit value, and it is refused too.
  for (Value bad : {Value(1.5), Value("60"), Value(18446744073709551615ull), Value(nullptr), Value(true)}) {
    std::string reply = f.call("add_work_log", {{"timeSpentSeconds", bad}});
    // Only the start is compared, since the rest of the message depends on what was found.
    EXPECT_TRUE(reply.starts_with(R"({"ok":false,"error":"invalid args for command add_work_log: field `timeSpentSeconds`)"))
        << bad.dump() << " -> " << reply;
  }
  EXPECT_TRUE(f.call("add_work_log", {{"timeSpentSeconds", 1}, {"comment", 3}}).find("field `comment`") != std::string::npos);
}

TEST(CommandTable, OptionalRecordAbsentNullOrEmptyAllMeanNone) {
  IpcFixture f;
  f.table.add("get_meta_workspace_tickets", RunsOn::main_thread, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto args, call.args().opt_record("args"));
    // Stays empty both when there is no record and when the record lacks `workspaceIds`, so the
    // three ways of giving no filter end in the same "all". A record of the wrong type is still an
    // error.
    std::optional<std::vector<std::string>> ids;
    if (args) {
      VS_TRY_DECL(ids, args->opt_text_list("workspaceIds"));
    }
    return ids ? Value(*ids) : Value("all");
  });
  EXPECT_EQ(f.call("get_meta_workspace_tickets"), R"({"ok":true,"value":"all"})");
  EXPECT_EQ(f.call("get_meta_workspace_tickets", {{"args", nullptr}}), R"({"ok":true,"value":"all"})");
  EXPECT_EQ(f.call("get_meta_workspace_tickets", {{"args", Value::object()}}), R"({"ok":true,"value":"all"})");
  EXPECT_EQ(f.call("get_meta_workspace_tickets", {{"args", {{"workspaceIds", {"a", "b"}}}}}),
            R"({"ok":true,"value":["a","b"]})");
  EXPECT_NE(f.call("get_meta_workspace_tickets", {{"args", 7}}).find("expected an object"), std::string::npos);
}

TEST(CommandTable, BodyErrorsReachThePageVerbatimAndThrowsAreAnswered) {
  IpcFixture f;
  f.table.add("get_ticket_by_id", RunsOn::main_thread,
              [](Call&) -> vs::Result<Value> { return vs::fail("SQLite is busy. Please retry in a moment."); });
  // A returned failure keeps its own text, but an exception has no wording meant for the page, so
  // the reply puts the command's name before what() and the caller still gets an answer.
  f.table.add("find_ticket_by_lookup", RunsOn::main_thread,
              [](Call&) -> vs::Result<Value> { throw std::runtime_error("bad cast"); });
  EXPECT_EQ(f.call("get_ticket_by_id"), R"({"ok":false,"error":"SQLite is busy. Please retry in a moment."})");
  EXPECT_EQ(f.call("find_ticket_by_lookup"), R"({"ok":false,"error":"command find_ticket_by_lookup failed: bad cast"})");
}

TEST(CommandTable, MissingStateRejectsNamingCommandAndType) {
  struct OAuthState {};
  IpcFixture f;
  bool ran = false;
  f.table.add("start_oauth_flow", RunsOn::main_thread, [&ran](Call& call) -> vs::Result<Value> {
    // State is looked up on each call, not at registration. The same row therefore fails first and
    // succeeds once the handle manages an OAuthState.
    VS_TRY_DECL(auto s, call.state<OAuthState>());
    ran = true;
    return Value(nullptr);
  });
  EXPECT_EQ(f.call("start_oauth_flow"),
            R"({"ok":false,"error":"command start_oauth_flow needs state OAuthState, which is not registered"})");
  EXPECT_FALSE(ran);
  f.handle.manage(std::make_shared<OAuthState>());
  EXPECT_EQ(f.call("start_oauth_flow"), R"({"ok":true,"value":null})");
}

TEST(CommandTable, AsyncRowsRunOffTheCallingThreadAndAnswerOnce) {
  IpcFixture f;
  auto caller = std::this_thread::get_id();
  std::atomic<bool> off_thread{false};
  // Opens when both calls have arrived. If the table ran async rows one after the other, the first
  // would wait here for a second that could not start.
  std::latch both(2);
  f.table.add("search_jira_users", RunsOn::async, [&](Call& call) -> vs::Result<Value> {
    off_thread = std::this_thread::get_id() != caller;
    both.arrive_and_wait();  // two calls in flight at once
    VS_TRY_DECL(auto q, call.args().text("query"));
    return Value(q);
  });
  // Both go out with `send`. `call` would wait for the first reply, which cannot come before the
  // second call is running.
  EXPECT_TRUE(f.send("search_jira_users", {{"query", "a"}}));
  EXPECT_TRUE(f.send("search_jira_users", {{"query", "b"}}));
  auto replies = f.wait_replies(2);
  ASSERT_EQ(replies.size(), 2u);
  // The two workers may answer in either order, so the replies are sorted before they are
  // compared.
  std::sort(replies.begin(), replies.end());
  EXPECT_EQ(replies[0], R"({"ok":true,"value":"a"})");
  EXPECT_EQ(replies[1], R"({"ok":true,"value":"b"})");
  EXPECT_TRUE(off_thread.load());
}

TEST(CommandTable, BlockingRowsAndTheirJoinErrors) {
  IpcFixture f;
  std::atomic<int> jobs{0};
  auto add = [&](const char* name, JoinErrorText style) {
    // A blocking row has two stages. This closure reads the arguments and can still reject the
    // call; the job it returns does the work and is the only place that counts. The job copies
    // `mode`, so it needs nothing from the Call.
    f.table.add_blocking(name, style, [&jobs](Call& call) -> vs::Result<vs::ipc::BlockingJob> {
      VS_TRY_DECL(auto args, call.args().record("args"));
      VS_TRY_DECL(auto mode, args.text("mode"));
      return vs::ipc::BlockingJob([&jobs, mode]() -> vs::Result<Value> {
        ++jobs;
        if (mode == "fail") return vs::fail("Workspace not found.");
        if (mode == "panic") throw std::runtime_error("boom");
        return Value{{"mode", mode}};
      });
    });
  };
  // The two styles differ only when a job throws: `prefixed` puts "join error: " before the task
  // text, `bare` gives the task text alone. A failure returned by the job is passed on unchanged.
  add("get_manager_kpi_metrics", JoinErrorText::prefixed);
  add("close_day", JoinErrorText::bare);
  EXPECT_EQ(f.table.placement("close_day"), RunsOn::blocking_pool);

  auto args = [](const char* mode) { return Value{{"args", {{"mode", mode}}}}; };
  EXPECT_EQ(f.call("close_day", args("ok")), R"({"ok":true,"value":{"mode":"ok"}})");
  EXPECT_EQ(f.call("close_day", args("fail")), R"({"ok":false,"error":"Workspace not found."})");

  std::string kpi_panic = f.call("get_manager_kpi_metrics", args("panic"));
  // The reply is matched in two pieces because the text between "task " and "panicked" is not
  // fixed here.
  EXPECT_TRUE(kpi_panic.starts_with(R"({"ok":false,"error":"join error: task )")) << kpi_panic;
  EXPECT_NE(kpi_panic.find(R"(panicked with message \"boom\")"), std::string::npos) << kpi_panic;
  std::string close_panic = f.call("close_day", args("panic"));
  EXPECT_TRUE(close_panic.starts_with(R"({"ok":false,"error":"task )")) << close_panic;

  int before = jobs.load();
  EXPECT_EQ(f.call("get_manager_kpi_metrics", Value::object()),
            R"({"ok":false,"error":"invalid args for command get_manager_kpi_metrics: missing field `args`"})");
  EXPECT_EQ(jobs.load(), before) << "no job starts for unreadable arguments";
}

TEST(CommandTable, RegistrationProblemsAreReported) {
  vs::ipc::CommandTable t;
  auto body = [](Call&) -> vs::Result<Value> { return Value(nullptr); };
  t.add("exit_application", RunsOn::main_thread, body);
  t.add("exit_application", RunsOn::async, body);
  t.add("", RunsOn::main_thread, body);
  t.add("close_day", RunsOn::blocking_pool, body);
  // Three of the four rows are refused: the second exit_application, the empty name, and a row
  // that asks for the blocking pool through `add` instead of `add_blocking`.
  ASSERT_EQ(t.problems().size(), 3u);
  EXPECT_EQ(t.problems()[0], "command exit_application is registered twice");
  EXPECT_EQ(t.placement("exit_application"), RunsOn::main_thread) << "the first row stays";
  EXPECT_FALSE(t.contains("close_day"));
}

// Database rows never run inside the dispatcher: a write that waits (on another program's
// lock, here on a latch) holds up neither the dispatcher nor a read sent after it, and the
// writes sent meanwhile run afterwards, one at a time, in the order they were sent.
TEST(CommandTable, DatabaseRowsWaitOffTheMainThreadAndWritesKeepTheirOrder) {
  IpcFixture f;
  std::mutex mu;
  std::vector<std::string> applied;
  std::atomic<int> running{0};
  std::atomic<int> most_at_once{0};
  // Keeps the first write waiting until the test has sent the others and had its read answered.
  std::latch release(1);
  f.table.add("update_ticket", RunsOn::db_write, [&](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto title, call.args().text("title"));
    int now = ++running;
    int seen = most_at_once.load();
    // Raises the recorded maximum to `now`. When another thread changes it first, the failed
    // exchange reloads `seen`, and the loop ends once the stored value is at least `now`.
    while (now > seen && !most_at_once.compare_exchange_weak(seen, now)) {
    }
    // The write waits before it takes `mu`; holding the mutex here would block the read that must
    // be answered meanwhile.
    if (title == "held") release.wait();
    // Later writes finishing sooner would show as a wrong order.
    std::this_thread::sleep_for(std::chrono::milliseconds(title.size() % 3));
    {
      std::lock_guard lock(mu);
      applied.push_back(title);
    }
    --running;
    return Value(title);
  });
  f.table.add("get_ticket_by_id", RunsOn::db_read, [&](Call&) -> vs::Result<Value> {
    std::lock_guard lock(mu);
    return Value(static_cast<std::int64_t>(applied.size()));
  });
  EXPECT_EQ(f.table.placement("update_ticket"), RunsOn::db_write);
  EXPECT_EQ(f.table.placement("get_ticket_by_id"), RunsOn::db_read);

  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(f.send("update_ticket", Value{{"title", "held"}}));
  std::vector<std::string> sent;
  for (int i = 0; i < 20; ++i) {
    // The padding varies the title length and so the pause: "t0" has 2 characters and sleeps 2 ms,
    // "t1x" has 3 and sleeps 0, "t2xx" has 4 and sleeps 1. Writes running side by side would tend
    // to finish out of order.
    sent.push_back("t" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 3), 'x'));
    ASSERT_TRUE(f.send("update_ticket", Value{{"title", sent.back()}}));
  }
  auto dispatched = std::chrono::steady_clock::now() - started;
  EXPECT_LT(dispatched, std::chrono::milliseconds(50)) << "the dispatcher waited for a write";

  // The read is answered while the first write still waits, before any write is applied.
  auto asked = std::chrono::steady_clock::now();
  // No write can have answered yet, so this is the first reply to arrive. The count of 0 shows
  // that the held write has not been applied.
  EXPECT_EQ(f.call("get_ticket_by_id"), R"({"ok":true,"value":0})");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(500));

  release.count_down();
  // 22 replies are the held write, the 20 sent after it and the one read.
  auto replies = f.wait_replies(22);
  ASSERT_EQ(replies.size(), 22u);
  std::vector<std::string> expected{"held"};
  expected.insert(expected.end(), sent.begin(), sent.end());
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(applied, expected);
  }
  EXPECT_EQ(most_at_once.load(), 1) << "two writes ran at once";
  // Once nothing waits, a read sent right after a write sees it.
  ASSERT_TRUE(f.send("update_ticket", Value{{"title", "last"}}));
  // The value 22 counts held, the 20 numbered titles and last. It can only be read if the read
  // waited for the write sent just before it.
  ASSERT_TRUE(f.send("get_ticket_by_id"));
  replies = f.wait_replies(24);
  ASSERT_EQ(replies.size(), 24u);
  // These two replies may arrive in either order, so both new positions are searched.
  EXPECT_TRUE(std::find(replies.begin() + 22, replies.end(), R"({"ok":true,"value":22})") != replies.end())
      << replies[22] << " " << replies[23];
}
