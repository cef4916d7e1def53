// The GitHub provider through whole sync passes: the real HTTPS client against the GitHub
// fake on loopback, a real database file and a real token store.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <tuple>
#include <thread>

#include "desktop/db/tickets/conflicts.hpp"
#include "desktop/trackers/github/github_api.hpp"
#include "desktop/trackers/github/github_sync.hpp"
#include "desktop/trackers/github/github_provider.hpp"
#include "desktop/secure_tokens.hpp"
#include "desktop/tests/sync_fixture.hpp"
#include "testing/fakes/github_fake.hpp"

namespace {

using namespace std::chrono_literals;
using sync_test::error;
using vs::fakes::GitHubFake;
using sync_test::Rows;

// Runs sync passes over a workspace bound to one repository on the fake, and tests the smaller
// parsing and formatting functions directly. SetUp stores the workspace and its token and
// registers the provider before the loop starts. A test then shapes the remote side with issue()
// or a fault and the local side with ticket() or SQL, runs a pass, and checks table rows, logged
// requests and error events. Reading errors() also empties it, so a later check sees just the
// events since the last one. Request counts, in contrast, add up until the log is cleared.
class GithubSyncTest : public sync_test::LoopFixture<> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gh_.start());
    gh_.add_repo("octo", "app");
    ws_ = sync_test::add_workspace(db_, "Octo", "github", "2026-01-01T00:00:00.000Z");
    // The spaces around the owner are deliberate: keys must still come out as "octo/app#1", so the
    // owner has to be trimmed before use.
    exec("UPDATE workspaces SET config_json = ?1 WHERE id = ?2",
         std::string(R"({"github": {"owner": " octo ", "repo": "app"}})"), ws_);
    ASSERT_TRUE(secure_tokens::set_workspace_oauth_tokens(*store_, ws_, {std::string(GitHubFake::kDefaultToken), std::nullopt, "", std::nullopt}));
    provider_ = std::make_unique<providers::GithubProvider>(
        gh_.origin(), trackers::PushOptions{2, 10ms, 100});
    table_.set(db::ProviderType::Github, provider_.get());
    vs::http::ClientOptions http;
    // The fake's certificate comes from the test environment's own CA, which the client has to be
    // told about or the TLS handshake fails.
    http.extra_ca_file = env_.ca.ca_file;
    start_loop(http);
  }

  long issue(vs::json::Value fields) {
    // The pull asks for issues assigned to the token's user, so an issue with another assignee
    // would not reach the tickets.
    if (!fields.contains("assignee")) fields["assignee"] = std::string(GitHubFake::kDefaultLogin);
    auto n = gh_.add_issue("octo", "app", fields);
    EXPECT_TRUE(n.has_value());
    return n ? *n : 0;
  }
  // A ticket of the workspace as the pull or the user left it.
  std::string ticket(const std::string& external_id, const std::string& key, const std::string& sync_status,
                     std::optional<std::string> last_synced = std::nullopt,
                     std::optional<std::string> remote_updated = std::nullopt, const std::string& title = "Local") {
    std::string id = vs::ids::cuid2();
    // The two optional times are stored as NULL when not given, and the conflict check treats a
    // missing time differently from an old one.
    exec("INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, status, "
         "sync_status, last_synced_at, remote_updated_at) VALUES (?1, ?2, 'github', ?3, ?4, ?5, 'todo', ?6, ?7, ?8)",
         id, ws_, key, external_id, title, sync_status, last_synced, remote_updated);
    return id;
  }
  std::size_t count(const std::string& route) { return gh_.log_of(route).size(); }

  // Must stay declared before gh_, which is built from it; members are initialised in declaration
  // order.
  vs::fakes::FakeEnv env_ = vs::fakes::FakeEnv::make();
  GitHubFake gh_{env_};
  std::string ws_;
  std::unique_ptr<providers::GithubProvider> provider_;
};

// ---- pull ----

