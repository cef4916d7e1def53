// The section tree: parent validation, the scope test, and the writes that renumber or
// delete several rows at once.
#include <gtest/gtest.h>

#include "desktop/db/manager/manager_sections.hpp"
#include "desktop/db/manager/manager_sources.hpp"
#include "desktop/db/manager/tests/manager_fixture.hpp"

namespace {

using namespace manager;
using manager_test::ManagerDb;

// For operations that return no row. Where this and the template below both match, overload
// resolution prefers the plain function.
std::string error_of(const vs::Status& s) { return s ? std::string("<ok>") : s.error().message; }
template <class T>
std::string error_of(const vs::Result<T>& r) {
  return r ? std::string("<ok>") : r.error().message;
}

// A chain top → d2 → d3 → d4 in one view, and a section of another view.
struct Tree {
  // Each initializer uses the members above it, so the declaration order is also the insertion
  // order. d4 sits at depth 4, the deepest allowed, which makes it the one parent in the chain
  // that can take no child.
  ManagerDb db;
  std::string view = db.view("V");
  std::string other_view = db.view("Other");
  std::string d1 = db.section(view, "d1");
  std::string d2 = db.section(view, "d2", d1);
  std::string d3 = db.section(view, "d3", d2);
  std::string d4 = db.section(view, "d4", d3);
  std::string foreign = db.section(other_view, "foreign");

