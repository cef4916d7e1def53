// The sync loop: the events of a pass, provider choice by kind, halts and pauses, and the
// wake signal's single permit.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>
#include <thread>

#include "desktop/providers/issue_provider.hpp"
#include "desktop/sync.hpp"
#include "desktop/tests/sync_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using sync_test::error;
using sync_test::kIdle;
using sync_test::kOfflineIdle;
using sync_test::syncing;

// An event of one workspace's turn: the loop names the workspace in it.
std::string in(const std::string& event, const std::string& workspace_id) {
  // Events are compared as text, so the place of the key matters: objects keep insertion order,
  // and the new key lands last, as in the loop's own events. For kIdle and workspace "w" the
  // result is {"status":"idle","workspaceId":"w"}.
  auto v = vs::json::parse(event);
  EXPECT_TRUE(v.has_value());
  (*v)["workspaceId"] = workspace_id;
  return vs::json::dump(*v);
}
// The end of a turn that had no error.
std::string done(const std::string& workspace_id) { return in(kIdle, workspace_id); }

// A provider whose calls the test scripts; it records "<name>:pull" / "<name>:push".
class ScriptedProvider final : public providers::IssueProvider {
 public:
  using Hook = std::function<vs::Status(const db::WorkspaceRow&, sync_engine::SyncContext&)>;
  explicit ScriptedProvider(std::string label, sync_test::EventLog* log) : label_(std::move(label)), log_(log) {}
  std::string_view name() const override { return label_; }
  vs::Status test_connection(const sync_engine::SyncServices&, const db::WorkspaceRow&) const override { return {}; }
  vs::Status pull_updates(const sync_engine::SyncServices& s, const db::WorkspaceRow& w,
                          sync_engine::SyncContext& c) const override {
    return call("pull", s, w, c, on_pull);
  }
  vs::Status push_updates(const sync_engine::SyncServices& s, const db::WorkspaceRow& w,
                          sync_engine::SyncContext& c) const override {
    return call("push", s, w, c, on_push);
  }
  // An empty hook means the call succeeds. Tests replace hooks between passes on the same thread;
  // nothing guards them, so they must not be changed while a loop runs on another thread.
  Hook on_pull;
  Hook on_push;

 private:
  vs::Status call(const char* op, const sync_engine::SyncServices& s, const db::WorkspaceRow& w,
                  sync_engine::SyncContext& c, const Hook& hook) const {
    // The call is recorded before its hook runs, so a test that sees "Home:pull" knows the pull
    // has begun even if the hook then blocks. The text is sent as the event's name, which the log
    // stores as it is because it is not the status event.
    s.sink(w.name + ":" + op, nullptr);
    return hook ? hook(w, c) : vs::Status{};
  }
  std::string label_;
  sync_test::EventLog* log_;
};

// Tests build their loops from these members and own them as locals, so a loop is gone before the
// providers and the log it points to. table_ holds plain pointers to the three scripted providers.
class SyncLoopTest : public ::testing::Test {
 protected:
  vs::testing::TempDb db_;
  sync_test::EventLog log_;
  std::shared_ptr<NetworkOnlineState> online_ = std::make_shared<NetworkOnlineState>();
  std::shared_ptr<SyncWakeState> wake_ = std::make_shared<SyncWakeState>();
  ScriptedProvider jira_{"Jira", &log_};
  ScriptedProvider local_{"Local SQLite", &log_};
  ScriptedProvider linear_{"Linear", &log_};
  providers::ProviderTable table_ = [this] {
    providers::ProviderTable t;
    t.set(db::ProviderType::Jira, &jira_);
    t.set(db::ProviderType::Local, &local_);
    t.set(db::ProviderType::Linear, &linear_);
    return t;  // GitHub left out: not built
  }();