TEST_F(GithubSyncTest, NewIssuesBecomeTicketsWithTheirRemoteTimeAndClosedAt) {
  issue({{"title", "  Open one "}, {"updated_at", "2026-02-01T10:00:00Z"}});
  issue({{"title", "Closed one"}, {"state", "closed"}, {"updated_at", "2026-02-02T11:00:00Z"}});
  // This issue and the next two must leave no ticket: a blank title, a pull request and another
  // user's issue. They raise no error event either, so none of them counts as skipped.
  issue({{"title", "   "}});
  issue({{"title", "A pull request"}, {"pull_request", true}});
  issue({{"title", "Someone else's"}, {"assignee", "hubot"}});
  loop_->run_pass();
  EXPECT_EQ(errors(), std::vector<std::string>{});
  // An open issue arrives as "in_progress" and a closed one as "done". Titles are trimmed, and
  // times ending in "Z" are stored with "+00:00".
  EXPECT_EQ(rows("SELECT external_key, title, status, issue_type, sync_status, assignee_display_name, "
                 "remote_updated_at, completed_at FROM tickets ORDER BY external_key"),
            (Rows{"octo/app#1|Open one|in_progress|GitHub Issue|synced|octocat|2026-02-01T10:00:00+00:00|NULL",
                  "octo/app#2|Closed one|done|GitHub Issue|synced|octocat|2026-02-02T11:00:00+00:00|"
                  "2026-02-02T11:00:00+00:00"}));
}

TEST_F(GithubSyncTest, AnUnchangedSecondPassWritesNoRowAndAChangeIsTaken) {
  long n = issue({{"title", "Stable"}, {"updated_at", "2026-02-01T10:00:00Z"}});
  issue({{"title", "Other"}, {"updated_at", "2026-02-01T09:00:00Z"}});
  loop_->run_pass();
  // Includes both local clock columns, so rewriting a row with the same values would still be
  // noticed.
  const std::string cols = "SELECT title, status, updated_at, last_synced_at, completed_at FROM tickets ORDER BY title";
  Rows first = rows(cols);
  // Lets the clock move on, so that a rewritten row could not get the same millisecond timestamps
  // by chance.
  std::this_thread::sleep_for(5ms);
  loop_->run_pass();
  EXPECT_EQ(rows(cols), first);

  // Closing on GitHub: "done" with GitHub's own closing time; the other ticket stays as it was.
  vs::http::ClientOptions http;
  // The issue is closed through a separate client, so the change reaches the workspace through the
  // next pull and not through its own push.
  http.extra_ca_file = env_.ca.ca_file;
  vs::http::Client client(http);
  github_api::Api api{client, gh_.origin()};
  ASSERT_TRUE(github_api::patch_issue(api, GitHubFake::kDefaultToken, "octo", "app", n,
                                      {"Stable", std::nullopt, "closed"}));
  loop_->run_pass();
  auto closed = gh_.issue("octo", "app", n);
  // The fake picks the closing time, so the expected text is made from its answer, brought into
  // the stored format.
  const std::string closed_at =
      vs::time::format_rfc3339_utc(vs::time::parse_timestamp(closed["closed_at"].get<std::string>())->utc);
  EXPECT_EQ(rows("SELECT status, completed_at, remote_updated_at FROM tickets WHERE title = 'Stable'"),
            Rows{"done|" + closed_at + "|" + closed_at});
  // Rows are sorted by title, so index 0 is "Other", whose clock columns must not move when
  // "Stable" changes.
  EXPECT_EQ(rows(cols)[0], first[0]);
}

TEST_F(GithubSyncTest, PagingFollowsTheRawPageSize) {
  // 100 elements on page 1 of which one is a pull request: page 2 is still asked for.
  for (int i = 0; i < 99; ++i) issue({{"title", "Issue " + std::to_string(i)}, {"updated_at", "2026-03-01T10:00:00Z"}});
  issue({{"title", "PR"}, {"pull_request", true}, {"updated_at", "2026-03-02T10:00:00Z"}});
  issue({{"title", "Old"}, {"updated_at", "2020-01-01T00:00:00Z"}});
  loop_->run_pass();
  EXPECT_EQ(count("github.issues.list"), 2u);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM tickets"), Rows{"100"});
}

TEST_F(GithubSyncTest, TwentyFullPagesAndNoTwentyFirst) {
  // One issue more than 20 pages of 100 can hold. The pull stops at its page limit although the
  // last page was full, so 2000 tickets are stored and one issue is left out.
  for (int i = 0; i < 2001; ++i) issue({{"title", "Issue " + std::to_string(i)}});
  loop_->run_pass();
  EXPECT_EQ(count("github.issues.list"), 20u);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM tickets"), Rows{"2000"});
}

