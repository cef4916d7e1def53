// The Jira provider through whole sync passes: the real HTTPS client against the Jira and
// token-exchange fakes on loopback, a real database file and a real token store.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "desktop/db/tickets/activity.hpp"
#include "desktop/db/tickets/conflicts.hpp"
#include "desktop/trackers/jira/jira_api.hpp"
#include "desktop/trackers/jira/jira_sync.hpp"
#include "desktop/trackers/jira/jira_provider.hpp"
#include "desktop/remote_import.hpp"
#include "desktop/secure_tokens.hpp"
#include "desktop/tests/sync_fixture.hpp"
#include "mcp/open_db.hpp"
#include "mcp/tools/frame.hpp"
#include "testing/fakes/jira_fake.hpp"
#include "testing/fakes/oauth_fake.hpp"

namespace {

using namespace std::chrono_literals;
using sync_test::error;
using vs::fakes::JiraFake;
using vs::json::Value;
using sync_test::Rows;

// The workspace configuration and the refresh tokens issued by the fake must carry the same client
// id, so both take it from here.
constexpr std::string_view kClientId = "atlassian-test-client";
// An account other than the fake's default one. Issues assigned to it fall outside the workspace's
// default search.
const std::string kSam = "712020:8a1b2c3d-0000-4e5f-9a8b-7c6d5e4f3a2b";

// Runs the provider through the real loop. SetUp starts both fakes, adds one workspace, points the
// provider at them and starts the loop; a test then changes rows or the fake's issues, calls
// run_pass and checks rows, events and the fake's request log. A pass pushes before it pulls,
// which many expectations below depend on. env_ is declared before the fakes because they are
// constructed from it.
class JiraSyncTest : public sync_test::LoopFixture<> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(jira_.start());
    ASSERT_TRUE(oauth_.start());
    ws_ = sync_test::add_workspace(db_, "Work", "jira", "2026-01-01T00:00:00.000Z");
    use_basic();

    // Both origins lead to the loopback fakes: the gateway for OAuth requests, the exchange
    // address for renewing tokens.
    jira_sync::JiraOptions options;
    options.gateway_origin = jira_.origin();
    auth::OAuthEndpoints oauth;
    oauth.atlassian_exchange = oauth_.exchange_url("atlassian");
    oauth.client.extra_ca_file = env_.ca.ca_file;
    options.oauth = oauth;
    // Six tries, each waiting up to 50 ms for a lock and pausing 50 ms in between, outlast a short
    // lock but keep a test with a permanent one quick.
    options.result_write_attempts = 6;
    options.result_retry_pause = 50ms;
    options.token_save_pause = 10ms;
    options.busy_timeout_ms = 50;
    provider_ = std::make_unique<providers::JiraProvider>(options);
    options_ = options;
    table_.set(db::ProviderType::Jira, provider_.get());
    vs::http::ClientOptions http;
    // The loop's HTTP client needs the test authority for the fakes' certificates, just as the
    // OAuth client does above.
    http.extra_ca_file = env_.ca.ca_file;
    start_loop(http);
  }

  // Basic authentication at the site: the API token lives in the store only.
  void use_basic() {
    // The domain carries a scheme and a trailing slash on purpose, so the clean-up of the base
    // address is part of these passes. The blank api_token has to be filled from the store.
    set_config(Value{{"domain", "https://" + jira_.site_domain() + "/"},
                     {"email", JiraFake::kDefaultEmail},
                     {"api_token", ""},
                     {"access_token", ""},
                     {"refresh_token", ""},
                     {"client_id", kClientId}});
    ASSERT_TRUE(secure_tokens::set_workspace_oauth_tokens(
        *store_, ws_, {"", std::nullopt, jira_.site_domain(), std::string(JiraFake::kDefaultApiToken)}));
  }
  // OAuth through the gateway with the given access token (known to the fakes or not).
  std::string use_oauth(const std::string& access_token) {
    // With a cloud id here and an access token in the store, requests go to the gateway with a
    // bearer. Returns the issued refresh token so a test can check that renewal replaced it.
    set_config(Value{{"domain", jira_.site_domain()},
                     {"jira_cloud_id", jira_.cloud_id()},
                     {"email", ""},
                     {"api_token", ""},
                     {"client_id", kClientId}});
    std::string refresh = oauth_.issue_refresh_token("atlassian", std::string(kClientId));
    EXPECT_TRUE(secure_tokens::set_workspace_oauth_tokens(*store_, ws_,
                                                          {access_token, refresh, jira_.site_domain(), "kept-api"}));
    return refresh;
  }
  std::string valid_token() {
    std::string t = "atl-" + vs::ids::cuid2();
    env_.tokens->add(t, {"atlassian", std::string(JiraFake::kDefaultAccountId), std::nullopt});
    return t;
  }
  void set_config(const Value& config) {
    exec("UPDATE workspaces SET config_json = ?1 WHERE id = ?2", vs::json::dump(config), ws_);
  }

  // Gives an empty string when no ticket has the key. Callers that depend on the row check for
  // that.
  std::string ticket_of(const std::string& key) {
    auto r = rows("SELECT id FROM tickets WHERE external_key = '" + key + "'");
    return r.empty() ? "" : r[0];
  }
  // Assigned to the default account, so the default search finds it. Entries in `extra` overwrite
  // these values, which is how a test hands an issue to somebody else.
  void issue(const std::string& key, Value extra = Value::object()) {
    Value i{{"key", key}, {"summary", "Remote " + key}, {"assignee", JiraFake::kDefaultAccountId}};
    for (auto it = extra.begin(); it != extra.end(); ++it) i[it.key()] = it.value();
    ASSERT_TRUE(jira_.add_issue(i));
  }
  // ENG-1 pulled, with work log w1 and comment c1 waiting for the push; returns its ticket id.
  std::string pulled_with_pending_log_and_comment() {
    // The pass comes first because the log and the comment need the local ticket id. Both rows
    // have no remote id yet, as rows written here would.
    issue("ENG-1");
    loop_->run_pass();
    const std::string t = ticket_of("ENG-1");
    exec("INSERT INTO work_logs (id, ticket_id, started_at, time_spent_seconds, sync_status) VALUES "
         "('w1', ?1, '2026-01-17T12:00:00Z', 600, 'pending_push')",
         t);
    exec("INSERT INTO comments (id, ticket_id, body, created_at, sync_status) VALUES "
         "('c1', ?1, 'hello', '2026-01-01', 'pending_push')",
         t);
    return t;
  }
  // A local edit of a pulled ticket, waiting for the push.
  void edit(const std::string& id, const std::string& title, const std::string& status = "todo") {
    // Writes the state a local edit leaves: pending_push is what the push picks up. The stored
    // remote time is left alone, since the conflict check needs it.
    exec("UPDATE tickets SET title = ?1, status = ?2, sync_status = 'pending_push' WHERE id = ?3", title, status, id);
  }
  // Requests to one route since the fake started or its log was last cleared.
  std::size_t count(const std::string& route) { return jira_.log_of(route).size(); }

  vs::fakes::FakeEnv env_ = vs::fakes::FakeEnv::make();
  JiraFake jira_{env_};
  vs::fakes::OAuthFake oauth_{env_};
  std::string ws_;
  jira_sync::JiraOptions options_;
  std::unique_ptr<providers::JiraProvider> provider_;
};

// ---- pull ----

