// The manager rows of the IPC command table on a real database: placement, the road of a
// view through the table, strict arguments and the KPI row on the blocking pool.
#include <gtest/gtest.h>

#include <stdexcept>

#include "desktop/ipc/manager_commands.hpp"
#include "desktop/ipc/tests/ipc_fixture.hpp"
#include "platform/sqlite/sqlite.hpp"
#include "testing/temp_db.hpp"

namespace {

using vs::ipc::Value;

// A KPI body that reads this clock fails with the fixed text "boom", which
// AKpiBodyThatThrowsAnswersJoinError then looks for in the reply.
struct ThrowingClock final : vs::time::Clock {
  vs::time::Instant now() const override { throw std::runtime_error("boom"); }
};

// Gives each test its own temporary database behind the command table. The commands reach it
// through the DbState handed to handle, while rows() and the KPI setup open connections of their
// own to the same database.
struct ManagerIpc : vs::ipc::testing::IpcFixture {
  vs::testing::TempDb db;
  // The default clock stands still at noon UTC on 2026-03-15, so a KPI range end taken from it can
  // be compared as an exact string. Pass another clock to change what the KPI row sees.
  explicit ManagerIpc(std::shared_ptr<const vs::time::Clock> clock = std::make_shared<vs::time::FixedClock>(
                          vs::time::parse_rfc3339("2026-03-15T12:00:00Z")->utc)) {
    manager::register_manager_commands(table, std::move(clock));
    handle.manage(std::make_shared<DbState>(db.state()));
  }
  // Sends the command and parses the reply text. A reply that is not JSON fails the test here and
  // yields an empty Value, so the missing result is never dereferenced.
  Value answer(const std::string& name, Value args = Value::object()) {
    auto parsed = vs::json::parse(call(name, std::move(args)));
    EXPECT_TRUE(parsed.has_value());
    return parsed ? *parsed : Value();
  }
  // For calls that must succeed. A rejection is recorded with the whole reply, but the test runs
  // on, so later failures may just follow from the first one.
  Value value_of(const std::string& name, Value args = Value::object()) {
    auto a = answer(name, std::move(args));
    EXPECT_EQ(a["ok"], true) << name << ": " << vs::json::dump(a);
    return a["value"];
  }
  // For calls that must be rejected. A reply without an error key gives an empty string, which
  // then fails the caller's comparison as well.
  std::string error_of(const std::string& name, Value args) {
    auto a = answer(name, std::move(args));
    EXPECT_EQ(a["ok"], false) << name << ": " << vs::json::dump(a);
    return a.contains("error") ? a["error"].get<std::string>() : "";
  }
  // Counts rows on a fresh connection, apart from the command table. A missing value becomes -1,
  // which no COUNT(*) can equal. The table name is pasted into the SQL text, so pass literals.
  std::int64_t rows(const char* table_name) {
    auto conn = db.open();
    return conn.query_int64(std::string("SELECT COUNT(*) FROM ") + table_name)->value_or(-1);
  }
};

TEST(ManagerCommands, NineteenRowsEachInItsPlace) {
  vs::ipc::CommandTable table;
  manager::register_manager_commands(table);
  const std::vector<std::string> database{
      "list_manager_views",       "create_manager_view",      "update_manager_view",
      "archive_manager_view",     "list_manager_sections",    "create_manager_section",
      "update_manager_section",   "delete_manager_section",   "flatten_manager_sections",
      "reorder_manager_sections", "list_manager_sources",     "create_manager_source",
      "update_manager_source",    "delete_manager_source",    "mark_manager_source_refreshed",
      "reorder_manager_sources",  "export_manager_view_config", "import_manager_view_config"};
  // 18 database commands plus the KPI command make the nineteen rows. A newly registered command
  // breaks this count until it is listed here.
  EXPECT_EQ(table.names().size(), database.size() + 1);
  for (const auto& name : database) {
    // The three list_ commands and the export are expected on the read side, the other fourteen on
    // the write side. A new read command with another prefix needs its own exception here.
    const bool read = name.starts_with("list_") || name == "export_manager_view_config";
    EXPECT_EQ(table.placement(name), read ? vs::ipc::RunsOn::db_read : vs::ipc::RunsOn::db_write) << name;
  }
  EXPECT_EQ(table.placement("get_manager_kpi_metrics"), vs::ipc::RunsOn::blocking_pool);
  EXPECT_TRUE(table.problems().empty());
}

TEST(ManagerCommands, TheRoadOfAViewThroughTheTable) {
  ManagerIpc f;
  // The spaces around the name are deliberate: the stored name comes back trimmed.
  auto view = f.value_of("create_manager_view", {{"args", {{"name", " Board "}}}});
  const std::string view_id = view["id"];
  EXPECT_EQ(view["name"], "Board");
  EXPECT_TRUE(view["deleted_at"].is_null());

  // The array form of a record is read in field order.
  auto top = f.value_of("create_manager_section", {{"args", Value::array({view_id, nullptr, "Top", 1})}});
  const std::string top_id = top["id"];
  // The 1 is the fourth array element, after the view id, a null parent and the name, so it proves
  // that the positions were matched to the right fields.
  EXPECT_EQ(top["sort_order"], 1);
  auto child = f.value_of("create_manager_section",
                          {{"args", {{"managerViewId", view_id}, {"parentSectionId", top_id}, {"name", "Child"}}}});
  EXPECT_EQ(child["parent_section_id"], top_id);
  // Pins the exact number of keys in a section's JSON, so adding or dropping one has to be a
  // deliberate change here too.
  EXPECT_EQ(child.size(), 8u);

  // sortOrder and isEnabled are sent as explicit nulls, which must be accepted and fall back to 0
  // and true. The second source below leaves isEnabled and configJson out altogether.
  auto source = f.value_of("create_manager_source", {{"args",
                                                      {{"managerSectionId", top_id},
                                                       {"sourceType", "watchlist"},
                                                       {"name", "Keys"},
                                                       {"configJson", R"({"keys":["K-1"]})"},
                                                       {"sortOrder", nullptr},
                                                       {"isEnabled", nullptr}}}});
  EXPECT_EQ(source["is_enabled"], true);
  EXPECT_EQ(source["sort_order"], 0);
  const std::string source_id = source["id"];
  auto second = f.value_of("create_manager_source",
                           {{"args", {{"managerSectionId", top_id}, {"sourceType", "jql"}, {"name", "All"}, {"sortOrder", 1}}}});
  // Keys was created with order 0 and All with order 1. Sending the ids the other way round must
  // put All first in the listing that follows. Like the other updates here, a successful reorder
  // answers null.
  EXPECT_EQ(f.value_of("reorder_manager_sources",
                       {{"args", {{"managerSectionId", top_id}, {"orderedSourceIds", {second["id"], source_id}}}}}),
            Value(nullptr));
  auto sources = f.value_of("list_manager_sources", {{"args", {{"managerSectionId", top_id}}}});
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0]["name"], "All");
  EXPECT_EQ(f.value_of("mark_manager_source_refreshed", {{"args", {{"id", source_id}, {"lastError", "x"}}}}), Value(nullptr));
  EXPECT_EQ(f.value_of("update_manager_source",
                       {{"args", {{"id", source_id}, {"sourceType", "watchlist"}, {"name", "Keys"}, {"configJson", R"({"keys":["K-1"]})"}}}}),
            Value(nullptr));

  EXPECT_EQ(f.value_of("update_manager_section", {{"args", {{"id", child["id"]}, {"name", "Renamed"}}}}), Value(nullptr));
  // The list mixes a child with its own parent. Afterwards the child comes first but still names
  // top_id as its parent, so reordering changes the position and not the nesting.
  EXPECT_EQ(f.value_of("reorder_manager_sections",
                       {{"args", {{"managerViewId", view_id}, {"orderedSectionIds", {child["id"], top_id}}}}}),
            Value(nullptr));
  auto sections = f.value_of("list_manager_sections", {{"args", {{"managerViewId", view_id}}}});
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0]["name"], "Renamed");
  EXPECT_EQ(sections[0]["parent_section_id"], top_id);

  // KPI metrics on the blocking pool, with only managerViewId.
  {
    // Tickets are inserted with plain SQL, the workspace first because both tickets name it. The
    // block ends the connection's life before the KPI call.
    auto conn = f.db.open();
    ASSERT_TRUE(conn.execute("INSERT INTO workspaces (id, name, slug, provider_type) VALUES ('w', 'W', 'w', 'jira')"));
    ASSERT_TRUE(conn.execute("INSERT INTO tickets (id, workspace_id, external_key, external_id, title, status) "
                             "VALUES ('t1', 'w', 'K-1', 't1', 'One', 'todo'), ('t2', 'w', 'K-2', 't2', 'Two', 'done')"));
  }
  auto kpi = f.value_of("get_manager_kpi_metrics", {{"args", {{"managerViewId", view_id}}}});
  EXPECT_EQ(kpi["totalTickets"], 2);
  // No rangeEndUtc was sent, so the end is the fixture's fixed clock, written with +00:00 rather
  // than Z.
  EXPECT_EQ(kpi["rangeEndUtc"], "2026-03-15T12:00:00+00:00");
  EXPECT_TRUE(kpi["sectionId"].is_null());
  EXPECT_EQ(kpi["sectionRollups"].size(), 2u);
  // The arguments are well formed here, so this rejection comes from the body and carries no
  // "invalid args" prefix.
  EXPECT_EQ(f.error_of("get_manager_kpi_metrics", {{"args", {{"managerViewId", view_id}, {"sectionId", "nope"}}}}),
            "sectionId does not belong to manager view.");

  // Export and import through the table.
  auto doc = f.value_of("export_manager_view_config", {{"args", {{"managerViewId", view_id}}}});
  EXPECT_EQ(doc["managerViewName"], "Board");
  // The exported document travels as a string inside payloadJson, not as a nested object. With a
  // null conflictMode the taken name "Board" becomes "Board Copy 2", and the original stays, which
  // makes two views.
  auto imported = f.value_of("import_manager_view_config", {{"args", {{"payloadJson", vs::json::dump(doc)}, {"conflictMode", nullptr}}}});
  EXPECT_EQ(imported["name"], "Board Copy 2");
  EXPECT_EQ(f.value_of("list_manager_views").size(), 2u);

  EXPECT_EQ(f.value_of("flatten_manager_sections", {{"args", {{"managerViewId", view_id}}}}), Value(nullptr));
  EXPECT_EQ(f.value_of("delete_manager_section", {{"args", {{"id", top_id}}}}), Value(nullptr));
  // This source belonged to top_id, which the previous call deleted. Deleting it must still answer
  // null.
  EXPECT_EQ(f.value_of("delete_manager_source", {{"args", {{"id", source_id}}}}), Value(nullptr));
  EXPECT_EQ(f.value_of("update_manager_view", {{"args", {{"id", view_id}, {"name", "B2"}}}}), Value(nullptr));
  EXPECT_EQ(f.value_of("archive_manager_view", {{"args", {{"id", view_id}}}}), Value(nullptr));
  // The archived view leaves the listing and the imported copy remains. The export at the end
  // shows that an archived view also counts as not found.
  EXPECT_EQ(f.value_of("list_manager_views").size(), 1u);

  // Body errors are the rejection, verbatim.
  EXPECT_EQ(f.error_of("create_manager_view", {{"args", {{"name", "  "}}}}), "Manager view name is required.");
  EXPECT_EQ(f.error_of("export_manager_view_config", {{"args", {{"managerViewId", view_id}}}}), "Manager view not found.");
}