// What a page holds that is no issue, and an issue whose key another ticket holds, are
// left out; the pull says how many, once.
TEST_F(GithubSyncTest, APullSaysWhatItLeftOut) {
  issue({{"title", "One"}});
  issue({{"title", "Two"}});
  // This ticket is soft-deleted and has a different external id, yet it still holds the key
  // "octo/app#1", so the issue with that number cannot be inserted.
  exec("INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, status, sync_status, "
       "deleted_at) VALUES ('old', ?1, 'github', 'octo/app#1', 'gone', 'Old', 'todo', 'synced', '2026-01-01')",
       ws_);
  loop_->run_pass();
  EXPECT_EQ(errors(), std::vector<std::string>{error("GitHub pull skipped 1 issue: 1 whose key another ticket holds.")});
  EXPECT_EQ(rows("SELECT external_key FROM tickets WHERE deleted_at IS NULL"), Rows{"octo/app#2"});

  // Replaces one list answer with an object whose number is text and a bare 42. Both elements are
  // unreadable, and the key clash from the first pass is not reported again because that issue is
  // not in this answer.
  gh_.set_fault("github.issues.list",
                {.status = 200, .body = std::string(R"([{"id": 7, "number": "seven", "title": "x"}, 42])"), .times = 1});
  loop_->run_pass();
  EXPECT_EQ(errors(), std::vector<std::string>{error("GitHub pull skipped 2 issues: 2 not readable as issues.")});
}

TEST_F(GithubSyncTest, AFailingThirdPageKeepsTheFirstTwo) {
  for (int i = 0; i < 250; ++i) issue({{"title", "Issue " + std::to_string(i)}});
  // Slows the requests so the watcher, which polls every 2 ms, can count two list requests and set
  // the fault in time for the third.
  gh_.set_latency(300ms);
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    while (!done && count("github.issues.list") < 2) std::this_thread::sleep_for(2ms);
    gh_.set_fault("github.issues.list", {.status = 500, .body = std::string("{}"), .times = 1});
  });
  loop_->run_pass();
  // Ends the watcher's loop even if the pass stopped before a second page; otherwise join() would
  // wait forever.
  done = true;
  watcher.join();
  // 250 issues make pages of 100, 100 and 50. The failure of the third must not undo what the
  // first two stored.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM tickets"), Rows{"200"});
  auto errs = errors();
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_NE(errs[0].find("GitHub pull failed: GitHub issues HTTP 500: "), std::string::npos) << errs[0];
}

TEST_F(GithubSyncTest, PendingTicketsConflictOnRemoteTimes) {
  struct Case {
    const char* name;
    std::optional<std::string> remote;        // the issue's updated_at
    std::optional<std::string> stored;        // the ticket's remote_updated_at
    std::optional<std::string> last_synced;
    const char* expect;
  };
  // The remote time is compared with the stored remote time if there is one, otherwise with the
  // last sync, and with neither the ticket is a conflict. In "later" the remote is one second past
  // the stored 10:00:00, so it conflicts although the last sync was at 12:00. In "earlier" 09:00
  // is before the stored 10:00, so it stays pending although the last sync was at 08:00.
  const std::vector<Case> cases = {
      {"equal", "2026-04-01T10:00:00Z", "2026-04-01T10:00:00+00:00", "2026-04-01T12:00:00.000Z", "pending_push"},
      {"later", "2026-04-01T10:00:01Z", "2026-04-01T10:00:00+00:00", "2026-04-01T12:00:00.000Z", "conflict"},
      {"earlier", "2026-04-01T09:00:00Z", "2026-04-01T10:00:00+00:00", "2026-04-01T08:00:00.000Z", "pending_push"},
      {"no stored, later than sync", "2026-04-01T10:00:00Z", std::nullopt, "2026-04-01T09:00:00.000Z", "conflict"},
      {"no stored, before sync", "2026-04-01T10:00:00Z", std::nullopt, "2026-04-01T11:00:00.000Z", "pending_push"},
      {"nothing stored", "2026-04-01T10:00:00Z", std::nullopt, std::nullopt, "conflict"},
  };
  // The pull alone: a provider with no push would not help, so the pending tickets carry
  // keys the push cannot send (its GET is answered 404 and nothing goes out).
  for (const auto& c : cases) {
    vs::json::Value f{{"title", c.name}};
    if (c.remote) f["updated_at"] = *c.remote;
    long n = issue(f);
    auto remote = gh_.issue("octo", "app", n);
    // The external id has to be the fake's own issue id, since the pull must find this ticket and
    // not try to add a second one.
    ticket(std::to_string(remote["id"].get<long>()), "octo/app#" + std::to_string(n), "pending_push", c.last_synced,
           c.stored, c.name);
  }
  // No repeat limit is set, so the read for each of the six tickets fails, not just the first.
  gh_.set_fault("github.issue.get", {.status = 404, .body = std::string("{}")});
  loop_->run_pass();
  EXPECT_EQ(count("github.issue.patch"), 0u);
  for (const auto& c : cases) {
    EXPECT_EQ(rows(std::string("SELECT sync_status FROM tickets WHERE title = '") + c.name + "'"), Rows{c.expect})
        << c.name;
  }
  // Three of the six end as conflicts, yet all six report a push error, so the push tried them
  // while they were still pending.
  EXPECT_EQ(errors().size(), cases.size());  // one "GitHub push <key>: …" per ticket
}