  // Calls the parent check directly on a connection, apart from create and update. No `section`
  // stands for one that does not exist yet, and no `parent` for the top level.
  vs::Status validate(std::optional<std::string> section, std::optional<std::string> parent) {
    auto conn = db.conn();
    return validate_manager_section_parent(conn, view, section, parent);
  }
};

// The new depth is the parent's depth plus one: under d3 that is 4 and passes, under d4 it is 5
// and fails. For the cycle case, the walk up from d3 passes d2 and reaches d1, the section being
// moved.
TEST(ManagerSectionTree, ParentValidationTable) {
  Tree t;
  auto deleted = t.db.section(t.view, "gone", std::nullopt, 0, /*deleted=*/true);
  struct Case {
    const char* what;
    std::optional<std::string> section;
    std::optional<std::string> parent;
    const char* expected;
  } cases[] = {
      {"top level", std::nullopt, std::nullopt, "<ok>"},
      {"under depth 1", std::nullopt, t.d1, "<ok>"},
      {"under depth 2", std::nullopt, t.d2, "<ok>"},
      {"under depth 3", std::nullopt, t.d3, "<ok>"},
      {"under depth 4", std::nullopt, t.d4, "Section nesting depth limit exceeded (max 4)."},
      {"own parent", t.d2, t.d2, "Section cannot be its own parent."},
      {"under its grandchild", t.d1, t.d3, "Nested cycle detected for manager sections."},
      {"parent of another view", std::nullopt, t.foreign, "Parent section must belong to the same manager view."},
      {"deleted parent", std::nullopt, deleted, "Parent section not found."},
      {"missing parent", std::nullopt, std::string("nope"), "Parent section not found."},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(t.validate(c.section, c.parent)), c.expected) << c.what;
}

TEST(ManagerSectionTree, StoredLoopsAndLongChainsHitTheGuard) {
  Tree t;
  // Two sections naming each other, written by SQL.
  auto x = t.db.section(t.view, "x");
  // y can name x only once x exists, so the loop has to be closed by a second statement.
  auto y = t.db.section(t.view, "y", x);
  t.db.execute("UPDATE manager_sections SET parent_section_id = ?1 WHERE id = ?2", y, x);
  const std::string guard = "Detected invalid section hierarchy (cycle guard hit).";
  // Without a section there is nothing to search for among the ancestors, so this reaches the
  // depth count. The next call looks for d1 while going round x and y and never meets it. Both end
  // in the guard's message, not in "Nested cycle", which is kept for a loop through the section
  // being moved.
  EXPECT_EQ(error_of(t.validate(std::nullopt, x)), guard);     // the depth walk
  EXPECT_EQ(error_of(t.validate(t.d1, x)), guard);             // the cycle walk
  // A chain of 70 live ancestors.
  std::string parent = t.db.section(t.view, "c0");
  // The last parent is c69, at depth 70. The guard's message and not the "max 4" one comes back,
  // so the walk gives up on its step count before the depth is compared with the limit.
  for (int i = 1; i < 70; ++i) parent = t.db.section(t.view, "c" + std::to_string(i), parent);
  EXPECT_EQ(error_of(t.validate(std::nullopt, parent)), guard);
  // An ancestor deleted under a chain: the cycle walk and the depth walk name it apart.
  auto gone = t.db.section(t.view, "gone", std::nullopt, 0, true);
  // The two messages below also show the order of the checks: with a section given, the search for
  // a cycle runs before the depth count and is the first to meet the deleted ancestor.
  auto orphan = t.db.section(t.view, "orphan", gone);
  EXPECT_EQ(error_of(t.validate(t.d1, orphan)), "Section hierarchy reference not found.");
  EXPECT_EQ(error_of(t.validate(std::nullopt, orphan)), "Parent section not found.");
}

// Ids and names are trimmed, a blank parent means the top level, and a missing sort order becomes
// 0.
TEST(ManagerSectionTree, CreateNormalizesAndChecksBeforeWriting) {
  Tree t;
  auto top = create_manager_section(t.db.state(), {"  " + t.view + " ", std::string("   "), " Name ", std::nullopt});
  ASSERT_TRUE(top.has_value()) << top.error().message;
  EXPECT_EQ(top->manager_view_id, t.view);
  EXPECT_FALSE(top->parent_section_id);
  EXPECT_EQ(top->name, "Name");
  EXPECT_EQ(top->sort_order, 0);
  EXPECT_EQ(top->created_at, top->updated_at);

  // The padded d3 must be trimmed before it is looked up. The new section lands at depth 4, the
  // last one allowed.
  auto child = create_manager_section(t.db.state(), {t.view, " " + t.d3 + " ", "Deep", 7});
  ASSERT_TRUE(child.has_value()) << child.error().message;
  EXPECT_EQ(child->parent_section_id, t.d3);
  EXPECT_EQ(child->sort_order, 7);

  const auto before = t.db.snapshot();
  // No database can be opened at this path, so getting an argument message instead of an open
  // error proves that the arguments are checked first. With both blank, the view id is reported
  // before the name.
  DbState nowhere{"/nonexistent-folder/x.db"};
  EXPECT_EQ(error_of(create_manager_section(nowhere, {" ", std::nullopt, " ", std::nullopt})), "managerViewId is required.");
  EXPECT_EQ(error_of(create_manager_section(nowhere, {t.view, std::nullopt, " ", std::nullopt})), "Section name is required.");
  EXPECT_EQ(error_of(create_manager_section(t.db.state(), {t.view, t.d4, "Too deep", std::nullopt})),
            "Section nesting depth limit exceeded (max 4).");
  // A top-level section has no parent to compare views with, so the unknown view is caught by the
  // database's foreign key. SQLite enforces those only on connections that turn them on, so this
  // also guards that setting.
  auto no_view = create_manager_section(t.db.state(), {"no-such-view", std::nullopt, "X", std::nullopt});
  ASSERT_FALSE(no_view.has_value());
  EXPECT_NE(no_view.error().message.find("FOREIGN KEY"), std::string::npos) << no_view.error().message;
  EXPECT_EQ(t.db.snapshot(), before);

  // An archived view still has its row, which satisfies the foreign key, and create adds no check
  // of its own. This comes after the snapshot comparison because it does write.
  auto archived = t.db.view("Archived", true);
  EXPECT_TRUE(create_manager_section(t.db.state(), {archived, std::nullopt, "Still", std::nullopt}).has_value());
}

// A parent is checked only when it differs from the stored one. Otherwise a section whose position
// has become invalid through changes elsewhere could not even be renamed.
TEST(ManagerSectionTree, UpdateValidatesOnlyAChangedParent) {
  Tree t;
  // Move a top-level section with two levels below it under d3: its grandchild ends at depth 6.
  auto m = t.db.section(t.view, "m");
  auto m2 = t.db.section(t.view, "m2", m);
  auto m3 = t.db.section(t.view, "m3", m2);
  // Only the moved section's own depth counts: m goes under d3 to depth 4 and passes, although m2
  // and m3 are carried along to 5 and 6.
  ASSERT_EQ(error_of(update_manager_section(t.db.state(), {m, t.d3, "m", std::nullopt})), "<ok>");
  // A rename of the depth-6 section keeps its parent and succeeds.
  EXPECT_EQ(error_of(update_manager_section(t.db.state(), {m3, std::nullopt, " renamed ", std::nullopt})), "<ok>");
  // The rename passed no parent at all, which means "keep it". That is different from a blank
  // string, which moves the section to the top level.
  EXPECT_EQ(t.db.value("SELECT name FROM manager_sections WHERE id = ?1", m3), "renamed");
  // Repeating the same parent is no change either.
  EXPECT_EQ(error_of(update_manager_section(t.db.state(), {m3, m2, "again", std::nullopt})), "<ok>");
  // Moving it under another parent is validated.
  EXPECT_EQ(error_of(update_manager_section(t.db.state(), {m3, t.d4, "m3", std::nullopt})),
            "Section nesting depth limit exceeded (max 4).");

  // A child of a deleted section: renames pass, a move to the top level passes.
  auto gone = t.db.section(t.view, "gone");
  auto child = t.db.section(t.view, "child", gone);
  t.db.execute("UPDATE manager_sections SET deleted_at = 'x' WHERE id = ?1", gone);
  // As a new parent, a deleted section would be refused with "Parent section not found."; here it
  // equals the stored value, so it is not looked at.
  EXPECT_EQ(error_of(update_manager_section(t.db.state(), {child, gone, "child 2", std::nullopt})), "<ok>");
  EXPECT_EQ(error_of(update_manager_section(t.db.state(), {child, std::string("  "), "child 3", std::nullopt})), "<ok>");
  // The fixture gives SQL NULL as "<null>", so the blank parent was stored as no parent and not as
  // an empty string.
  EXPECT_EQ(t.db.value("SELECT parent_section_id FROM manager_sections WHERE id = ?1", child), "<null>");

  // Own parent, a cycle, a missing section.
  EXPECT_EQ(error_of(update_manager_section(t.db.state(), {t.d2, t.d2, "d2", std::nullopt})),
            "Section cannot be its own parent.");
  // d4 is also too deep to take a child, so the message shows that the cycle check comes before
  // the depth check.
  EXPECT_EQ(error_of(update_manager_section(t.db.state(), {t.d1, t.d4, "d1", std::nullopt})),
            "Nested cycle detected for manager sections.");
  EXPECT_EQ(error_of(update_manager_section(t.db.state(), {"nope", std::nullopt, "x", std::nullopt})), "Section not found.");
  EXPECT_EQ(error_of(update_manager_section(t.db.state(), {"nope", t.d1, "x", std::nullopt})), "Section not found.");
  // With both a missing section and a blank name, the name is reported, so the arguments are
  // checked before the row is looked up.
  EXPECT_EQ(error_of(update_manager_section(t.db.state(), {"nope", t.d1, " ", std::nullopt})), "Section name is required.");
}

TEST(ManagerSectionTree, UpdateKeepsOrMovesTheSortOrder) {
  Tree t;
  // 9 is neither the default 0 nor the value passed later, so both a kept and a changed order can
  // be recognized.
  t.db.execute("UPDATE manager_sections SET sort_order = 9 WHERE id = ?1", t.d2);
  ASSERT_TRUE(update_manager_section(t.db.state(), {t.d2, std::nullopt, "d2", std::nullopt}).has_value());
  EXPECT_EQ(t.db.value("SELECT sort_order FROM manager_sections WHERE id = ?1", t.d2), "9");
  EXPECT_EQ(t.db.value("SELECT parent_section_id FROM manager_sections WHERE id = ?1", t.d2), t.d1);
  // 0 is a real value to store here; code that took it for "not given" would leave the 9 in place.
  ASSERT_TRUE(update_manager_section(t.db.state(), {t.d2, std::nullopt, "d2", 0}).has_value());
  EXPECT_EQ(t.db.value("SELECT sort_order FROM manager_sections WHERE id = ?1", t.d2), "0");
}

// Deletion does not go down the tree. The section and its direct sources are marked, while child
// sections and their sources stay live.
TEST(ManagerSectionTree, DeleteMarksTheSectionAndItsOwnSourcesOnly) {
  Tree t;
  auto own = t.db.source(t.d2, "jql", std::nullopt);
  auto below = t.db.source(t.d3, "jql", std::nullopt);
  ASSERT_TRUE(delete_manager_section(t.db.state(), {t.d2}).has_value());
  EXPECT_NE(t.db.value("SELECT deleted_at FROM manager_sections WHERE id = ?1", t.d2), "<null>");
  EXPECT_NE(t.db.value("SELECT deleted_at FROM manager_sources WHERE id = ?1", own), "<null>");
  EXPECT_EQ(t.db.value("SELECT deleted_at FROM manager_sources WHERE id = ?1", below), "<null>");
  auto listed = list_manager_sections(t.db.state(), {t.view});
  ASSERT_EQ(listed->size(), 3u);  // d1, d3 (still naming d2), d4
  // The child keeps naming its deleted parent, and the listing above still returns it, so readers
  // of the list must expect a parent id that is not in it.
  EXPECT_EQ(t.db.value("SELECT parent_section_id FROM manager_sections WHERE id = ?1", t.d3), t.d2);
  // A rename of the child that repeats the deleted parent passes (the parent is unchanged).
  EXPECT_TRUE(update_manager_section(t.db.state(), {t.d3, t.d2, "d3", std::nullopt}).has_value());
  // Deleting again, or a missing id, succeeds without change.
  const auto before = t.db.snapshot();
  // An already deleted section keeps the deletion mark it has, so repeating the call is harmless.
  EXPECT_TRUE(delete_manager_section(t.db.state(), {t.d2}).has_value());
  EXPECT_TRUE(delete_manager_section(t.db.state(), {"nope"}).has_value());
  EXPECT_EQ(t.db.snapshot(), before);
}

// List order is sort order first and then creation time. A has 0, B and C share 1, and D has 5, so
// the result is A, B, C, D with orders 0 to 3 and no parents.
TEST(ManagerSectionTree, FlattenRenumbersInListOrder) {
  ManagerDb db;
  auto v = db.view();
  auto a = db.section(v, "A", std::nullopt, 0);
  auto b = db.section(v, "B", a, 1);
  auto c = db.section(v, "C", std::nullopt, 1);
  auto d = db.section(v, "D", b, 5);
  // Fixed creation times decide the tie between B and C; without them the expected order would
  // hang on when the fixture inserted the rows.
  db.execute("UPDATE manager_sections SET created_at = '2026-01-01T00:00:00.000Z' WHERE id = ?1", b);
  db.execute("UPDATE manager_sections SET created_at = '2026-01-02T00:00:00.000Z' WHERE id = ?1", c);
  ASSERT_TRUE(flatten_manager_sections(db.state(), {" " + v + " "}).has_value());
  auto rows = list_manager_sections(db.state(), {v});
  ASSERT_EQ(rows->size(), 4u);
  const std::string expected[] = {a, b, c, d};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ((*rows)[i].id, expected[i]);
    EXPECT_EQ((*rows)[i].sort_order, static_cast<std::int64_t>(i));
    EXPECT_FALSE((*rows)[i].parent_section_id);
  }
  // A view without matching rows simply leaves nothing to renumber; only a blank id is an error,
  // found before the database is opened.
  EXPECT_TRUE(flatten_manager_sections(db.state(), {"no-such-view"}).has_value());
  EXPECT_EQ(error_of(flatten_manager_sections(DbState{"/nonexistent/x.db"}, {"  "})), "managerViewId is required.");
}

