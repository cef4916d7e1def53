// Provider kinds, slugs and key prefixes, with the slug rule over a real database.
#include <gtest/gtest.h>

#include "desktop/db/workspaces/provider_type.hpp"
#include "testing/temp_db.hpp"

namespace db {
namespace {

TEST(ProviderTypeFromStr, ParsesAfterTrimAndAsciiLowering) {
  struct Case {
    std::string_view text;
    std::optional<ProviderType> kind;
    std::string_view error;
  };
  // The error repeats the text after trimming and lowering, not as it was given: "  Jira Cloud "
  // is reported as "jira cloud". Inner spaces stay and make the name unknown.
  const Case cases[] = {
      {"  JIRA ", ProviderType::Jira, ""},
      {"GitHub", ProviderType::Github, ""},
      {"local", ProviderType::Local, ""},
      {"\xc2\xa0Linear\t", ProviderType::Linear, ""},  // no-break space is white space
      {"", std::nullopt, "unknown provider type: "},
      {"Jira Cloud", std::nullopt, "unknown provider type: jira cloud"},
      {"  Jira Cloud ", std::nullopt, "unknown provider type: jira cloud"},
      {"J\xc3\x8fRA", std::nullopt, "unknown provider type: j\xc3\x8fra"},  // non-ASCII kept as is
  };
  for (const Case& c : cases) {
    auto r = ProviderType::from_str(c.text);
    // An empty kind marks a case that must be refused; error is compared for those cases alone.
    if (c.kind) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().message;
      EXPECT_EQ(*r, *c.kind) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message, c.error);
    }
  }
}

TEST(ProviderTypeFromStr, IndexAndTextFollowTheFixedOrder) {
  // The numbers are pinned one by one, so reordering the kinds fails here even though the text
  // round trip below would still pass.
  EXPECT_EQ(ProviderType(ProviderType::Jira).index(), 0u);
  EXPECT_EQ(ProviderType(ProviderType::Local).index(), 1u);
  EXPECT_EQ(ProviderType(ProviderType::Linear).index(), 2u);
  EXPECT_EQ(ProviderType(ProviderType::Github).index(), 3u);
  struct Case {
    ProviderType::Kind kind;
    std::string_view text;
  };
  const Case cases[] = {{ProviderType::Jira, "jira"},
                        {ProviderType::Local, "local"},
                        {ProviderType::Linear, "linear"},
                        {ProviderType::Github, "github"}};
  for (const Case& c : cases) {
    EXPECT_EQ(ProviderType(c.kind).as_str(), c.text);
    auto parsed = ProviderType::from_str(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, c.kind) << c.text;
  }
}