  // The workspace names are kept in the log here, so a turn's closing "idle" is recorded and
  // differs in text from the pass's own kIdle. An empty path stands for the temp database.
  sync_engine::SyncServices services(std::string path = "") {
    return sync_engine::SyncServices{DbState{path.empty() ? db_.path() : path}, log_.sink(/*keep_workspace=*/true), nullptr};
  }
  // A null table makes the loop use the built-in providers. The one-hour default keeps the timer
  // out of tests that call run_pass() or wake the loop themselves.
  std::unique_ptr<sync_engine::SyncLoop> loop(const providers::ProviderTable* table, std::string path = "",
                                               std::chrono::milliseconds interval = 1h) {
    return std::make_unique<sync_engine::SyncLoop>(services(std::move(path)), online_, wake_,
                                                   sync_engine::SyncLoopOptions{interval, table, 2});
  }
  std::string ws(const std::string& name, const std::string& provider, const std::string& created, bool deleted = false) {
    return sync_test::add_workspace(db_, name, provider, created, deleted);
  }
};

TEST(SyncHealth, PayloadsAndBriefMessages) {
  EXPECT_EQ(vs::json::dump(sync_engine::to_json({sync_engine::SyncHealthStatus::Idle, std::nullopt})), kIdle);
  EXPECT_EQ(vs::json::dump(sync_engine::to_json({sync_engine::SyncHealthStatus::Syncing, "x"})),
            R"({"status":"syncing","message":"x"})");
  EXPECT_EQ(sync_engine::brief_err_message(std::string(200, 'a')), std::string(140, 'a'));
  std::string wide;
  for (int i = 0; i < 140; ++i) wide += "é";
  // The limit counts characters, not bytes: 140 times "é" is 280 bytes in UTF-8 and passes uncut,
  // and only the 141st character is dropped.
  EXPECT_EQ(sync_engine::brief_err_message(wide), wide);
  EXPECT_EQ(sync_engine::brief_err_message(wide + "ü"), wide);
  EXPECT_EQ(sync_engine::brief_err_message(vs::Error{"short", 0}), "short");
}

TEST_F(SyncLoopTest, AnEmptyPassIsOneIdleEvent) {
  loop(&table_)->run_pass();
  EXPECT_EQ(log_.take(), std::vector<std::string>{kIdle});
  online_->online = false;
  loop(&table_)->run_pass();
  // Being offline adds an event at the start and does not replace the closing "idle".
  EXPECT_EQ(log_.take(), (std::vector<std::string>{kOfflineIdle, kIdle}));
}

TEST_F(SyncLoopTest, OnlinePassOrderAndProviderChoice) {
  // The rows are inserted out of date order, Later (3 January) before Home (1 January) and Caps (2
  // January), so the events below show that created_at decides the order and not insertion.
  auto later = ws("Later", "jira", "2026-01-03T00:00:00.000Z");
  auto home = ws("Home", "local", "2026-01-01T00:00:00.000Z");
  auto caps = ws("Caps", "JIRA", "2026-01-02T00:00:00.000Z");
  ws("Padded", " jira", "2026-01-04T00:00:00.000Z");
  ws("Svn", "svn", "2026-01-05T00:00:00.000Z");
  ws("Gone", "local", "2026-01-06T00:00:00.000Z", /*deleted=*/true);
  auto lin = ws("Lin", "linear", "2026-01-07T00:00:00.000Z");
  auto hub = ws("Hub", "github", "2026-01-08T00:00:00.000Z");
  loop(&table_)->run_pass();
  // Only the local turn is announced with "syncing" by the loop itself; the scripted remote
  // providers send none. A kind without a provider in the table gives an error and no closing
  // "idle" for its workspace, and the pass goes on.
  EXPECT_EQ(log_.take(),
            (std::vector<std::string>{
                in(syncing("Home"), home), "Home:pull", "Home:push", done(home),  // local: pull, then push
                "Caps:push", "Caps:pull", done(caps),                             // remote: push first; capitals count
                "Later:push", "Later:pull", done(later),                          // " jira" and "svn" are skipped silently
                "Lin:push", "Lin:pull", done(lin),
                in(error("GitHub sync is not available in this build yet; workspace \"Hub\" was skipped."), hub),
                kIdle}));
}