TEST(ManagerCommands, ArgumentsAreReadStrictlyBeforeAnyBodyRuns) {
  ManagerIpc f;
  // error_start is a prefix, so the wording after the field name stays free. The cases show that
  // nothing is coerced: 1.5 and "1" are no sortOrder, "true" is no isEnabled. Two array elements
  // for a one-field record fail as `args`, and one bad id rejects the whole list.
  struct Case {
    const char* name;
    Value args;
    const char* error_start;
  } cases[] = {
      {"create_manager_view", Value::object(), "invalid args for command create_manager_view: missing field `args`"},
      {"create_manager_view", {{"args", {{"name", 5}}}}, "invalid args for command create_manager_view: field `name`"},
      {"create_manager_view", {{"args", Value::array({"a", "b"})}}, "invalid args for command create_manager_view: field `args`"},
      {"create_manager_section", {{"args", {{"managerViewId", "v"}, {"name", "n"}, {"sortOrder", 1.5}}}},
       "invalid args for command create_manager_section: field `sortOrder`"},
      {"create_manager_section", {{"args", {{"managerViewId", "v"}, {"name", "n"}, {"sortOrder", "1"}}}},
       "invalid args for command create_manager_section: field `sortOrder`"},
      {"update_manager_section", {{"args", {{"id", "s"}}}}, "invalid args for command update_manager_section: missing field `name`"},
      {"create_manager_source",
       {{"args", {{"managerSectionId", "s"}, {"sourceType", "jql"}, {"name", "n"}, {"isEnabled", "true"}}}},
       "invalid args for command create_manager_source: field `isEnabled`"},
      {"create_manager_source", {{"args", {{"managerSectionId", "s"}, {"name", "n"}}}},
       "invalid args for command create_manager_source: missing field `sourceType`"},
      {"reorder_manager_sections", {{"args", {{"managerViewId", "v"}, {"orderedSectionIds", Value::array({"a", 2})}}}},
       "invalid args for command reorder_manager_sections: field `orderedSectionIds`"},
      {"reorder_manager_sources", {{"args", {{"managerSectionId", "s"}}}},
       "invalid args for command reorder_manager_sources: missing field `orderedSourceIds`"},
      {"import_manager_view_config", {{"args", {{"payloadJson", Value::object()}}}},
       "invalid args for command import_manager_view_config: field `payloadJson`"},
      {"get_manager_kpi_metrics", {{"args", {{"sectionId", "s"}}}},
       "invalid args for command get_manager_kpi_metrics: missing field `managerViewId`"},
      {"get_manager_kpi_metrics", {{"args", {{"managerViewId", "v"}, {"rangeEndUtc", 5}}}},
       "invalid args for command get_manager_kpi_metrics: field `rangeEndUtc`"},
  };
  for (const auto& c : cases) {
    auto error = f.error_of(c.name, c.args);
    EXPECT_TRUE(error.starts_with(c.error_start)) << c.name << ": " << error;
  }
  // Several cases carry enough valid fields to look like a real create, so empty tables confirm
  // that a rejected call wrote nothing.
  EXPECT_EQ(f.rows("manager_views"), 0);
  EXPECT_EQ(f.rows("manager_sections"), 0);
  EXPECT_EQ(f.rows("manager_sources"), 0);
}

