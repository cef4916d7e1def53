// Manager sources: defaults, normalisation, refresh marks and soft deletes.
#include <gtest/gtest.h>

#include "desktop/db/manager/manager_sources.hpp"
#include "desktop/db/manager/tests/manager_fixture.hpp"

namespace {

using namespace manager;
using manager_test::ManagerDb;

// Gives success a fixed text, so one string comparison checks both outcomes and a mismatch prints
// the real message.
std::string error_of(const vs::Status& s) { return s ? std::string("<ok>") : s.error().message; }
// The overload for calls that return a value; it drops the value and keeps only the outcome, so
// both kinds of call are compared alike.
template <class T>
std::string error_of(const vs::Result<T>& r) {
  return r ? std::string("<ok>") : r.error().message;
}

// A fresh database with one view and one section in it. Members are initialised in the order they
// are declared, and view and section call db, so db must stay first.
struct Section {
  ManagerDb db;
  std::string view = db.view();
  std::string section = db.section(view, "S");
  // The column name is joined into the SQL because SQLite cannot bind a name, while the id is
  // bound. Values come back as text: 3 reads as "3", false as "0" and NULL as "<null>".
  std::string col(const std::string& id, const std::string& column) {
    return db.value("SELECT " + column + " FROM manager_sources WHERE id = ?1", id);
  }
};

TEST(ManagerSources, CreateTrimsAndFillsDefaults) {
  Section f;
  // Each text has spaces around it, and the last two arguments, sort order and enabled flag, are
  // left out. The checks below expect 0 and true in their place.
  auto row = create_manager_source(f.db.state(), {" " + f.section + " ", " person ", "  Dana lane ",
                                                  std::string("  {\"query\":\"dana\"}  "), std::nullopt, std::nullopt});
  ASSERT_TRUE(row.has_value()) << row.error().message;
  EXPECT_EQ(row->manager_section_id, f.section);
  EXPECT_EQ(row->source_type, "person");
  EXPECT_EQ(row->name, "Dana lane");
  EXPECT_EQ(row->config_json, std::optional<std::string>("{\"query\":\"dana\"}"));
  EXPECT_EQ(row->sort_order, 0);
  EXPECT_TRUE(row->is_enabled);
  EXPECT_FALSE(row->last_refreshed_at);
  EXPECT_EQ(row->created_at, row->updated_at);
  auto json = to_json(*row);
  // Pins the number of JSON keys, so a field added to or dropped from the output must be matched
  // here.
  EXPECT_EQ(json.size(), 12u);
  EXPECT_EQ(json["is_enabled"], true);
  EXPECT_TRUE(json["last_error"].is_null());

  // Missing and blank configs are both stored as NULL. Text that is not JSON is stored unchanged,
  // so readers of config_json cannot count on it parsing.
  struct Case {
    std::optional<std::string> config;
    const char* stored;
  } configs[] = {{std::nullopt, "<null>"}, {std::string("   "), "<null>"}, {std::string("not json"), "not json"}};
  for (const auto& c : configs) {
    // Order 3 and the flag false differ from the defaults 0 and true, which shows that given
    // values, false included, are kept.
    auto r = create_manager_source(f.db.state(), {f.section, "jql", "Q", c.config, 3, false});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(f.col(r->id, "config_json"), c.stored);
    EXPECT_EQ(f.col(r->id, "sort_order"), "3");
    EXPECT_EQ(f.col(r->id, "is_enabled"), "0");
  }
  // A type outside the known ones is stored and listed.
  ASSERT_TRUE(create_manager_source(f.db.state(), {f.section, "custom_kind", "C", std::nullopt, 9, true}).has_value());
  // Five rows are expected: the first one, three from the loop and the custom one. The loop's rows
  // are disabled, so the list does not filter on the flag. Their orders are 0, 3, 3, 3 and 9,
  // which puts the custom row last.
  auto list = list_manager_sources(f.db.state(), {f.section});
  ASSERT_EQ(list->size(), 5u);
  EXPECT_EQ(list->back().source_type, "custom_kind");
}

TEST(ManagerSources, RefusalsComeInOrderAndWriteNothing) {
  Section f;
  // This path cannot be opened. Getting a validation message from it proves that the arguments are
  // checked before the database is touched.
  DbState nowhere{"/nonexistent/x.db"};
  // All three fields are blank here but only the section is reported. The next two calls fill one
  // more field each, which fixes the order as section, type, name.
  EXPECT_EQ(error_of(create_manager_source(nowhere, {" ", " ", " ", std::nullopt, std::nullopt, std::nullopt})),
            "managerSectionId is required.");
  EXPECT_EQ(error_of(create_manager_source(nowhere, {"s", " ", " ", std::nullopt, std::nullopt, std::nullopt})),
            "sourceType is required.");
  EXPECT_EQ(error_of(create_manager_source(nowhere, {"s", "jql", "\t", std::nullopt, std::nullopt, std::nullopt})),
            "Source name is required.");
  EXPECT_EQ(error_of(update_manager_source(nowhere, {"id", " ", " ", std::nullopt, std::nullopt, std::nullopt})),
            "sourceType is required.");
  EXPECT_EQ(error_of(update_manager_source(nowhere, {"id", "jql", " ", std::nullopt, std::nullopt, std::nullopt})),
            "Source name is required.");
  // The section id is not blank, so it passes the argument checks and the insert is refused by the
  // foreign key. The test looks for a part of the message because the rest is SQLite's wording.
  auto orphan = create_manager_source(f.db.state(), {"no-such-section", "jql", "Q", std::nullopt, std::nullopt, std::nullopt});
  ASSERT_FALSE(orphan.has_value());
  EXPECT_NE(orphan.error().message.find("FOREIGN KEY"), std::string::npos);
  EXPECT_EQ(f.db.count("SELECT COUNT(*) FROM manager_sources"), 0);
}

TEST(ManagerSources, UpdateWithoutOrderOrFlagResetsThem) {
  Section f;
  // Starts from order 5 and disabled, both unlike the defaults, so the later 0 and 1 can only come
  // from the update.
  auto id = f.db.source(f.section, "jql", std::string("{}"), 5, /*enabled=*/false);
  // An update replaces the values instead of merging them: a blank config clears the stored "{}",
  // and a missing order or flag goes back to its default. A caller that wants to keep them must
  // send them again.
  ASSERT_EQ(error_of(update_manager_source(f.db.state(), {id, " project ", " P ", std::string(" "), std::nullopt, std::nullopt})),
            "<ok>");
  EXPECT_EQ(f.col(id, "source_type"), "project");
  EXPECT_EQ(f.col(id, "name"), "P");
  EXPECT_EQ(f.col(id, "config_json"), "<null>");
  EXPECT_EQ(f.col(id, "sort_order"), "0");
  EXPECT_EQ(f.col(id, "is_enabled"), "1");
  // The update arguments carry no section, so a source stays in the section it was created in.
  EXPECT_EQ(f.col(id, "manager_section_id"), f.section);
}

TEST(ManagerSources, RefreshMarksAndDeletes) {
  Section f;
  auto id = f.db.source(f.section, "jql", std::nullopt);
  ASSERT_EQ(error_of(mark_manager_source_refreshed(f.db.state(), {id, std::string("  timeout  ")})), "<ok>");
  EXPECT_EQ(f.col(id, "last_error"), "timeout");
  EXPECT_NE(f.col(id, "last_refreshed_at"), "<null>");
  // A blank error counts as no error and clears the "timeout" left by the mark before it.
  ASSERT_EQ(error_of(mark_manager_source_refreshed(f.db.state(), {id, std::string("   ")})), "<ok>");
  EXPECT_EQ(f.col(id, "last_error"), "<null>");

  ASSERT_EQ(error_of(delete_manager_source(f.db.state(), {id})), "<ok>");
  // The row can still be read after the delete, because deleting only sets deleted_at. The list
  // leaves such rows out.
  const auto deleted_at = f.col(id, "deleted_at");
  EXPECT_NE(deleted_at, "<null>");
  EXPECT_TRUE(list_manager_sources(f.db.state(), {f.section})->empty());
  // A second delete, a mark or an update of the deleted row changes nothing.
  const auto before = f.db.snapshot();
  // These three calls succeed although no live row matches, so a caller cannot learn from the
  // status whether anything changed.
  EXPECT_EQ(error_of(delete_manager_source(f.db.state(), {id})), "<ok>");
  EXPECT_EQ(error_of(mark_manager_source_refreshed(f.db.state(), {id, std::string("x")})), "<ok>");
  EXPECT_EQ(error_of(update_manager_source(f.db.state(), {id, "jql", "n", std::nullopt, 1, true})), "<ok>");
  EXPECT_EQ(f.db.snapshot(), before);
}

TEST(ManagerSources, ListOrdersBySortOrderThenAge) {
  Section f;
  // Rows are created in the reverse of the expected order, so a list in insertion order would
  // fail. The names late and early refer to the creation times set below.
  auto late = f.db.source(f.section, "jql", std::nullopt, 1);
  auto early = f.db.source(f.section, "jql", std::nullopt, 1);
  auto first = f.db.source(f.section, "jql", std::nullopt, 0);
  // Rows made one after the other may share a timestamp, so fixed times are written to make the
  // tie between the two rows of order 1 certain to resolve by age.
  f.db.execute("UPDATE manager_sources SET created_at = '2026-01-02T00:00:00.000Z' WHERE id = ?1", late);
  f.db.execute("UPDATE manager_sources SET created_at = '2026-01-01T00:00:00.000Z' WHERE id = ?1", early);
  auto list = list_manager_sources(f.db.state(), {f.section});
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].id, first);
  EXPECT_EQ((*list)[1].id, early);
  EXPECT_EQ((*list)[2].id, late);
}