TEST_F(JiraSyncTest, APullWritesTicketsCommentsAndMappedFields) {
  // Two mapped fields: one with a usable label, one whose label and name are both blank.
  set_config(Value{{"domain", jira_.site_domain()},
                   {"email", JiraFake::kDefaultEmail},
                   {"api_token", ""},
                   {"mapped_fields", Value::array({Value{{"jira_id", "customfield_10016"}, {"label", "Points"}},
                                                   Value{{"jira_id", "customfield_9"}, {"label", " "}, {"jira_name", ""}}})}});
  issue("ENG-1", Value{{"status", "In Progress"},
                       {"priority", "High"},
                       {"description", vs::json::parse(R"({"type":"doc","version":1,"content":[]})").value()},
                       {"updated", "2026-02-01T10:00:00.000+0200"},
                       {"fields", Value{{"customfield_10016", 5}, {"customfield_9", "x"}}},
                       {"comments", Value::array({Value{{"id", "301"},
                                                        {"body", "First"},
                                                        {"author", JiraFake::kDefaultAccountId},
                                                        {"created", "2026-02-01T09:00:00.000+0000"}}})}});
  issue("ENG-2", Value{{"assignee", kSam}});  // not mine: the JQL leaves it out
  loop_->run_pass();
  EXPECT_EQ(errors(), std::vector<std::string>{});
  // The remote time is turned into UTC, 10:00+0200 becoming 08:00. The labelled field is stored
  // under its label and its id, the one with blank names under its id alone, and Jira's own status
  // name is kept beside them because the local status is coarser.
  EXPECT_EQ(rows("SELECT external_key, title, status, priority, issue_type, assignee_display_name, sync_status, "
                 "remote_updated_at, description, custom_fields_data FROM tickets"),
            Rows{"ENG-1|Remote ENG-1|in_progress|High|Task|Dana Developer|synced|2026-02-01T08:00:00+00:00|"
                 R"({"type":"doc","version":1,"content":[]}|)"
                 R"({"Points":5,"_vorn_jira_status_name":"In Progress","customfield_10016":5,"customfield_9":"x"})"});
  // Unlike the ticket's remote time, the comment's creation time is kept exactly as Jira wrote it,
  // and the body stays a document.
  EXPECT_EQ(rows("SELECT external_comment_id, author_name, body, created_at, sync_status FROM comments"),
            Rows{R"(301|Dana Developer|{"type":"doc","version":1,"content":[{"type":"paragraph","content":)"
                 R"([{"type":"text","text":"First"}]}]}|2026-02-01T09:00:00.000+0000|synced)"});
  // The search asked for the mapped field, with Basic authentication at the site.
  auto search = jira_.log_of("jira.search");
  ASSERT_EQ(search.size(), 1u);
  // Mapped fields are requested after the built-in ones, so the last one configured ends the list.
  EXPECT_EQ(search[0].body["fields"].back(), "customfield_9");
  EXPECT_EQ(search[0].body["jql"], db::default_jql());

  // Twice the same issue: no second ticket, no second comment, and no write at all.
  const Rows written = rows("SELECT updated_at, last_synced_at FROM tickets");
  // Lets the clock move on, so a needless rewrite would show up as a different time.
  std::this_thread::sleep_for(5ms);
  loop_->run_pass();
  EXPECT_EQ(rows("SELECT updated_at, last_synced_at FROM tickets"), written);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM tickets"), Rows{"1"});
  EXPECT_EQ(rows("SELECT COUNT(*) FROM comments"), Rows{"1"});
}

TEST_F(JiraSyncTest, PagesRefreshAndAFailingIssueCostsOnlyItself) {
  // 450 issues at 200 a page need three searches: 200, 200 and 50.
  for (int i = 1; i <= 450; ++i) issue("ENG-" + std::to_string(i));
  // A soft-deleted ticket still holds ENG-7's key: that one insert fails.
  exec("INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, status, sync_status, "
       "deleted_at) VALUES ('old7', ?1, 'jira', 'ENG-7', 'gone-7', 'Old', 'todo', 'synced', '2026-01-01')",
       ws_);
  loop_->run_pass();
  EXPECT_EQ(errors(), std::vector<std::string>{error("Jira pull skipped 1 issue: 1 whose key another ticket holds.")});
  EXPECT_EQ(count("jira.search"), 3u);
  // ENG-7 alone is missing. Its failed insert cost neither the rest of its page nor the pages
  // after it.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM tickets WHERE deleted_at IS NULL"), Rows{"449"});
  // The search returned every live ticket, so nothing is left to read by id.
  EXPECT_EQ(count("jira.bulkfetch"), 0u);

  // ENG-2 moves to Done on the site (out of the JQL); ENG-3 is deleted there; a demo row
  // is never asked for.
  auto done = jira_.issue("ENG-2");
  // The same key and id replace the issue in place, now Done and so outside the search.
  ASSERT_TRUE(jira_.add_issue(Value{{"key", "ENG-2"}, {"id", done["id"]}, {"summary", "Finished"},
                                    {"status", "Done"}, {"assignee", JiraFake::kDefaultAccountId}}));
  const std::string gone_id = jira_.issue("ENG-3")["id"];
  // Stands for a deletion: the local ticket now points to an id the site does not know.
  exec("UPDATE tickets SET external_id = 'deleted-3' WHERE external_id = ?1", gone_id);
  exec("INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, status, sync_status) "
       "VALUES ('demo', ?1, 'jira', 'DEMO-1', 'seed:1', 'Demo', 'todo', 'synced')",
       ws_);
  const Rows before3 = rows("SELECT title, status, last_synced_at FROM tickets WHERE external_id = 'deleted-3'");
  // Frees the key ENG-7, so the coming pass can insert that issue and its error must not return.
  exec("DELETE FROM tickets WHERE id = 'old7'");
  loop_->run_pass();
  // The site's ENG-3 comes back under its own id, and the stand-in holds its key.
  EXPECT_EQ(errors(), std::vector<std::string>{error("Jira pull skipped 1 issue: 1 whose key another ticket holds.")});
  // One call is enough for the two tickets the search did not return. The demo row with its
  // "seed:" id is left out, as no Jira issue stands behind it.
  auto bulk = jira_.log_of("jira.bulkfetch");
  ASSERT_EQ(bulk.size(), 1u);
  std::set<std::string> asked;
  for (const auto& id : bulk[0].body["issueIdsOrKeys"]) asked.insert(id.get<std::string>());
  EXPECT_EQ(asked, (std::set<std::string>{done["id"].get<std::string>(), "deleted-3"}));
  // Reading by id brings in the new title and status and sets the completion time.
  EXPECT_EQ(rows("SELECT title, status, completed_at IS NOT NULL FROM tickets WHERE external_key = 'ENG-2'"),
            Rows{"Finished|done|1"});
  // An id Jira does not answer for leaves the ticket untouched: it is neither deleted nor marked
  // as synced.
  EXPECT_EQ(rows("SELECT title, status, last_synced_at FROM tickets WHERE external_id = 'deleted-3'"), before3);

  // Done tickets are not asked for again.
  loop_->run_pass();
  ASSERT_EQ(count("jira.bulkfetch"), 2u);
  // ENG-2 is done locally by now and has left the refresh; the unknown id is still tried.
  EXPECT_EQ(jira_.log_of("jira.bulkfetch")[1].body["issueIdsOrKeys"], Value::array({"deleted-3"}));
}

// Issues Jira no longer answers for take their turn in the refresh like any other: 600 of
// them synced before the one moved to Done elsewhere do not keep it waiting.
TEST_F(JiraSyncTest, TheRefreshRotatesPastIssuesJiraLeavesOut) {
  issue("ENG-1", Value{{"status", "Done"}});  // out of the JQL
  const std::string done_id = jira_.issue("ENG-1")["id"];
  // The 600 rows carry an earlier last sync than the ticket that matters, so they stand ahead of
  // it in the queue. At 500 ids a pass, one pass cannot get through them.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
       "INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, status, sync_status, "
       "last_synced_at) SELECT 'gone' || i, ?1, 'jira', 'OLD-' || i, 'gone-' || i, 'Gone', 'todo', 'synced', "
       "'2026-01-01T00:00:00.000Z' FROM n",
       ws_);
  exec("INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, status, sync_status, "
       "last_synced_at) VALUES ('t1', ?1, 'jira', 'ENG-1', ?2, 'Remote ENG-1', 'todo', 'synced', "
       "'2026-01-02T00:00:00.000Z')",
       ws_, done_id);
  // Taken before the passes to show that being asked for without an answer does not count as a
  // sync.
  const Rows gone_before = rows("SELECT COUNT(*), MIN(last_synced_at), MAX(last_synced_at) FROM tickets "
                                "WHERE external_id LIKE 'gone-%'");
  for (int pass = 1; pass <= 2; ++pass) loop_->run_pass();
  EXPECT_EQ(errors(), std::vector<std::string>{});
  // The second pass reached it. If the 600 kept their place at the front, this ticket would never
  // be read.
  EXPECT_EQ(rows("SELECT status FROM tickets WHERE id = 't1'"), Rows{"done"});
  // Asked for, never read: their last sync stays, and every one of them was asked once.
  EXPECT_EQ(rows("SELECT COUNT(*), MIN(last_synced_at), MAX(last_synced_at) FROM tickets "
                 "WHERE external_id LIKE 'gone-%'"),
            gone_before);
  // The attempt is recorded apart from the last sync. This column is what moves an unanswered
  // ticket back in the queue.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM tickets WHERE refresh_attempted_at IS NULL"), Rows{"0"});
  // Ids sent in the calls from `from` up to but not including `to`. A multiset keeps repeats
  // visible, so a ticket asked for twice can be told from one asked for once.
  auto asked = [&](std::size_t from, std::size_t to) {
    std::multiset<std::string> out;
    auto bulk = jira_.log_of("jira.bulkfetch");
    for (std::size_t i = from; i < std::min(to, bulk.size()); ++i)
      for (const auto& id : bulk[i].body["issueIdsOrKeys"]) out.insert(id.get<std::string>());
    return out;
  };
  ASSERT_EQ(count("jira.bulkfetch"), 10u);  // five calls of 100 a pass
  // Two passes have room for 1000 ids and there are 601 tickets, so each has had its turn at least
  // once. The finished one was asked exactly once.
  const auto both = asked(0, 10);
  EXPECT_EQ(both.count(done_id), 1u);
  EXPECT_EQ(std::set<std::string>(both.begin(), both.end()).size(), 601u);

  // The next pass starts with the ones asked for longest ago, none of the last pass's.
  const auto second = asked(5, 10);
  loop_->run_pass();
  for (const auto& id : asked(10, 11)) EXPECT_EQ(second.count(id), 0u) << id;
}

