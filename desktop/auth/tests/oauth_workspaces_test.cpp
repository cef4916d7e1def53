// The seven OAuth workspace commands on a real database and token store, with the Jira
// site looked up at the gateway fake.
#include <gtest/gtest.h>

#include <thread>

#include "desktop/auth/oauth_workspaces.hpp"
#include "desktop/db/workspaces/jira_config.hpp"
#include "desktop/db/workspaces/tests/workspaces_fixture.hpp"
#include "testing/fakes/tests/support.hpp"

namespace auth {
namespace {

namespace json = vs::json;
namespace test = vs::fakes::test;
using db::JiraConfigJson;
using db::WorkspaceRow;
using secure_tokens::WorkspaceOAuthTokens;

// The commands are judged from three sides: the row they return, the tables read back by SQL, and
// the entry in the token store. Tokens belong only in the last of these, so the configuration in
// the row must show them blank.
class OAuthWorkspacesTest : public db::testing::WorkspaceDbTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(world_.start());
    // Two tokens for the same account let a test tell which login an entry came from, while both
    // lead to the same site. A token not added here is answered with HTTP 401.
    world_.env.tokens->add("tok-1", {"atlassian", std::string(vs::fakes::JiraFake::kDefaultAccountId), std::nullopt});
    world_.env.tokens->add("tok-2", {"atlassian", std::string(vs::fakes::JiraFake::kDefaultAccountId), std::nullopt});
    jira_.client_id = "atlassian-test-client";
    // The real lookup function runs, pointed at the fake's origin. The lambda captures the
    // fixture, which is fine because jira_ is a member and ends with it.
    jira_.lookup_site = [this](std::string_view token) {
      return jira_site::oauth_first_accessible_jira_site(token, world_.jira.origin(), test::client_options(world_.env));
    };
  }
  // The id is written as the name as well, and `created` as both timestamps. Tests rely on both:
  // BindTable expects the name to equal the id, and the creation time decides which workspace is
  // oldest. A missing config is stored as NULL, which the commands treat differently from "{}".
  void add(std::string_view id, std::string_view slug, std::string_view kind, std::string_view created,
           std::optional<std::string> config = std::nullopt, bool deleted = false) {
    auto conn = db_.open();
    auto r = conn.execute(
        "INSERT INTO workspaces (id, name, slug, provider_type, config_json, created_at, updated_at, deleted_at) "
        "VALUES (?1, ?1, ?2, ?3, ?4, ?5, ?5, ?6)",
        id, slug, kind, config, created, deleted ? std::optional<std::string>("2026-02-02T00:00:00.000Z") : std::nullopt);
    // A failed ASSERT leaves only this helper. The test itself goes on with the failure recorded.
    ASSERT_TRUE(r) << r.error().message;
  }
  // A NULL setting reads as "<NULL>", the value StoreFailureLeavesTheRowInactive looks for.
  std::string active() const { return text("SELECT active_workspace_id FROM app_settings WHERE id = 1"); }
  // Meant for rows that should hold a readable configuration: neither value() has a fallback for a
  // NULL or unparsable one.
  JiraConfigJson config_of(const WorkspaceRow& row) const { return db::parse_jira_config(row.config_json.value()).value(); }
  std::string message(const vs::Result<WorkspaceRow>& r) const { return r ? std::string("(ok)") : r.error().message; }
  // No token text anywhere in the stored configurations.
  void expect_no_token_in_configs(std::initializer_list<const char*> secrets) {
    auto conn = db_.open();
    // The coalesce makes a NULL configuration scan as empty text. There is no filter on
    // deleted_at, so deleted workspaces are searched too.
    auto stmt = conn.prepare("SELECT coalesce(config_json, '') FROM workspaces");
    ASSERT_TRUE(stmt);
    auto each = stmt->each([&](const vs::sqlite::Statement& s) -> vs::Status {
      std::string config = s.text(0);
      for (const char* secret : secrets) EXPECT_EQ(config.find(secret), std::string::npos) << config;
      return {};
    });
    ASSERT_TRUE(each);
  }

  vs::fakes::FakeWorld world_;
  JiraOAuthContext jira_;
};

