// Workspace records, the active pointer, creation, onboarding and the settings commands,
// over a real database and a real encrypted token store.
#include <gtest/gtest.h>

#include "desktop/db/workspaces/onboarding.hpp"
#include "desktop/db/workspaces/tests/workspaces_fixture.hpp"
#include "desktop/db/workspaces/workspace_settings.hpp"
#include "desktop/db/workspaces/workspaces.hpp"
#include "desktop/ipc/workspace_args.hpp"

namespace db {
namespace {

namespace json = vs::json;
using testing::WorkspaceDbTest;

json::Value parse(std::string_view text) { return json::parse(text).value(); }

JiraConfigJson config_from(std::string_view text) { return parse_jira_config(text).value(); }

// Sets up rows with raw SQL instead of the functions under test, so states those functions refuse
// to produce, such as a pointer to a deleted workspace, can be put in place directly.
class WorkspacesTest : public WorkspaceDbTest {
 protected:
  // A row with a chosen creation time, so that "oldest" is certain.
  void add(std::string_view id, std::string_view slug, std::string_view kind, std::string_view created,
           std::optional<std::string> config = std::nullopt, bool deleted = false) {
    auto conn = db_.open();
    // ?1 fills both id and name, and ?5 both timestamps. Tests rely on this: add("a", ...) gives a
    // row named "a" whose updated_at equals its created_at.
    auto r = conn.execute(
        "INSERT INTO workspaces (id, name, slug, provider_type, config_json, created_at, updated_at, deleted_at) "
        "VALUES (?1, ?1, ?2, ?3, ?4, ?5, ?5, ?6)",
        id, slug, kind, config, created, deleted ? std::optional<std::string>("2026-02-02T00:00:00.000Z") : std::nullopt);
    ASSERT_TRUE(r) << r.error().message;
  }
  void add_ticket(std::string_view id, std::string_view ws, std::string_view key, std::string_view kind = "jira",
                  bool deleted = false) {
    auto conn = db_.open();
    auto r = conn.execute(
        "INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, sync_status, "
        "deleted_at) VALUES (?1, ?2, ?3, ?4, ?1, 'T', 'synced', ?5)",
        id, ws, kind, key, deleted ? std::optional<std::string>("2026-02-02T00:00:00.000Z") : std::nullopt);
    ASSERT_TRUE(r) << r.error().message;
  }
  // The id is written unchecked, because tests need pointers that are empty, padded, or name a
  // deleted or missing workspace.
  void point_to(std::optional<std::string> id) {
    auto conn = db_.open();
    ASSERT_TRUE(conn.execute("UPDATE app_settings SET active_workspace_id = ?1 WHERE id = 1", id));
  }
  std::string pointer() const { return text("SELECT active_workspace_id FROM app_settings WHERE id = 1"); }
  // Goes through get_active_workspace, so it shows the workspace after any fallback, while
  // pointer() shows the raw column. With a stale pointer the two differ, and several tests compare
  // both.
  std::string active_id() {
    auto a = get_active_workspace(state());
    EXPECT_TRUE(a) << a.error().message;
    return a && *a ? (*a)->id : "<none>";
  }
};

// Having no workspace is a successful result without a value, not an error.
TEST_F(WorkspacesTest, EmptyDatabaseHasNoWorkspacesAndNoActiveOne) {
  EXPECT_TRUE(get_all_workspaces(state()).value().empty());
  EXPECT_EQ(get_active_workspace(state()).value(), std::nullopt);
}

TEST_F(WorkspacesTest, ActiveWorkspaceFallsBackWithoutRepairingThePointer) {
  add("old", "old", "jira", "2026-01-01T00:00:00.000Z");
  add("new", "new", "local", "2026-01-02T00:00:00.000Z");
  // This row is older than "old" but deleted, so a fallback that forgot to skip deleted rows would
  // pick it and fail the cases below.
  add("gone", "gone", "jira", "2025-12-01T00:00:00.000Z", std::nullopt, /*deleted=*/true);
  struct Case {
    std::optional<std::string> pointer;
    std::string active;
  };
  // Ids are compared exactly: " new" with its leading space does not match "new" and falls back to
  // "old", the oldest live row. NULL, an empty string, an unknown id and a deleted id all take the
  // same path.
  const Case cases[] = {
      {std::nullopt, "old"}, {"", "old"}, {"missing", "old"}, {"gone", "old"}, {" new", "old"}, {"new", "new"},
  };
  for (const Case& c : cases) {
    point_to(c.pointer);
    EXPECT_EQ(active_id(), c.active) << c.pointer.value_or("<NULL>");
    // Reading must not write. The stale value is still in the column after the lookup.
    EXPECT_EQ(pointer(), c.pointer.value_or("<NULL>"));
  }
  // The list leaves out the deleted row and runs from oldest to newest.
  const auto all = get_all_workspaces(state()).value();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].id, "old");
  EXPECT_EQ(all[1].id, "new");
}