// Documents of a page that are not issues are left out, and the pass says how many.
TEST_F(JiraSyncTest, APageLeavesOutWhatIsNoIssueAndSaysSo) {
  // The first document has no key, the second no summary, and the third has fields that are not an
  // object. The fourth is whole and must be written although it shares the page with them.
  const std::string page = R"({"isLast": true, "issues": [
      {"id": "901", "fields": {"summary": "No key"}},
      {"id": "902", "key": "ENG-902", "fields": {"status": {"name": "To Do"}}},
      {"id": "903", "key": "ENG-903", "fields": "not an object"},
      {"id": "904", "key": "ENG-904", "fields": {"summary": "Fine", "status": {"name": "To Do"}}}]})";
  jira_.set_fault("jira.search", {.status = 200, .body = page, .times = 1});
  loop_->run_pass();
  EXPECT_EQ(errors(), std::vector<std::string>{error("Jira pull skipped 3 issues: 3 not readable as issues.")});
  EXPECT_EQ(rows("SELECT external_key, title FROM tickets"), Rows{"ENG-904|Fine"});
}

TEST_F(JiraSyncTest, PullFailuresAreReportedAndWriteNothing) {
  issue("ENG-1");
  struct Case {
    vs::fakes::Fault fault;
    std::string expect;
  };
  // Each fault is used up by one request, so every case gets its own failing pass. The parse error
  // ends in the parser's own words, so only its beginning is compared.
  const std::vector<Case> cases = {
      {{.status = 500, .body = std::string("{}"), .times = 1}, "Pull failed (status 500)"},
      {{.non_json = true, .times = 1}, "Pull response JSON parse error: "},
  };
  for (const auto& c : cases) {
    jira_.set_fault("jira.search", c.fault);
    loop_->run_pass();
    auto errs = errors();
    ASSERT_EQ(errs.size(), 1u) << c.expect;
    EXPECT_NE(errs[0].find(c.expect), std::string::npos) << errs[0];
    // The issue was there to be found, yet a failed search must leave no partial rows.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM tickets"), Rows{"0"});
  }
  // An empty JQL goes out as it is; the site refuses it.
  set_config(Value{{"domain", jira_.site_domain()}, {"email", JiraFake::kDefaultEmail}, {"api_token", ""},
                   {"jql_query", ""}});
  loop_->run_pass();
  // An empty query is sent and not replaced by the default, so the refusal reaches the user as an
  // event.
  EXPECT_EQ(jira_.log_of("jira.search").back().body["jql"], "");
  EXPECT_EQ(errors(), std::vector<std::string>{error("Pull failed (status 400)")});
}

TEST_F(JiraSyncTest, AMissingOrBrokenConfigurationIsReportedOnce) {
  exec("UPDATE workspaces SET config_json = NULL WHERE id = ?1", ws_);
  loop_->run_pass();
  // The whole event list is compared: one error although the pass has a push and a pull half, no
  // "syncing" before it, and the pass still ends idle.
  EXPECT_EQ(log_.take(), (Rows{error("Jira workspace \"Work\" has no configuration."), sync_test::kIdle}));
  set_config(Value{{"domain", "x"}, {"api_token", ""}});
  loop_->run_pass();
  // The reader's message is passed on, so the user learns which field is missing.
  EXPECT_EQ(log_.take(), (Rows{error("Jira configuration of workspace \"Work\" cannot be read: missing field `email`"),
                               sync_test::kIdle}));
  // Without a readable configuration no request leaves at all.
  EXPECT_EQ(jira_.log().size(), 0u);
}

// ---- push ----

TEST_F(JiraSyncTest, OneEditIsPushedAndMarkedSynced) {
  issue("ENG-1");
  loop_->run_pass();
  const std::string id = ticket_of("ENG-1");
  ASSERT_FALSE(id.empty());
  edit(id, "Edited here", "in_progress");
  // A new assignee waits in a column of its own and is sent in a step separate from the title and
  // status.
  exec("UPDATE tickets SET pending_assignee_id = ?1 WHERE id = ?2", kSam, id);
  loop_->run_pass();
  EXPECT_EQ(errors(), std::vector<std::string>{});
  auto remote = jira_.issue("ENG-1");
  EXPECT_EQ(remote["fields"]["summary"], "Edited here");
  EXPECT_EQ(remote["fields"]["status"]["name"], "In Progress");
  EXPECT_EQ(remote["fields"]["assignee"]["accountId"], kSam);
  // The expected time is the one Jira holds after all of the push's writes. A stale one stored
  // here would make the next local edit look like a conflict.
  const std::string remote_time = *jira_api::utc_form(remote["fields"]["updated"].get<std::string>());
  // The pull after the push no longer finds it (someone else's now) and reads it by id.
  EXPECT_EQ(rows("SELECT sync_status, pending_assignee_id, sync_error, title, remote_updated_at, "
                 "assignee_account_id FROM tickets WHERE id = '" + id + "'"),
            Rows{"synced|NULL|NULL|Edited here|" + remote_time + "|" + kSam});

  // A further pass sends nothing.
  const auto puts = count("jira.issue.put");
  loop_->run_pass();
  EXPECT_EQ(count("jira.issue.put"), puts);
  EXPECT_EQ(errors(), std::vector<std::string>{});
}