TEST_F(OAuthWorkspacesTest, FirstRunOnAnEmptyDatabase) {
  auto row = initialize_workspace_oauth(state(), tokens(), jira_, {"  tok-1 ", std::string(" ref-1 ")});
  ASSERT_TRUE(row) << row.error().message;
  EXPECT_EQ(row->name, "My Workspace");
  EXPECT_EQ(row->slug, "default");
  EXPECT_EQ(row->provider_type, "jira");
  // The first-run command also makes its workspace the active one, unlike
  // create_workspace_oauth_connection further down.
  EXPECT_EQ(active(), row->id);
  auto config = config_of(*row);
  EXPECT_EQ(config.domain, world_.jira.site_domain());
  EXPECT_EQ(config.jira_cloud_id, world_.jira.cloud_id());
  EXPECT_EQ(config.client_id, "atlassian-test-client");
  // The configuration has fields for both tokens, but they stay empty; the values are found only
  // in the token store entry checked next.
  EXPECT_EQ(config.access_token, "");
  EXPECT_EQ(config.refresh_token, "");
  // The refresh token keeps its spaces; the access token is trimmed.
  EXPECT_EQ(stored(row->id), (WorkspaceOAuthTokens{"tok-1", " ref-1 ", world_.jira.site_domain(), std::nullopt}));
  expect_no_token_in_configs({"tok-1", "ref-1"});
}

// Which workspace a first-run login binds.
TEST_F(OAuthWorkspacesTest, BindTable) {
  // new_slug is read only when a new workspace is expected, so it is null in the rows that bind
  // the oldest one.
  struct Row {
    const char* name;
    const char* oldest_kind;
    std::optional<std::string> oldest_config;
    bool default_taken_by_other;
    bool binds_oldest;
    const char* new_slug;
  };
  // The oldest workspace is taken over when its kind is Jira, with spaces and case ignored, or
  // when its configuration is NULL, whatever its kind. Otherwise a new one is made beside it: a
  // local workspace with "{}" already counts as set up. If the slug "default" is taken, the new
  // one gets "default-1".
  const std::vector<Row> rows = {
      {"oldest is Jira", "jira", std::string(R"({"domain":"old","email":"e","api_token":"","jql_query":"x"})"), false,
       true, nullptr},
      {"oldest is Jira in other case", " JIRA ", std::string("{}"), false, true, nullptr},
      {"oldest has NULL config", "linear", std::nullopt, false, true, nullptr},
      {"oldest is local with {}", "local", std::string("{}"), false, false, "default"},
      {"oldest is Linear", "linear", std::string(R"({"linear":{"accessToken":"","oauthViaStore":true}})"), false,
       false, "default"},
      {"oldest is Linear and default taken", "linear", std::string("{}"), true, false, "default-1"},
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    exec("DELETE FROM workspaces");
    // The number gives every row its own id, so a token stored for an earlier row cannot satisfy
    // the check at the end of this one.
    const std::string oldest = "oldest" + std::to_string(++n);
    // In the last row the oldest workspace itself holds the slug "default", which forces the new
    // one to take a numbered slug.
    add(oldest, r.default_taken_by_other ? "default" : "mine", r.oldest_kind, "2026-01-01T00:00:00.000Z",
        r.oldest_config);
    // Older than the other and a Jira workspace, so it would be chosen if deleted workspaces were
    // considered.
    add("deleted-earlier", "gone", "jira", "2025-01-01T00:00:00.000Z", std::string("{}"), true);
    auto row = initialize_workspace_oauth(state(), tokens(), jira_, {"tok-1", std::nullopt});
    ASSERT_TRUE(row) << row.error().message;
    EXPECT_EQ(active(), row->id);
    if (r.binds_oldest) {
      EXPECT_EQ(row->id, oldest);
      EXPECT_EQ(row->name, oldest);
      EXPECT_EQ(row->provider_type, "jira");
      // Binding starts the configuration afresh: the "x" of the first row is gone. A refresh,
      // tested further down, keeps the query instead.
      EXPECT_EQ(config_of(*row).jql_query, db::default_jql());  // replaced by the default one
    } else {
      EXPECT_NE(row->id, oldest);
      EXPECT_EQ(row->name, "My Workspace");
      EXPECT_EQ(row->slug, r.new_slug);
      // The other workspace keeps its kind and configuration.
      EXPECT_EQ(text("SELECT provider_type FROM workspaces WHERE id = '" + oldest + "'"), r.oldest_kind);
      // NULL is mapped to a marker on both sides, so a configuration that turned from NULL into an
      // empty text would be noticed.
      EXPECT_EQ(text("SELECT coalesce(config_json, '<NULL>') FROM workspaces WHERE id = '" + oldest + "'"),
                r.oldest_config.value_or("<NULL>"));
    }
    EXPECT_EQ(stored(row->id)->access_token, "tok-1");
  }
}