// Unlike from_str this has no failure: a missing, blank or unknown request becomes jira, and known
// names are still trimmed and lowered.
TEST(NormalizeRequestedProviderType, FallsBackToJira) {
  struct Case {
    std::optional<std::string> in;
    std::string out;
  };
  const Case cases[] = {
      {std::nullopt, "jira"}, {"", "jira"},         {"   ", "jira"},     {"LOCAL", "local"},
      {"Linear", "linear"},   {"gitHub", "github"}, {"gitlab", "jira"},  {"jira", "jira"},
      {" local ", "local"},   {"local-only", "jira"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_requested_provider_type(c.in), c.out) << c.in.value_or("<none>");
}

TEST(SlugifyWorkspaceName, KeepsAsciiAlnumAndFoldsSeparators) {
  struct Case {
    std::string_view name;
    std::string_view slug;
  };
  // Lowering covers Unicode and comes before the ASCII filter, which is why the Kelvin sign
  // survives as 'k'. A run of separators gives one hyphen, even with dropped characters inside:
  // "Q3 / Ops" becomes "q3-ops". Hyphens at the ends vanish, and an empty result becomes
  // "workspace". Some literals are split because a following letter such as 'b' or 'e' would be
  // read as part of the hex escape.
  const Case cases[] = {
      {"My Team", "my-team"},
      {"  --Hello__World--  ", "hello-world"},
      {"a - b", "a-b"},
      {"a.b", "ab"},
      {"Q3 / Ops", "q3-ops"},
      {"Caf\xc3\xa9 D\xc3\xa9j\xc3\xa0", "caf-dj"},
      {"\xc3\xa9\xc3\xa9", "workspace"},
      {"___", "workspace"},
      {"", "workspace"},
      {"   ", "workspace"},
      {"a\xc2\xa0" "b", "a-b"},           // no-break space separates
      {"\xe2\x84\xaa" "elvin", "kelvin"},  // Kelvin sign lower-cases to 'k'
      {"\xc4\xb0stanbul", "istanbul"},     // capital I with dot: 'i' plus a dropped combining dot
      {"a.-.b", "a-b"},                    // dropped characters neither start nor break a run
      {"-a", "a"},
      {"A1  B2", "a1-b2"},
  };
  for (const Case& c : cases) EXPECT_EQ(slugify_workspace_name(c.name), c.slug) << c.name;
}

TEST(ComputeLocalKeyPrefix, TakesInitialsOrLeadingCharacters) {
  struct Case {
    std::string_view name;
    std::string_view prefix;
  };
  const Case cases[] = {
      {"Local", "LOC"},
      {"my team space", "MTS"},
      {"Data Platform Team Four", "DPT"},
      {"A B C D", "ABC"},
      {"\xc3\xbc" "ber cool", "BC"},
      {"\xc3\xa9t\xc3\xa9", "T"},
      {"x", "X"},
      {"A-B", "AB"},
      {"!!! B", "B"},
      {"!!! ??? ### D", "LOC"},
      {"", "LOC"},
      {"   ", "LOC"},
      {"Team Alpha", "TA"},
      {"ops2024", "OPS"},
      {"9lives", "9LI"},
      {"  a\xe2\x80\x83" "b  ", "AB"},  // em space splits words
  };
  for (const Case& c : cases) EXPECT_EQ(compute_local_key_prefix(c.name), c.prefix) << c.name;
}

class SlugDbTest : public ::testing::Test {
 protected:
  // A failed ASSERT in here leaves this helper only; the calling test records the failure and runs
  // on.
  void add(std::string_view id, std::string_view slug, bool deleted = false) {
    auto r = conn_.execute(
        "INSERT INTO workspaces (id, name, slug, provider_type, deleted_at) VALUES (?1, ?1, ?2, 'jira', ?3)", id, slug,
        deleted ? std::optional<std::string>("2026-01-01T00:00:00.000Z") : std::nullopt);
    ASSERT_TRUE(r) << r.error().message;
  }
  // Must stay above conn_, which is opened from it. Members are destroyed in reverse order, so the
  // connection goes before the database.
  vs::testing::TempDb db_;
  vs::sqlite::Connection conn_ = db_.open();
};

TEST_F(SlugDbTest, FirstFreeCandidateAmongLiveWorkspaces) {
  // The function proposes a slug without reserving it, so the result changes once add() has stored
  // a row.
  EXPECT_EQ(unique_workspace_slug(conn_, "Ops").value(), "ops");
  add("w1", "ops");
  add("w2", "ops-1");
  EXPECT_EQ(unique_workspace_slug(conn_, "Ops").value(), "ops-2");
  EXPECT_EQ(unique_workspace_slug(conn_, "  OPS  ").value(), "ops-2");
}

TEST_F(SlugDbTest, SoftDeletedWorkspaceFreesItsSlug) {
  // Probing skips deleted rows, matching the partial index: both ignore w1, so "ops" is free
  // again.
  add("w1", "ops", /*deleted=*/true);
  EXPECT_EQ(unique_workspace_slug(conn_, "Ops").value(), "ops");
  add("w2", "ops");  // the partial unique index allows the live twin
  EXPECT_EQ(unique_workspace_slug(conn_, "Ops").value(), "ops-1");
}

TEST_F(SlugDbTest, AfterNinetyNineSuffixesTheHundredthIsUnprobedAndTheIndexGuards) {
  add("w0", "ops");
  // Together with w0 this takes the plain slug and the suffixes 1 to 99, which are all the
  // candidates that get probed.
  for (int n = 1; n <= 99; ++n) add("w" + std::to_string(n), "ops-" + std::to_string(n));
  EXPECT_EQ(unique_workspace_slug(conn_, "Ops").value(), "ops-100");
  add("w100", "ops-100");
  // The same slug comes back although w100 now holds it. A caller therefore has to expect the
  // insert to fail on the unique index.
  EXPECT_EQ(unique_workspace_slug(conn_, "Ops").value(), "ops-100");
  auto dup = conn_.execute("INSERT INTO workspaces (id, name, slug) VALUES ('w101', 'Ops', 'ops-100')");
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().message.find("UNIQUE"), std::string::npos) << dup.error().message;
}

TEST_F(SlugDbTest, FailingProbeReturnsItsMessage) {
  // Dropping a table deletes its rows first, which foreign keys could refuse or cascade, so they
  // are switched off before.
  ASSERT_TRUE(conn_.exec("PRAGMA foreign_keys = OFF; DROP TABLE workspaces;"));
  auto r = unique_workspace_slug(conn_, "Ops");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("no such table"), std::string::npos) << r.error().message;
}

TEST_F(SlugDbTest, WorkspaceProviderTypeOfLiveRowsOnly) {
  ASSERT_TRUE(conn_.execute("INSERT INTO workspaces (id, name, slug, provider_type) VALUES ('a', 'A', 'a', 'linear')"));
  add("gone", "gone", /*deleted=*/true);
  EXPECT_EQ(workspace_provider_type(conn_, "a").value(), "linear");
  // The id is matched as given: " a" is not trimmed to "a". Deleted and unknown ids get the same
  // message.
  for (std::string_view id : {"gone", "missing", " a"}) {
    auto r = workspace_provider_type(conn_, id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().message, "Workspace not found.");
  }
}

}  // namespace
}  // namespace db