TEST_F(SyncLoopTest, OfflineSyncsOnlyLocalWorkspaces) {
  ws("Remote", "jira", "2026-01-01T00:00:00.000Z");
  ws("Hub", "github", "2026-01-02T00:00:00.000Z");
  auto home = ws("Home", "local", "2026-01-03T00:00:00.000Z");
  // Offline, remote workspaces are left out before a provider is looked up: Hub does not even give
  // the "not available" error it gets online.
  online_->online = false;
  loop(&table_)->run_pass();
  EXPECT_EQ(log_.take(),
            (std::vector<std::string>{kOfflineIdle, in(syncing("Home"), home), "Home:pull", "Home:push", done(home), kIdle}));
}

TEST_F(SyncLoopTest, TheBuiltInTableSyncsLocalAndNamesWhatItCannotSync) {
  auto home = ws("Home", "local", "2026-01-01T00:00:00.000Z");
  auto work = ws("Work", "jira", "2026-01-02T00:00:00.000Z");
  loop(nullptr)->run_pass();
  // The unconfigured Jira workspace gives one error for its whole turn, not one for the push and
  // another for the pull.
  EXPECT_EQ(log_.take(),
            (std::vector<std::string>{in(syncing("Home"), home), done(home),
                                      in(error("Jira workspace \"Work\" has no configuration."), work), kIdle}));
}

TEST_F(SyncLoopTest, ProviderErrorsAreReportedWholeAndThePassGoesOn) {
  auto a = ws("A", "jira", "2026-01-01T00:00:00.000Z");
  auto b = ws("B", "local", "2026-01-02T00:00:00.000Z");
  // Longer than the 140 characters brief_err_message keeps, so a shortened error would fail the
  // comparison.
  const std::string long_text(300, 'x');
  jira_.on_push = [&](const db::WorkspaceRow&, sync_engine::SyncContext&) { return vs::Status(vs::fail(long_text)); };
  loop(&table_)->run_pass();
  // A's turn failed: no "idle" names A; B's went through.
  EXPECT_EQ(log_.take(), (std::vector<std::string>{"A:push", in(error(long_text), a), "A:pull", in(syncing("B"), b),
                                                   "B:pull", "B:push", done(b), kIdle}));
}

TEST_F(SyncLoopTest, AHaltEndsThePassWithoutIdle) {
  auto a = ws("A", "jira", "2026-01-01T00:00:00.000Z");
  ws("B", "local", "2026-01-02T00:00:00.000Z");
  jira_.on_push = [](const db::WorkspaceRow&, sync_engine::SyncContext& c) {
    // The flag, not the error, is what stops the pass. With the error alone A would still be
    // pulled and B visited, as in the test above; with the flag both are left out, though the
    // error is still reported.
    c.halt = true;
    return vs::Status(vs::fail("Jira rate limited"));
  };
  loop(&table_)->run_pass();
  EXPECT_EQ(log_.take(), (std::vector<std::string>{"A:push", in(error("Jira rate limited"), a)}));
}