TEST(ManagerCommands, AKpiBodyThatThrowsAnswersJoinError) {
  ManagerIpc f(std::make_shared<ThrowingClock>());
  // Uses the raw reply instead of error_of, so the JSON escaping of the quotes is checked too. No
  // view "v" exists, so the test relies on the clock being read before a missing view could end
  // the body.
  std::string reply = f.call("get_manager_kpi_metrics", {{"args", {{"managerViewId", "v"}}}});
  // The text between "task " and "panicked" is left unchecked, hence a prefix test and a separate
  // search.
  EXPECT_TRUE(reply.starts_with(R"({"ok":false,"error":"join error: task )")) << reply;
  EXPECT_NE(reply.find(R"(panicked with message \"boom\")"), std::string::npos) << reply;
}

TEST(ManagerCommands, TwoKpiCallsSentTogetherBothAnswer) {
  ManagerIpc f;
  auto view = f.value_of("create_manager_view", {{"args", {{"name", "V"}}}});
  // Creating the view has already added replies, and wait_replies takes a total, not a number of
  // new ones.
  const std::size_t before = f.replies.size();
  ASSERT_TRUE(f.send("get_manager_kpi_metrics", {{"args", {{"managerViewId", view["id"]}}}}));
  ASSERT_TRUE(f.send("get_manager_kpi_metrics", {{"args", {{"managerViewId", view["id"]}, {"sectionId", nullptr}}}}));
  auto all = f.wait_replies(before + 2);
  ASSERT_EQ(all.size(), before + 2);
  // The loop checks a prefix that both replies share, so they may arrive in either order. One call
  // omits sectionId and the other sends null.
  for (std::size_t i = before; i < all.size(); ++i) EXPECT_TRUE(all[i].starts_with(R"({"ok":true,"value":{"managerViewId")")) << all[i];
}

}  // namespace