// ---- push ----

TEST_F(GithubSyncTest, PatchCreateCommentAndWorkLogGoOutOnce) {
  long n = issue({{"title", "Remote"}, {"updated_at", "2026-01-01T00:00:00Z"}});
  auto remote = gh_.issue("octo", "app", n);
  // With no stored remote time the last sync decides: the issue changed on January 1 and was
  // synced on January 2, so the patch may go out.
  std::string patched = ticket(std::to_string(remote["id"].get<long>()), "octo/app#" + std::to_string(n),
                               "pending_push", "2026-01-02T00:00:00.000Z", std::nullopt, "Edited here");
  // Status "done" is sent as "closed", and a description of blanks goes out as it stands, not
  // trimmed or left out.
  exec("UPDATE tickets SET status = 'done', description = '   ' WHERE id = ?1", patched);
  std::string created = ticket("local-1", "LOCAL-1", "pending_push", std::nullopt, std::nullopt, "Brand new");
  // The "seed:" external id keeps this ticket and its comment from being sent, although both are
  // pending.
  std::string seed = ticket("seed:1", "octo/app#99", "pending_push", std::nullopt, std::nullopt, "Demo");
  exec("INSERT INTO comments (id, ticket_id, author_name, body, created_at, sync_status) VALUES "
       "('c1', ?1, 'Me', 'First', '2026-01-01', 'pending_push'), ('c2', ?2, 'Me', 'Demo', '2026-01-01', 'pending_push')",
       patched, seed);
  exec("INSERT INTO work_logs (id, ticket_id, started_at, time_spent_seconds, comment, sync_status) VALUES "
       "('w1', ?1, '2026-01-01T09:00:00Z', 5400, '  ', 'pending_push')",
       patched);

  loop_->run_pass();
  EXPECT_EQ(errors(), std::vector<std::string>{});
  auto patches = gh_.log_of("github.issue.patch");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(vs::json::dump(patches[0].body), R"({"title":"Edited here","body":"   ","state":"closed"})");
  auto creates = gh_.log_of("github.issues.create");
  ASSERT_EQ(creates.size(), 1u);
  // A ticket without a description is created without a body field, where a null could have been
  // sent.
  EXPECT_EQ(vs::json::dump(creates[0].body), R"({"title":"Brand new"})");
  auto comments = gh_.log_of("github.comments.create");
  // The ticket's comment goes out first and the work log second, itself as an issue comment. Its
  // 5400 seconds read "1h 30m", and its blank text becomes "No comment".
  ASSERT_EQ(comments.size(), 2u);
  EXPECT_EQ(comments[0].body["body"], "First");
  EXPECT_NE(comments[1].body["body"].get<std::string>().find("Duration: 1h 30m\nComment: No comment"),
            std::string::npos);

  auto created_issue = creates[0].response;
  // The local key and id are replaced by those in GitHub's answer, so later passes patch this
  // issue and do not create another.
  EXPECT_EQ(rows("SELECT sync_status, external_key, external_id FROM tickets WHERE id = '" + created + "'"),
            Rows{"synced|octo/app#" + std::to_string(created_issue["number"].get<long>()) + "|" +
                 std::to_string(created_issue["id"].get<long>())});
  // The remote time is stored with the push result; without it the next pull could take our own
  // patch for someone else's change.
  EXPECT_EQ(rows("SELECT sync_status, remote_updated_at IS NOT NULL FROM tickets WHERE id = '" + patched + "'"),
            Rows{"synced|1"});
  EXPECT_EQ(rows("SELECT id, sync_status FROM comments ORDER BY id"), (Rows{"c1|synced", "c2|pending_push"}));
  // The stored work-log id is made from the local id, "w1", and not from the id of the comment
  // GitHub created.
  EXPECT_EQ(rows("SELECT external_worklog_id, sync_status FROM work_logs"), Rows{"gh-comment-w1|synced"});

  // The next pass sends nothing again, and the pull finds the patched issue unchanged.
  loop_->run_pass();
  EXPECT_EQ(count("github.issue.patch"), 1u);
  EXPECT_EQ(count("github.issues.create"), 1u);
  EXPECT_EQ(count("github.comments.create"), 2u);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM tickets WHERE sync_status = 'conflict'"), Rows{"0"});
}

