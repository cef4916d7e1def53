// Every post reaches its tracker once, also when the tracker carried it out and its answer
// was lost: whole passes against the loopback fakes, a real database file and token store,
// one case per tracker, fault and kind of object.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/secure_tokens.hpp"
#include "desktop/tests/sync_fixture.hpp"
#include "desktop/trackers/github/github_provider.hpp"
#include "desktop/trackers/jira/jira_provider.hpp"
#include "desktop/trackers/linear/linear_provider.hpp"
#include "testing/fakes/github_fake.hpp"
#include "testing/fakes/jira_fake.hpp"
#include "testing/fakes/linear_fake.hpp"

namespace {

using namespace std::chrono_literals;
using vs::fakes::Fault;
using vs::fakes::GitHubFake;
using vs::fakes::JiraFake;
using vs::fakes::LinearFake;
using vs::json::Value;
using sync_test::Rows;

// In the timeout cases the client gives up after this and a stalled answer comes later;
// the other cases keep the client's own timeout, so a loaded machine fails no request.
constexpr auto kClientTimeout = 3000ms;

enum class Tracker { Jira, Github, Linear };
// IssueCreate is paired only with Github in all_cases, and the helpers below count on that:
// remote_ids looks for created issues on the GitHub fake whatever the tracker.
enum class Kind { WorkLog, Comment, IssueCreate };
enum class Lost { CutBody, Reset, NonJson, Timeout };

// Each fault is used up by one request, so the passes after it get real answers. The stall lasts
// 6000 ms against a client timeout of 3000 ms, so the client has given up well before the answer
// comes.
Fault fault_of(Lost lost) {
  switch (lost) {
    case Lost::CutBody: return {.truncate = true, .times = 1};
    case Lost::Reset: return {.reset_after = true, .times = 1};
    case Lost::NonJson: return {.non_json = true, .times = 1};
    case Lost::Timeout: return {.stall_after = kClientTimeout * 2, .times = 1};
  }
  return {};
}

struct Case {
  Tracker tracker;
  Kind kind;
  Lost lost;
  bool look_up_lost;  // the look-up's answer is lost too, once
};

// Builds the test's name suffix from the four fields, such as JiraWorkLogCutBody or
// GithubIssueCreateTimeoutAndLookUpLost. GoogleTest needs these names unique within a suite and
// free of punctuation, so a new field in Case has to show up here too.
std::string name_of(const ::testing::TestParamInfo<Case>& info) {
  const Case& c = info.param;
  std::string n = c.tracker == Tracker::Jira ? "Jira" : c.tracker == Tracker::Github ? "Github" : "Linear";
  n += c.kind == Kind::WorkLog ? "WorkLog" : c.kind == Kind::Comment ? "Comment" : "IssueCreate";
  n += c.lost == Lost::CutBody ? "CutBody" : c.lost == Lost::Reset ? "Reset" : c.lost == Lost::NonJson ? "NonJson"
                                                                                                       : "Timeout";
  if (c.look_up_lost) n += "AndLookUpLost";
  return n;
}

class ExactlyOnce : public sync_test::LoopFixture<::testing::TestWithParam<Case>> {
 protected:
  // Only the fake of the case's tracker is started, and it must be running before its address is
  // handed to the provider. The workspace, its token and the provider table are all in place
  // before start_loop.
  void SetUp() override {
    http_.extra_ca_file = env_.ca.ca_file;
    // This has to stand before the switch: the Linear provider is built with http_, and start_loop
    // gets it afterwards.
    if (GetParam().lost == Lost::Timeout) http_.total_timeout = kClientTimeout;
    const trackers::PushOptions push{2, 10ms, 100};
    switch (GetParam().tracker) {
      case Tracker::Jira: {
        ASSERT_TRUE(jira_.start());
        ws_ = sync_test::add_workspace(db_, "Work", "jira", "2026-01-01T00:00:00.000Z");
        // The site is written here as a URL with a closing slash, while the token entry below
        // takes the fake's site domain as it is.
        exec("UPDATE workspaces SET config_json = ?1 WHERE id = ?2",
             vs::json::dump(Value{{"domain", "https://" + jira_.site_domain() + "/"},
                                  {"email", JiraFake::kDefaultEmail},
                                  {"api_token", ""},
                                  {"access_token", ""},
                                  {"refresh_token", ""}}),
             ws_);
        ASSERT_TRUE(secure_tokens::set_workspace_oauth_tokens(
            *store_, ws_, {"", std::nullopt, jira_.site_domain(), std::string(JiraFake::kDefaultApiToken)}));
        jira_sync::JiraOptions options;
        options.gateway_origin = jira_.origin();
        options.result_retry_pause = 10ms;
        options.busy_timeout_ms = 100;
        provider_ = std::make_unique<providers::JiraProvider>(options);
        table_.set(db::ProviderType::Jira, provider_.get());
        break;
      }
      case Tracker::Github:
        ASSERT_TRUE(gh_.start());
        gh_.add_repo("octo", "app");
        ws_ = sync_test::add_workspace(db_, "Octo", "github", "2026-01-01T00:00:00.000Z");
        // Owner and repo must name the repository added to the fake above; the helpers below look
        // for issues and comments under the same pair.
        exec("UPDATE workspaces SET config_json = ?1 WHERE id = ?2",
             std::string(R"({"github": {"owner": "octo", "repo": "app"}})"), ws_);
        {
          // The block ends the scope of `t` before the next case label. Without it the jump to
          // that label would pass over an initialisation, which does not compile.
          secure_tokens::WorkspaceOAuthTokens t;
          t.access_token = std::string(GitHubFake::kDefaultToken);
          ASSERT_TRUE(secure_tokens::set_workspace_oauth_tokens(*store_, ws_, t));
        }
        provider_ = std::make_unique<providers::GithubProvider>(gh_.origin(), push);
        table_.set(db::ProviderType::Github, provider_.get());
        break;
      case Tracker::Linear: {
        ASSERT_TRUE(linear_.start());
        ws_ = sync_test::add_workspace(db_, "Lin", "linear", "2026-01-01T00:00:00.000Z");
        secure_tokens::WorkspaceOAuthTokens t;
        t.access_token = std::string(LinearFake::kDefaultApiKey);
        ASSERT_TRUE(secure_tokens::set_workspace_oauth_tokens(*store_, ws_, t));
        provider_ = std::make_unique<providers::LinearProvider>(linear_.graphql_url(), push,
                                                                linear_sync::PullOptions{}, http_);
        table_.set(db::ProviderType::Linear, provider_.get());
        break;
      }
    }
    start_loop(http_);
  }