TEST_F(WorkspacesTest, SetActiveRequiresALiveIdAsGiven) {
  add("a", "a", "jira", "2026-01-01T00:00:00.000Z");
  add("b", "b", "jira", "2026-01-02T00:00:00.000Z");
  add("gone", "gone", "jira", "2026-01-03T00:00:00.000Z", std::nullopt, true);
  ASSERT_TRUE(set_active_workspace(state(), {"b"}));
  EXPECT_EQ(pointer(), "b");
  // " a " would match the live row "a" if the id were trimmed, so its refusal shows that the id is
  // used as given. After each refusal the pointer still names "b", the last accepted choice.
  for (std::string_view bad : {"gone", "missing", " a ", ""}) {
    auto r = set_active_workspace(state(), {std::string(bad)});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, "Workspace not found.");
    EXPECT_EQ(pointer(), "b");
  }
}

TEST_F(WorkspacesTest, MapWorkspaceRowRefusesNullTextAndNonIntegerSequence) {
  add("a", "a", "jira", "2026-01-01T00:00:00.000Z");
  // The column accepts the text 'x', so the bad value comes to light when the row is read. The
  // whole listing then fails with the column's name in the message, rather than skipping the row
  // or using a default number.
  exec("UPDATE workspaces SET next_local_seq = 'x' WHERE id = 'a'");
  auto r = get_all_workspaces(state());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("next_local_seq"), std::string::npos) << r.error().message;
}

TEST_F(WorkspacesTest, CreateWorkspaceTrimsNamesPicksKindsAndBecomesActive) {
  // A live workspace from 2020 is the one the fallback would choose. Finding the new row active
  // therefore proves that creation moved the pointer.
  add("first", "first", "jira", "2020-01-01T00:00:00.000Z");
  struct Case {
    std::string name;
    std::optional<std::string> kind;
    std::string want_name, want_slug, want_kind;
    std::optional<std::string> want_prefix;
  };
  // The cases build on each other in one database: the second "Team Alpha" gets "team-alpha-1"
  // because the first holds "team-alpha". Kinds match in any letter case, while an absent kind and
  // the unknown "gitlab" both become jira. The local workspace gets a key prefix, here "TA"; the
  // jira and github ones get none.
  const Case cases[] = {
      {"  Team Alpha ", "Local", "Team Alpha", "team-alpha", "local", "TA"},
      {"Team Alpha", std::nullopt, "Team Alpha", "team-alpha-1", "jira", std::nullopt},
      {"Gitlab Team", "gitlab", "Gitlab Team", "gitlab-team", "jira", std::nullopt},
      {"Repo", "GITHUB", "Repo", "repo", "github", std::nullopt},
  };
  const JiraConfigJson config = config_from(R"({"domain":"d","email":"e","api_token":""})");
  for (const Case& c : cases) {
    auto row = create_workspace(state(), tokens(), {c.name, c.kind, config});
    ASSERT_TRUE(row) << row.error().message;
    EXPECT_EQ(row->name, c.want_name);
    EXPECT_EQ(row->slug, c.want_slug);
    EXPECT_EQ(row->provider_type, c.want_kind);
    EXPECT_EQ(row->key_prefix, c.want_prefix);
    EXPECT_EQ(row->next_local_seq, 1);
    EXPECT_EQ(row->deleted_at, std::nullopt);
    EXPECT_EQ(row->created_at, row->updated_at);
    EXPECT_EQ(row->id.size(), 24u);
    EXPECT_EQ(active_id(), row->id);
  }
}

// A name made of spaces is empty once trimmed, so it is refused before a row exists.
TEST_F(WorkspacesTest, CreateWorkspaceRefusesABlankNameAndWritesNothing) {
  auto r = create_workspace(state(), tokens(), {"  ", std::nullopt, JiraConfigJson::defaults()});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Workspace name is required.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces"), 0);
}

TEST_F(WorkspacesTest, CreateWorkspaceSendsSecretsToTheStoreNeverToTheTable) {
  // All three values contain the word "secret", so a single search of the stored text covers them.
  // The keys mix camel case and snake case on purpose, since both spellings are read.
  const JiraConfigJson config = config_from(
      R"({"domain":"acme.atlassian.net","email":"e","apiToken":"jira-secret","accessToken":"at-secret","refresh_token":"rt-secret"})");
  auto row = create_workspace(state(), tokens(), {"Acme", std::nullopt, config});
  ASSERT_TRUE(row) << row.error().message;
  const std::string stored_text = text("SELECT config_json FROM workspaces");
  EXPECT_EQ(stored_text.find("secret"), std::string::npos) << stored_text;
  // The secret slots read back as empty strings, so the stored text still parses as a full
  // configuration with nothing in those places.
  const JiraConfigJson back = parse_jira_config(stored_text).value();
  EXPECT_EQ(back.api_token, "");
  EXPECT_EQ(back.access_token, "");
  EXPECT_EQ(back.refresh_token, "");
  const auto entry = stored(row->id).value();
  EXPECT_EQ(entry.api_token, "jira-secret");
  EXPECT_EQ(entry.access_token, "at-secret");
  EXPECT_EQ(entry.refresh_token, "rt-secret");
  // The store entry also takes the configured domain as its instance URL.
  EXPECT_EQ(entry.instance_url, "acme.atlassian.net");

  // The front end learns that the tokens are stored from derived marks, which the table never holds.
  const json::Value sent = workspace_row_for_front_end(tokens(), *row);
  // config_json is a string inside the row object that itself holds JSON, so it needs a second
  // parse.
  const json::Value sent_config = parse(sent["config_json"].get<std::string>());
  EXPECT_EQ(sent_config["api_token_in_store"], true);
  EXPECT_EQ(sent_config["access_token_in_store"], true);
  EXPECT_EQ(sent_config["api_token"], "");
  EXPECT_EQ(stored_text.find("in_store"), std::string::npos);
}