TEST(ManagerSources, ReorderNeedsEachLiveSourceExactlyOnce) {
  Section f;
  auto a = f.db.source(f.section, "jql", std::nullopt, 0);
  auto b = f.db.source(f.section, "jql", std::nullopt, 1);
  auto gone = f.db.source(f.section, "jql", std::nullopt, 2, true, /*deleted=*/true);
  auto foreign = f.db.source(f.db.section(f.view, "Other"), "jql", std::nullopt);
  const std::string wrong = "orderedSourceIds must list each live source of the section exactly once.";
  const auto before = f.db.snapshot();
  // In turn: b is missing, a deleted source is included, a is repeated, a source of another
  // section is used, and nothing is listed. {a, a} and {a, foreign} have the right length of two,
  // so comparing counts alone would let them through.
  for (const auto& ids : std::vector<std::vector<std::string>>{{a}, {a, b, gone}, {a, a}, {a, foreign}, {}}) {
    EXPECT_EQ(error_of(reorder_manager_sources(f.db.state(), {f.section, ids})), wrong);
  }
  // A refused list must leave no partial renumbering behind.
  EXPECT_EQ(f.db.snapshot(), before);
  // The blank section is reported even with an empty list and a path that cannot be opened, so
  // that check comes first.
  EXPECT_EQ(error_of(reorder_manager_sources(DbState{"/nonexistent/x.db"}, {"  ", {}})), "managerSectionId is required.");
  // Each source gets its position in the list as its order: b becomes 0 and a becomes 1. The
  // deleted source is not renumbered and keeps 2.
  ASSERT_EQ(error_of(reorder_manager_sources(f.db.state(), {f.section, {b, a}})), "<ok>");
  EXPECT_EQ(f.col(b, "sort_order"), "0");
  EXPECT_EQ(f.col(a, "sort_order"), "1");
  EXPECT_EQ(f.col(gone, "sort_order"), "2");
}

}  // namespace