  // A ticket of the tracker bound to an issue there; its id.
  std::string bound_ticket() {
    // The issue goes onto the fake first, because the id it gets there becomes the ticket's
    // external_id. The ticket is stored as synced, so the work log or comment added later is what
    // waits to be pushed.
    const std::string id = vs::ids::cuid2();
    switch (GetParam().tracker) {
      case Tracker::Jira:
        EXPECT_TRUE(jira_.add_issue(Value{{"key", "ENG-1"}, {"summary", "One"}, {"assignee", JiraFake::kDefaultAccountId}}));
        exec("INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, status, "
             "sync_status, last_synced_at) VALUES (?1, ?2, 'jira', 'ENG-1', ?3, 'One', 'todo', 'synced', ?4)",
             id, ws_, jira_.issue("ENG-1")["id"].get<std::string>(), std::string("2026-01-01T00:00:00.000Z"));
        break;
      case Tracker::Github: {
        auto n = gh_.add_issue("octo", "app", Value{{"title", "One"}});
        EXPECT_TRUE(n.has_value());
        // Kept for remote_ids, which finds the issue's comments by it. For work logs and comments,
        // bound_ticket must therefore run before remote_ids; linear_id_ below follows the same
        // rule.
        number_ = *n;
        exec("INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, status, "
             "sync_status) VALUES (?1, ?2, 'github', ?3, ?4, 'One', 'todo', 'synced')",
             id, ws_, "octo/app#" + std::to_string(*n), std::to_string(gh_.issue("octo", "app", *n)["id"].get<long>()));
        break;
      }
      case Tracker::Linear: {
        auto lid = linear_.add_issue(
            Value{{"identifier", "ENG-1"}, {"title", "One"}, {"assignee", std::string(LinearFake::kDefaultUserId)}});
        EXPECT_TRUE(lid.has_value());
        linear_id_ = *lid;
        exec("INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, status, "
             "sync_status) VALUES (?1, ?2, 'linear', 'ENG-1', ?3, 'One', 'todo', 'synced')",
             id, ws_, *lid);
        break;
      }
    }
    return id;
  }