TEST_F(JiraSyncTest, ConflictsFollowRemoteTimesWhateverTheDeviceClock) {
  struct Case {
    const char* name;
    std::chrono::hours device_offset;  // the fake's clock against this device's
    bool remote_change;
    const char* expect;
  };
  // Each clock offset is tried with and without a remote change. The outcome may depend on the
  // change alone, because both compared times come from Jira's clock and the device's never
  // enters.
  const std::vector<Case> cases = {
      {"behind-unchanged", -1h, false, "synced"}, {"behind-changed", -1h, true, "conflict"},
      {"even-unchanged", 0h, false, "synced"},    {"even-changed", 0h, true, "conflict"},
      {"ahead-unchanged", 1h, false, "synced"},   {"ahead-changed", 1h, true, "conflict"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the local rows go; the fake keeps the earlier issues and a pull may bring them back.
    // The checks below therefore select by ticket id.
    exec("DELETE FROM tickets");
    const std::string key = std::string("C-") + c.name;
    env_.clock->set(vs::time::system_clock().now() + c.device_offset);
    issue(key);
    loop_->run_pass();
    const std::string id = ticket_of(key);
    ASSERT_FALSE(id.empty());
    edit(id, "Mine");
    if (c.remote_change) {
      // Moves the fake's clock so that the replaced issue carries a later time than the one stored
      // at the pull.
      env_.clock->advance(5s);
      ASSERT_TRUE(jira_.add_issue(Value{{"key", key}, {"id", jira_.issue(key)["id"]}, {"summary", "Theirs"},
                                        {"assignee", JiraFake::kDefaultAccountId}}));
    }
    loop_->run_pass();
    EXPECT_EQ(rows("SELECT sync_status FROM tickets WHERE id = '" + id + "'"), Rows{c.expect});
    if (std::string(c.expect) == "conflict") {
      // On a conflict nothing was sent, so the other side's title is still there.
      EXPECT_EQ(jira_.issue(key)["fields"]["summary"], "Theirs");
      // Resolving keeps the local values; the next push meets the snapshot's time.
      ASSERT_TRUE(tickets::resolve_conflict_alert(db_.state(), {id, "keep_local"}));
      loop_->run_pass();
      EXPECT_EQ(rows("SELECT sync_status, title FROM tickets WHERE id = '" + id + "'"), Rows{"synced|Mine"});
      EXPECT_EQ(jira_.issue(key)["fields"]["summary"], "Mine");
    } else {
      EXPECT_EQ(jira_.issue(key)["fields"]["summary"], "Mine");
    }
    EXPECT_EQ(errors(), std::vector<std::string>{});
  }
}

TEST_F(JiraSyncTest, WithoutAStoredRemoteTimeTheLastSyncDecides) {
  // Rows as an older version left them: no remote time kept.
  struct Case {
    const char* key;
    std::optional<std::string> remote_updated;  // the issue's "updated"; none: no such field
    std::optional<std::string> last_synced;
    const char* expect;
  };
  // With no stored remote time, the issue's time is held against the last sync. Older means nobody
  // changed it since, so the push goes ahead; equal or newer is a conflict. A last sync that is
  // missing or unreadable cannot prove this and counts as a conflict, while an issue without any
  // time has nothing to contradict the push.
  const std::vector<Case> cases = {
      {"R-1", "2026-04-01T10:00:00.000+0000", "2026-04-01T10:00:00.000Z", "conflict"},  // equal
      {"R-2", "2026-04-01T09:59:59.000+0000", "2026-04-01T10:00:00.000Z", "synced"},    // a second older
      {"R-3", "2026-04-01T10:00:01.000+0000", "2026-04-01T10:00:00.000Z", "conflict"},
      {"R-4", std::nullopt, "2026-04-01T10:00:00.000Z", "synced"},
      {"R-5", "2026-04-01T09:00:00.000+0000", std::nullopt, "conflict"},
      {"R-6", "2026-04-01T09:00:00.000+0000", "not a time", "conflict"},
  };
  for (const auto& c : cases) {
    issue(c.key, Value{{"updated", c.remote_updated.value_or("2026-01-01T00:00:00.000+0000")}});
    // The time is taken away once the issue exists; until then it holds the filler from the line
    // above.
    if (!c.remote_updated) jira_.set_issue_field(c.key, "updated", nullptr);
    // The key doubles as the ticket id, and remote_updated_at is left out, which is the state
    // under test.
    exec("INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, status, "
         "sync_status, last_synced_at) VALUES (?1, ?2, 'jira', ?1, ?3, 'Mine', 'todo', 'pending_push', ?4)",
         std::string(c.key), ws_, jira_.issue(c.key)["id"].get<std::string>(), c.last_synced);
  }
  // The push alone: a pull would put the search's own document into the conflicts.
  bool halt = false;
  // Built by hand with the loop's own runtime, client and pause, so the push runs as in a pass but
  // without the pull after it.
  sync_engine::SyncContext context{loop_->paused_until(), halt, loop_->runtime(), loop_->client()};
  db::WorkspaceRow w;
  w.id = ws_;
  w.name = "Work";
  w.config_json = rows("SELECT config_json FROM workspaces")[0];
  trackers::HeldResults held;
  jira_sync::jira_push_updates_for_workspace(services_, w, context, held, options_);
  EXPECT_FALSE(halt);
  for (const auto& c : cases) {
    EXPECT_EQ(rows(std::string("SELECT sync_status FROM tickets WHERE id = '") + c.key + "'"), Rows{c.expect})
        << c.key;
  }
  // The conflict keeps Jira's issue whole, keys sorted.
  auto snapshot = rows("SELECT conflict_state FROM tickets WHERE id = 'R-1'")[0];
  EXPECT_EQ(snapshot.find(R"({"expand":)"), 0u) << snapshot;
  EXPECT_NE(snapshot.find(R"("fields":{"status":)"), std::string::npos) << snapshot;
  // The conflict was found before any write: the remote title is unchanged.
  EXPECT_EQ(jira_.issue("R-1")["fields"]["summary"], "Remote R-1");
}

TEST_F(JiraSyncTest, AnEditMadeDuringItsPushStaysPending) {
  issue("ENG-1");
  loop_->run_pass();
  const std::string id = ticket_of("ENG-1");
  edit(id, "First edit");
  // Slows each answer enough to leave time for an edit between sending the title and recording the
  // result.
  jira_.set_latency(300ms);
  // Waits for the push to read the issue, which comes before its PUT, and then changes the title
  // while the old one is on its way.
  std::thread editor([&] {
    while (count("jira.issue.get") < 1) std::this_thread::sleep_for(2ms);
    std::this_thread::sleep_for(100ms);  // the PUT is on its way, held by the latency
    exec("UPDATE tickets SET title = 'Second edit' WHERE id = ?1", id);
  });
  loop_->run_pass();
  editor.join();
  jira_.set_latency(0ms);
  // Recording the push must not mark a row that changed meanwhile as synced. The newer title would
  // otherwise never be sent and the next pull would overwrite it.
  EXPECT_EQ(rows("SELECT title, sync_status FROM tickets WHERE id = '" + id + "'"), Rows{"Second edit|pending_push"});
  loop_->run_pass();
  EXPECT_EQ(errors(), std::vector<std::string>{});
  // The second edit goes out without a conflict, although the first push had moved the remote
  // time.
  EXPECT_EQ(rows("SELECT title, sync_status FROM tickets WHERE id = '" + id + "'"), Rows{"Second edit|synced"});
  EXPECT_EQ(jira_.issue("ENG-1")["fields"]["summary"], "Second edit");
}

TEST_F(JiraSyncTest, TransitionsByNameOrByStatus) {
  // The fake's workflow: "To Do" 11, "In Progress" 21, "Done" 31; some cases bring their own.
  const std::string custom = R"({"transitions": [{"id": "41", "to": {"name": "Cancelled"}},
                                                 {"id": "51", "to": {"name": "In Review"}},
                                                 {"id": 71, "to": {"name": "In Progress"}},
                                                 {"id": "61", "to": {"name": "Backlog"}}]})";
  struct Case {
    const char* key;
    const char* remote_status;
    const char* local_status;
    bool custom_workflow;
    std::optional<std::string> posted;  // the transition id sent; none: no POST
    std::string sync_error;
  };
  // A transition is looked up first by the name of its target and then by what that name maps to
  // locally. In T-4 the target "In Progress" matches by name but its id is a number, so "In
  // Review", which maps to in_progress too, is used with id 51.
  const std::vector<Case> cases = {
      {"T-1", "In Progress", "todo", false, "11", "NULL"},  // "todo" is no name there: the status map finds To Do
      {"T-2", "To Do", "in_progress", false, "21", "NULL"},
      {"T-3", "To Do", "canceled", true, "41", "NULL"},
      {"T-4", "To Do", "in_progress", true, "51", "NULL"},  // the named match has no text id
      {"T-5", "To Do", "done", false, "31", "NULL"},
      {"T-6", "To Do", "todo", false, std::nullopt, "NULL"},  // already there
      {"T-7", "To Do", "canceled", false, std::nullopt,
       "Jira rejected the status transition. Check workflow rules. (No Jira transition found for T-7 -> canceled)"},
  };
  for (const auto& c : cases) issue(c.key, Value{{"status", c.remote_status}});
  loop_->run_pass();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    edit(ticket_of(c.key), "Moved", c.local_status);
    // Leaves only this case's requests to be counted.
    jira_.clear_log();
    if (c.custom_workflow) {
      // The list is replaced for one request. The fake's own workflow has no such ids, so the
      // answer to the POST must be supplied as well.
      jira_.set_fault("jira.transitions.get", {.body = custom, .times = 1});
      jira_.set_fault("jira.transitions.post", {.status = 204, .body = std::string(""), .times = 1});
    }
    loop_->run_pass();
    auto posts = jira_.log_of("jira.transitions.post");
    if (c.posted) {
      ASSERT_EQ(posts.size(), 1u);
      EXPECT_EQ(posts[0].body["transition"]["id"], *c.posted);
    } else {
      EXPECT_EQ(posts.size(), 0u);
    }
    // A missing transition does not hold the ticket back: the other changes were sent, the row is
    // synced, and the reason is kept in sync_error for the user.
    EXPECT_EQ(rows(std::string("SELECT sync_status, sync_error FROM tickets WHERE external_key = '") + c.key + "'"),
              Rows{"synced|" + c.sync_error});
    auto errs = errors();
    if (c.sync_error != "NULL") {
      EXPECT_EQ(errs, std::vector<std::string>{error(std::string("Status transition rejected by Jira workflow for ") +
                                                     c.key)});
    } else {
      EXPECT_EQ(errs, std::vector<std::string>{});
    }
  }
}