TEST_F(GithubSyncTest, AFailedReadBeforeAPatchSendsNoPatch) {
  for (int status : {404, 500}) {
    long n = issue({{"title", "Gone"}});
    // A last sync in 2030 rules out a conflict, so the failed read is the one reason left for
    // sending no patch.
    std::string id = ticket(std::to_string(gh_.issue("octo", "app", n)["id"].get<long>()),
                            "octo/app#" + std::to_string(n), "pending_push", "2030-01-01T00:00:00.000Z");
    gh_.set_fault("github.issue.get", {.status = status, .body = std::string("{}"), .times = 1});
    loop_->run_pass();
    EXPECT_EQ(count("github.issue.patch"), 0u) << status;
    EXPECT_EQ(errors(), std::vector<std::string>{error("GitHub push octo/app#" + std::to_string(n) +
                                                       ": GitHub issue HTTP " + std::to_string(status) + ": {}")});
    EXPECT_EQ(rows("SELECT sync_status FROM tickets WHERE id = '" + id + "'"), Rows{"pending_push"});
    // Takes this ticket out of the push, so the 500 round does not send a patch for the ticket
    // left over from the 404 round.
    exec("UPDATE tickets SET sync_status = 'synced' WHERE id = ?1", id);
  }
}

TEST_F(GithubSyncTest, AnEditMadeDuringThePatchStaysPending) {
  long n = issue({{"title", "Remote"}, {"updated_at", "2026-01-01T00:00:00Z"}});
  std::string id = ticket(std::to_string(gh_.issue("octo", "app", n)["id"].get<long>()),
                          "octo/app#" + std::to_string(n), "pending_push", "2026-01-02T00:00:00.000Z",
                          std::nullopt, "First edit");
  gh_.set_latency(400ms);
  std::thread editor([&] {
    while (count("github.issue.get") < 1) std::this_thread::sleep_for(2ms);
    std::this_thread::sleep_for(150ms);  // the PATCH is on its way and held by the latency
    exec("UPDATE tickets SET title = 'Second edit' WHERE id = ?1", id);
  });
  loop_->run_pass();
  editor.join();
  gh_.set_latency(0ms);
  // The new title survives and the ticket stays pending, but the remote time from the patch is
  // stored anyway. The next pass needs it to recognise the issue's latest change as its own and
  // send the second edit without a conflict.
  EXPECT_EQ(rows("SELECT title, sync_status, remote_updated_at IS NOT NULL FROM tickets WHERE id = '" + id + "'"),
            Rows{"Second edit|pending_push|1"});
  loop_->run_pass();
  EXPECT_EQ(errors(), std::vector<std::string>{});
  auto patches = gh_.log_of("github.issue.patch");
  ASSERT_EQ(patches.size(), 2u);
  EXPECT_EQ(patches[1].body["title"], "Second edit");
  EXPECT_EQ(rows("SELECT sync_status FROM tickets WHERE id = '" + id + "'"), Rows{"synced"});
}

TEST_F(GithubSyncTest, AResultThatCannotBeStoredIsHeldAndNeverSentTwice) {
  std::string id = ticket("local-1", "LOCAL-1", "pending_push", std::nullopt, std::nullopt, "Make me");
  auto locker = db_.open();
  // Takes SQLite's write lock on a second connection. The pass can still read the pending ticket
  // and create the issue, but it cannot write the result down.
  ASSERT_TRUE(locker.exec("BEGIN IMMEDIATE"));
  loop_->run_pass();
  loop_->run_pass();
  // The second pass must retry storing the held result before it considers the ticket again. The
  // ticket still looks pending in the database, so sending from there would create a duplicate
  // issue.
  EXPECT_EQ(count("github.issues.create"), 1u);
  auto errs = errors();
  ASSERT_EQ(errs.size(), 2u);
  for (const auto& e : errs) {
    // The error carries the new GitHub key, which at this point exists in the held result but not
    // in the ticket row, still "LOCAL-1".
    EXPECT_NE(e.find("GitHub push stopped: could not store the result for octo/app#"), std::string::npos) << e;
  }
  ASSERT_TRUE(locker.exec("COMMIT"));
  loop_->run_pass();
  // With the lock gone the held result is stored without a new request, so it has to outlive the
  // passes in which storing failed.
  EXPECT_EQ(count("github.issues.create"), 1u);
  EXPECT_EQ(errors(), std::vector<std::string>{});
  auto created = gh_.log_of("github.issues.create")[0].response;
  EXPECT_EQ(rows("SELECT sync_status, external_key FROM tickets WHERE id = '" + id + "'"),
            Rows{"synced|octo/app#" + std::to_string(created["number"].get<long>())});
}

