// The move of credentials out of workspace configurations, on real database files.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "desktop/secure_tokens.hpp"
#include "platform/json/json.hpp"
#include "testing/temp_db.hpp"

namespace secure_tokens {
namespace {

namespace fs = std::filesystem;
using vs::json::Value;

// Given to each row on insertion. A row that still has this time afterwards was not written, which
// a comparison of the configuration alone could not show.
constexpr const char* kOldTime = "2001-01-01T00:00:00.000Z";

// Works without a keyring: one random key is made per test and put straight into the cell, so the
// service and account names are fillers. The database folder holds both the workspaces and the
// token file, and both outlast restart().
class MigrationTest : public ::testing::Test {
 protected:
  MigrationTest() {
    auto bytes = vs::crypto::random_bytes(32);
    // Must happen before restart(), which copies key_ into the new cell.
    std::copy(bytes->begin(), bytes->end(), key_.begin());
    restart();
  }

  TokenStore app() const { return TokenStore(db_.dir(), {cell_.get(), registry_.get(), "unused", "unused"}); }
  void restart() {
    // A new registry has no store loaded, so the next access reads the token file. The cell gets
    // the same key again, since with another one that file could not be decrypted.
    registry_ = std::make_unique<vs::kvstore::Registry>();
    cell_ = std::make_unique<MasterKeyCell>();
    cell_->set(key_);
  }

  // A nullopt config is stored as NULL, which differs from an empty text. The id also serves as
  // name and slug, so ids have to be unique within a test.
  void add_workspace(const std::string& id, std::optional<std::string> config, bool deleted = false,
                     const std::string& provider = "jira") {
    auto conn = db_.open();
    auto n = conn.execute(
        "INSERT INTO workspaces (id, name, slug, provider_type, config_json, updated_at, deleted_at) "
        "VALUES (?1, ?1, ?1, ?2, ?3, ?4, ?5)",
        id, provider, config, std::string(kOldTime),
        deleted ? std::optional<std::string>(kOldTime) : std::nullopt);
    ASSERT_TRUE(n) << n.error().message;
  }

  std::optional<std::string> config_of(const std::string& id) const {
    auto conn = db_.open();
    return conn.query_text("SELECT config_json FROM workspaces WHERE id = ?1", id).value();
  }
  std::string updated_at_of(const std::string& id) const {
    auto conn = db_.open();
    return conn.query_text("SELECT updated_at FROM workspaces WHERE id = ?1", id).value().value();
  }
  // For comparing parsed values, so that the spacing of a rewritten configuration does not matter.
  Value config_value(const std::string& id) const { return vs::json::parse(config_of(id).value()).value(); }

  vs::Status migrate() { return migrate_legacy_oauth_tokens_to_store(app(), db_.path()); }
  // Tells two cases apart: a workspace without an entry gives nullopt, while an entry that cannot
  // be read fails the test as well.
  std::optional<WorkspaceOAuthTokens> tokens(const std::string& id) {
    auto t = get_workspace_oauth_tokens(app(), id);
    EXPECT_TRUE(t) << t.error().message;
    return t ? *t : std::nullopt;
  }

