#include "desktop/db/core/brimel_tags.hpp"

#include <gtest/gtest.h>

namespace {

TEST(TagsJsonFromTitle, CollectsHashtagLabels) {
  struct Case {
    std::string title;
    std::string json;
  };
  const Case cases[] = {
      {"", "[]"},
      {"Plain title", "[]"},
      {"#standup notes", R"(["standup"])"},
      {"Weekly #standup and #release", R"(["standup","release"])"},
      {"##double #", R"(["double"])"},          // leading '#'s removed; a bare '#' gives nothing
      {"#a#b c", R"(["a"])"},                   // cut at the next '#'
      {"mid#word #x", R"(["x"])"},              // only pieces that begin with '#'
      {"#Work #work #WORK #other", R"(["Work","other"])"},  // first spelling wins
      {"#Éclair #éclair", R"(["Éclair"])"},     // lower-casing beyond ASCII
      {"#tab\there\n#next", R"(["tab","next"])"},
      {"#one\u00a0#two", R"(["one","two"])"},  // no-break space separates
      {"#quote\"d", R"(["quote\"d"])"},
      {"#emoji🚀 #日本", R"(["emoji🚀","日本"])"},
      {std::string("#bad\xff"), "[]"},  // cannot be written as JSON
  };
  for (const auto& c : cases) EXPECT_EQ(db::tags_json_from_title(c.title), c.json) << c.title;
}

}  // namespace