TEST_F(OAuthWorkspacesTest, RefusalsWriteNothing) {
  EXPECT_EQ(message(initialize_workspace_oauth(state(), tokens(), jira_, {"   ", std::nullopt})),
            "accessToken is required");
  EXPECT_EQ(message(create_workspace_oauth_connection(state(), tokens(), jira_, {"", std::nullopt})),
            "accessToken is required");
  // No workspace "x" exists, yet the message is about the token, so the token is checked before
  // the workspace is looked up.
  EXPECT_EQ(message(refresh_workspace_oauth_connection(state(), tokens(), jira_, "x", {" ", std::nullopt})),
            "accessToken is required");
  // A blank token is refused before the lookup; the site service has seen no request so far.
  EXPECT_TRUE(world_.jira.log_of("jira.accessible-resources").empty());
  // The lookup's own text, before anything is written.
  EXPECT_EQ(message(initialize_workspace_oauth(state(), tokens(), jira_, {"unknown-token", std::nullopt}))
                .rfind("OAuth accessible-resources failed (HTTP 401): ", 0),
            0u);
  // A good answer with an empty list is a refusal too, since there is no site to connect the
  // workspace to.
  world_.jira.set_fault("jira.accessible-resources", {.status = 200, .body = "[]", .times = 1});
  EXPECT_EQ(message(create_workspace_oauth_connection(state(), tokens(), jira_, {"tok-1", std::nullopt})),
            "No accessible Jira resources found for this account");
  // Nothing was inserted by any of the refusals, so the site lookup has to come before the first
  // write.
  EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces"), 0);
}

TEST_F(OAuthWorkspacesTest, CreateConnectionTwice) {
  add("first", "first", "local", "2026-01-01T00:00:00.000Z", std::string("{}"));
  // An active workspace is set first, to show below that creating a connection does not change it.
  exec("UPDATE app_settings SET active_workspace_id = 'first' WHERE id = 1");
  auto a = create_workspace_oauth_connection(state(), tokens(), jira_, {"tok-1", std::string("  ")});
  auto b = create_workspace_oauth_connection(state(), tokens(), jira_, {"tok-2", std::string("r2")});
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->name, "New Jira Connection");
  EXPECT_EQ(b->name, "New Jira Connection");
  // The slug is built from the workspace's own id, so two connections with the same name never
  // compete for one and no number is needed.
  EXPECT_EQ(a->slug, "oauth-" + a->id);
  EXPECT_EQ(b->slug, "oauth-" + b->id);
  EXPECT_EQ(active(), "first");
  // A refresh token of spaces only is stored as none, not as blank text that a later refresh would
  // try to use.
  EXPECT_EQ(stored(a->id)->refresh_token, std::nullopt);  // spaces only: none
  EXPECT_EQ(stored(b->id)->refresh_token, "r2");
  EXPECT_EQ(config_of(*a).email, "");
  EXPECT_FALSE(config_of(*a).linear || config_of(*a).github);
}

TEST_F(OAuthWorkspacesTest, RefreshKeepsSettingsAndApiToken) {
  // The configuration holds things a login knows nothing about: email, query, worklog switch,
  // mapped fields and a Linear section. All of them must survive the refresh; only the site's
  // domain and cloud id are replaced.
  add("ws", "ws", "jira", "2026-01-01T00:00:00.000Z",
      std::string(R"({"domain":"old.example","email":"me@example.com","api_token":"","jql_query":"project = X",)"
                  R"("sync_worklogs":true,"access_token":"","mapped_fields":[{"jira_id":"customfield_1","label":"P"}],)"
                  R"("linear":{"accessToken":"","oauthViaStore":true}})"));
  // The entry begins with a refresh token and an API token, because the refresh treats the two
  // differently.
  ASSERT_TRUE(secure_tokens::set_workspace_oauth_tokens(
      tokens(), "ws", {"old-access", std::string("old-refresh"), "old.example", std::string("api-secret")}));
  auto row = refresh_workspace_oauth_connection(state(), tokens(), jira_, "ws", {"tok-2", std::nullopt});
  ASSERT_TRUE(row) << row.error().message;
  auto config = config_of(*row);
  EXPECT_EQ(config.domain, world_.jira.site_domain());
  EXPECT_EQ(config.jira_cloud_id, world_.jira.cloud_id());
  EXPECT_EQ(config.email, "me@example.com");
  EXPECT_EQ(config.jql_query, "project = X");
  EXPECT_TRUE(config.sync_worklogs);
  ASSERT_EQ(config.mapped_fields.size(), 1u);
  EXPECT_TRUE(config.linear);
  // The new login brought no refresh token, so the old one is removed: it belongs to the login
  // that was replaced. The API token is no part of the login and is carried over.
  EXPECT_EQ(stored("ws"), (WorkspaceOAuthTokens{"tok-2", std::nullopt, world_.jira.site_domain(), "api-secret"}));
  expect_no_token_in_configs({"tok-2", "api-secret", "old-refresh"});
}