  vs::testing::TempDb db_;
  MasterKey key_{};
  std::unique_ptr<MasterKeyCell> cell_;
  std::unique_ptr<vs::kvstore::Registry> registry_;
};

// One configuration and what the migration makes of it. The values of an entry stand in the order
// access token, refresh token, domain, API token; a Linear key uses the access token's place.
struct MoveCase {
  const char* name;
  const char* config;
  std::optional<WorkspaceOAuthTokens> entry;  // what the store holds afterwards
  const char* config_after;                   // nullptr: the row is not written
};

// Values are trimmed on their way into the store, and the fields they came from are blanked rather
// than removed. The configuration's other fields keep their text: " site.atlassian.net " is stored
// without its spaces but stays as it was in the row. The rows are all added as "jira", so the
// linear object is handled whatever the provider type says.
TEST_F(MigrationTest, MovesEachKindOfLegacyCredential) {
  // The first name of a pair decides if it holds a text, even a blank one: "" beside "at-3" moves
  // nothing. A number is no text, so 5 beside "at-4" lets the alias through, and both fields are
  // then blanked. Jira API tokens differ, as a blank "api_token" does not hide "apiToken". A
  // refresh token moves only together with an access token.
  const MoveCase cases[] = {
      {"trimmed oauth tokens and domain",
       R"({"domain":" site.atlassian.net ","access_token":"  at-1 ","refresh_token":"","email":"a@b"})",
       WorkspaceOAuthTokens{"at-1", std::nullopt, "site.atlassian.net", std::nullopt},
       R"({"domain":" site.atlassian.net ","access_token":"","refresh_token":"","email":"a@b"})"},
      {"camelCase oauth tokens",
       R"({"domain":"d","accessToken":"at-2","refreshToken":" rt-2 "})",
       WorkspaceOAuthTokens{"at-2", "rt-2", "d", std::nullopt},
       R"({"domain":"d","accessToken":"","refreshToken":""})"},
      {"blank first name wins over the alias", R"({"access_token":"","accessToken":"at-3"})", std::nullopt, nullptr},
      {"a number is passed over", R"({"access_token":5,"accessToken":"at-4"})",
       WorkspaceOAuthTokens{"at-4", std::nullopt, "", std::nullopt}, R"({"access_token":"","accessToken":""})"},
      {"a refresh token alone stays", R"({"refresh_token":"rt-5"})", std::nullopt, nullptr},
      {"jira api token alone", R"({"domain":" d ","email":"e","api_token":" api-6 "})",
       WorkspaceOAuthTokens{"", std::nullopt, "d", "api-6"}, R"({"domain":" d ","email":"e","api_token":""})"},
      {"jira api token under its alias", R"({"api_token":"","apiToken":"api-7"})",
       WorkspaceOAuthTokens{"", std::nullopt, "", "api-7"}, R"({"api_token":"","apiToken":""})"},
      {"linear key in the linear object", R"({"linear":{"accessToken":"lin-8","oauthViaStore":false}})",
       WorkspaceOAuthTokens{"lin-8", std::nullopt, "", std::nullopt},
       R"({"linear":{"accessToken":"","oauthViaStore":true}})"},
      {"linear key under its snake name", R"({"linear":{"access_token":"lin-9"}})",
       WorkspaceOAuthTokens{"lin-9", std::nullopt, "", std::nullopt},
       R"({"linear":{"access_token":"","oauthViaStore":true}})"},
      {"top-level linear key makes the linear object", R"({"linear_access_token":"lin-10","x":1})",
       WorkspaceOAuthTokens{"lin-10", std::nullopt, "", std::nullopt},
       R"({"linear_access_token":"","x":1,"linear":{"oauthViaStore":true}})"},
      {"camelCase top-level linear key", R"({"linearAccessToken":"lin-11","linear":null})",
       WorkspaceOAuthTokens{"lin-11", std::nullopt, "", std::nullopt},
       R"({"linearAccessToken":"","linear":{"oauthViaStore":true}})"},
      {"oauth and api token together", R"({"domain":"d","access_token":"at-12","api_token":"api-12"})",
       WorkspaceOAuthTokens{"at-12", std::nullopt, "d", "api-12"}, R"({"domain":"d","access_token":"","api_token":""})"},
      {"nothing secret", R"({"domain":"d","api_token":"","access_token":" "})", std::nullopt, nullptr},
      // One slot given twice: what was not stored stays in the configuration.
      {"oauth token and another linear key", R"({"access_token":"at-13","linear":{"accessToken":"lin-13"}})",
       WorkspaceOAuthTokens{"lin-13", std::nullopt, "", std::nullopt},
       R"({"access_token":"at-13","linear":{"accessToken":"","oauthViaStore":true}})"},
      {"oauth token and the same linear key", R"({"access_token":"k-14","linear":{"accessToken":" k-14"}})",
       WorkspaceOAuthTokens{"k-14", std::nullopt, "", std::nullopt},
       R"({"access_token":"","linear":{"accessToken":"","oauthViaStore":true}})"},
      {"one token under both names", R"({"access_token":"at-15","accessToken":" at-15 "})",
       WorkspaceOAuthTokens{"at-15", std::nullopt, "", std::nullopt}, R"({"access_token":"","accessToken":""})"},
      {"blank refresh token beside one under the alias",
       R"({"access_token":"at-16","refresh_token":"","refreshToken":"rt-16"})",
       WorkspaceOAuthTokens{"at-16", std::nullopt, "", std::nullopt},
       R"({"access_token":"","refresh_token":"","refreshToken":"rt-16"})"},
      // Two values for one API credential: neither moves, or the next start would move the other over it.
      {"two different linear keys", R"({"linear":{"accessToken":"lin-17"},"linear_access_token":"lin-17b"})",
       std::nullopt, nullptr},
      {"two different jira api tokens", R"({"api_token":"api-18","apiToken":"api-18b"})", std::nullopt, nullptr},
      {"one jira api token under both names", R"({"api_token":" api-19","apiToken":"api-19"})",
       WorkspaceOAuthTokens{"", std::nullopt, "", "api-19"}, R"({"api_token":"","apiToken":""})"},
  };
  int n = 0;
  // The rows are all in place before the single migration, because OAuth tokens move once per
  // installation. With one migration per case, those after the first would find the marker set and
  // keep their OAuth tokens.
  for (const MoveCase& c : cases) add_workspace("ws" + std::to_string(n++), c.config);
  ASSERT_TRUE(migrate());
  restart();  // what was saved, not what is in memory
  // Counts again from zero so that each case meets the id it was inserted under.
  n = 0;
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "ws" + std::to_string(n++);
    EXPECT_EQ(tokens(id), c.entry);
    if (c.config_after == nullptr) {
      // An untouched row is compared as raw text together with its time, which is stricter than
      // comparing parsed values.
      EXPECT_EQ(config_of(id), std::string(c.config));
      EXPECT_EQ(updated_at_of(id), kOldTime);
    } else {
      EXPECT_EQ(config_value(id), vs::json::parse(c.config_after).value());
      EXPECT_NE(updated_at_of(id), kOldTime);
    }
  }
}

// The two kinds of leftover are reported differently. The API token conflict is met again at each
// start and logged both times. The OAuth token in ws-mixed is considered only during the one-time
// OAuth move, so it is logged at the first start alone.
TEST_F(MigrationTest, CredentialsLeftInPlaceAreLoggedByWorkspaceAndStayAcrossStarts) {
  const std::string two_api = R"({"api_token":"CANARY-a","apiToken":"CANARY-b"})";
  add_workspace("ws-two", two_api);
  add_workspace("ws-mixed", R"({"access_token":"CANARY-at","linear":{"accessToken":"CANARY-lin"}})", false, "linear");
  add_workspace("ws-one", R"({"api_token":"CANARY-c"})");
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(migrate());
    const std::string log = ::testing::internal::GetCapturedStderr();
    restart();
    EXPECT_NE(log.find("workspace ws-two gives its Jira API token under two names"), std::string::npos) << log;
    // Requires the message at start 1 and its absence at start 2 in one comparison.
    EXPECT_EQ(log.find("ws-mixed") != std::string::npos, start == 1) << log;
    EXPECT_EQ(log.find("ws-one"), std::string::npos) << log;
    // The values in these rows begin with this word, so the log may name a workspace but not show
    // a credential.
    EXPECT_EQ(log.find("CANARY"), std::string::npos) << log;
    EXPECT_EQ(config_of("ws-two"), two_api);
    EXPECT_EQ(tokens("ws-two"), std::nullopt);
    // The Linear key took the one access-token slot; the OAuth token stays where it was.
    EXPECT_EQ(tokens("ws-mixed"), (WorkspaceOAuthTokens{"CANARY-lin", std::nullopt, "", std::nullopt}));
    EXPECT_EQ(config_value("ws-mixed"),
              vs::json::parse(R"({"access_token":"CANARY-at","linear":{"accessToken":"","oauthViaStore":true}})").value());
  }
}