// `nth` places the failure after some work can already be done: on the second row for the
// renumbering writes, and on the first source for delete, which marks a section as well.
TEST(ManagerSectionTree, MultiRowWritesLeaveNothingChangedOnAFailure) {
  struct Case {
    const char* what;
    const char* table;
    int nth;
  } cases[] = {{"delete", "manager_sources", 1},
               {"flatten", "manager_sections", 2},
               {"reorder sections", "manager_sections", 2},
               {"reorder sources", "manager_sources", 2}};
  // Each case gets a new database, so the failure armed for one cannot disturb the next.
  for (const auto& c : cases) {
    ManagerDb db;
    auto v = db.view();
    auto a = db.section(v, "A", std::nullopt, 0);
    auto b = db.section(v, "B", a, 1);
    auto s1 = db.source(a, "jql", std::nullopt, 0);
    auto s2 = db.source(a, "jql", std::nullopt, 1);
    db.fail_nth_update(c.table, c.nth);
    // Taken after the failure is armed, so that anything the arming adds to the database is in
    // both snapshots.
    const auto before = db.snapshot();
    vs::Status result;
    // Copied into a std::string because == between two C strings compares pointers, not
    // characters.
    std::string what = c.what;
    if (what == "delete") result = delete_manager_section(db.state(), {a});
    if (what == "flatten") result = flatten_manager_sections(db.state(), {v});
    if (what == "reorder sections") result = reorder_manager_sections(db.state(), {v, {b, a}});
    if (what == "reorder sources") result = reorder_manager_sources(db.state(), {a, {s2, s1}});
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_NE(result.error().message.find("injected failure"), std::string::npos) << result.error().message;
    EXPECT_EQ(db.snapshot(), before) << c.what;
  }
}

