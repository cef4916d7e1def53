/*
 * Checks how resolve_db_path chooses the database file: the command-line option first, then
 * VORN_SORVEL_DB_PATH, then a folder under XDG_DATA_HOME or HOME. The variables come from a map
 * wrapped by env_of, so the machine's own environment plays no part. The last test works in a real
 * folder because the choice of the dev database depends on what is on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "mcp/db_path.hpp"
#include "testing/temp_db.hpp"

namespace mcp {
namespace {

namespace fs = std::filesystem;

// The map is captured by value, so the reader outlives the argument. A missing name gives nullopt
// and an empty value gives "", which keeps unset and empty apart for the cases below.
EnvReader env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(DbPath, RulesInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string expected;
  };
  // Where an option should be passed over, the variable is set to /e.db, so that result shows the
  // fall-through. An empty option value is still a choice and gives "", while an empty variable is
  // skipped.
  const std::vector<Case> cases = {
      {"option wins over env", {"mcp", "--db-path", "/tmp/a.db"}, {{"VORN_SORVEL_DB_PATH", "/e.db"}}, "/tmp/a.db"},
      {"option in last place is ignored", {"mcp", "--db-path"}, {{"VORN_SORVEL_DB_PATH", "/e.db"}}, "/e.db"},
      {"second option is the value", {"mcp", "--db-path", "--db-path"}, {}, "--db-path"},
      {"joined form not recognised", {"mcp", "--db-path=/tmp/a.db"}, {{"VORN_SORVEL_DB_PATH", "/e.db"}}, "/e.db"},
      {"empty value taken verbatim", {"mcp", "--db-path", ""}, {{"VORN_SORVEL_DB_PATH", "/e.db"}}, ""},
      {"empty env counts as unset", {"mcp"}, {{"VORN_SORVEL_DB_PATH", ""}, {"HOME", "/h"}},
       "/h/.local/share/com.vornsorvel.app/vorn-sorvel.db"},
      {"xdg without home", {"mcp"}, {{"XDG_DATA_HOME", "/d"}}, "/d/com.vornsorvel.app/vorn-sorvel.db"},
      {"xdg with trailing slash", {"mcp"}, {{"XDG_DATA_HOME", "/d/"}, {"HOME", "/h"}},
       "/d/com.vornsorvel.app/vorn-sorvel.db"},
      {"empty xdg is ignored", {"mcp"}, {{"XDG_DATA_HOME", ""}, {"HOME", "/h"}},
       "/h/.local/share/com.vornsorvel.app/vorn-sorvel.db"},
      {"relative xdg is ignored", {"mcp"}, {{"XDG_DATA_HOME", "data"}, {"HOME", "/h"}},
       "/h/.local/share/com.vornsorvel.app/vorn-sorvel.db"},
      {"other args ignored", {"mcp", "--verbose", "x"}, {{"HOME", "/h"}},
       "/h/.local/share/com.vornsorvel.app/vorn-sorvel.db"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = resolve_db_path(c.args, env_of(c.env));
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_EQ(*path, c.expected);
  }
}

TEST(DbPath, NoUsableHomeAndNoUsableXdgFails) {
  // Empty and relative values are refused just like absent ones, and the message is the same for
  // all, even when HOME is set to relative/home.
  const std::map<std::string, std::string> envs[] = {
      {},
      {{"XDG_DATA_HOME", ""}},
      {{"XDG_DATA_HOME", "rel"}},
      {{"XDG_DATA_HOME", ""}, {"HOME", ""}},
      {{"HOME", "relative/home"}},
  };
  for (const auto& env : envs) {
    auto path = resolve_db_path({"mcp"}, env_of(env));
    ASSERT_FALSE(path) << *path;
    EXPECT_EQ(path.error().message, "HOME env var not set");
  }
}

TEST(DbPath, DevCandidateWinsWhenAnyEntryIsThere) {
  vs::testing::TempDb dir(vs::testing::TempDb::NoSchema{});
  std::string base = dir.dir().string();
  auto env = env_of({{"XDG_DATA_HOME", base}});
  // The same reader serves both calls, so only the folder created in between can change the
  // answer.
  EXPECT_EQ(*resolve_db_path({"mcp"}, env), base + "/com.vornsorvel.app/vorn-sorvel.db");
  // Even a folder under that name is chosen: opening it then fails, which the request reports.
  fs::create_directories(dir.dir() / "com.vornsorvel.app" / "dev" / "vorn-sorvel.db");
  EXPECT_EQ(*resolve_db_path({"mcp"}, env), base + "/com.vornsorvel.app/dev/vorn-sorvel.db");
}

}  // namespace
}  // namespace mcp
