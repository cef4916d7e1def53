// Manager views: create, rename, archive and the live list.
#include <gtest/gtest.h>

#include "desktop/db/manager/manager_sections.hpp"
#include "desktop/db/manager/manager_views.hpp"
#include "desktop/db/manager/tests/manager_fixture.hpp"

namespace {

using namespace manager;

TEST(ManagerViews, CreateTrimsTheNameAndStampsBothTimesAlike) {
  manager_test::ManagerDb db;
  auto row = create_manager_view(db.state(), {"  Team board \t"});
  ASSERT_TRUE(row.has_value()) << row.error().message;
  EXPECT_EQ(row->name, "Team board");
  EXPECT_EQ(row->created_at, row->updated_at);
  EXPECT_FALSE(row->deleted_at);
  auto json = to_json(*row);
  // A live view still has the deleted_at key in its JSON, with the value null, and it counts
  // towards the five keys checked next.
  EXPECT_EQ(vs::json::dump(json["deleted_at"]), "null");
  EXPECT_EQ(json.size(), 5u);
  // Names are not unique.
  EXPECT_TRUE(create_manager_view(db.state(), {"Team board"}).has_value());
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM manager_views WHERE name = 'Team board'"), 2);
}

TEST(ManagerViews, BlankNamesAreRefusedBeforeTheDatabaseIsOpened) {
  // A path that cannot be opened shows that the name is checked first.
  DbState nowhere{"/nonexistent-folder/for/sure/vorn.db"};
  // The last name is the ideographic space, so the blank check must know Unicode spaces and not
  // just the ASCII ones.
  for (const char* name : {"", "   ", "\t\n", "\u3000"}) {
    auto created = create_manager_view(nowhere, {name});
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().message, "Manager view name is required.");
    // The id matches no view, yet the name is what gets reported, so update checks the name before
    // it looks for the row.
    auto updated = update_manager_view(nowhere, {"no-such-id", name});
    ASSERT_FALSE(updated.has_value());
    EXPECT_EQ(updated.error().message, "Manager view name is required.");
  }
}

TEST(ManagerViews, ListShowsLiveViewsMostRecentlyUpdatedFirst) {
  manager_test::ManagerDb db;
  auto a = db.view("A");
  auto b = db.view("B");
  // Sets B later than A by hand, since two rows made in quick succession could carry the same
  // time.
  db.execute("UPDATE manager_views SET updated_at = '2026-01-01T00:00:00.000Z' WHERE id = ?1", a);
  db.execute("UPDATE manager_views SET updated_at = '2026-01-02T00:00:00.000Z' WHERE id = ?1", b);
  // The third view must be missing from the list, which is why the size checked below is 2.
  db.view("Archived", /*archived=*/true);
  auto list = list_manager_views(db.state());
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].name, "B");

  // A rename moves the view to the head.
  ASSERT_TRUE(update_manager_view(db.state(), {a, " A2 "}).has_value());
  // The rename stamps a new updated_at. It has to be later than the time given to B, so the test
  // relies on a clock that is past both fixed times.
  list = list_manager_views(db.state());
  EXPECT_EQ((*list)[0].id, a);
  EXPECT_EQ((*list)[0].name, "A2");
}

TEST(ManagerViews, ArchiveHidesTheViewButLeavesItsSections) {
  manager_test::ManagerDb db;
  auto v = db.view("Board");
  auto s = db.section(v, "Section");
  ASSERT_TRUE(archive_manager_view(db.state(), {v}).has_value());
  EXPECT_NE(db.value("SELECT deleted_at FROM manager_views WHERE id = ?1", v), "<null>");
  EXPECT_TRUE(list_manager_views(db.state())->empty());
  // Listing sections by view id does not ask whether the view is live, so sections of an archived
  // view can still be reached.
  auto sections = list_manager_sections(db.state(), {v});
  ASSERT_EQ(sections->size(), 1u);
  EXPECT_EQ((*sections)[0].id, s);

  // Renaming or archiving again, or an id with a space, changes nothing and succeeds.
  const std::string before = db.snapshot();
  EXPECT_TRUE(update_manager_view(db.state(), {v, "New"}).has_value());
  EXPECT_TRUE(archive_manager_view(db.state(), {v}).has_value());
  // Ids are compared exactly as given. The added space makes this one unknown, unlike names, which
  // are trimmed.
  EXPECT_TRUE(update_manager_view(db.state(), {" " + v, "New"}).has_value());
  EXPECT_TRUE(archive_manager_view(db.state(), {"missing"}).has_value());
  EXPECT_EQ(db.snapshot(), before);
}

TEST(ManagerViews, NormalizedOptionalJsonTrimsAndDropsBlanks) {
  // Missing and blank input both end as no value, so callers have one empty case to handle. Other
  // text loses only its outer whitespace.
  EXPECT_EQ(normalized_optional_json(std::nullopt), std::nullopt);
  EXPECT_EQ(normalized_optional_json(std::string("  ")), std::nullopt);
  EXPECT_EQ(normalized_optional_json(std::string(" {\"a\":1}\n")), std::optional<std::string>("{\"a\":1}"));
}

}  // namespace