TEST_F(WorkspacesTest, CreateWorkspaceWritesNoRowWhenTheStoreFails) {
  // The token is not empty, so there is something to store and the store without a key has to
  // fail.
  const JiraConfigJson config = config_from(R"({"domain":"d","email":"e","api_token":"secret"})");
  auto r = create_workspace(state(), broken_tokens(), {"Acme", std::nullopt, config});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("master key"), std::string::npos) << r.error().message;
  // A row left behind here would be a workspace whose token was lost, so a store failure must undo
  // or prevent the insert.
  EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces"), 0);
}

TEST_F(WorkspacesTest, WorkspaceRowJsonUsesColumnNamesAndNulls) {
  add("a", "a", "jira", "2026-01-01T00:00:00.000Z");
  const WorkspaceRow row = get_all_workspaces(state()).value().at(0);
  const json::Value v = workspace_row_for_front_end(tokens(), row);
  // Comparing the whole dump pins the field order as well as the names, and shows that absent
  // values are sent as null instead of being left out.
  EXPECT_EQ(json::dump(v),
            R"({"id":"a","name":"a","slug":"a","provider_type":"jira","key_prefix":null,"next_local_seq":1,)"
            R"("config_json":null,"created_at":"2026-01-01T00:00:00.000Z","updated_at":"2026-01-01T00:00:00.000Z",)"
            R"("deleted_at":null})");
}

TEST_F(WorkspacesTest, ArgumentRecordsAreReadStrictly) {
  struct Case {
    std::string_view args;
    std::string_view error;
  };
  // The errors reach into nested records: an empty config object is reported by its missing
  // "domain". A wrong type names the field and what was found, and a value that is no object at
  // all is reported under the record's name.
  const Case cases[] = {
      {R"({"providerType":"local","config":{"domain":"d","email":"e","api_token":""}})", "missing field `name`"},
      {R"({"name":"n"})", "missing field `config`"},
      {R"({"name":"n","config":{}})", "missing field `domain`"},
      {R"({"name":5,"config":{"domain":"d","email":"e","api_token":""}})", "field `name`: expected a string, found an integer"},
      {R"("x")", "invalid type: expected struct CreateWorkspaceInput, found a string"},
  };
  for (const Case& c : cases) {
    auto r = workspaces::read_create_workspace_input(parse(c.args));
    ASSERT_FALSE(r) << c.args;
    EXPECT_EQ(r.error().message, c.error);
  }
  // A null providerType counts as absent and the unknown key "extra" is ignored, so strictness
  // covers required fields and types but not additional keys.
  auto ok = workspaces::read_create_workspace_input(
      parse(R"({"name":"n","providerType":null,"extra":1,"config":{"domain":"d","email":"e","api_token":""}})"));
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->provider_type, std::nullopt);
  EXPECT_EQ(workspaces::read_set_active_workspace_args(parse("[]")).error().message,
            "invalid type: expected struct SetActiveWorkspaceArgs, found an array");
}

// ---- onboarding ----

TEST_F(WorkspacesTest, InitializeWorkspaceOnAnEmptyDatabaseCreatesMyWorkspace) {
  // The four values are domain, email, token and JQL query, in that order. The token goes to the
  // store and the others into the row's configuration, as the checks below show.
  auto row = initialize_workspace(state(), tokens(), {"acme.atlassian.net", "me@acme.io", "tok", "project = A"});
  ASSERT_TRUE(row) << row.error().message;
  EXPECT_EQ(row->name, "My Workspace");
  // The slug is the fixed word "default" here and is not derived from the name, which would give
  // "my-workspace".
  EXPECT_EQ(row->slug, "default");
  EXPECT_EQ(row->provider_type, "jira");
  EXPECT_EQ(row->key_prefix, std::nullopt);
  const JiraConfigJson c = parse_jira_config(row->config_json.value()).value();
  EXPECT_EQ(c.domain, "acme.atlassian.net");
  EXPECT_EQ(c.email, "me@acme.io");
  EXPECT_EQ(c.jql_query, "project = A");
  EXPECT_EQ(c.api_token, "");
  EXPECT_EQ(stored(row->id).value().api_token, "tok");
  EXPECT_EQ(active_id(), row->id);
}