// The marker in the store ends the OAuth move for good, whereas API credentials are looked for at
// each start.
TEST_F(MigrationTest, OAuthTokensMoveOncePerInstallationApiCredentialsEveryStart) {
  add_workspace("ws1", R"({"domain":"d","access_token":"at-1"})");
  ASSERT_TRUE(migrate());
  restart();
  EXPECT_TRUE(open_store(app()).value()->has(kLegacyMigratedMarker));
  // Something put credentials back into the configuration.
  auto conn = db_.open();
  ASSERT_TRUE(conn.execute("UPDATE workspaces SET config_json = ?1 WHERE id = 'ws1'",
                           std::string(R"({"domain":"d","access_token":"at-again","api_token":"api-2"})")));
  ASSERT_TRUE(migrate());
  restart();
  // "at-again" is ignored and stays in the configuration. "api-2" is added to the existing entry,
  // which keeps "at-1" and its domain.
  EXPECT_EQ(tokens("ws1"), (WorkspaceOAuthTokens{"at-1", std::nullopt, "d", "api-2"}));
  EXPECT_EQ(config_value("ws1"), vs::json::parse(R"({"domain":"d","access_token":"at-again","api_token":""})").value());
}

// The OAuth part of an entry is replaced as a whole: the new token comes without a refresh token,
// so "old-rt" is dropped rather than paired with "at-new". The API token is a separate credential
// and survives.
TEST_F(MigrationTest, OAuthMoveKeepsAStoredApiToken) {
  ASSERT_TRUE(set_workspace_oauth_tokens(app(), "ws1", {"old", "old-rt", "d", "api-kept"}));
  add_workspace("ws1", R"({"domain":"d2","access_token":"at-new"})");
  ASSERT_TRUE(migrate());
  EXPECT_EQ(tokens("ws1"), (WorkspaceOAuthTokens{"at-new", std::nullopt, "d2", "api-kept"}));
}