TEST_F(OAuthWorkspacesTest, RefreshRefusals) {
  add("blank", "blank", "jira", "2026-01-01T00:00:00.000Z", std::string("  "));
  add("null", "null", "jira", "2026-01-02T00:00:00.000Z");
  add("gone", "gone", "jira", "2026-01-03T00:00:00.000Z", std::string("{}"), true);
  add("lin", "lin", "linear", "2026-01-04T00:00:00.000Z", std::string("{}"));
  add("bad", "bad", "jira", "2026-01-05T00:00:00.000Z", std::string("{not json"));
  // A configuration of spaces only is read as an empty one and gets the default query. A NULL
  // configuration is refused below as not found, although the first-run command would bind such a
  // workspace.
  auto blank = refresh_workspace_oauth_connection(state(), tokens(), jira_, "blank", {"tok-1", std::nullopt});
  ASSERT_TRUE(blank) << blank.error().message;
  EXPECT_EQ(config_of(*blank).jql_query, db::default_jql());
  for (const char* id : {"null", "gone", "nobody"}) {
    EXPECT_EQ(message(refresh_workspace_oauth_connection(state(), tokens(), jira_, id, {"tok-1", std::nullopt})),
              "Workspace not found or deleted.")
        << id;
  }
  EXPECT_EQ(message(refresh_workspace_oauth_connection(state(), tokens(), jira_, "lin", {"tok-1", std::nullopt})),
            "Workspace is not a Jira workspace.");
  EXPECT_EQ(text("SELECT provider_type FROM workspaces WHERE id = 'lin'"), "linear");
  // The text of the parse error is not fixed here; it only matters that the broken configuration
  // is refused and not replaced.
  EXPECT_NE(message(refresh_workspace_oauth_connection(state(), tokens(), jira_, "bad", {"tok-1", std::nullopt})),
            "(ok)");
  // None of the refusals left an entry in the token store, so the workspace is checked before the
  // tokens are written.
  for (const char* id : {"null", "gone", "lin", "bad"}) EXPECT_FALSE(stored(id)) << id;
}

TEST_F(OAuthWorkspacesTest, LinearCreateSlugsAndRefresh) {
  // Here the refresh token is trimmed as well, whereas the Jira first-run command keeps its
  // spaces.
  auto a = create_linear_workspace_from_oauth_tokens(state(), tokens(), {" lin-1 ", std::string(" r "), std::nullopt});
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(a->name, "Linear");
  EXPECT_EQ(a->slug, "linear");
  EXPECT_EQ(a->provider_type, "linear");
  EXPECT_EQ(active(), a->id);
  // Linear has no site of its own per customer in this entry, so the fixed "linear.app" fills the
  // place where Jira keeps its domain.
  EXPECT_EQ(stored(a->id), (WorkspaceOAuthTokens{"lin-1", std::string("r"), "linear.app", std::nullopt}));
  auto config = config_of(*a);
  ASSERT_TRUE(config.linear);
  EXPECT_TRUE(config.linear->oauth_via_store);
  EXPECT_EQ(config.linear->access_token, "");
  EXPECT_FALSE(config.github);
  auto b = create_linear_workspace_from_oauth_tokens(state(), tokens(), {"lin-2", std::nullopt, std::string("   ")});
  auto c = create_linear_workspace_from_oauth_tokens(state(), tokens(), {"lin-3", std::nullopt, std::nullopt});
  ASSERT_TRUE(b && c);
  // The base slug gets the next free number: "linear" is held by the first workspace, so the
  // second takes "linear-1" and the third "linear-2".
  EXPECT_EQ(b->slug, "linear-1");
  EXPECT_EQ(c->slug, "linear-2");
  exec("UPDATE workspaces SET deleted_at = '2026-03-01T00:00:00.000Z' WHERE id = '" + a->id + "'");
  // Created with a name of its own after the first workspace was deleted. It does not take the
  // freed slug "linear", which the next unnamed workspace then receives.
  auto d = create_linear_workspace_from_oauth_tokens(state(), tokens(), {"lin-4", std::nullopt, std::string(" Team ")});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->name, "Team");
  auto e = create_linear_workspace_from_oauth_tokens(state(), tokens(), {"lin-5", std::nullopt, std::nullopt});
  EXPECT_EQ(e->slug, "linear");  // deleted workspaces hold no slug

  // A refresh replaces the whole entry and drops a key kept in the configuration.
  exec("UPDATE workspaces SET config_json = '{\"domain\":\"\",\"email\":\"\",\"api_token\":\"\",\"linear\":{\"accessToken\":"
       "\"lin_api_x\",\"oauthViaStore\":false}}' "
       "WHERE id = '" + b->id + "'");
  auto refreshed = refresh_workspace_linear_oauth_connection(state(), tokens(), b->id, {"lin-9", std::nullopt});
  ASSERT_TRUE(refreshed) << refreshed.error().message;
  // The key that the update above placed in the configuration is blanked and the flag now points
  // to the token store. Otherwise the key would stay readable in the database.
  EXPECT_EQ(config_of(*refreshed).linear, (db::LinearNestedConfig{"", true}));
  EXPECT_EQ(stored(b->id), (WorkspaceOAuthTokens{"lin-9", std::nullopt, "linear.app", std::nullopt}));
  // Still the workspace created last: creating makes a workspace active, refreshing does not.
  EXPECT_EQ(active(), e->id);
  expect_no_token_in_configs({"lin-1", "lin-9", "lin_api_x"});
}