TEST_F(WorkspacesTest, InitializeWorkspaceReusesTheOldestOnlyWhenItIsJiraOrUnconfigured) {
  struct Case {
    std::string kind;
    std::optional<std::string> config;
    bool reused;
  };
  // The oldest workspace is reused if it is jira, or if it has no configuration at all, whatever
  // its kind. A linear row with a configuration counts as set up even though its strings are
  // empty, and for github and local a bare "{}" is enough to protect the row.
  const Case cases[] = {
      {"jira", R"({"domain":"old","email":"e","api_token":"","jql_query":"x"})", true},
      {"linear", std::nullopt, true},
      {"linear", R"({"domain":"","email":"","api_token":"","linear":{"accessToken":"","oauthViaStore":true}})", false},
      {"github", "{}", false},
      {"local", "{}", false},
  };
  for (const Case& c : cases) {
    // Clearing the table frees the ids and the slug "default" for the next case.
    exec("DELETE FROM workspaces");
    add("older", "default", c.kind, "2026-01-01T00:00:00.000Z", c.config);
    // This jira row is active, yet must stay untouched: the choice goes by age, not by the
    // pointer. Its odd configuration text is compared exactly below, so even a rewrite with the
    // same meaning would show.
    add("newer", "newer", "jira", "2026-01-02T00:00:00.000Z", R"({"keep":true})");
    point_to("newer");
    auto row = initialize_workspace(state(), tokens(), {"site", "e", "", "q"});
    ASSERT_TRUE(row) << row.error().message;
    // Holds on both paths, so a reused linear row without a configuration is turned into a jira
    // one.
    EXPECT_EQ(row->provider_type, "jira");
    EXPECT_EQ(parse_jira_config(row->config_json.value()).value().domain, "site");
    EXPECT_EQ(active_id(), row->id);
    EXPECT_EQ(text("SELECT config_json FROM workspaces WHERE id = 'newer'"), R"({"keep":true})");
    if (c.reused) {
      EXPECT_EQ(row->id, "older") << c.kind;
      EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces"), 2);
    } else {
      EXPECT_NE(row->id, "older") << c.kind;
      EXPECT_EQ(row->name, "My Workspace");
      EXPECT_EQ(row->slug, "default-1");  // "default" is held by the older workspace
      // The older workspace that was passed over keeps both its kind and its configuration text.
      EXPECT_EQ(text("SELECT provider_type FROM workspaces WHERE id = 'older'"), c.kind);
      EXPECT_EQ(text("SELECT config_json FROM workspaces WHERE id = 'older'"), c.config.value());
    }
  }
}

TEST_F(WorkspacesTest, InitializeWorkspaceWithoutTokenLeavesTheStoredOne) {
  auto first = initialize_workspace(state(), tokens(), {"site", "e", "tok-1", "q"}).value();
  // The first call left a jira workspace as the oldest, so this call reuses it. The domain changes
  // to "site2", but the empty token means "not given" and does not erase "tok-1".
  auto again = initialize_workspace(state(), tokens(), {"site2", "e", "", "q"}).value();
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(stored(first.id).value().api_token, "tok-1");
  EXPECT_EQ(parse_jira_config(again.config_json.value()).value().domain, "site2");
}

// Unlike initialize_workspace, this function does not look for a row to reuse. The second call
// adds a workspace with the next free slug, "local-1", and that one becomes active.
TEST_F(WorkspacesTest, InitializeLocalWorkspaceTwiceGivesTwoLocalWorkspaces) {
  auto a = initialize_local_workspace(state()).value();
  auto b = initialize_local_workspace(state()).value();
  EXPECT_EQ(a.slug, "local");
  EXPECT_EQ(b.slug, "local-1");
  for (const WorkspaceRow& r : {a, b}) {
    EXPECT_EQ(r.name, "Local");
    EXPECT_EQ(r.key_prefix, "LOC");
    EXPECT_EQ(r.config_json, "{}");
    EXPECT_EQ(r.provider_type, "local");
  }
  EXPECT_EQ(active_id(), b.id);
}