TEST_F(MigrationTest, UnreadableConfigurationsAreSkippedNotFatal) {
  add_workspace("a-null", std::nullopt);
  add_workspace("b-empty", "");
  add_workspace("c-array", "[]");
  add_workspace("d-spaces", "   ");
  // The text breaks off before its closing quote and brace. The log has to name the workspace
  // without quoting the text, which holds a token.
  add_workspace("e-broken", R"({"access_token":"CANARY-broken)");
  add_workspace("f-good", R"({"access_token":"at-f"})");
  add_workspace("g-deleted", R"({"access_token":"at-g","api_token":"api-g"})", true);
  ::testing::internal::CaptureStderr();
  // The status is checked after the capture has ended, since a failed ASSERT would otherwise
  // return with stderr still redirected.
  auto status = migrate();
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(status) << status.error().message;
  for (const char* id : {"a-null", "b-empty", "c-array", "d-spaces", "e-broken"}) {
    EXPECT_NE(log.find(id), std::string::npos) << id << " not logged: " << log;
    EXPECT_EQ(tokens(id), std::nullopt);
  }
  EXPECT_EQ(log.find("CANARY"), std::string::npos) << log;
  EXPECT_EQ(config_of("c-array"), "[]");
  EXPECT_EQ(config_of("e-broken"), R"({"access_token":"CANARY-broken)");
  EXPECT_EQ(tokens("f-good"), (WorkspaceOAuthTokens{"at-f", std::nullopt, "", std::nullopt}));
  // A workspace marked as deleted is passed over: its credentials are neither stored nor blanked.
  EXPECT_EQ(tokens("g-deleted"), std::nullopt);
  EXPECT_EQ(config_of("g-deleted"), R"({"access_token":"at-g","api_token":"api-g"})");
  // The marker is written although five rows were skipped, so unreadable configurations do not
  // hold the OAuth move open.
  EXPECT_TRUE(open_store(app()).value()->has(kLegacyMigratedMarker));
}

// Having nothing to move also counts as a finished move. The token file comes into being with the
// marker as its one key, so OAuth tokens that turn up later are not taken over.
TEST_F(MigrationTest, FirstStartWithNoWorkspacesWritesTheMarker) {
  EXPECT_FALSE(fs::exists(app().file_path()));
  ASSERT_TRUE(migrate());
  restart();
  auto store = open_store(app());
  ASSERT_TRUE(store);
  EXPECT_EQ((*store)->keys(), std::vector<std::string>{std::string(kLegacyMigratedMarker)});
  EXPECT_EQ((*store)->get(kLegacyMigratedMarker), Value(true));
}