TEST_F(OAuthWorkspacesTest, GithubCreateAndRefresh) {
  // Everything is blank here and the token is named first, so it is checked before the owner and
  // repository.
  EXPECT_EQ(message(create_github_workspace_from_oauth_tokens(state(), tokens(), {" ", std::nullopt, std::nullopt, " ", " "})),
            "GitHub access token is required.");
  // A repository name of spaces only counts as missing.
  EXPECT_EQ(message(create_github_workspace_from_oauth_tokens(state(), tokens(), {"gh", std::nullopt, std::nullopt, "acme", "  "})),
            "GitHub owner and repository name are required.");
  EXPECT_EQ(message(create_linear_workspace_from_oauth_tokens(state(), tokens(), {"", std::nullopt, std::nullopt})),
            "Linear access token is required.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces"), 0);

  auto row = create_github_workspace_from_oauth_tokens(state(), tokens(),
                                                       {"gh-1", std::nullopt, std::nullopt, " acme ", "widgets"});
  ASSERT_TRUE(row) << row.error().message;
  EXPECT_EQ(row->name, "GitHub acme/widgets");
  // Compared with the name "GitHub acme/widgets", the slug is in lower case, the space has become
  // a hyphen and the slash is dropped without a replacement.
  EXPECT_EQ(row->slug, "github-acmewidgets");
  EXPECT_EQ(row->provider_type, "github");
  EXPECT_EQ(config_of(*row).github, (db::GithubNestedConfig{true, "acme", "widgets"}));
  EXPECT_EQ(stored(row->id), (WorkspaceOAuthTokens{"gh-1", std::nullopt, "github.com", std::nullopt}));

  auto kept = refresh_workspace_github_oauth_connection(state(), tokens(), row->id, {"gh-2", std::string("r")});
  ASSERT_TRUE(kept);
  // A refresh brings only tokens, so the owner and repository must come through from the stored
  // configuration.
  EXPECT_EQ(config_of(*kept).github, (db::GithubNestedConfig{true, "acme", "widgets"}));
  EXPECT_EQ(stored(row->id)->refresh_token, "r");

  // This configuration has no GitHub section. The refresh adds one with the store flag set and
  // with the owner and repository blank, as it has no source for them.
  add("bare", "bare", "github", "2026-01-01T00:00:00.000Z", std::string(R"({"domain":"","email":"","api_token":""})"));
  auto added = refresh_workspace_github_oauth_connection(state(), tokens(), "bare", {"gh-3", std::nullopt});
  ASSERT_TRUE(added) << added.error().message;
  EXPECT_EQ(config_of(*added).github, (db::GithubNestedConfig{true, "", ""}));
}