// The list covers the whole view across nesting levels, parents and children together. Partial
// lists are refused, since they would leave the remaining sections with orders that clash with the
// new ones.
TEST(ManagerSectionTree, ReorderNeedsEachLiveSectionExactlyOnce) {
  ManagerDb db;
  auto v = db.view();
  auto a = db.section(v, "A", std::nullopt, 0);
  auto b = db.section(v, "B", a, 1);
  auto c = db.section(v, "C", std::nullopt, 2);
  auto gone = db.section(v, "gone", std::nullopt, 3, true);
  auto foreign = db.section(db.view("Other"), "F");
  const std::string wrong = "orderedSectionIds must list each live section of the view exactly once.";
  // Comparing lengths is not enough: {a, b, b}, {a, a, c} and {a, b, foreign} all have three ids,
  // just like the view's live sections.
  struct Case {
    const char* what;
    std::vector<std::string> ids;
  } refused[] = {{"missing", {a, b}},          {"extra", {a, b, c, "nope"}}, {"repeated", {a, b, b}},
                 {"repeated, same size", {a, a, c}}, {"deleted", {a, b, c, gone}}, {"foreign", {a, b, foreign}},
                 {"empty", {}}};
  const auto before = db.snapshot();
  for (const auto& r : refused) {
    EXPECT_EQ(error_of(reorder_manager_sections(db.state(), {v, r.ids})), wrong) << r.what;
  }
  EXPECT_EQ(db.snapshot(), before);
  EXPECT_EQ(error_of(reorder_manager_sections(DbState{"/nonexistent/x.db"}, {" ", {}})), "managerViewId is required.");

  // Positions become orders: c gets 0, a gets 1 and b gets 2.
  ASSERT_EQ(error_of(reorder_manager_sections(db.state(), {v, {c, a, b}})), "<ok>");
  auto rows = list_manager_sections(db.state(), {v});
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].id, c);
  EXPECT_EQ((*rows)[2].id, b);
  EXPECT_EQ((*rows)[2].parent_section_id, a);  // parents stay
  // The deleted section is not in the list and keeps its old order.
  EXPECT_EQ(db.value("SELECT sort_order FROM manager_sections WHERE id = ?1", gone), "3");

  // A view without live sections takes the empty list.
  EXPECT_EQ(error_of(reorder_manager_sections(db.state(), {db.view("Empty"), {}})), "<ok>");
}