TEST_F(MigrationTest, ErrorsEndTheMigrationWithTheirText) {
  // The folder does not exist, so the database cannot be opened.
  EXPECT_FALSE(migrate_legacy_oauth_tokens_to_store(app(), (db_.dir() / "missing" / "x.db").string()));
  // An entry that cannot be read stops the move of that workspace's credentials.
  auto store = open_store(app());
  (*store)->set("ws1", Value{{"access_token", "x"}});
  add_workspace("ws1", R"({"api_token":"api-1"})");
  auto status = migrate();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "missing field `instance_url`");
  // The credential is still in the row: a field is not blanked when its value could not be stored.
  EXPECT_EQ(config_of("ws1"), R"({"api_token":"api-1"})");
  // A cell that was never set, with a registry of its own so that no store loaded earlier can
  // answer in its place.
  MasterKeyCell empty;
  vs::kvstore::Registry registry;
  EXPECT_EQ(migrate_legacy_oauth_tokens_to_store(TokenStore(db_.dir(), {&empty, &registry, "", ""}), db_.path())
                .error()
                .message,
            "OAuth store master key not initialized");
}

// Searches raw bytes, which also finds remains in unused parts of a database page that no query
// would return. A missing file counts as not containing the text.
bool file_contains(const fs::path& p, std::string_view needle) {
  std::ifstream in(p, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  return bytes.find(needle) != std::string::npos;
}

// Blanking a field in SQL does not by itself remove the old bytes from a database file, so this
// test reads the files directly. Each credential is the canary plus its own suffix, which tells
// from a failure which one was left behind.
TEST_F(MigrationTest, MovedCredentialsLeaveNoTraceOnDiskOrInLogs) {
  const std::string canary = "CANARY-5f2c9e71";
  std::string config = R"({"domain":"d","email":"e","access_token":")" + canary + R"(-at","refresh_token":")" +
                       canary + R"(-rt","api_token":")" + canary + R"(-api"})";
  std::string linear_config = R"({"domain":"","email":"","linear":{"accessToken":")" + canary + R"(-lin"}})";
  // Neighbours on the same page keep the old cell's bytes from being reused at once.
  add_workspace("ws0", R"({"domain":"neighbour-before","pad":")" + std::string(300, 'a') + R"("})");
  add_workspace("ws1", config);
  add_workspace("ws4", linear_config, false, "linear");
  add_workspace("ws3", R"({"domain":"neighbour-after","pad":")" + std::string(300, 'b') + R"("})");
  // An array is no usable configuration, so this row is skipped and keeps its text. The bare
  // canary thus stays in the database, which is why the file checks below look for it with a
  // suffix. The log must not show it even so.
  add_workspace("ws2", "[\"" + canary + "\"]");
  {
    auto conn = db_.open();  // the rows are on disk in the main file before the move
    ASSERT_TRUE(conn.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    // Proves that the search finds the token while it is there; without this, the later checks
    // could pass for the wrong reason.
    ASSERT_TRUE(file_contains(db_.path(), canary + "-at"));
  }
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(migrate());
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find(canary), std::string::npos) << log;
  EXPECT_EQ(tokens("ws1"), (WorkspaceOAuthTokens{canary + "-at", canary + "-rt", "d", canary + "-api"}));
  EXPECT_EQ(tokens("ws4"), (WorkspaceOAuthTokens{canary + "-lin", std::nullopt, "", std::nullopt}));
  {
    auto conn = db_.open();
    // Brings the blanked rows into the main file and empties the log. Before this the main file
    // could still hold the old pages, with the changes only in the log.
    ASSERT_TRUE(conn.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  for (const char* suffix : {"-at", "-rt", "-api", "-lin"}) {
    EXPECT_FALSE(file_contains(db_.path(), canary + suffix)) << suffix << " left in the database file";
    // SQLite names the write-ahead log after the database file with "-wal" added. Pages written
    // during the move pass through it, so it is searched too.
    EXPECT_FALSE(file_contains(db_.path() + "-wal", canary + suffix)) << suffix << " left in the WAL";
    EXPECT_FALSE(file_contains(app().file_path(), canary + suffix)) << suffix << " in clear in the token file";
  }
  EXPECT_EQ(config_of("ws1").value().find(canary), std::string::npos);
  EXPECT_EQ(config_of("ws4").value().find(canary), std::string::npos);
}

}  // namespace
}  // namespace secure_tokens