TEST_F(GithubSyncTest, AResolvedConflictPushesWithoutANewConflict) {
  long n = issue({{"title", "Remote title"}, {"updated_at", "2026-05-01T10:00:00Z"}});
  std::string id = ticket(std::to_string(gh_.issue("octo", "app", n)["id"].get<long>()),
                          "octo/app#" + std::to_string(n), "pending_push", std::nullopt, std::nullopt, "Mine");
  // Pass 1: the push's read sees no last sync → conflict.
  loop_->run_pass();
  ASSERT_EQ(rows("SELECT sync_status FROM tickets WHERE id = '" + id + "'"), Rows{"conflict"});
  // Keeping the local side makes the ticket pending again and also records the remote time it
  // conflicted with. The next check then compares 10:00 with 10:00, which is no conflict.
  ASSERT_TRUE(tickets::resolve_conflict_alert(db_.state(), {id, "keep_local"}));
  EXPECT_EQ(rows("SELECT sync_status, remote_updated_at FROM tickets WHERE id = '" + id + "'"),
            Rows{"pending_push|2026-05-01T10:00:00+00:00"});
  loop_->run_pass();
  EXPECT_EQ(errors(), std::vector<std::string>{});
  // Counted over both passes, so the first one, which ended in a conflict, sent no patch.
  EXPECT_EQ(count("github.issue.patch"), 1u);
  EXPECT_EQ(rows("SELECT sync_status, title FROM tickets WHERE id = '" + id + "'"), Rows{"synced|Mine"});
}

TEST_F(GithubSyncTest, NoTokenSkipsSilentlyAndAnUnparsableKeyIsMarked) {
  // The key has no "#" and is no number itself, so there is no issue to address. The reason goes
  // into the ticket's sync_error while its status stays pending.
  std::string id = ticket("", "LOCAL-3", "pending_push");
  loop_->run_pass();
  EXPECT_EQ(rows("SELECT sync_status, sync_error FROM tickets WHERE id = '" + id + "'"),
            Rows{"pending_push|GitHub push: could not parse issue number from external_key."});
  EXPECT_EQ(gh_.log_of("github.issue.get").size(), 0u);

  // A token made of blanks counts as no token. The ticket is still pending, yet the pass makes no
  // request at all and reports nothing.
  ASSERT_TRUE(secure_tokens::set_workspace_oauth_tokens(*store_, ws_, {"   ", std::nullopt, "", std::nullopt}));
  gh_.clear_log();
  // Drops the events of the first pass so that the empty check below covers the second one alone.
  log_.take();
  loop_->run_pass();
  EXPECT_EQ(gh_.log().size(), 0u);
  EXPECT_EQ(errors(), std::vector<std::string>{});
}