TEST_F(JiraSyncTest, TicketStepFailuresLeaveTheTicketPending) {
  issue("ENG-1");
  loop_->run_pass();
  const std::string id = ticket_of("ENG-1");
  struct Case {
    std::string route;
    vs::fakes::Fault fault;
    std::string event;
    std::string state;
  };
  // In the order the push takes its steps: read the issue, write the fields, set the assignee.
  // Even a 201 on the PUT counts as a failure. The refused assignee sends no event and is recorded
  // on the ticket instead.
  const std::vector<Case> cases = {
      {"jira.issue.get", {.status = 404, .body = std::string("{}"), .times = 1},
       "GET issue ENG-1 failed (status 404)", "pending_push|NULL"},
      {"jira.issue.get", {.non_json = true, .times = 1}, "GET issue ENG-1 JSON parse error: ", "pending_push|NULL"},
      {"jira.issue.put", {.status = 201, .body = std::string("{}"), .times = 1}, "PUT failed (status 201) for ENG-1",
       "pending_push|NULL"},
      {"jira.assignee", {.status = 400, .body = std::string("{}"), .times = 1}, "",
       "pending_push|Jira rejected assignee update for ENG-1 (status 400)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    edit(id, "Try " + c.route);
    // An empty pending assignee asks for nobody to be assigned, while NULL means no change is
    // waiting. The error is cleared so that each case shows only its own.
    exec("UPDATE tickets SET pending_assignee_id = '', sync_error = NULL WHERE id = ?1", id);
    jira_.set_fault(c.route, c.fault);
    loop_->run_pass();
    auto errs = errors();
    if (c.event.empty()) {
      EXPECT_EQ(errs, std::vector<std::string>{});
    } else {
      ASSERT_EQ(errs.size(), 1u);
      EXPECT_NE(errs[0].find(c.event), std::string::npos) << errs[0];
    }
    // The ticket stays pending at whatever step it failed, so the next pass tries again from the
    // start.
    EXPECT_EQ(rows("SELECT sync_status, sync_error FROM tickets WHERE id = '" + id + "'"), Rows{c.state});
  }
  // The pending empty assignee unassigns at the next pass, and nothing conflicts.
  exec("UPDATE tickets SET sync_error = NULL WHERE id = ?1", id);
  loop_->run_pass();
  EXPECT_EQ(errors(), std::vector<std::string>{});
  // Unassigning is sent as an explicit null; an empty string would name an account.
  EXPECT_EQ(jira_.log_of("jira.assignee").back().body, (Value{{"accountId", nullptr}}));
  // The last failing case had already written its title and so moved the remote time. The push
  // knows that change as its own and does not raise a conflict.
  EXPECT_EQ(rows("SELECT sync_status, pending_assignee_id FROM tickets WHERE id = '" + id + "'"), Rows{"synced|NULL"});
  EXPECT_TRUE(jira_.issue("ENG-1")["fields"]["assignee"].is_null());
}

TEST_F(JiraSyncTest, WorkLogsGoOutAsJiraTakesThem) {
  issue("ENG-1");
  loop_->run_pass();
  const std::string t = ticket_of("ENG-1");
  // w1 has another time zone, w2 a comment, w3 a blank one, w4 a start that is no time, and w5 is
  // already synced.
  exec("INSERT INTO work_logs (id, ticket_id, started_at, time_spent_seconds, comment, sync_status) VALUES "
       "('w1', ?1, '2026-01-17T14:34:00+02:00', 3600, NULL, 'pending_push'), "
       "('w2', ?1, '2026-01-16T09:00:00.000Z', 1800, 'Fixed it', 'pending_push'), "
       "('w3', ?1, '2026-01-15T09:00:00.000Z', 60, '   ', 'pending_push'), "
       "('w4', ?1, 'last tuesday', 60, NULL, 'pending_push'), "
       "('w5', ?1, '2026-01-14T09:00:00.000Z', 60, NULL, 'synced')",
       t);
  loop_->run_pass();
  // The unreadable start is reported with its text and costs only that log; the three good ones
  // still go out.
  EXPECT_EQ(errors(), std::vector<std::string>{error("Worklog start time of ENG-1 cannot be read: \"last tuesday\"")});
  auto posts = jira_.log_of("jira.worklog");
  ASSERT_EQ(posts.size(), 3u);
  // 14:34 at +02:00 goes out as 12:34 UTC. A log without a comment has no comment key at all, and
  // neither has w3 with its blanks.
  EXPECT_EQ(posts[0].body, (Value{{"started", "2026-01-17T12:34:00.000+0000"}, {"timeSpentSeconds", 3600}}));
  EXPECT_EQ(posts[1].body["comment"], jira_api::body_str_to_jira_adf_doc("Fixed it"));
  EXPECT_FALSE(posts[2].body.contains("comment"));
  for (const auto& p : posts) EXPECT_EQ(p.status, 201);
  // w4 stays pending and can go out once its time is corrected. w5 has no remote id because it was
  // never sent.
  EXPECT_EQ(rows("SELECT id, sync_status, external_worklog_id IS NOT NULL FROM work_logs ORDER BY id"),
            (Rows{"w1|synced|1", "w2|synced|1", "w3|synced|1", "w4|pending_push|0", "w5|synced|0"}));
  EXPECT_EQ(jira_.worklogs("ENG-1").size(), 3u);
}

TEST_F(JiraSyncTest, AnAcceptedPostIsNeverSentTwice) {
  const std::string t = pulled_with_pending_log_and_comment();
  // 2xx answers that are no JSON: Jira took both.
  // The next pass finds both on the issue and binds the rows to Jira's ids.
  jira_.set_fault("jira.worklog", {.non_json = true, .times = 1});
  // The fake stores the entry and then answers with something unreadable. The push cannot learn
  // the id from that, but it must not take the answer for a refusal either.
  jira_.set_fault("jira.comment", {.non_json = true, .times = 1});
  loop_->run_pass();
  EXPECT_EQ(errors(), (std::vector<std::string>{
                          error("Worklog JSON parse error for ENG-1: the answer holds no work log"),
                          error("Comment JSON parse error for ENG-1: the answer holds no comment")}));
  // Before posting again, the push looks for its rows among the entries already on the issue.
  loop_->run_pass();
  EXPECT_EQ(errors(), std::vector<std::string>{});
  EXPECT_EQ(count("jira.worklog"), 1u);
  EXPECT_EQ(count("jira.comment"), 1u);
  const auto remote_comments = jira_.issue("ENG-1")["fields"]["comment"]["comments"];
  ASSERT_EQ(remote_comments.size(), 1u);
  // The row now carries the id of the entry Jira already had, with the request count still at one.
  EXPECT_EQ(rows("SELECT sync_status, external_worklog_id FROM work_logs"),
            Rows{"synced|" + jira_.worklogs("ENG-1")[0]["id"].get<std::string>()});
  EXPECT_EQ(rows("SELECT sync_status, external_comment_id FROM comments WHERE id = 'c1'"),
            Rows{"synced|" + remote_comments[0]["id"].get<std::string>()});
  EXPECT_EQ(rows("SELECT COUNT(*) FROM comments"), Rows{"1"}) << "the pull took no second copy";

  // A busy database at the moment of the result's write: retried, not sent again.
  exec("INSERT INTO comments (id, ticket_id, body, created_at, sync_status) VALUES "
       "('c2', ?1, 'again', '2026-01-02', 'pending_push')",
       t);
  auto locker = db_.open();
  // Holds the write lock from before the pass, so the comment can be posted but its result cannot
  // be stored at first.
  ASSERT_TRUE(locker.exec("BEGIN IMMEDIATE"));
  // Lets go 120 ms after the second comment request is seen. That is longer than one 50 ms busy
  // wait and shorter than all six tries together, so a later try succeeds.
  std::thread releaser([&] {
    while (count("jira.comment") < 2) std::this_thread::sleep_for(2ms);
    std::this_thread::sleep_for(120ms);
    (void)locker.exec("COMMIT");
  });
  loop_->run_pass();
  releaser.join();
  loop_->run_pass();
  EXPECT_EQ(count("jira.comment"), 2u);
  EXPECT_EQ(errors(), std::vector<std::string>{});
  // The id comes from the fake's answer to that one request, which shows that the stored result
  // belongs to it.
  auto sent = jira_.log_of("jira.comment")[1].response;
  EXPECT_EQ(rows("SELECT sync_status, external_comment_id FROM comments WHERE id = 'c2'"),
            Rows{"synced|" + sent["id"].get<std::string>()});
}

// Jira took the work log and the comment, but the database stays locked past every retry:
// the results wait for the next pass instead of the requests going out again.
TEST_F(JiraSyncTest, AResultThatCannotBeStoredIsHeldAndNeverSentTwice) {
  pulled_with_pending_log_and_comment();
  auto locker = db_.open();
  ASSERT_TRUE(locker.exec("BEGIN IMMEDIATE"));
  // In the first pass the work log is posted and its result cannot be written. In the second the
  // held result is tried before anything is sent, fails again and ends the push, so no request
  // goes out.
  for (int pass = 0; pass < 2; ++pass) {
    loop_->run_pass();
    EXPECT_EQ(count("jira.worklog"), 1u) << pass;
    EXPECT_EQ(count("jira.comment"), 0u) << pass;  // the push ended at the held work log
    auto errs = errors();
    // Other writes may fail under the lock too, so this error is searched for among whatever was
    // reported.
    EXPECT_TRUE(std::any_of(errs.begin(), errs.end(), [](const std::string& e) {
      return e.find("Jira push stopped: could not store the result for ENG-1: ") != std::string::npos;
    })) << pass;
  }
  // With the lock gone, the next pass stores the held work log first and only then posts the
  // comment.
  ASSERT_TRUE(locker.exec("COMMIT"));
  loop_->run_pass();
  EXPECT_EQ(errors(), std::vector<std::string>{});
  EXPECT_EQ(count("jira.worklog"), 1u);
  EXPECT_EQ(count("jira.comment"), 1u);
  auto logged = jira_.log_of("jira.worklog")[0].response;
  auto commented = jira_.log_of("jira.comment")[0].response;
  EXPECT_EQ(rows("SELECT sync_status, external_worklog_id FROM work_logs WHERE id = 'w1'"),
            Rows{"synced|" + logged["id"].get<std::string>()});
  EXPECT_EQ(rows("SELECT sync_status, external_comment_id FROM comments WHERE id = 'c1'"),
            Rows{"synced|" + commented["id"].get<std::string>()});
  // The held result was used up when it was stored; one more pass finds nothing to send.
  loop_->run_pass();
  EXPECT_EQ(count("jira.worklog"), 1u);
  EXPECT_EQ(count("jira.comment"), 1u);
}

TEST_F(JiraSyncTest, CommentsThroughVersionThreeOrTwoAndBlankOnesStayLocal) {
  issue("ENG-1");
  loop_->run_pass();
  const std::string t = ticket_of("ENG-1");
  const std::string doc =
      R"({"type":"doc","version":1,"content":[{"type":"paragraph","content":[{"type":"text","text":"as doc"}]}]})";
  // c1 is plain text, c2 is already a document, c3 is blank, c4 has no body and c5 is not pending.
  exec("INSERT INTO comments (id, ticket_id, body, created_at, sync_status) VALUES "
       "('c1', ?1, 'hello', '2026-01-01', 'pending_push'), ('c2', ?1, ?2, '2026-01-02', 'pending_push'), "
       "('c3', ?1, '  ', '2026-01-03', 'pending_push'), ('c4', ?1, NULL, '2026-01-04', 'pending_push'), "
       "('c5', ?1, 'local only', '2026-01-05', 'synced')",
       t, doc);
  loop_->run_pass();
  EXPECT_EQ(errors(), std::vector<std::string>{});
  // The empty ones are marked synced without a remote id. Left pending, they would come up again
  // in each pass although there is nothing to send.
  EXPECT_EQ(rows("SELECT id, sync_status, external_comment_id IS NULL FROM comments ORDER BY id"),
            (Rows{"c1|synced|0", "c2|synced|0", "c3|synced|1", "c4|synced|1", "c5|synced|1"}));
  auto posts = jira_.log_of("jira.comment");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].body["body"], jira_api::body_str_to_jira_adf_doc("hello"));
  // The stored document is sent as it is instead of being wrapped as text once more.
  EXPECT_EQ(vs::json::dump(posts[1].body["body"]), doc);
  // The ticket carries a note, so the comments that stayed local are not dropped silently.
  EXPECT_EQ(rows("SELECT sync_error FROM tickets WHERE id = '" + t + "'"),
            Rows{"An empty comment was not sent to Jira."});

  // Refused by version 3, taken by version 2 with its own id.
  exec("INSERT INTO comments (id, ticket_id, body, created_at, sync_status) VALUES "
       "('c6', ?1, 'via two', '2026-01-06', 'pending_push')",
       t);
  // Version 3 refuses once, which leads to a second try through version 2, where the body is plain
  // text instead of a document. The numeric id in that answer is stored as text.
  jira_.set_fault("jira.comment", {.status = 400, .body = std::string("{}"), .times = 1});
  jira_.set_fault("jira.comment.v2", {.status = 201, .body = std::string(R"({"id": 777})"), .times = 1});
  loop_->run_pass();
  EXPECT_EQ(errors(), std::vector<std::string>{});
  EXPECT_EQ(rows("SELECT sync_status, external_comment_id FROM comments WHERE id = 'c6'"), Rows{"synced|777"});
  EXPECT_EQ(jira_.log_of("jira.comment.v2").back().body, (Value{{"body", "via two"}}));

  // Refused by both: pending, one event.
  exec("INSERT INTO comments (id, ticket_id, body, created_at, sync_status) VALUES "
       "('c7', ?1, 'nowhere', '2026-01-07', 'pending_push'), ('c8', ?1, 'nowhere either', '2026-01-08', "
       "'pending_push')",
       t);
  // Two comments fail on both versions, so each fault is set for two requests. The identical
  // messages come out as a single event.
  jira_.set_fault("jira.comment", {.status = 400, .body = std::string("{}"), .times = 2});
  jira_.set_fault("jira.comment.v2", {.status = 404, .body = std::string("{}"), .times = 2});
  loop_->run_pass();
  EXPECT_EQ(errors(), std::vector<std::string>{error("Comment push failed (v3 400, v2 404) for ENG-1")});
  EXPECT_EQ(rows("SELECT sync_status FROM comments WHERE id IN ('c7', 'c8')"), (Rows{"pending_push", "pending_push"}));
}