  // The objects of the case's kind on the fake, by id.
  std::vector<std::string> remote_ids() {
    std::vector<std::string> out;
    auto ids = [&](const Value& list) {
      // An id may be a string or a number in the fake's JSON. Both become plain text, without
      // quotes, so that they compare with what the database rows print.
      for (const auto& v : list) out.push_back(v["id"].is_string() ? v["id"].get<std::string>() : vs::json::dump(v["id"]));
    };
    const Case c = GetParam();
    if (c.kind == Kind::IssueCreate) {
      // Probes issue numbers 1 to 19 and keeps those with the test's title. The result is in
      // ascending order of number, which lets the test take ids[0] for the issue created first.
      for (long n = 1; n < 20; ++n) {
        Value i = gh_.issue("octo", "app", n);
        if (!i.is_null() && i["title"] == "Brand new") out.push_back(std::to_string(i["id"].get<long>()));
      }
      return out;
    }
    switch (c.tracker) {
      case Tracker::Jira:
        // Jira alone has a work log list of its own here. On GitHub and Linear a work log arrives
        // as a comment, so the two cases below count comments for either kind.
        ids(c.kind == Kind::WorkLog ? jira_.worklogs("ENG-1") : jira_.issue("ENG-1")["fields"]["comment"]["comments"]);
        break;
      case Tracker::Github: ids(gh_.comments("octo", "app", number_)); break;
      case Tracker::Linear: ids(linear_.issue(linear_id_)["comments"]["nodes"]); break;
    }
    return out;
  }

  // The route whose answer is lost and whose requests are counted. It must be the one that creates
  // the object: a fault set on another route would leave the first post undisturbed.
  std::string post_route() const {
    const Case c = GetParam();
    switch (c.tracker) {
      case Tracker::Jira: return c.kind == Kind::WorkLog ? "jira.worklog" : "jira.comment";
      case Tracker::Github: return c.kind == Kind::IssueCreate ? "github.issues.create" : "github.comments.create";
      case Tracker::Linear: return "linear.CommentCreate";
    }
    return {};
  }
  // The route that lists what the tracker already holds, which is how a pass finds out whether a
  // post with a lost answer was carried out. The kinds split as in post_route.
  std::string look_up_route() const {
    const Case c = GetParam();
    switch (c.tracker) {
      case Tracker::Jira: return c.kind == Kind::WorkLog ? "jira.worklogs" : "jira.comments";
      case Tracker::Github: return c.kind == Kind::IssueCreate ? "github.issues.list" : "github.comments.list";
      case Tracker::Linear: return "linear.IssueComments";
    }
    return {};
  }
  vs::fakes::FakeService& fake() {
    switch (GetParam().tracker) {
      case Tracker::Jira: return jira_;
      case Tracker::Github: return gh_;
      case Tracker::Linear: return linear_;
    }
    return jira_;
  }
  // Counts requests, not objects, so a repeated send shows up even when the number of objects on
  // the tracker has not changed.
  std::size_t posts() { return fake().log_of(post_route()).size(); }
  // A pass whose answer was held back past the client's timeout: the fake logs the
  // exchange only when it answers, so the test waits for that.
  void pass() {
    loop_->run_pass();
    // A stall that began during the pass is over after 6 more seconds at the latest, since it
    // lasts 6 seconds itself. Reading the log or the objects earlier could miss the held-back
    // exchange.
    if (GetParam().lost == Lost::Timeout) std::this_thread::sleep_for(kClientTimeout * 2);
  }

  // The local row and what binds it: (table, id, the column holding the remote id).
  std::string bound_of(const std::string& table, const std::string& column, const std::string& id) {
    // Gives text such as "synced|17|1", where the last part is 1 once the unconfirmed mark is
    // cleared. A missing row gives an empty string, which matches no expected value.
    auto r = rows("SELECT sync_status, " + column + ", unconfirmed_sent_at IS NULL FROM " + table + " WHERE id = '" +
                  id + "'");
    return r.empty() ? "" : r[0];
  }

