// The portable view document: export, import, the name rule, the renumbering and the
// refusals that write nothing.
#include <gtest/gtest.h>

#include "desktop/db/manager/manager_portable.hpp"
#include "desktop/db/manager/manager_sections.hpp"
#include "desktop/db/manager/manager_sources.hpp"
#include "desktop/db/manager/tests/manager_fixture.hpp"

namespace {

using namespace manager;
using manager_test::ManagerDb;
using vs::json::Value;

// Success becomes the text "<ok>" and a failure becomes its message, so one EXPECT_EQ covers both
// outcomes and a mismatch prints the real error.
template <class T>
std::string error_of(const vs::Result<T>& r) {
  return r ? std::string("<ok>") : r.error().message;
}

// A quarter second is enough to pin the milliseconds in the export: ".25Z" here has to come out as
// ".250+00:00". The parse result is dereferenced during static initialization, so the literal must
// stay a valid RFC 3339 time.
const vs::time::FixedClock kClock(vs::time::parse_rfc3339("2026-03-15T12:00:00.25Z")->utc);

// The tree of a view as text: "name<parent name>[type name config order enabled; ...]" per
// section in list order, with ids left out so that two views compare.
std::string tree(const ManagerDb& db, const std::string& view_id) {
  // The fixture view's second section, for example, gives `Child<Top>1[jql Query {"query":"x"} 0
  // on;]`, and a section without a parent shows "-" between the angle brackets.
  std::string out;
  auto sections = list_manager_sections(db.state(), {view_id});
  // EXPECT and not ASSERT, because the fatal GoogleTest macros return without a value and so do
  // not compile in a function that returns a string.
  EXPECT_TRUE(sections.has_value());
  for (const auto& s : *sections) {
    std::string parent = "-";
    // The parent is looked up by name, since an imported copy has new ids. Two sections of the
    // same name would look alike as parents, so test data should keep names distinct within a
    // view.
    if (s.parent_section_id) parent = db.value("SELECT name FROM manager_sections WHERE id = ?1", *s.parent_section_id);
    out += s.name + "<" + parent + ">" + std::to_string(s.sort_order) + "[";
    auto sources = list_manager_sources(db.state(), {s.id});
    EXPECT_TRUE(sources.has_value());
    for (const auto& src : *sources) {
      out += src.source_type + " " + src.name + " " + src.config_json.value_or("null") + " " +
             std::to_string(src.sort_order) + " " + (src.is_enabled ? "on" : "off") + ";";
    }
    out += "]\n";
  }
  return out;
}

// A database with one view that covers the export's variations: a nested section, an empty one, a
// disabled source without a configuration and a deleted source. `db` must stay declared before
// `view`, whose initializer inserts through it.
struct Portable {
  ManagerDb db;
  std::string view = db.view("Team");

  Portable() {
    auto top = db.section(view, "Top", std::nullopt, 0);
    auto child = db.section(view, "Child", top, 1);
    db.section(view, "Empty", std::nullopt, 2);
    db.source(top, "watchlist", std::string(R"({"keys":["A-1"]})"), 0, true, false, "Keys");
    // Both unusual values sit in one row, which is sections[0].sources[1] in the export: isEnabled
    // false and a null configJson.
    db.source(top, "person", std::nullopt, 1, /*enabled=*/false, false, "Off");
    db.source(child, "jql", std::string(R"({"query":"x"})"), 0, true, false, "Query");
    // The deleted source comes last in its section, so leaving it out opens no gap in the sort
    // orders and the copy's tree can equal the original's.
    db.source(child, "jql", std::nullopt, 1, true, /*deleted=*/true, "Deleted");
  }