TEST_F(WorkspacesTest, InitializeLinearWorkspaceKeepsTheKeyInTheStore) {
  // A key of spaces counts as missing, and the refusal comes without a row having been written.
  auto blank = initialize_linear_workspace(state(), tokens(), "   ", std::nullopt);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message, "Linear API key is required.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces"), 0);

  // An absent name and a blank one both fall back to "Linear", so the second call has to take
  // "linear-1". " Product " is trimmed, which gives the name "Product" and the slug "product".
  const std::optional<std::string> names[] = {std::nullopt, "  ", " Product "};
  const std::string slugs[] = {"linear", "linear-1", "product"};
  for (size_t i = 0; i < 3; ++i) {
    auto row = initialize_linear_workspace(state(), tokens(), "  lin_api_key  ", names[i]);
    ASSERT_TRUE(row) << row.error().message;
    EXPECT_EQ(row->name, i < 2 ? "Linear" : "Product");
    EXPECT_EQ(row->slug, slugs[i]);
    EXPECT_EQ(row->provider_type, "linear");
    const JiraConfigJson c = parse_jira_config(row->config_json.value()).value();
    // The row keeps an empty key and a true flag, which records that the key is held in the store.
    EXPECT_EQ(c.linear, (LinearNestedConfig{"", true}));
    EXPECT_EQ(row->config_json->find("lin_api_key"), std::string::npos);
    // The key is trimmed before it is stored, and it goes into the access token slot, not the API
    // token slot used for Jira.
    EXPECT_EQ(stored(row->id).value().access_token, "lin_api_key");
    EXPECT_EQ(active_id(), row->id);
  }
}

// With nothing to convert, this creates a workspace with the same name, slug and prefix that
// initialize_local_workspace gives.
TEST_F(WorkspacesTest, FinishLocalOnlyOnboardingOnAnEmptyDatabaseCreatesLocal) {
  auto row = finish_local_only_onboarding(state()).value();
  EXPECT_EQ(row.name, "Local");
  EXPECT_EQ(row.slug, "local");
  EXPECT_EQ(row.key_prefix, "LOC");
  EXPECT_EQ(active_id(), row.id);
}

TEST_F(WorkspacesTest, FinishLocalOnlyOnboardingConvertsTheActiveWorkspaceAndItsLiveTickets) {
  add("old", "old", "jira", "2026-01-01T00:00:00.000Z", R"({"domain":"x"})");
  add("act", "act", "jira", "2026-01-02T00:00:00.000Z", R"({"domain":"y"})");
  add_ticket("t1", "act", "ACT-1");
  add_ticket("t2", "act", "ACT-2", "jira", /*deleted=*/true);
  // The padded pointer is trimmed here, unlike in get_active_workspace, which compares it exactly.
  // Without the trim, "  act  " would match nothing and the older workspace "old" would be
  // converted instead.
  point_to("  act  ");
  auto row = finish_local_only_onboarding(state());
  ASSERT_TRUE(row) << row.error().message;
  EXPECT_EQ(row->id, "act");
  EXPECT_EQ(row->provider_type, "local");
  EXPECT_EQ(row->config_json, "{}");
  // A converted workspace without a prefix gets "VORN", whereas a newly created local one gets
  // "LOC".
  EXPECT_EQ(row->key_prefix, "VORN");
  // The pointer is written back as the plain id, so the padding is gone afterwards.
  EXPECT_EQ(pointer(), "act");
  EXPECT_EQ(text("SELECT provider_type FROM tickets WHERE id = 't1'"), "local");
  // The deleted ticket keeps its former kind; the conversion changes live tickets.
  EXPECT_EQ(text("SELECT provider_type FROM tickets WHERE id = 't2'"), "jira");
  EXPECT_EQ(text("SELECT provider_type FROM workspaces WHERE id = 'old'"), "jira");
}

TEST_F(WorkspacesTest, FinishLocalOnlyOnboardingWithAStalePointerConvertsTheOldest) {
  // The pointer names this deleted row, which is also the oldest by date. Both the lookup by
  // pointer and the fallback by age have to pass over it.
  add("gone", "gone", "jira", "2025-01-01T00:00:00.000Z", std::nullopt, true);
  add("old", "old", "github", "2026-01-01T00:00:00.000Z", "{}");
  add("new", "new", "jira", "2026-01-02T00:00:00.000Z");
  point_to("gone");
  auto row = finish_local_only_onboarding(state()).value();
  EXPECT_EQ(row.id, "old");
  // The stale pointer is replaced with the converted workspace's id, whereas get_active_workspace
  // falls back without changing it.
  EXPECT_EQ(pointer(), "old");
}

TEST_F(WorkspacesTest, FinishLocalOnlyOnboardingFailsOnAnUnreadableCountInsteadOfCreating) {
  add("a", "a", "jira", "2026-01-01T00:00:00.000Z");
  // With the table renamed, counting workspaces fails. Treating that failure as zero would send
  // the function down the path for an empty database, so the error must come back to the caller.
  exec("ALTER TABLE workspaces RENAME TO workspaces_away");
  auto r = finish_local_only_onboarding(state());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("no such table"), std::string::npos) << r.error().message;
}