TEST_F(GithubSyncTest, EachOperationNamesItsFailure) {
  vs::http::ClientOptions http;
  http.extra_ca_file = env_.ca.ca_file;
  vs::http::Client client(http);
  github_api::Api api{client, gh_.origin()};
  const std::string tok(GitHubFake::kDefaultToken);
  long n = issue({{"title", "Here"}});
  using Op = std::function<vs::Status()>;
  // The calls return results of different types; this drops the value and keeps the error, so they
  // all fit one function type.
  auto status_of = [](auto r) { return r ? vs::Status{} : vs::Status(std::unexpected(r.error())); };
  const std::vector<std::tuple<std::string, std::string, Op>> ops = {
      {"github.user", "GitHub /user", [&] { return status_of(github_api::get_authenticated_user(api, tok)); }},
      {"github.issues.list", "GitHub issues",
       [&] { return status_of(github_api::list_repo_issues_for_assignee(api, tok, "octo", "app", "octocat", 1)); }},
      {"github.issue.get", "GitHub issue", [&] { return status_of(github_api::get_issue(api, tok, "octo", "app", n)); }},
      {"github.issues.create", "GitHub create",
       [&] { return status_of(github_api::create_issue(api, tok, "octo", "app", {"T", std::nullopt})); }},
      {"github.issue.patch", "GitHub patch",
       [&] { return status_of(github_api::patch_issue(api, tok, "octo", "app", n, {"T", std::nullopt, "open"})); }},
      {"github.comments.create", "GitHub comment",
       [&] { return status_of(github_api::create_issue_comment(api, tok, "octo", "app", n, "hi")); }},
  };
  const std::string long_body(1000, 'x');
  for (const auto& [route, prefix, op] : ops) {
    // The quotes count towards the limit: of the 1002 bytes the message keeps 400, the opening
    // quote and 399 letters, and then adds an ellipsis.
    gh_.set_fault(route, {.status = 401, .body = "\"" + long_body + "\"", .times = 1});
    auto failed = op();
    ASSERT_FALSE(failed) << route;
    EXPECT_EQ(failed.error().message, prefix + " HTTP 401: \"" + long_body.substr(0, 399) + "\u2026") << route;
    // A successful answer that is not JSON must be told apart from an HTTP error, hence the other
    // wording after the same prefix.
    gh_.set_fault(route, {.non_json = true, .times = 1});
    failed = op();
    ASSERT_FALSE(failed) << route;
    EXPECT_EQ(failed.error().message.rfind(prefix + " JSON: ", 0), 0u) << failed.error().message;
  }
  // The access check words its failure for the settings user, with the repository's name before
  // the HTTP status.
  auto no_repo = github_api::check_repo_access(api, tok, "octo", "nope");
  ASSERT_FALSE(no_repo);
  EXPECT_EQ(no_repo.error().message.rfind("Cannot access octo/nope (HTTP 404): ", 0), 0u) << no_repo.error().message;
  EXPECT_TRUE(github_api::check_repo_access(api, tok, " octo ", "app"));

  // In a pass: the user request's failure is the pull's one event.
  gh_.set_fault("github.user", {.status = 500, .body = std::string("{}"), .times = 1});
  log_.take();
  loop_->run_pass();
  EXPECT_EQ(errors(), std::vector<std::string>{error("GitHub /user failed: GitHub /user HTTP 500: {}")});
}

// ---- pieces ----

TEST(GithubPieces, IssueNumbers) {
  // The number is what follows the last "#", or the whole trimmed text if there is none, so
  // "x#y#42" gives 42. All of it must be a number: "4 2" is refused. A sign is allowed, and a
  // value one past the 64-bit range gives nothing and does not wrap.
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
      {"octo/app#42", 42},  {"#42", 42},          {"  42  ", 42},        {"x#y#42", 42},
      {"octo/app#", {}},    {"octo/app#4 2", {}}, {"#-3", -3},           {"#+7", 7},
      {"#-", {}},           {"LOCAL-3", {}},      {"#9223372036854775807", INT64_MAX},
      {"#9223372036854775808", {}}, {"#-9223372036854775808", INT64_MIN}};
  for (const auto& [text, expect] : cases) EXPECT_EQ(github_sync::issue_number_from_external_key(text), expect) << text;
}

TEST(GithubPieces, WorklogRendering) {
  github_sync::PendingGithubWorkLog log{"w1", "octo/app#7", "Fix {comment}", "not a time", 0, "done it"};
  // Seconds are dropped from one minute up and zero minutes are left out, so 3659 gives "1h" and
  // 3660 gives "1h 1m". A negative duration counts as zero.
  for (auto [secs, human] : std::vector<std::pair<int64_t, std::string>>{
           {0, "0s"}, {59, "59s"}, {90, "1m"}, {3600, "1h"}, {3659, "1h"}, {3660, "1h 1m"}, {5400, "1h 30m"},
           {-5, "0s"}}) {
    log.time_spent_seconds = secs;
    EXPECT_EQ(github_sync::render_github_worklog_comment("{duration_human}", log), human) << secs;
  }
  log.time_spent_seconds = -5;
  // A start that cannot be parsed is written as it is, and an unknown placeholder stays in the
  // text.
  EXPECT_EQ(github_sync::render_github_worklog_comment("{duration_seconds}|{started_at_local}|{x}", log),
            "0|not a time|{x}");
  // One pass: a title holding a placeholder is written as it is.
  EXPECT_EQ(github_sync::render_github_worklog_comment("{ticket_title} / {comment}", log), "Fix {comment} / done it");
  log.comment = "  ";
  EXPECT_EQ(github_sync::render_github_worklog_comment("{comment}", log), "No comment");
  // The title's own "{comment}" stays although the template fills a real one further down.
  EXPECT_EQ(github_sync::render_github_worklog_comment(github_sync::kDefaultWorklogTemplate, log), "Work log for octo/app#7 \u2014 Fix {comment}\nStarted: not a time\nDuration: 0s\nComment: No comment");
}