TEST(ManagerSectionScope, ScopeTable) {
  // root → child → grandchild; sibling at top; a loop p ↔ q.
  SectionParentMap map{{"root", std::nullopt},  {"child", "root"}, {"grand", "child"},
                       {"sibling", std::nullopt}, {"p", "q"},         {"q", "p"}};
  // Without a scope everything is inside, even an id the map does not know. With one, a section is
  // inside if it is the scope or reaches it through its parents, as grand does by way of child. An
  // unknown id has no parent to follow and is outside.
  struct Case {
    std::string section;
    std::optional<std::string> scope;
    bool expected;
  } cases[] = {
      {"root", std::nullopt, true},  {"grand", std::nullopt, true}, {"missing", std::nullopt, true},
      {"root", "root", true},        {"child", "root", true},       {"grand", "root", true},
      {"root", "child", false},      {"sibling", "root", false},    {"missing", "root", false},
      {"p", "root", false},  // a loop ends after the guard
  };
  for (const auto& c : cases) {
    EXPECT_EQ(manager_section_in_scope(map, c.section, c.scope), c.expected)
        << c.section << " in " << c.scope.value_or("<none>");
  }
  // A section equal to the scope is inside without needing an entry in the map; any other id fails
  // for lack of a parent.
  SectionParentMap empty;
  EXPECT_TRUE(manager_section_in_scope(empty, "s", std::string("s")));
  EXPECT_FALSE(manager_section_in_scope(empty, "t", std::string("s")));
}

}  // namespace