TEST_F(WorkspacesTest, PromoteKeepsANonBlankPrefix) {
  struct Case {
    std::optional<std::string> prefix;
    std::string want;
  };
  // A prefix that is absent, empty or made of spaces is replaced with "VORN"; "OPS" is kept.
  const Case cases[] = {{"OPS", "OPS"}, {"  ", "VORN"}, {"", "VORN"}, {std::nullopt, "VORN"}};
  for (const Case& c : cases) {
    exec("DELETE FROM workspaces");
    add("w", "w", "local", "2026-01-01T00:00:00.000Z", "{}");
    auto conn = db_.open();
    // The sequence is set to 7, away from its starting value of 1, so that a reset during
    // promotion would be noticed.
    ASSERT_TRUE(conn.execute("UPDATE workspaces SET key_prefix = ?1, next_local_seq = 7", c.prefix));
    ASSERT_TRUE(promote_workspace_to_local(conn, "w"));
    EXPECT_EQ(text("SELECT key_prefix FROM workspaces"), c.want);
    EXPECT_EQ(count("SELECT next_local_seq FROM workspaces"), 7);
  }
  auto conn = db_.open();
  // An id that matches no row is a success that changes nothing, so callers cannot use the result
  // to tell whether the workspace exists.
  EXPECT_TRUE(promote_workspace_to_local(conn, "missing"));
}

// ---- settings commands ----

TEST_F(WorkspacesTest, UpdateSettingsMergesOverTheStoredObject) {
  // The stored object mixes an old spelling, "accessToken", with keys the new configuration does
  // not mention. After the merge the old spelling gives way to "access_token", while
  // "linear_access_token" and the github object survive.
  add("w", "w", "jira", "2026-01-01T00:00:00.000Z",
      R"({"accessToken":"","linear_access_token":"","github":{"oauthViaStore":true,"owner":"o","repo":"r"},"jql_query":"old"})");
  const JiraConfigJson config = config_from(R"({"domain":"d","email":"e","api_token":"","jql_query":""})");
  ASSERT_TRUE(update_settings(state(), tokens(), {"w", "  ", config}));
  const json::Value stored_config = parse(text("SELECT config_json FROM workspaces WHERE id = 'w'"));
  EXPECT_FALSE(stored_config.contains("accessToken"));
  EXPECT_TRUE(stored_config.contains("access_token"));
  EXPECT_TRUE(stored_config.contains("linear_access_token"));
  EXPECT_EQ(stored_config["github"]["owner"], "o");
  // An empty query that was given explicitly is stored as empty; it is not replaced by the
  // default.
  EXPECT_EQ(stored_config["jql_query"], "");
  EXPECT_FALSE(stored_config.contains("linear"));
  // Keys must come out in strictly ascending order. The empty string sorts before the first key,
  // so the loop needs no special case for it.
  std::string previous;
  for (auto it = stored_config.begin(); it != stored_config.end(); ++it) {
    EXPECT_LT(previous, it.key());
    previous = it.key();
  }
  // The name is stored exactly as given, even when blank, although create_workspace would refuse
  // it. The slug does not follow the name.
  EXPECT_EQ(text("SELECT name FROM workspaces WHERE id = 'w'"), "  ");
  EXPECT_EQ(text("SELECT slug FROM workspaces WHERE id = 'w'"), "w");
}

TEST_F(WorkspacesTest, UpdateSettingsReplacesNonObjectsAndDefaultsAnAbsentJql) {
  // None of these texts holds anything to merge over: NULL, an empty object, malformed JSON and an
  // array. The update succeeds for all of them and ends with the same 15 keys, so bad stored text
  // does not block saving.
  const std::optional<std::string> stored_texts[] = {std::nullopt, "{}", "not json", "[1,2]"};
  for (const auto& s : stored_texts) {
    exec("DELETE FROM workspaces");
    add("w", "w", "jira", "2026-01-01T00:00:00.000Z", s);
    ASSERT_TRUE(update_settings(state(), tokens(), {"w", "W", config_from(R"({"domain":"d","email":"e","api_token":""})")}));
    const json::Value v = parse(text("SELECT config_json FROM workspaces"));
    EXPECT_EQ(v.size(), 15u) << s.value_or("<NULL>");
    // The query is absent from this configuration, not empty, and so the default is filled in.
    EXPECT_EQ(v["jql_query"], default_jql());
    EXPECT_EQ(v["standup_template"], default_standup_template());
  }
}

TEST_F(WorkspacesTest, UpdateSettingsKeepsOrReplacesNestedObjectsWhole) {
  add("w", "w", "linear", "2026-01-01T00:00:00.000Z",
      R"({"linear":{"accessToken":"","oauthViaStore":true},"github":{"oauthViaStore":true,"owner":"o","repo":"r"}})");
  ASSERT_TRUE(update_settings(state(), tokens(),
                              {"w", "W", config_from(R"({"domain":"","email":"","api_token":"","linear":null,"github":{"owner":"x"}})")}));
  // A null "linear" counts as not given, so the stored object stays. A given "github" replaces the
  // stored one as a whole: "owner" becomes "x", while "repo" drops from "r" to empty and the flag
  // from true to false, with no merging field by field.
  const json::Value v = parse(text("SELECT config_json FROM workspaces"));
  EXPECT_EQ(v["linear"], parse(R"({"accessToken":"","oauthViaStore":true})"));
  EXPECT_EQ(v["github"], parse(R"({"oauthViaStore":false,"owner":"x","repo":""})"));
}