TEST_F(SyncLoopTest, APauseDeadlineDelaysTheNextOnlinePassOnly) {
  auto a = ws("A", "jira", "2026-01-01T00:00:00.000Z");
  // One loop serves all the passes of this test, because the deadline set by a provider is kept in
  // the loop between them.
  auto l = loop(&table_);
  jira_.on_push = [](const db::WorkspaceRow&, sync_engine::SyncContext& c) {
    // The context refers to the loop's own deadline, so this write is what paused_until() shows
    // after the pass. Halting with a success status ends the pass with no event at all: neither an
    // error nor an "idle".
    c.paused_until = std::chrono::steady_clock::now() + 150ms;
    c.halt = true;
    return vs::Status{};
  };
  l->run_pass();
  EXPECT_EQ(log_.take(), std::vector<std::string>{"A:push"});
  ASSERT_TRUE(l->paused_until().has_value());

  jira_.on_push = nullptr;
  online_->online = false;  // offline: the deadline is neither used nor cleared
  l->run_pass();
  EXPECT_EQ(log_.take(), (std::vector<std::string>{kOfflineIdle, kIdle}));
  EXPECT_TRUE(l->paused_until().has_value());

  online_->online = true;
  // Copied first, because the online pass clears the deadline once it has waited for it.
  const auto deadline = *l->paused_until();
  l->run_pass();
  EXPECT_GE(std::chrono::steady_clock::now(), deadline);  // it slept until the deadline
  EXPECT_FALSE(l->paused_until().has_value());
  // The first "idle" is sent for the pause, before the wait; the second closes the pass that
  // follows.
  EXPECT_EQ(log_.take(), (std::vector<std::string>{kIdle, "A:push", "A:pull", done(a), kIdle}));

  // A deadline already past: idle at once, then the pass.
  l->paused_until() = std::chrono::steady_clock::now() - 1s;
  l->run_pass();
  EXPECT_EQ(log_.take(), (std::vector<std::string>{kIdle, "A:push", "A:pull", done(a), kIdle}));
}

TEST_F(SyncLoopTest, AnUnopenableDatabaseGivesAnEmptyPass) {
  // The failure is told on stderr only. The events look just like those of a pass without
  // workspaces, so the captured text is what tells the two apart.
  testing::internal::CaptureStderr();
  loop(&table_, "/nonexistent-dir/nowhere/vorn-sorvel.db")->run_pass();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[sync] failed to open DB for workspace list"), std::string::npos) << err;
  EXPECT_EQ(log_.take(), std::vector<std::string>{kIdle});
}

TEST_F(SyncLoopTest, NoPassAtStartAndOneMorePassForAnyNumberOfWakes) {
  ws("Home", "local", "2026-01-01T00:00:00.000Z");
  std::mutex gate_mu;
  std::condition_variable gate_cv;
  bool open = false;
  std::atomic<int> pulls{0};
  local_.on_pull = [&](const db::WorkspaceRow&, sync_engine::SyncContext&) {
    // The counter is 0 only for the first pull, so later passes run straight through.
    if (pulls++ == 0) {  // hold the first pass until the test has made its requests
      std::unique_lock lock(gate_mu);
      // The condition is checked before waiting, so opening the gate early is not lost.
      gate_cv.wait(lock, [&] { return open; });
    }
    return vs::Status{};
  };
  auto l = loop(&table_);  // a one-hour timer: only wake requests start passes here
  // Declared after the loop and the gate, so on leaving the test the thread is joined before
  // anything it uses is destroyed.
  std::jthread thread([&](std::stop_token st) { l->run(st); });

  // Leaves time for an unwanted pass at start to show itself; an empty log right after starting
  // the thread would prove nothing.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(log_.snapshot().empty());  // nothing is synced right after start

  wake_->wake.notify_one();
  // The pull is recorded before the hook blocks, so from here on the first pass is surely in
  // progress and cannot end before the gate opens.
  ASSERT_TRUE(log_.wait_for_count("Home:pull", 1, 5s));
  // The signal holds one permit at most: the first request stores it, the second finds it already
  // there and adds nothing.
  wake_->wake.notify_one();  // two requests while the pass runs …
  wake_->wake.notify_one();
  {
    std::lock_guard lock(gate_mu);
    open = true;
  }
  gate_cv.notify_all();
  // Turn ends carry a workspace name in this log, so the plain kIdle counts finished passes only.
  ASSERT_TRUE(log_.wait_for_count(kIdle, 2, 5s));  // … give exactly one more pass
  // A third pass would need time to appear, so the exact counts are checked after a pause.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(log_.count(kIdle), 2u);
  EXPECT_EQ(pulls.load(), 2);

  // Stop is requested before the wake, so the loop finds the request when it wakes. The other way
  // round, the wake could start one more pass.
  thread.request_stop();
  wake_->wake.notify_one();
}