  // Must stay above the three fakes: members are initialised in the order of declaration, and each
  // fake is built from env_.
  vs::fakes::FakeEnv env_ = vs::fakes::FakeEnv::make();
  JiraFake jira_{env_};
  GitHubFake gh_{env_};
  LinearFake linear_{env_};
  vs::http::ClientOptions http_;
  std::string ws_;
  long number_ = 0;
  std::string linear_id_;
  std::unique_ptr<providers::IssueProvider> provider_;
};

// Runs in stages: a pass that loses the post's answer, in half of the cases a pass that loses the
// look-up's answer too, up to four passes in which the row must become bound, and a last one that
// must send nothing.
TEST_P(ExactlyOnce, TheTrackerHoldsOneObjectAndTheRowIsBoundToIt) {
  const Case c = GetParam();
  std::string table, column, row;
  if (c.kind == Kind::IssueCreate) {
    // Another ticket of the same title, created cleanly, must not be taken for it.
    row = vs::ids::cuid2();
    // The ticket has only local placeholders for its key and id, so the push has to create the
    // issue. The provider is fixed to github because no other tracker has this kind of case.
    exec("INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, status, "
         "sync_status) VALUES (?1, ?2, 'github', 'LOCAL-1', 'local-1', 'Brand new', 'todo', 'pending_push')",
         row, ws_);
    table = "tickets";
    column = "external_id";
  } else {
    const std::string ticket = bound_ticket();
    row = c.kind == Kind::WorkLog ? "w1" : "c1";
    if (c.kind == Kind::WorkLog) {
      exec("INSERT INTO work_logs (id, ticket_id, started_at, time_spent_seconds, comment, sync_status) VALUES "
           "('w1', ?1, '2026-01-17T12:00:00Z', 600, 'Reviewed', 'pending_push')",
           ticket);
      table = "work_logs";
      column = "external_worklog_id";
    } else {
      exec("INSERT INTO comments (id, ticket_id, author_name, body, created_at, sync_status) VALUES "
           "('c1', ?1, 'Me', 'Looks good', '2026-01-01T00:00:00Z', 'pending_push')",
           ticket);
      table = "comments";
      column = "external_comment_id";
    }
  }

  // Set only after the row is in place, so the single fault falls on this row's post.
  fake().set_fault(post_route(), fault_of(c.lost));
  pass();
  // The tracker carried the post out; this device does not know it yet.
  ASSERT_EQ(remote_ids().size(), 1u) << "the fault must do the route's work";
  // Pending with the mark set is the state that tells a later pass to look the object up first
  // instead of posting it again.
  EXPECT_EQ(rows("SELECT sync_status, unconfirmed_sent_at IS NOT NULL FROM " + table + " WHERE id = '" + row + "'"),
            Rows{"pending_push|1"});
  if (c.kind == Kind::IssueCreate) {
    // The twin is created in the next pass, before the look-up of the first.
    exec("INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, status, "
         "sync_status) VALUES ('twin', ?1, 'github', 'LOCAL-2', 'local-2', 'Brand new', 'todo', 'pending_push')",
         ws_);
  }

  if (c.look_up_lost) {
    fake().set_fault(look_up_route(), fault_of(c.lost));
    pass();
    // With IssueCreate the second post is the twin's, which has no lost answer to clear up. The
    // first ticket itself is still at one post, as are the other kinds.
    EXPECT_EQ(posts(), c.kind == Kind::IssueCreate ? 2u : 1u) << "nothing is posted while the look-up is unanswered";
    EXPECT_EQ(rows("SELECT sync_status FROM " + table + " WHERE id = '" + row + "'"), Rows{"pending_push"});
  }
  // The next pass binds the row; a slow answer on a loaded machine may put that off by a
  // pass, never make a second object.
  const std::size_t objects = c.kind == Kind::IssueCreate ? 2u : 1u;
  for (int i = 0; i < 4; ++i) {
    pass();
    // This has to end the test on failure, because ids[0] and, for issues, ids[1] are read below
    // without a further check on the size.
    ASSERT_EQ(remote_ids().size(), objects) << "pass " << i;
    // If the row is not synced after four passes the loop just ends, and the comparison with
    // bound_of below fails and shows the state it was left in.
    if (rows("SELECT sync_status FROM " + table + " WHERE id = '" + row + "'") == Rows{"synced"}) break;
  }
  const auto ids = remote_ids();
  // Bound: synced, the mark cleared and, where the row keeps it, the tracker's id.
  std::string expected_id;
  if (c.kind == Kind::IssueCreate) {
    // Both issues carry the same title, so only the ids tell whether the look-up took the right
    // one. A swap of the two would still leave two objects and two synced rows.
    expected_id = ids[0];  // the first created is the first ticket's
    EXPECT_EQ(bound_of("tickets", "external_id", "twin"), "synced|" + ids[1] + "|1");
  } else if (c.tracker == Tracker::Github && c.kind == Kind::WorkLog) {
    // The row keeps an id made from its own, "gh-comment-w1" here, and not the id of the comment
    // on the fake. That there is one comment only is shown by the count above.
    expected_id = "gh-comment-" + row;
  } else {
    expected_id = ids[0];
  }
  EXPECT_EQ(bound_of(table, column, row), "synced|" + expected_id + "|1");
  // A pass also pulls, and the comment on the tracker is then seen from that side as well. A count
  // of 2 would mean it was stored as somebody's new comment beside c1.
  if (c.kind == Kind::Comment) {
    EXPECT_EQ(rows("SELECT COUNT(*) FROM comments"), Rows{"1"}) << "the pull took no second copy";
  }

  const std::size_t sent = posts();
  // Calls the loop directly and not through pass(): the fault has been used up, so no held-back
  // answer needs waiting for.
  loop_->run_pass();
  EXPECT_EQ(posts(), sent) << "a pass after the binding sends nothing";
  EXPECT_EQ(remote_ids().size(), ids.size());
}

// Two comments of one text whose answers were both lost: each finds two candidates on the
// tracker, so neither is bound nor posted, and each says so once, naming the ticket.
class SeveralMatches : public ExactlyOnce {};

TEST_P(SeveralMatches, NothingIsPostedAndAnErrorNamesTheTicket) {
  const std::string ticket = bound_ticket();
  // Neither row has been sent yet, so the first pass posts both. They differ in id and in
  // created_at by one second, but the text is the same.
  exec("INSERT INTO comments (id, ticket_id, author_name, body, created_at, sync_status) VALUES "
       "('c1', ?1, 'Me', 'Same words', '2026-01-01T00:00:00Z', 'pending_push'), "
       "('c2', ?1, 'Me', 'Same words', '2026-01-01T00:00:01Z', 'pending_push')",
       ticket);
  Fault twice = fault_of(GetParam().lost);
  // One fault for each of the two posts. With the usual single one the second comment would get
  // its answer and be bound at once.
  twice.times = 2;
  fake().set_fault(post_route(), twice);
  pass();
  ASSERT_EQ(remote_ids().size(), 2u);
  // Takes away the events of the first pass, so that the comparison below sees those of the second
  // alone.
  errors();
  pass();
  // Still the two posts of the first pass: the second pass added none.
  EXPECT_EQ(posts(), 2u);
  const std::string key = GetParam().tracker == Tracker::Github ? "octo/app#" + std::to_string(number_) : "ENG-1";
  const std::string tracker = GetParam().tracker == Tracker::Jira     ? "Jira"
                              : GetParam().tracker == Tracker::Github ? "GitHub"
                                                                      : "Linear";
  const std::string expected = sync_test::error(tracker + " holds more than one comment on " + key +
                                                " that may be the one sent from here; it is not sent again.");
  // The message names the ticket and not the comment, so c1 and c2 each give the same text and it
  // is expected twice.
  EXPECT_EQ(errors(), (std::vector<std::string>{expected, expected}));
  EXPECT_EQ(rows("SELECT id, sync_status, unconfirmed_sent_at IS NOT NULL FROM comments WHERE id IN ('c1', 'c2') "
                 "ORDER BY id"),
            (Rows{"c1|pending_push|1", "c2|pending_push|1"}));
}

// One fault is enough here, since the candidates on the tracker are the same however the answers
// were lost. The last field of Case is not read by this test.
INSTANTIATE_TEST_SUITE_P(Faults, SeveralMatches,
                         ::testing::Values(Case{Tracker::Jira, Kind::Comment, Lost::Reset, false},
                                           Case{Tracker::Github, Kind::Comment, Lost::Reset, false},
                                           Case{Tracker::Linear, Kind::Comment, Lost::Reset, false}),
                         name_of);

// Seven pairs of tracker and kind, four faults, and the look-up lost or not: 7 x 4 x 2 = 56 cases.
// The 14 Timeout cases are the slow ones, with at least 6 seconds for each call of pass().
std::vector<Case> all_cases() {
  std::vector<Case> out;
  const std::vector<std::pair<Tracker, Kind>> kinds = {
      {Tracker::Jira, Kind::WorkLog},      {Tracker::Jira, Kind::Comment},   {Tracker::Github, Kind::WorkLog},
      {Tracker::Github, Kind::Comment},    {Tracker::Github, Kind::IssueCreate}, {Tracker::Linear, Kind::WorkLog},
      {Tracker::Linear, Kind::Comment},
  };
  for (auto [tracker, kind] : kinds)
    for (Lost lost : {Lost::CutBody, Lost::Reset, Lost::NonJson, Lost::Timeout})
      for (bool look_up_lost : {false, true}) out.push_back({tracker, kind, lost, look_up_lost});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Faults, ExactlyOnce, ::testing::ValuesIn(all_cases()), name_of);

}  // namespace