TEST_F(OAuthWorkspacesTest, ProviderRefreshRefusals) {
  add("j", "j", "jira", "2026-01-01T00:00:00.000Z", std::string("{}"));
  // The kind is written with a capital letter. It is refused below, so the provider refresh
  // compares the kind exactly, while the Jira first-run command ignores case and spaces.
  add("L", "l", "Linear", "2026-01-02T00:00:00.000Z", std::string("{}"));
  add("n", "n", "linear", "2026-01-03T00:00:00.000Z");
  // Workspace "j" is of the wrong kind as well, but the blank token is reported, so that check
  // comes first.
  EXPECT_EQ(message(refresh_workspace_linear_oauth_connection(state(), tokens(), "j", {" ", std::nullopt})),
            "accessToken is required");
  EXPECT_EQ(message(refresh_workspace_linear_oauth_connection(state(), tokens(), "nobody", {"t", std::nullopt})),
            "Workspace not found.");
  EXPECT_EQ(message(refresh_workspace_linear_oauth_connection(state(), tokens(), "j", {"t", std::nullopt})),
            "Workspace is not a Linear workspace.");
  EXPECT_EQ(message(refresh_workspace_linear_oauth_connection(state(), tokens(), "L", {"t", std::nullopt})),
            "Workspace is not a Linear workspace.");
  EXPECT_EQ(message(refresh_workspace_github_oauth_connection(state(), tokens(), "j", {"t", std::nullopt})),
            "Workspace is not a GitHub workspace.");
  // A workspace of the wrong kind is refused before anything reaches the token store.
  EXPECT_FALSE(stored("j"));
  EXPECT_FALSE(stored("L"));
  // NULL configuration: the tokens are stored, then the workspace is not found.
  EXPECT_EQ(message(refresh_workspace_linear_oauth_connection(state(), tokens(), "n", {"t", std::nullopt})),
            "Workspace not found.");
  // The kind matched, so the tokens were written before the configuration was read. An error from
  // this command therefore does not mean that the entry is unchanged.
  EXPECT_EQ(stored("n")->access_token, "t");
}

TEST_F(OAuthWorkspacesTest, StoreFailureLeavesTheRowInactive) {
  auto r = create_linear_workspace_from_oauth_tokens(state(), broken_tokens(), {"lin-1", std::nullopt, std::nullopt});
  ASSERT_FALSE(r);
  // The row is inserted before the tokens are stored and remains when the store fails. Making it
  // active comes last, so the app is not switched to a workspace without tokens.
  EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces"), 1);
  EXPECT_EQ(active(), "<NULL>");
}

// Two writers of one entry, each reading it and writing it back under the entry lock:
// both changes survive.
TEST_F(OAuthWorkspacesTest, EntryLockKeepsBothWriters) {
  ASSERT_TRUE(secure_tokens::set_workspace_oauth_tokens(tokens(), "ws", {"a", std::nullopt, "site", std::nullopt}));
  constexpr int kRounds = 40;
  // The two writers change different fields of the same entry. A failed ASSERT inside the lambda
  // ends that writer's loop, not the test.
  auto writer = [&](bool api) {
    for (int i = 0; i < kRounds; ++i) {
      if (api) {
        ASSERT_TRUE(secure_tokens::update_workspace_credentials(tokens(), "ws", {.access_token = {}, .refresh_token = {}, .api_token = "api-" + std::to_string(i)}, ""));
      } else {
        // The lock must span the read and the write back. Without it this thread could read an
        // entry with "api-38", let the other write "api-39", and then put "api-38" back with its
        // own change. It is taken anew each round, so the other writer gets its turns.
        secure_tokens::WorkspaceEntryLock lock("ws");
        auto entry = secure_tokens::get_workspace_oauth_tokens(tokens(), "ws").value().value();
        // Gives the other thread a chance to run between the read and the write, where an update
        // would get lost if the lock did not hold.
        std::this_thread::yield();
        entry.refresh_token = "refresh-" + std::to_string(i);
        ASSERT_TRUE(secure_tokens::set_workspace_oauth_tokens(tokens(), "ws", entry));
      }
    }
  };
  std::thread one(writer, true);
  std::thread two(writer, false);
  // Both threads must be done before the entry is read, and they use locals of this test by
  // reference.
  one.join();
  two.join();
  auto entry = stored("ws").value();
  // Rounds count from 0, so the last values are "api-39" and "refresh-39". If either writer had
  // put back a stale copy at the end, one of them would show an earlier number.
  EXPECT_EQ(entry.api_token, "api-" + std::to_string(kRounds - 1));
  EXPECT_EQ(entry.refresh_token, "refresh-" + std::to_string(kRounds - 1));
}

}  // namespace
}  // namespace auth