TEST_F(WorkspacesTest, UpdateSettingsStoresSecretsAndNeverWritesThem) {
  add("w", "w", "linear", "2026-01-01T00:00:00.000Z", "{}");
  // The input also carries "api_token_in_store", a mark meant for the front end. A client that
  // sends back what it received must not cause that mark to be written to the table.
  const JiraConfigJson config = config_from(
      R"({"domain":"d","email":"e","api_token":"api-s3cret","refresh_token":"rt-s3cret","linear":{"access_token":"lin-s3cret"},"api_token_in_store":true})");
  ASSERT_TRUE(update_settings(state(), tokens(), {"w", "W", config}));
  const std::string stored_text = text("SELECT config_json FROM workspaces");
  EXPECT_EQ(stored_text.find("s3cret"), std::string::npos) << stored_text;
  EXPECT_EQ(stored_text.find("in_store"), std::string::npos) << stored_text;
  EXPECT_EQ(parse(stored_text)["linear"]["oauthViaStore"], true);
  const auto entry = stored("w").value();
  // The key nested under "linear" ends up in the store's access token slot, while the Jira API
  // token has a slot of its own, so the two can be held side by side.
  EXPECT_EQ(entry.access_token, "lin-s3cret");
  EXPECT_EQ(entry.refresh_token, "rt-s3cret");
  EXPECT_EQ(entry.api_token, "api-s3cret");

  // An empty slot later does not clear the stored value.
  ASSERT_TRUE(update_settings(state(), tokens(), {"w", "W", config_from(R"({"domain":"d","email":"e","api_token":""})")}));
  EXPECT_EQ(stored("w").value().api_token, "api-s3cret");
}

TEST_F(WorkspacesTest, TwoDifferentLinearKeysAreRefusedAndNothingIsWritten) {
  struct Case {
    const char* name;
    const char* slots;              // access_token and linear of the configuration
    const char* refused;            // nullptr: accepted
    const char* stored_access;      // the store's access token afterwards (accepted cases)
  };
  // Both places for the Linear key feed the same access token slot, so two different values cannot
  // both be kept and are refused. Values are compared after trimming: " k-3" and "k-3 " are equal
  // and stored as "k-3". A slot that is empty or blank does not count as a second key.
  const Case cases[] = {
      {"two different keys", R"("access_token":"at-1","linear":{"accessToken":"lin-1"})",
       "Give the Linear key in one place: linear.accessToken or access_token, not both.", nullptr},
      {"two different keys, snake name inside linear", R"("access_token":"at-2","linear":{"access_token":"lin-2"})",
       "Give the Linear key in one place: linear.accessToken or access_token, not both.", nullptr},
      {"the same key twice, spaces aside", R"("access_token":" k-3","linear":{"accessToken":"k-3 "})", nullptr, "k-3"},
      {"only the top-level slot", R"("access_token":"at-4","linear":{"accessToken":""})", nullptr, "at-4"},
      {"only the linear slot", R"("access_token":"  ","linear":{"accessToken":"lin-5"})", nullptr, "lin-5"},
  };
  const std::string before = R"({"domain":"d","email":"e","api_token":""})";
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Ids run from "w0" to "w4", so store entries from earlier cases cannot affect the check that
    // a refused case stored nothing.
    const std::string id = "w" + std::to_string(n++);
    add(id, id, "linear", "2026-01-01T00:00:00.000Z", before);
    const JiraConfigJson config =
        config_from(std::string(R"({"domain":"d","email":"e","api_token":"api-x",)") + c.slots + "}");

    // Updating and creating have to apply the same rule, so both run on the same configuration
    // before either result is checked.
    auto updated = update_settings(state(), tokens(), {id, "Renamed", config});
    auto created = create_workspace(state(), tokens(), {"New " + id, std::string("linear"), config});
    if (c.refused != nullptr) {
      ASSERT_FALSE(updated);
      EXPECT_EQ(updated.error().message, c.refused);
      ASSERT_FALSE(created);
      EXPECT_EQ(created.error().message, c.refused);
      // Neither the row nor the store changed, not even the Jira token given beside them.
      EXPECT_EQ(text("SELECT config_json || '|' || name FROM workspaces WHERE id = '" + id + "'"), before + "|" + id);
      EXPECT_EQ(stored(id), std::nullopt);
      EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces WHERE name = 'New " + id + "'"), 0);
      continue;
    }
    ASSERT_TRUE(updated) << updated.error().message;
    ASSERT_TRUE(created) << created.error().message;
    // The updated and the created workspace must end in the same state: the key in the store and
    // both slots in the row empty, even if the key was given in the top-level slot alone.
    for (const std::string& wid : {id, created->id}) {
      EXPECT_EQ(stored(wid).value().access_token, c.stored_access) << wid;
      const JiraConfigJson back =
          parse_jira_config(text("SELECT config_json FROM workspaces WHERE id = '" + wid + "'")).value();
      EXPECT_EQ(back.access_token, "");
      ASSERT_TRUE(back.linear);
      EXPECT_EQ(back.linear->access_token, "");
    }
  }
}