TEST(GithubPieces, WorklogSettings) {
  using github_sync::github_worklog_settings;
  EXPECT_EQ(github_worklog_settings(std::nullopt), std::pair(false, std::string(github_sync::kDefaultWorklogTemplate)));
  EXPECT_EQ(github_worklog_settings(std::string("[1]")).first, false);
  // Both spellings of each setting are present. The camelCase flag wins, so false beats true; the
  // other template is blank, so the camelCase one is used, trimmed.
  auto s = github_worklog_settings(std::string(
      R"({"github_worklog_comment_sync": true, "githubWorklogCommentSync": false,
          "github_worklog_comment_template": "  ", "githubWorklogCommentTemplate": "  T {comment} "})"));
  EXPECT_EQ(s, std::pair(false, std::string("T {comment}")));
}

TEST(GithubPieces, ConfigHeadersAndErrorBodies) {
  using github_api::parse_github_owner_repo;
  // Blank text counts as no config, a "github" value that is not an object as a missing section,
  // and an owner that is not a string as unset.
  const std::vector<std::pair<std::optional<std::string>, std::string>> bad = {
      {std::nullopt, "GitHub workspace has no config."},
      {std::string("  "), "GitHub workspace has no config."},
      {std::string("{}"), "config_json.github is required for GitHub workspaces."},
      {std::string(R"({"github": "octo/app"})"), "config_json.github is required for GitHub workspaces."},
      {std::string(R"({"github": {"owner": 5, "repo": "app"}})"),
       "GitHub owner and repo must be set in workspace settings."},
  };
  for (const auto& [config, text] : bad) {
    auto r = parse_github_owner_repo(config);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, text);
  }
  EXPECT_FALSE(parse_github_owner_repo(std::string("{oops")));

  // The token is trimmed before it goes into the header, so pasted blanks do no harm; one that is
  // blank throughout is an error.
  auto h = github_api::headers_with_bearer("  tok  ");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->first("Authorization"), "Bearer tok");
  EXPECT_EQ(h->first("User-Agent"), "vorn-sorvel/" VS_VERSION);
  EXPECT_EQ(github_api::headers_with_bearer(" ").error().message, "GitHub bearer token is empty");
  // Trimming does not help with a line break inside the token, which cannot stand in a header
  // value.
  EXPECT_EQ(github_api::headers_with_bearer("a\nb").error().message.rfind("invalid GitHub auth header: ", 0), 0u);

  // Exactly 400 bytes fit and get no ellipsis.
  EXPECT_EQ(github_api::truncate_err(std::string(400, 'a')), std::string(400, 'a'));
  EXPECT_EQ(github_api::truncate_err(std::string(1000, 'a')), std::string(400, 'a') + "\u2026");
  std::string wide = std::string(399, 'a') + "\u00e9xyz";  // byte 400 falls inside the é
  // The cut moves back to 399 bytes, since keeping half of a two-byte character would leave
  // invalid UTF-8.
  EXPECT_EQ(github_api::truncate_err(wide), std::string(399, 'a') + "\u2026");
}

TEST(GithubPieces, IssueRecordsAndSnapshot) {
  auto read = [](const char* text) { return github_api::read_issue(*vs::json::parse(text)); };
  auto issue = read(R"({"id": 9, "number": 3, "state": "open", "title": "T", "html_url": "u",
                        "assignee": {"login": "o", "id": 1}, "closed_at": null, "extra": [1]})");
  ASSERT_TRUE(issue);
  // The snapshot has a fixed set and order of keys: missing values are written as null, while
  // closed_at and the unknown "extra" are left out.
  EXPECT_EQ(github_api::snapshot_json(*issue),
            R"({"id":9,"number":3,"state":"open","title":"T","body":null,"html_url":"u",)"
            R"("assignee":{"login":"o","id":1},"updated_at":null,"pull_request":null})");
  // An assignee without an id makes the whole issue unreadable, though an issue with no assignee
  // at all can be read.
  EXPECT_FALSE(read(R"({"id": 9, "number": 3, "state": "open", "title": "T", "html_url": "u",
                        "assignee": {"login": "o"}})"));
  // The id has to be a whole number; it is not rounded.
  EXPECT_FALSE(read(R"({"id": 9.5, "number": 3, "state": "open", "title": "T", "html_url": "u"})"));
}

}  // namespace