TEST_F(SyncLoopTest, TheTimerStartsAPassAfterThePreviousEnded) {
  // Each pass takes three intervals. A timer counting from the previous start would begin
  // the next pass as soon as this one ended; the loop waits a whole interval after the end.
  ws("Home", "local", "2026-01-01T00:00:00.000Z");
  constexpr auto kInterval = 100ms;
  std::mutex mu;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point>> pulls;
  local_.on_pull = [&](const db::WorkspaceRow&, sync_engine::SyncContext&) {
    const auto start = std::chrono::steady_clock::now();
    // Three intervals are 300 ms, so a 100 ms timer counted from the start of the pass would have
    // run out long before its end.
    std::this_thread::sleep_for(3 * kInterval);
    std::lock_guard lock(mu);
    // Stores the start and end of each pull, taken inside the provider, for the gaps measured
    // below.
    pulls.emplace_back(start, std::chrono::steady_clock::now());
    return vs::Status{};
  };
  auto l = loop(&table_, "", kInterval);
  std::jthread thread([&](std::stop_token st) { l->run(st); });
  ASSERT_TRUE(log_.wait_for_count(kIdle, 3, 10s));
  thread.request_stop();
  wake_->wake.notify_one();
  // After the join no pull can still be adding to the list. There may be more than three entries,
  // as another pass can begin before the stop request is seen.
  thread.join();

  std::lock_guard lock(mu);
  ASSERT_GE(pulls.size(), 3u);
  for (size_t i = 1; i < pulls.size(); ++i) {
    // Measured from the end of one pull to the start of the next. The rest of the earlier pass
    // lies in between and can only lengthen the gap, so 100 ms is a sound lower bound; with a
    // timer counted from the start it would be close to zero.
    const auto gap = pulls[i].first - pulls[i - 1].second;
    EXPECT_GE(gap, kInterval) << "pass " << i << " began "
                              << std::chrono::duration_cast<std::chrono::milliseconds>(gap).count()
                              << " ms after the previous one ended";
  }
}

TEST_F(SyncLoopTest, StartSyncLoopRunsOnItsOwnThread) {
  // The loop lives until the process ends, so it gets state that lives as long (the folder
  // goes at exit; the thread is waiting on its timer by then).
  static sync_test::EventLog forever_log_object;
  static vs::testing::TempDb forever_db_object;
  sync_test::EventLog* forever_log = &forever_log_object;
  vs::testing::TempDb* forever_db = &forever_db_object;
  sync_test::add_workspace(*forever_db, "Home", "local", "2026-01-01T00:00:00.000Z");
  auto wake = std::make_shared<SyncWakeState>();
  // The sink points into the static log, and the loop's thread keeps using it after this test
  // returns. The wake state and online flag are shared pointers, so they need no static of their
  // own.
  auto status = sync_engine::start_sync_loop(
      sync_engine::SyncServices{forever_db->state(), forever_log->sink(), nullptr},
      std::make_shared<NetworkOnlineState>(), wake);
  ASSERT_TRUE(status.has_value());
  // There is no pass at start, so the first one has to be asked for.
  wake->wake.notify_one();
  ASSERT_TRUE(forever_log->wait_for_count(kIdle, 1, 5s));
  // This sink removes workspace names and drops turn ends, so the kIdle awaited above is the end
  // of the pass, and the first recorded event is the start of Home's turn.
  EXPECT_EQ(vs::json::parse(forever_log->snapshot().front())->value("message", ""), "Syncing Home...");
}

}  // namespace
