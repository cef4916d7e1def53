/*
 * Checks a registry that holds one shared object per type and finds it by that type. A second
 * object of a registered type is refused, and a type nobody registered gives null.
 */
#include "platform/app/state.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace demo {
struct DbState {
  std::string path;
};
template <class T>
struct Box {
  T v;
};
}  // namespace demo
struct Flag {
  std::atomic<bool> on{true};
};

TEST(StateRegistry, RegisteredOncePerTypeAndFoundByType) {
  vs::app::StateRegistry reg;
  auto db = std::make_shared<demo::DbState>(demo::DbState{"/tmp/x.db"});
  EXPECT_TRUE(reg.manage(db));
  EXPECT_FALSE(reg.manage(std::make_shared<demo::DbState>(demo::DbState{"/other"})));
  EXPECT_TRUE(reg.manage(std::make_shared<Flag>()));
  EXPECT_EQ(reg.get<demo::DbState>(), db) << "the first registration stays";
  EXPECT_EQ(reg.get<demo::DbState>()->path, "/tmp/x.db");
  EXPECT_EQ(reg.get<demo::Box<int>>(), nullptr);
  EXPECT_EQ(reg.registered(), (std::vector<std::string>{"DbState", "Flag"}));
}

TEST(StateRegistry, ShortTypeNames) {
  EXPECT_EQ(vs::app::state_name<demo::DbState>(), "DbState");
  EXPECT_EQ(vs::app::state_name<Flag>(), "Flag");
  // Only the outer namespace is cut off; the template argument keeps its own.
  EXPECT_EQ(vs::app::state_name<demo::Box<demo::DbState>>(), "Box<demo::DbState>");
}