  // A refused import is reported here and gives back an empty row, so the caller's next check
  // fails normally and no missing value is read. The mode is optional; without one, a taken name
  // gets a copy suffix.
  ManagerViewRow import(const std::string& text, std::optional<std::string> mode = std::nullopt) {
    auto r = import_manager_view_config(db.state(), {text, std::move(mode)});
    EXPECT_TRUE(r.has_value()) << r.error().message;
    return r ? *r : ManagerViewRow{};
  }
  std::string exported() {
    auto p = export_manager_view_config(db.state(), {view}, kClock);
    EXPECT_TRUE(p.has_value()) << p.error().message;
    return vs::json::dump(to_json(*p));
  }
};

// The fixture's sort orders already run from 0 without gaps in each list, so the renumbering on
// import changes nothing and the trees can be compared directly.
TEST(ManagerPortable, ExportThenImportGivesTheSameTree) {
  Portable f;
  const std::string doc = f.exported();
  auto parsed = vs::json::parse(doc);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ((*parsed)["schemaVersion"], 1);
  EXPECT_EQ((*parsed)["exportedAt"], "2026-03-15T12:00:00.250+00:00");
  // Three entries although Child lies under Top: the document keeps sections in one flat list and
  // names the parent by id instead of nesting.
  EXPECT_EQ((*parsed)["sections"].size(), 3u);
  EXPECT_EQ((*parsed)["sections"][0]["sources"][1]["isEnabled"], false);
  EXPECT_TRUE((*parsed)["sections"][0]["sources"][1]["configJson"].is_null());
  EXPECT_EQ((*parsed)["sections"][1]["sources"].size(), 1u);  // the deleted source stays out
  EXPECT_TRUE((*parsed)["sections"][2]["sources"].empty());

  // Whitespace around the document is accepted. "Team" is held by the live original, so the
  // default mode takes the first free copy name, which counts from 2.
  auto copy = f.import("\n  " + doc + "\t\n");
  EXPECT_EQ(copy.name, "Team Copy 2");
  EXPECT_EQ(tree(f.db, copy.id), tree(f.db, f.view));
  // Two empty strings would also be equal, so this makes sure the comparison above had something
  // to compare.
  EXPECT_FALSE(tree(f.db, copy.id).empty());
  // The mode is matched without regard to case: the upper-case form still steps on to the next
  // free suffix. A mode that is not recognized, like the two below, keeps the document's name even
  // when it is taken.
  EXPECT_EQ(f.import(doc, std::string("APPEND_COPY")).name, "Team Copy 3");
  EXPECT_EQ(f.import(doc, std::string("strict")).name, "Team");
  EXPECT_EQ(f.import(doc, std::string(" append_copy")).name, "Team");  // not trimmed: another mode
  // The three are the original, the "strict" import and the import with the leading space; the two
  // suffixed copies do not match.
  EXPECT_EQ(f.db.count("SELECT COUNT(*) FROM manager_views WHERE name = 'Team'"), 3);
  // Archived views do not hold a name.
  f.db.execute("UPDATE manager_views SET deleted_at = 'x' WHERE name LIKE 'Team%'");
  EXPECT_EQ(f.import(doc).name, "Team");
}

// An archived view and an unknown id give the same message, so a caller cannot tell them apart.
TEST(ManagerPortable, ExportRefusesMissingAndArchivedViews) {
  Portable f;
  auto archived = f.db.view("Old", true);
  for (const auto& id : {archived, std::string("nope")}) {
    EXPECT_EQ(error_of(export_manager_view_config(f.db.state(), {id})), "Manager view not found.");
  }
  // A live view without sections is no error; it exports an empty array, which import needs
  // because `sections` must be present.
  auto empty = export_manager_view_config(f.db.state(), {f.db.view("Empty view")});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(vs::json::dump(to_json(*empty)["sections"]), "[]");
}

// Sections are written in sortOrder and a parent link is made only to a section that was written
// earlier, so a child that sorts before its parent ends at the top level instead of failing the
// import.
TEST(ManagerPortable, ImportRenumbersAndLinksParentsThatSortedFirst) {
  Portable f;
  // The input is untidy on purpose: padded names, types and configuration, a blank configJson,
  // negative and widely spaced sort orders, unknown fields and an exportedAt that is no time. None
  // of these is a reason to refuse.
  const std::string doc = R"({
    "schemaVersion": 1, "managerViewName": "  Imported  ", "exportedAt": "whenever", "extra": {"ignored": true},
    "sections": [
      {"sectionId": "p", "name": " Parent ", "sortOrder": 20, "sources": [
        {"sourceType": " jql ", "name": " B ", "configJson": "  {\"query\":\"b\"}  ", "sortOrder": 9, "isEnabled": true},
        {"sourceType": "watchlist", "name": "A", "configJson": "   ", "sortOrder": -1, "isEnabled": false, "x": 1}]},
      {"sectionId": "c", "name": "Child", "sortOrder": 30, "parentSectionId": "p", "sources": []},
      {"sectionId": "early", "name": "Early child", "sortOrder": 10, "parentSectionId": "p", "sources": []},
      {"name": "No id", "sortOrder": 40, "sources": []},
      {"name": "Under no id", "sortOrder": 50, "parentSectionId": "legacy-3", "sources": []},
      {"name": "Tie", "sortOrder": 50, "parentSectionId": "unknown", "sources": []}
    ]})";
  // "legacy-3" reaches the section without a sectionId through its position counted from 0. That
  // position is 3 both in the document and after sorting.
  auto row = f.import(doc);
  EXPECT_EQ(row.name, "Imported");
  // Orders 10, 20, 30, 40, 50, 50 become 0 to 5, and the two fifties keep their document order.
  // Source A moves from -1 to 0 and B from 9 to 1. "Early child" and "Tie" lose their parents, the
  // first because Parent comes later and the second because no section has that id.
  EXPECT_EQ(tree(f.db, row.id),
            "Early child<->0[]\n"
            "Parent<->1[watchlist A null 0 off;jql B {\"query\":\"b\"} 1 on;]\n"
            "Child<Parent>2[]\n"
            "No id<->3[]\n"
            "Under no id<No id>4[]\n"
            "Tie<->5[]\n");
}