// What the assistant reads of a ticket's comments, through the MCP program's own tool.
std::vector<std::pair<std::string, std::string>> mcp_comments(const std::string& db_path, const std::string& ticket) {
  // Goes through the tool instead of the table, so documents are turned into text as the assistant
  // sees them. A missing body reads as "<null>" to keep it apart from an empty one. Any failure is
  // recorded and ends the reading early.
  std::vector<std::pair<std::string, std::string>> out;
  auto conn = mcp::open_db(db_path);
  EXPECT_TRUE(conn.has_value());
  if (!conn) return out;
  auto r = mcp::execute_tool(*conn, "list_ticket_comments", mcp::Json{{"ticket_id", ticket}}, mcp::ToolEnv{});
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  if (!r) return out;
  auto list = vs::json::parse((*r)["content"][0]["text"].get<std::string>());
  EXPECT_TRUE(list.has_value());
  if (!list) return out;
  for (const auto& c : *list) out.emplace_back(c["author_name"].is_string() ? c["author_name"].get<std::string>() : "",
                                              c["body"].is_string() ? c["body"].get<std::string>() : "<null>");
  return out;
}

TEST_F(JiraSyncTest, CommentsWrittenHerePushedAndPulledBackReadAsWritten) {
  // The remote comment holds a mention and a hard break, which have no plain text node of their
  // own. They must come out as "@Dana" and a line break.
  issue("ENG-1", Value{{"updated", "2026-01-01T09:00:00.000+0000"},
                       {"comments", Value::array({Value{
                                        {"id", "501"},
                                        {"author", JiraFake::kDefaultAccountId},
                                        {"created", "2026-01-01T09:00:00.000+0000"},
                                        {"body", vs::json::parse(R"({"type":"doc","version":1,"content":[)"
                                                                 R"({"type":"paragraph","content":[{"type":"mention",)"
                                                                 R"("attrs":{"id":"a1","text":"@Dana"}},{"type":"text",)"
                                                                 R"("text":" please look"},{"type":"hardBreak"},)"
                                                                 R"({"type":"text","text":"today"}]}]})")
                                                     .value()}}})}});
  loop_->run_pass();
  const std::string t = ticket_of("ENG-1");
  ASSERT_FALSE(t.empty());
  // One comment from the desktop program (kept exactly as typed) and one from the assistant.
  ASSERT_TRUE(tickets::add_comment(db_.state(), {t, "Line one\nLine two with `code` and **stars**", std::nullopt}));
  {
    auto conn = mcp::open_db(db_.path());
    ASSERT_TRUE(conn.has_value());
    // This way of adding a comment trims it, as the later lookup by the bare text shows, while the
    // desktop keeps its text untouched.
    ASSERT_TRUE(mcp::execute_tool(*conn, "add_comment", mcp::Json{{"ticket_id", t}, {"comment_text", "  From the assistant \n"}},
                                  mcp::ToolEnv{}));
  }
  // Fixed and different times give the new comments a definite order after the remote one.
  exec("UPDATE comments SET created_at = '2026-01-02T00:00:00.000Z' WHERE body LIKE 'Line one%'");
  exec("UPDATE comments SET created_at = '2026-01-03T00:00:00.000Z' WHERE body = 'From the assistant'");

  loop_->run_pass();  // push, then the pull brings both back as Jira documents
  EXPECT_EQ(errors(), std::vector<std::string>{});
  EXPECT_EQ(count("jira.comment"), 2u);
  // After the pull each body is Jira's document. Three rows and no more show that the pushed
  // comments were recognised by their ids and not inserted a second time.
  EXPECT_EQ(rows("SELECT sync_status, external_comment_id IS NOT NULL, body LIKE '{\"type\":\"doc\"%' FROM comments "
                 "ORDER BY created_at"),
            (Rows{"synced|1|1", "synced|1|1", "synced|1|1"}));
  // Line break, backticks and stars survive the way out and back. The author is now the account
  // the push was made with.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Dana Developer", "@Dana please look\ntoday"},
      {"Dana Developer", "Line one\nLine two with `code` and **stars**"},
      {"Dana Developer", "From the assistant"},
  };
  EXPECT_EQ(mcp_comments(db_.path(), t), expected);

  // A pass that brings nothing new leaves the same text; nothing goes out twice.
  loop_->run_pass();
  EXPECT_EQ(count("jira.comment"), 2u);
  EXPECT_EQ(mcp_comments(db_.path(), t), expected);
}