TEST_F(WorkspacesTest, UpdateSettingsNeedsALiveWorkspace) {
  add("gone", "gone", "jira", "2026-01-01T00:00:00.000Z", R"({"x":1})", true);
  const JiraConfigJson config = config_from(R"({"domain":"d","email":"e","api_token":"secret"})");
  // A deleted workspace is treated like an unknown id. The message is the database's own text
  // here, whereas save_jira_config answers "Workspace not found."
  for (std::string_view id : {"gone", "missing"}) {
    auto r = update_settings(state(), tokens(), {std::string(id), "W", config});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Query returned no rows");
  }
  EXPECT_EQ(text("SELECT config_json FROM workspaces"), R"({"x":1})");
  // No token may be left in the store for a workspace that refused the update.
  EXPECT_EQ(stored("gone"), std::nullopt);
}

TEST_F(WorkspacesTest, UpdateSettingsWritesNothingWhenTheStoreFails) {
  add("w", "w", "jira", "2026-01-01T00:00:00.000Z", R"({"x":1})");
  auto r = update_settings(state(), broken_tokens(), {"w", "W", config_from(R"({"domain":"d","email":"e","api_token":"s"})")});
  ASSERT_FALSE(r);
  EXPECT_EQ(text("SELECT config_json FROM workspaces"), R"({"x":1})");
  // The name is checked as well as the configuration, since a failed store write must not leave
  // the row half updated.
  EXPECT_EQ(text("SELECT name FROM workspaces"), "w");
}

TEST_F(WorkspacesTest, SaveJiraConfigReplacesTheWholeConfiguration) {
  add("w", "w", "linear", "2026-01-01T00:00:00.000Z",
      R"({"domain":"","email":"","api_token":"","jql_query":"custom","linear":{"accessToken":"","oauthViaStore":true}})");
  // In contrast to update_settings, nothing is merged: the custom query returns to the default,
  // the linear object disappears and the kind changes from linear to jira. The domain is stored
  // with its spaces.
  ASSERT_TRUE(save_jira_config(state(), tokens(), {"w", " acme.atlassian.net ", "me@x", "api-secret"}));
  EXPECT_EQ(text("SELECT provider_type FROM workspaces"), "jira");
  const std::string stored_text = text("SELECT config_json FROM workspaces");
  const JiraConfigJson c = parse_jira_config(stored_text).value();
  EXPECT_EQ(c.domain, " acme.atlassian.net ");
  EXPECT_EQ(c.jql_query, default_jql());
  EXPECT_FALSE(c.linear);
  EXPECT_EQ(c.api_token, "");
  EXPECT_EQ(stored("w").value().api_token, "api-secret");
  // This command takes the same fields and also replaces the configuration. Its empty token leaves
  // "api-secret" in the store, so the domain can change without giving the token again.
  ASSERT_TRUE(dev_inject_jira_config(state(), tokens(), {"w", "d2", "e2", ""}));
  EXPECT_EQ(parse_jira_config(text("SELECT config_json FROM workspaces")).value().domain, "d2");
  EXPECT_EQ(stored("w").value().api_token, "api-secret");
}

TEST_F(WorkspacesTest, SaveJiraConfigNeedsALiveWorkspaceBeforeStoringTheToken) {
  add("gone", "gone", "linear", "2026-01-01T00:00:00.000Z", "{}", true);
  for (std::string_view id : {"gone", "missing"}) {
    auto r = save_jira_config(state(), tokens(), {std::string(id), "d", "e", "secret"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Workspace not found.");
    // The workspace is checked first, so a refused call leaves no token behind under an id that
    // has no live row.
    EXPECT_EQ(stored(id), std::nullopt);
  }
  EXPECT_EQ(text("SELECT provider_type FROM workspaces"), "linear");
}

TEST_F(WorkspacesTest, SettingsArgumentRecordsNameTheirKeys) {
  EXPECT_EQ(workspaces::read_update_settings_args(parse(R"({"workspaceId":"w","name":"n"})")).error().message,
            "missing field `config`");
  const auto partial = parse(R"({"workspaceId":"w","domain":"d","email":"e"})");
  // The second argument is the record name used in type errors, which lets two commands with the
  // same fields share a reader and still report their own names.
  EXPECT_EQ(workspaces::read_save_jira_config_args(partial, "SaveJiraConfigArgs").error().message,
            "missing field `apiToken`");
  EXPECT_EQ(workspaces::read_save_jira_config_args(parse("1"), "DevInjectJiraConfigArgs").error().message,
            "invalid type: expected struct DevInjectJiraConfigArgs, found an integer");
}

}  // namespace
}  // namespace db
