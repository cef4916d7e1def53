/*
 * Checks the directory rule at two levels: app_data_root() against real environment variables, and
 * xdg_data_home() against values passed in. The first needs EnvGuard to restore the process
 * environment afterwards. The second can also cover a missing or relative home, which the first
 * would answer from the password database.
 */
#include "platform/paths/runtime_profile.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

class EnvGuard {
 public:
  // Keeps a copy of the old value, because a later setenv may invalidate getenv's pointer. The
  // name is held only as a pointer, so it must outlive the guard.
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
  }
  ~EnvGuard() {
    // An empty old_ records "was unset", which is restored by removal, since a variable set to ""
    // is a different state.
    if (old_) setenv(name_, old_->c_str(), 1); else unsetenv(name_);
  }
  void set(const char* value) {
    if (value) setenv(name_, value, 1); else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(RuntimeProfile, ResolvesDataHomeByXdgRules) {
  EnvGuard xdg("XDG_DATA_HOME"), home("HOME");
  struct Case { const char* xdg; const char* home; const char* want; };
  const Case cases[] = {
      {"/srv/data", "/home/ann", "/srv/data/com.vornsorvel.app"},
      {"relative/data", "/home/ann", "/home/ann/.local/share/com.vornsorvel.app"},  // relative XDG is ignored
      {"", "/home/ann", "/home/ann/.local/share/com.vornsorvel.app"},
      {nullptr, "/home/bob", "/home/bob/.local/share/com.vornsorvel.app"},
  };
  for (const auto& c : cases) {
    xdg.set(c.xdg);
    home.set(c.home);
    auto root = runtime_profile::app_data_root();
    ASSERT_TRUE(root) << root.error().message;
    EXPECT_EQ(root->string(), c.want) << (c.xdg ? c.xdg : "(unset)");
  }
}

TEST(RuntimeProfile, XdgRuleFromGivenValues) {
  using runtime_profile::xdg_data_home;
  struct Case { std::optional<std::string_view> xdg, home; std::optional<std::string> want; };
  const Case cases[] = {
      {"/d", "/h", "/d"},
      {"/d", std::nullopt, "/d"},
      {"", "/h", "/h/.local/share"},
      {"rel/d", "/h", "/h/.local/share"},
      {std::nullopt, "/h", "/h/.local/share"},
      {"", std::nullopt, std::nullopt},
      {std::nullopt, "", std::nullopt},
      {std::nullopt, "rel/h", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = xdg_data_home(c.xdg, c.home);
    // Flattened to an optional string so that one comparison checks both presence and text.
    std::optional<std::string> text = got ? std::optional<std::string>(got->string()) : std::nullopt;
    EXPECT_EQ(text, c.want) << (c.xdg ? *c.xdg : "(unset)") << " / " << (c.home ? *c.home : "(unset)");
  }
}

}  // namespace