// ---- 401 and 429 ----

TEST_F(JiraSyncTest, A401RenewsTheTokenWithRotationAndHalts) {
  // This token was never registered with the fakes, so Jira answers 401, while the refresh token
  // beside it is good.
  const std::string old_refresh = use_oauth("expired-token");
  issue("ENG-1");
  loop_->run_pass();
  EXPECT_EQ(log_.take(), (Rows{sync_test::syncing("Work"), "jira-auth-refreshed"}));  // halted: no "idle"
  auto entry = secure_tokens::get_workspace_oauth_tokens(*store_, ws_);
  ASSERT_TRUE(entry && *entry);
  // Renewal replaces the access token and the refresh token together, because the service hands
  // out a new one of each. The API token and the instance address in the same entry must be
  // carried over.
  EXPECT_EQ((*entry)->access_token, oauth_.issued_access_tokens().back());
  ASSERT_TRUE((*entry)->refresh_token);
  EXPECT_NE(*(*entry)->refresh_token, old_refresh);
  EXPECT_EQ((*entry)->api_token, std::optional<std::string>("kept-api"));
  EXPECT_EQ((*entry)->instance_url, jira_.site_domain());
  // The pass is not repeated with the new token; the issue waits for the next one.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM tickets"), Rows{"0"});

  // The next pass uses the renewed token at the gateway.
  loop_->run_pass();
  // The halt belonged to the one pass: this one runs to its end.
  EXPECT_EQ(log_.take(), (Rows{sync_test::syncing("Work"), sync_test::kIdle}));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM tickets"), Rows{"1"});
  EXPECT_NE(jira_.log_of("jira.search").back().url.find("/ex/jira/" + jira_.cloud_id()), std::string::npos);
}