TEST(ManagerPortable, RefusalsWriteNothing) {
  Portable f;
  // Wraps section texts in a valid head, so that a case spells out just the part it breaks.
  // Passing another head tests the top-level fields.
  auto doc_with = [](const std::string& sections, const std::string& head = R"("schemaVersion":1,"managerViewName":"N","exportedAt":"t")") {
    return "{" + head + R"(,"sections":[)" + sections + "]}";
  };
  const std::string source_ok = R"({"sourceType":"jql","name":"S","sortOrder":0,"isEnabled":true})";
  // 129 arrays are one more than the 128 levels allowed. They are used as an extra field of the
  // document, which shows that ignored fields still count toward the depth.
  std::string deep_extra;
  for (int i = 0; i < 129; ++i) deep_extra += "[";
  for (int i = 0; i < 129; ++i) deep_extra += "]";
  // The same nesting inside a string does not deepen the outer document, so this one passes the
  // first parse and is refused when the configuration text is parsed by itself.
  std::string deep_config;
  for (int i = 0; i < 129; ++i) deep_config += "[";
  for (int i = 0; i < 129; ++i) deep_config += "]";
  // The filler length is the limit plus one minus the length of the same document with an empty
  // exportedAt, which makes the whole text exactly one byte too long.
  std::string huge = R"({"schemaVersion":1,"managerViewName":"N","exportedAt":")" +
         std::string(kMaxPortablePayloadBytes + 1 - std::string(R"({"schemaVersion":1,"managerViewName":"N","exportedAt":"","sections":[]})").size(), 'x') +
         R"(","sections":[]})";
  ASSERT_EQ(huge.size(), kMaxPortablePayloadBytes + 1);

  // Messages are compared by their beginning, because some end in parser detail. Structural faults
  // carry a path such as sections[0].sources[0]. The oversized sortOrder is 2^63, one above the
  // largest 64-bit signed value.
  struct Case {
    const char* what;
    std::string text;
    const char* error_start;
  } cases[] = {
      {"not JSON", "{", "Invalid JSON payload: "},
      {"text after the document", doc_with("") + " {}", "Invalid JSON payload: "},
      {"an array", "[]", "Invalid JSON payload: the document: expected an object"},
      {"schema version 2", doc_with("", R"("schemaVersion":2,"managerViewName":"N","exportedAt":"t")"),
       "Unsupported schema version for manager import."},
      {"schema version as text", doc_with("", R"("schemaVersion":"1","managerViewName":"N","exportedAt":"t")"),
       "Invalid JSON payload: field `schemaVersion`"},
      {"no exportedAt", doc_with("", R"("schemaVersion":1,"managerViewName":"N")"),
       "Invalid JSON payload: missing field `exportedAt`"},
      {"blank view name", doc_with("", R"("schemaVersion":1,"managerViewName":"  ","exportedAt":"t")"),
       "managerViewName is required."},
      {"blank section name", doc_with(R"({"name":" ","sortOrder":0,"sources":[]})"), "All sections must have a name."},
      {"blank source type", doc_with(R"({"name":"A","sortOrder":0,"sources":[{"sourceType":" ","name":"S","sortOrder":0,"isEnabled":true}]})"),
       "All sources must include name and sourceType."},
      {"blank source name", doc_with(R"({"name":"A","sortOrder":0,"sources":[{"sourceType":"jql","name":"","sortOrder":0,"isEnabled":true}]})"),
       "All sources must include name and sourceType."},
      {"configJson not JSON", doc_with(R"({"name":"A","sortOrder":0,"sources":[{"sourceType":"jql","name":"S","configJson":"{oops","sortOrder":0,"isEnabled":true}]})"),
       "Invalid source config_json payload: "},
      {"configJson 129 levels", doc_with(R"({"name":"A","sortOrder":0,"sources":[{"sourceType":"jql","name":"S","configJson":")" + deep_config + R"(","sortOrder":0,"isEnabled":true}]})"),
       "Invalid source config_json payload: JSON nested deeper than 128 levels"},
      {"configJson an object", doc_with(R"({"name":"A","sortOrder":0,"sources":[{"sourceType":"jql","name":"S","configJson":{},"sortOrder":0,"isEnabled":true}]})"),
       "Invalid JSON payload: sections[0].sources[0]: field `configJson`"},
      {"isEnabled 1", doc_with(R"({"name":"A","sortOrder":0,"sources":[{"sourceType":"jql","name":"S","sortOrder":0,"isEnabled":1}]})"),
       "Invalid JSON payload: sections[0].sources[0]: field `isEnabled`: expected a boolean"},
      {"sortOrder 1.5", doc_with(R"({"name":"A","sortOrder":1.5,"sources":[]})"),
       "Invalid JSON payload: sections[0]: field `sortOrder`"},
      {"sortOrder too large", doc_with(R"({"name":"A","sortOrder":9223372036854775808,"sources":[]})"),
       "Invalid JSON payload: sections[0]: field `sortOrder`"},
      {"no sources", doc_with(R"({"name":"A","sortOrder":0})"), "Invalid JSON payload: sections[0]: missing field `sources`"},
      {"a duplicate key", doc_with(R"({"name":"A","name":"B","sortOrder":0,"sources":[]})"),
       "Invalid JSON payload: duplicate key `name`"},
      {"129 levels", doc_with("", R"("schemaVersion":1,"managerViewName":"N","exportedAt":"t","deep":)" + deep_extra),
       "Invalid JSON payload: JSON nested deeper than 128 levels"},
      {"8 MiB + 1 byte", huge, "Invalid JSON payload: the document is larger than 8 MiB."},
      // A later section's fault is found before anything is written.
      {"a good section before a bad one", doc_with(R"({"name":"A","sortOrder":0,"sources":[)" + source_ok + R"(]},{"name":"","sortOrder":1,"sources":[]})"),
       "All sections must have a name."},
  };
  // One snapshot serves the whole table, so a row left behind by any case shows up in the
  // comparison after the loop.
  const auto before = f.db.snapshot();
  for (const auto& c : cases) {
    auto r = import_manager_view_config(f.db.state(), {c.text, std::nullopt});
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_TRUE(r.error().message.starts_with(c.error_start)) << c.what << ": " << r.error().message;
  }
  EXPECT_EQ(f.db.snapshot(), before);

  // Just under the limit is read (and here accepted).
  std::string big = R"({"schemaVersion":1,"managerViewName":"Big","exportedAt":")" +
                    std::string(kMaxPortablePayloadBytes - std::string(R"({"schemaVersion":1,"managerViewName":"Big","exportedAt":"","sections":[]})").size(), 'x') +
                    R"(","sections":[]})";
  // This text has exactly the permitted number of bytes, so together with the case one byte longer
  // it fixes the limit as inclusive.
  ASSERT_EQ(big.size(), kMaxPortablePayloadBytes);
  EXPECT_EQ(f.import(big).name, "Big");
  // A repeated key inside a configuration is a valid JSON text the program may have stored.
  auto dup = f.import(doc_with(R"({"name":"A","sortOrder":0,"sources":[{"sourceType":"jql","name":"S","configJson":"{\"query\":\"a\",\"query\":\"b\"}","sortOrder":0,"isEnabled":true}]})"));
  // The plain name also shows that "N" was still free: a view left by one of the refused documents
  // of that name would have forced a copy suffix. Repeated keys are refused in the document itself
  // but not within configJson.
  EXPECT_EQ(dup.name, "N");
}

// The trigger lets view and section rows through and stops at the first source. In SQLite,
// RAISE(ABORT) undoes the failing statement but leaves the transaction open, so the earlier rows
// disappear only if the import itself rolls back.
TEST(ManagerPortable, AFailedWriteRollsTheImportBack) {
  Portable f;
  const std::string doc = f.exported();
  f.db.run("CREATE TRIGGER test_fail_source BEFORE INSERT ON manager_sources BEGIN "
           "SELECT RAISE(ABORT, 'injected failure'); END;");
  const auto before = f.db.snapshot();
  auto r = import_manager_view_config(f.db.state(), {doc, std::nullopt});
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message.find("injected failure"), std::string::npos);
  EXPECT_EQ(f.db.snapshot(), before);
}

}  // namespace