TEST_F(JiraSyncTest, RevokedWhenNothingCanRenew) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  // Three ways for renewal to fail: nothing to renew with, a refresh token the service does not
  // know, and a success answer whose access token is blank.
  const std::vector<Case> cases = {
      {"no refresh token",
       [&] {
         use_oauth("expired-token");
         // Overwrites the entry use_oauth has just stored, since the configuration part of it is
         // still wanted.
         ASSERT_TRUE(secure_tokens::set_workspace_oauth_tokens(*store_, ws_,
                                                               {"expired-token", std::nullopt, "", std::nullopt}));
       }},
      {"spent refresh token",
       [&] {
         use_oauth("expired-token");
         ASSERT_TRUE(secure_tokens::set_workspace_oauth_tokens(*store_, ws_,
                                                               {"expired-token", "never-issued", "", std::nullopt}));
       }},
      {"blank access token answered",
       [&] {
         use_oauth("expired-token");
         oauth_.set_fault("oauth.atlassian.exchange",
                          {.status = 200, .body = std::string(R"({"access_token": "   "})"), .times = 1});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    oauth_.clear_log();
    // Read before the pass because a failed renewal must leave the stored entry exactly as it was.
    auto before = secure_tokens::get_workspace_oauth_tokens(*store_, ws_).value();
    loop_->run_pass();
    EXPECT_EQ(log_.take(), (Rows{sync_test::syncing("Work"), "jira-auth-revoked"}));
    EXPECT_EQ(secure_tokens::get_workspace_oauth_tokens(*store_, ws_).value(), before);
    if (std::string(c.name) == "no refresh token") {
      // With no refresh token the service is not even asked.
      EXPECT_EQ(oauth_.log().size(), 0u);
    }
  }
}

TEST_F(JiraSyncTest, TwoTasksMeetingA401RefreshOnce) {
  use_oauth("expired-token");
  // Keeps the first exchange open long enough for the second task to arrive during it.
  oauth_.set_latency(150ms);
  std::atomic<int> refreshed{0};
  std::atomic<int> other{0};
  sync_engine::EventSink sink = [&](const std::string& e, const Value&) {
    (e == jira_api::kAuthRefreshedEvent ? refreshed : other)++;
  };
  // Each task loads its own copy of the configuration and credentials, as a sync pass and an
  // import would. It hands over the token its refused request had used, against which a token
  // renewed in the meantime can be told apart.
  auto run = [&] {
    auto config = jira_api::parse_jira_config(rows("SELECT config_json FROM workspaces")[0]);
    ASSERT_TRUE(config);
    ASSERT_TRUE(jira_api::complete_credentials(*store_, ws_, *config));
    const std::string sent = config->access_token;
    std::optional<std::chrono::steady_clock::time_point> until;
    jira_api::TerminalEnv env{sink, store_.get(), *options_.oauth};
    jira_api::apply_jira_terminal_response(env, ws_, *config, jira_api::AuthRevoked{}, until, sent);
  };
  std::thread a(run);
  std::thread b(run);
  a.join();
  b.join();
  // Both tasks learn that the token was renewed, although only one exchange took place. Since
  // refresh tokens rotate, a second exchange with the spent one would fail and look like a revoked
  // login.
  EXPECT_EQ(refreshed.load(), 2);
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(oauth_.log_of("oauth.atlassian.exchange").size(), 1u);
}

// Jira took the title, then a 401 or 429 ended the pass before the push read Jira's new
// time back: that change is the push's own, and the next pass is no conflict.
TEST_F(JiraSyncTest, AHaltAfterTheTitleWriteIsNoConflictNextPass) {
  struct Case {
    const char* name;
    const char* route;
    int status;
    bool pull_first;  // the next pass's push fails before its snapshot: the pull sees it first
  };
  // Each case stops the push after its title write, at the transitions or at the assignee.
  const std::vector<Case> cases = {
      {"429 on the transitions", "jira.transitions.get", 429, false},
      {"401 on the assignee", "jira.assignee", 401, false},
      {"429 on the transitions, pull first", "jira.transitions.get", 429, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = "ENG-" + std::to_string(++n);
    // An old fixed time, so the push's own write is certain to move it.
    issue(key, Value{{"updated", "2026-01-01T00:00:00.000+0000"}});
    loop_->run_pass();
    const std::string id = ticket_of(key);
    edit(id, "Pushed " + key, std::string(c.route) == "jira.assignee" ? "todo" : "in_progress");
    if (std::string(c.route) == "jira.assignee") exec("UPDATE tickets SET pending_assignee_id = ?1 WHERE id = ?2", kSam, id);
    jira_.set_fault(c.route, {.status = c.status, .headers = {{"Retry-After", "1"}}, .times = 1});
    log_.take();
    loop_->run_pass();
    // The title has arrived, yet the ticket is still pending: exactly the state in which the moved
    // remote time could be mistaken for somebody else's edit.
    EXPECT_EQ(jira_.issue(key)["fields"]["summary"], "Pushed " + key);
    EXPECT_EQ(rows("SELECT sync_status FROM tickets WHERE id = '" + id + "'"), Rows{"pending_push"});
    // Clears the pause so the next pass does not sit out the Retry-After.
    loop_->paused_until().reset();
    // The push cannot read the issue this time, so the pull of the same pass is the first to meet
    // the moved time while the ticket is pending. It must not turn the row into a conflict.
    if (c.pull_first) jira_.set_fault("jira.issue.get", {.status = 503, .times = 1});
    log_.take();
    loop_->run_pass();
    if (c.pull_first) {
      EXPECT_EQ(rows("SELECT sync_status FROM tickets WHERE id = '" + id + "'"), Rows{"pending_push"});
      log_.take();
      loop_->run_pass();
    }
    EXPECT_EQ(errors(), std::vector<std::string>{});
    // The whole push has gone through, no snapshot was stored, and the mark of a write not yet
    // read back is gone again.
    EXPECT_EQ(rows("SELECT sync_status, conflict_state IS NULL, remote_write_unread_at IS NULL FROM tickets "
                   "WHERE id = '" + id + "'"),
              Rows{"synced|1|1"});
  }
}

TEST_F(JiraSyncTest, ARenewedTokenThatCannotBeSavedIsNamed) {
  use_oauth("expired-token");
  // The store's file becomes a folder: every save fails, whoever runs the test.
  const auto file = store_->file_path();
  // The entry is read while the file is still there, so the pass has a refresh token to work with.
  ASSERT_TRUE(secure_tokens::get_workspace_oauth_tokens(*store_, ws_));  // loaded before
  std::filesystem::remove(file);
  // The folder is not empty, so no file can take its place either.
  std::filesystem::create_directories(file / "blocker");
  loop_->run_pass();
  auto events = log_.take();
  // The "syncing" event and the named failure, and no "refreshed" event for a token that was not
  // stored.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[1].find("Jira token was renewed but could not be saved: "), std::string::npos) << events[1];
  EXPECT_EQ(oauth_.log_of("oauth.atlassian.exchange").size(), 1u);
  // Removes the folder so that later clean-up meets nothing unusual.
  std::filesystem::remove_all(file);
}

TEST_F(JiraSyncTest, A429PausesHaltsAndTheNextPassWaits) {
  issue("ENG-1");
  jira_.set_fault("jira.search", {.status = 429, .headers = {{"Retry-After", "1"}}, .times = 1});
  loop_->run_pass();
  EXPECT_EQ(log_.take(), (Rows{sync_test::syncing("Work"), "jira-rate-limited"}));
  // The pause is kept by the loop and not by the pass, so it outlives the halt.
  ASSERT_TRUE(loop_->paused_until());
  const auto deadline = *loop_->paused_until();
  EXPECT_GT(deadline, std::chrono::steady_clock::now());
  loop_->run_pass();
  // The second pass waits out the pause itself and then does its work, as the pulled ticket shows.
  EXPECT_GE(std::chrono::steady_clock::now(), deadline);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM tickets"), Rows{"1"});

  // A 429 on the second of three pending tickets: the first is synced, the rest and the
  // comment wait for a later pass.
  for (const char* k : {"ENG-2", "ENG-3"}) issue(k);
  loop_->run_pass();
  log_.take();
  std::vector<std::string> ids;
  for (const char* k : {"ENG-1", "ENG-2", "ENG-3"}) ids.push_back(ticket_of(k));
  for (const auto& id : ids) edit(id, "Edit " + id);
  exec("INSERT INTO comments (id, ticket_id, body, created_at, sync_status) VALUES "
       "('c1', ?1, 'later', '2026-01-01', 'pending_push')",
       ids[0]);
  // Starts the second part without a leftover pause and with an empty request log.
  loop_->paused_until().reset();
  jira_.clear_log();
  // Slower answers give the thread below time to set its fault before the second PUT arrives.
  jira_.set_latency(40ms);
  // The fault is set only once the first PUT has been logged, so it hits the second ticket.
  std::thread faulter([&] {
    while (count("jira.issue.put") < 1) std::this_thread::sleep_for(1ms);
    jira_.set_fault("jira.issue.put", {.status = 429, .headers = {{"Retry-After", "1"}}, .times = 1});
  });
  loop_->run_pass();
  faulter.join();
  EXPECT_EQ(log_.take(), (Rows{sync_test::syncing("Work"), "jira-rate-limited"}));
  // The third ticket's write was never tried, and the comments, which come after the tickets, were
  // not reached.
  EXPECT_EQ(count("jira.issue.put"), 2u);
  EXPECT_EQ(count("jira.comment"), 0u);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM tickets WHERE sync_status = 'synced'"), Rows{"1"});
  // The refused ticket and the untried one both keep their edit for a later pass.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM tickets WHERE sync_status = 'pending_push'"), Rows{"2"});
  EXPECT_EQ(rows("SELECT sync_status FROM comments"), Rows{"pending_push"});
}

// ---- the on-demand import ----

TEST_F(JiraSyncTest, AnImportRenewsOrPausesForItselfAndStillFails) {
  use_oauth("expired-token");
  issue("ENG-1");
  std::vector<std::string> events;
  std::mutex mu;
  remote_import::ImportOptions opts;
  // The import has its own client and options, so it needs the same authority, gateway and
  // exchange service as the loop.
  opts.http.extra_ca_file = env_.ca.ca_file;
  opts.jira_gateway_origin = jira_.origin();
  opts.oauth = options_.oauth;
  // Events go to a list of their own, apart from the loop's log, so the two can be checked
  // separately.
  remote_import::ImportContext ctx{db_.state(), store_,
                                   [&](const std::string& e, const Value& payload) {
                                     std::lock_guard lock(mu);
                                     events.push_back(e + " " + vs::json::dump(payload));
                                   },
                                   opts};
  // The 401 renews the token, but this call still fails. It is left to the caller to ask again.
  auto first = remote_import::fetch_remote_issue_into_workspace(ctx, ws_, "ENG-1");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, "Jira returned HTTP 401 (auth or rate limit).");
  EXPECT_EQ(events, (Rows{"jira-auth-refreshed {\"workspaceId\":\"" + ws_ + "\"}"}));
  // The renewed token serves the next call.
  auto second = remote_import::fetch_remote_issue_into_workspace(ctx, ws_, "ENG-1");
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->external_key, "ENG-1");

  events.clear();
  jira_.set_fault("jira.issue.get", {.status = 429, .headers = {{"Retry-After", "30"}}, .times = 1});
  auto limited = remote_import::fetch_remote_issue_into_workspace(ctx, ws_, "ENG-1");
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().message, "Jira returned HTTP 429 (auth or rate limit).");
  // The pause is announced with its length but applied to nobody else.
  EXPECT_EQ(events, (Rows{R"(jira-rate-limited {"pause_seconds":30})"}));
  EXPECT_FALSE(loop_->paused_until());  // the sync loop does not wait for an import's pause
  EXPECT_EQ(log_.take(), Rows{});       // and the import sends no "sync-status"
}

TEST_F(JiraSyncTest, AnImportAndAPassWritingTheSameNewIssueLeaveOneTicket) {
  // Several rounds, each with a fresh key, give the two writers more chances to meet at different
  // points.
  for (int round = 0; round < 5; ++round) {
    const std::string key = "RACE-" + std::to_string(round);
    issue(key);
    remote_import::ImportOptions opts;
    opts.http.extra_ca_file = env_.ca.ca_file;
    remote_import::ImportContext ctx{db_.state(), store_, {}, opts};
    // Starts as a failure, so a thread that never filled it in could not pass for a success.
    vs::Result<tickets::TicketRow> imported = vs::fail("not run");
    std::thread importer([&] { imported = remote_import::fetch_remote_issue_into_workspace(ctx, ws_, key); });
    loop_->run_pass();
    importer.join();
    ASSERT_TRUE(imported) << imported.error().message;
    EXPECT_EQ(errors(), std::vector<std::string>{});
    // Whichever comes second must find the other's ticket and update it. Neither side may report
    // an error for having lost the race.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM tickets WHERE external_key = '" + key + "'"), Rows{"1"});
  }
}

}  // namespace
