// The settings row as the front end reads it, flow settings, the tour state and the MCP switch.
#include <gtest/gtest.h>

#include <fstream>

#include "desktop/db/workspaces/flow_settings.hpp"
#include "desktop/db/workspaces/mcp_switch.hpp"
#include "desktop/db/workspaces/settings.hpp"
#include "desktop/db/workspaces/tests/workspaces_fixture.hpp"
#include "desktop/db/workspaces/tour.hpp"
#include "desktop/ipc/workspace_args.hpp"

namespace db {
namespace {

namespace fs = std::filesystem;
namespace json = vs::json;
using testing::WorkspaceDbTest;

json::Value parse(std::string_view text) { return json::parse(text).value(); }

class SettingsTest : public WorkspaceDbTest {
 protected:
  void add_workspace(std::string_view id, bool deleted = false) {
    // This connection is local to the call and separate from those the commands use through
    // state().
    auto conn = db_.open();
    ASSERT_TRUE(conn.execute("INSERT INTO workspaces (id, name, slug, deleted_at) VALUES (?1, ?1, ?1, ?2)", id,
                             deleted ? std::optional<std::string>("2026-01-01T00:00:00.000Z") : std::nullopt));
  }
};

// ---- app settings ----

TEST_F(SettingsTest, AppSettingsOfANewDatabase) {
  // The settings row already exists in a new database. Unset values are written as explicit nulls
  // here, while the tour state leaves them out.
  EXPECT_EQ(json::dump(app_settings_row_to_json(get_app_settings(state()).value())),
            R"({"active_workspace_id":null,"brimel_default_note_scope":"global","mcp_server_enabled":false,)"
            R"("brimel_storage_mode":"embedded","brimel_vault_path":null})");
}

TEST_F(SettingsTest, AppSettingsNormaliseOnlyWhatTheyMust) {
  struct Case {
    std::string_view set;
    AppSettingsRow want;
  };
  // The note scope is trimmed and then matched with its case, so ' workspace ' counts and
  // 'Workspace' falls back to global. Any non-zero switch value, such as 2, is true. The storage
  // mode keeps its trailing space, and an active id is returned even when no such workspace
  // exists.
  const Case cases[] = {
      {"brimel_default_note_scope = ' workspace '", {std::nullopt, "workspace", false, "embedded", std::nullopt}},
      {"brimel_default_note_scope = 'Workspace'", {std::nullopt, "global", false, "embedded", std::nullopt}},
      {"brimel_default_note_scope = ''", {std::nullopt, "global", false, "embedded", std::nullopt}},
      {"mcp_server_enabled = 2", {std::nullopt, "global", true, "embedded", std::nullopt}},
      {"brimel_storage_mode = 'standalone '", {std::nullopt, "global", false, "standalone ", std::nullopt}},
      {"active_workspace_id = 'gone', brimel_vault_path = '/v'", {"gone", "global", false, "embedded", "/v"}},
  };
  for (const Case& c : cases) {
    // All five columns are reset first, so that a value set by one case cannot leak into the next.
    exec("UPDATE app_settings SET active_workspace_id = NULL, brimel_default_note_scope = 'global', "
         "mcp_server_enabled = 0, brimel_storage_mode = 'embedded', brimel_vault_path = NULL");
    // The case holds a list of assignments, not a value, so it is joined into the SQL instead of
    // being bound.
    exec("UPDATE app_settings SET " + std::string(c.set));
    auto row = get_app_settings(state());
    ASSERT_TRUE(row) << c.set << ": " << row.error().message;
    EXPECT_EQ(*row, c.want) << c.set;
  }
}

TEST_F(SettingsTest, AppSettingsWithoutTheRowGiveDefaultsAndWrongTypesFail) {
  // Text that is not a number stays text in the column, and the read fails as a whole rather than
  // falling back to the default.
  exec("UPDATE app_settings SET mcp_server_enabled = 'yes'");
  EXPECT_FALSE(get_app_settings(state()));
  // The switch is set back to a valid number, which leaves the blob as the sole reason for the
  // next failure.
  exec("UPDATE app_settings SET mcp_server_enabled = 0, brimel_vault_path = X'00'");  // text affinity would turn 5 into '5'

  EXPECT_FALSE(get_app_settings(state()));
  exec("DELETE FROM app_settings");
  // A missing row is not an error, unlike a row holding a wrong type.
  EXPECT_EQ(get_app_settings(state()).value(), AppSettingsRow{});
}

// ---- flow settings ----

json::Value full_flow_args(std::string_view id) {
  // The values below all differ from the defaults, so a field that was dropped on the way through
  // the database would show. workspaceId goes in first to match the key order of the written
  // settings.
  json::Value v = json::Value::object();
  v["workspaceId"] = std::string(id);
  v.update(parse(R"({"doneConflictMode":"prompt","doneHistoryIncludeLocalDone":false,
    "doneHistoryIncludeProviderDone":false,"timezoneMode":"fixed","timezoneId":"Europe/Berlin",
    "standupWindowDefault":"since_last_close","allowManualRangeOverride":false,"cutoffTimeLocal":"17:30",
    "clearPersistenceMode":"until_repin","todayTrackStatusParity":false,"includeCanceledInDoneCurrently":true,
    "warnOnUnknownTemplateVars":false,"warnOnSessionClearExit":false})"));
  return v;
}

TEST_F(SettingsTest, FlowSettingsDefaultWithoutARowAndWriteNothing) {
  add_workspace("w");
  // The workspace has to exist, or the read would be refused instead of answered with defaults.
  auto row = get_workspace_flow_settings(state(), {"w"});
  ASSERT_TRUE(row) << row.error().message;
  EXPECT_EQ(json::dump(flow_settings_to_json(*row)),
            R"({"workspaceId":"w","doneConflictMode":"local_first","doneHistoryIncludeLocalDone":true,)"
            R"("doneHistoryIncludeProviderDone":true,"timezoneMode":"workspace","timezoneId":null,)"
            R"("standupWindowDefault":"rolling_24h","allowManualRangeOverride":true,"cutoffTimeLocal":"00:00",)"
            R"("clearPersistenceMode":"day_boundary","todayTrackStatusParity":true,)"
            R"("includeCanceledInDoneCurrently":false,"warnOnUnknownTemplateVars":true,"warnOnSessionClearExit":true})");
  // Reading must not create the row: the defaults are made up for the answer and stay out of the
  // table.
  EXPECT_EQ(count("SELECT COUNT(*) FROM workspace_flow_settings"), 0);
}

TEST_F(SettingsTest, FlowSettingsRoundTripAndKeepCreatedAt) {
  add_workspace("w");
  auto args = workspaces::read_update_workspace_flow_settings_args(full_flow_args("w"));
  ASSERT_TRUE(args) << args.error().message;
  ASSERT_TRUE(update_workspace_flow_settings(state(), *args));
  // This compares the settings with the arguments as JSON, which works because both use the same
  // keys.
  EXPECT_EQ(flow_settings_to_json(get_workspace_flow_settings(state(), {"w"}).value()), full_flow_args("w"));

  // Both stamps are set far back so that a change shows without waiting for the clock. The second
  // update must then renew updated_at and leave created_at alone, which replacing the whole row
  // would not do.
  exec("UPDATE workspace_flow_settings SET created_at = '2020-01-01T00:00:00.000Z', updated_at = '2020-01-01T00:00:00.000Z'");
  args->values.cutoff_time_local = "09:00";
  ASSERT_TRUE(update_workspace_flow_settings(state(), *args));
  EXPECT_EQ(text("SELECT created_at FROM workspace_flow_settings"), "2020-01-01T00:00:00.000Z");
  EXPECT_NE(text("SELECT updated_at FROM workspace_flow_settings"), "2020-01-01T00:00:00.000Z");
  EXPECT_EQ(text("SELECT cutoff_time_local FROM workspace_flow_settings"), "09:00");
}

TEST_F(SettingsTest, FlowSettingsOptionalKeysTakeTheirDefaults) {
  add_workspace("w");
  // The full arguments carry non-default values for the two erased keys, so the rolling_24h and 1
  // found below can only come from the defaults.
  json::Value v = full_flow_args("w");
  v.erase("standupWindowDefault");
  v.erase("allowManualRangeOverride");
  v["timezoneId"] = nullptr;
  auto args = workspaces::read_update_workspace_flow_settings_args(v);
  ASSERT_TRUE(args) << args.error().message;
  ASSERT_TRUE(update_workspace_flow_settings(state(), *args));
  EXPECT_EQ(text("SELECT standup_window_default FROM workspace_flow_settings"), "rolling_24h");
  EXPECT_EQ(count("SELECT allow_manual_range_override FROM workspace_flow_settings"), 1);
  // The fixture's text() shows a NULL column as "<NULL>", which sets it apart from an empty text.
  EXPECT_EQ(text("SELECT timezone_id FROM workspace_flow_settings"), "<NULL>");
}

TEST_F(SettingsTest, FlowSettingsArgumentsAreCamelCaseOnly) {
  json::Value v = full_flow_args("w");
  // The snake_case key does not fill in for the missing one. These arguments have no aliases,
  // unlike the provider configuration.
  v.erase("timezoneMode");
  v["timezone_mode"] = "fixed";
  EXPECT_EQ(workspaces::read_update_workspace_flow_settings_args(v).error().message, "missing field `timezoneMode`");
  v = full_flow_args("w");
  v.erase("cutoffTimeLocal");
  EXPECT_EQ(workspaces::read_update_workspace_flow_settings_args(v).error().message, "missing field `cutoffTimeLocal`");
  v = full_flow_args("w");
  // A number is not accepted as a boolean in the arguments, though the column stores the flags as
  // integers.
  v["warnOnSessionClearExit"] = 1;
  EXPECT_FALSE(workspaces::read_update_workspace_flow_settings_args(v));
  EXPECT_EQ(workspaces::read_update_workspace_flow_settings_args(json::Value::array()).error().message,
            "invalid type: expected struct UpdateWorkspaceFlowSettingsArgs, found an array");
}

TEST_F(SettingsTest, FlowSettingsSchemaRefusalsPassTheirMessages) {
  add_workspace("w");
  struct Case {
    std::string_view key;
    json::Value value;
    std::string_view id;
    std::string_view message_part;
  };
  // The last case repeats the mode already in the full arguments, so the unknown workspace is its
  // only fault.
  const Case cases[] = {
      {"doneConflictMode", "later", "w", "CHECK constraint failed"},
      {"clearPersistenceMode", "forever", "w", "CHECK constraint failed"},
      {"standupWindowDefault", "weekly", "w", "CHECK constraint failed"},
      {"timezoneMode", "fixed", "no-such-workspace", "FOREIGN KEY constraint failed"},
  };
  for (const Case& c : cases) {
    json::Value v = full_flow_args(c.id);
    v[std::string(c.key)] = c.value;
    // value() needs the reader to accept the arguments: it checks types but not the allowed words.
    // Those are left to the table's constraints, whose messages reach the caller.
    auto r = update_workspace_flow_settings(state(), workspaces::read_update_workspace_flow_settings_args(v).value());
    ASSERT_FALSE(r) << c.key;
    EXPECT_NE(r.error().message.find(c.message_part), std::string::npos) << r.error().message;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM workspace_flow_settings"), 0);
}

TEST_F(SettingsTest, FlowSettingsTakeOnlyZonesThatCloseDayCanRead) {
  add_workspace("w");
  struct Case {
    std::string_view zone;
    bool taken;
  };
  // An offset needs a sign, two hour digits up to 23 and minutes up to 59, with the colon
  // optional: "-0330" is taken, "+5:30" and "-05:60" are not. Nothing is trimmed, and an empty
  // text is refused although null is allowed. The check after the loop expects "+23:59", the last
  // zone taken in this order, so a valid zone added behind it changes that expectation.
  const Case cases[] = {
      {"America/New_York", true}, {"UTC", true},    {"utc", true},      {"Utc", true},     {"+05:30", true},
      {"-0330", true},            {"+23:59", true}, {"+5:30", false},   {"+24:00", false}, {"-05:60", false},
      {"+05:30x", false},         {"Mars/Olympus", false}, {"", false}, {" UTC", false},   {"05:30", false},
  };
  for (const Case& c : cases) {
    json::Value v = full_flow_args("w");
    v["timezoneMode"] = "fixed";
    v["timezoneId"] = std::string(c.zone);
    auto r = update_workspace_flow_settings(state(), workspaces::read_update_workspace_flow_settings_args(v).value());
    if (c.taken) {
      ASSERT_TRUE(r) << c.zone << ": " << r.error().message;
      // The zone is stored as typed: "utc" stays in lower case.
      EXPECT_EQ(text("SELECT timezone_id FROM workspace_flow_settings"), c.zone);
    } else {
      ASSERT_FALSE(r) << c.zone;
      EXPECT_EQ(r.error().message, "Unknown time zone \"" + std::string(c.zone) +
                                       "\". Use an IANA name such as America/New_York or an offset such as +05:30.");
    }
  }
  // A refused zone leaves the last stored row as it was.
  EXPECT_EQ(text("SELECT timezone_id FROM workspace_flow_settings"), "+23:59");
}

TEST_F(SettingsTest, FlowSettingsBusyWriteGivesTheBusyText) {
  add_workspace("w");
  auto holder = db_.open();
  // BEGIN IMMEDIATE takes the write lock at once, without having to write anything.
  ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE"));
  // The command's own connection waits out its busy timeout, then gives up.
  auto args = workspaces::read_update_workspace_flow_settings_args(full_flow_args("w")).value();
  auto r = update_workspace_flow_settings(state(), args);
  // The lock is released before the result is checked, so a failing assertion cannot leave the
  // test with the transaction still open.
  ASSERT_TRUE(holder.exec("ROLLBACK"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "SQLite is busy. Please retry in a moment.");
}

TEST_F(SettingsTest, FlowSettingsNeedALiveWorkspaceToRead) {
  add_workspace("gone", true);
  // A settings row exists for the deleted workspace, so the refusal must come from the workspace
  // check and not from a missing row.
  exec("INSERT INTO workspace_flow_settings (workspace_id) VALUES ('gone')");
  for (std::string_view id : {"gone", "missing"}) {
    auto r = get_workspace_flow_settings(state(), {std::string(id)});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Workspace not found.");
  }
}

// ---- tour state ----

TEST_F(SettingsTest, TourStateDefaultsForMissingOrUnreadableText) {
  // Optional members that are unset are left out of the JSON, not written as null.
  EXPECT_EQ(json::dump(tutorial_state_to_json(get_tutorial_state(state()).value())),
            R"({"version":1,"status":"not_started"})");
  // The version has to be a whole number that fits 32 unsigned bits: 4294967296 is one more than
  // the largest. A single bad member, such as a numeric runId, discards the entire state rather
  // than that member.
  const std::string_view unreadable[] = {
      "   ", "{}", "not json", R"({"version":1})", R"({"version":-1,"status":"x"})", R"({"version":1.5,"status":"x"})",
      R"({"version":4294967296,"status":"x"})", R"({"version":1,"status":3})", R"({"version":1,"status":"x","runId":5})",
  };
  for (std::string_view stored_text : unreadable) {
    auto conn = db_.open();
    // The text is bound as a parameter, so its quotes need no escaping in the SQL.
    ASSERT_TRUE(conn.execute("UPDATE app_settings SET tutorial_state_json = ?1", stored_text));
    EXPECT_EQ(get_tutorial_state(state()).value(), TutorialStateDto{}) << stored_text;
    // Falling back to the default is limited to the answer; the read does not repair what is
    // stored.
    EXPECT_EQ(text("SELECT tutorial_state_json FROM app_settings"), stored_text);
  }
  exec("UPDATE app_settings SET tutorial_state_json = X'7b7d'");
  // A blob is an error, while unreadable text gives the default: the column type is checked before
  // the content.
  EXPECT_FALSE(get_tutorial_state(state()));
  exec("DELETE FROM app_settings");
  EXPECT_EQ(get_tutorial_state(state()).value(), TutorialStateDto{});
  // Saving reports success even when the settings row is gone.
  EXPECT_TRUE(set_tutorial_state(state(), {TutorialStateDto{}}));
}

TEST_F(SettingsTest, TourStateIsStoredAsGivenWithoutNullsOrExtras) {
  // Neither the version nor the status word is checked against a known set, so 7 and "wandering"
  // are stored. Nulls and the extra key disappear because the text is written anew from the
  // struct.
  auto args = workspaces::read_set_tutorial_state_args(parse(
      R"({"state":{"version":7,"status":"wandering","currentStepId":null,"runId":null,"startedAt":null,"extra":1}})"));
  ASSERT_TRUE(args) << args.error().message;
  ASSERT_TRUE(set_tutorial_state(state(), *args));
  EXPECT_EQ(text("SELECT tutorial_state_json FROM app_settings"), R"({"version":7,"status":"wandering"})");
  EXPECT_EQ(json::dump(tutorial_state_to_json(get_tutorial_state(state()).value())),
            R"({"version":7,"status":"wandering"})");

  // The members are given in reverse to show that the stored text has its own fixed order,
  // starting with version and status. startedAt is kept as text, without milliseconds being added.
  auto full = workspaces::read_set_tutorial_state_args(parse(
      R"({"state":{"startedAt":"2026-01-01T00:00:00Z","runId":"r1","currentStepId":"s2","status":"in_progress","version":1}})"));
  ASSERT_TRUE(set_tutorial_state(state(), full.value()));
  EXPECT_EQ(text("SELECT tutorial_state_json FROM app_settings"),
            R"({"version":1,"status":"in_progress","currentStepId":"s2","runId":"r1","startedAt":"2026-01-01T00:00:00Z"})");
  EXPECT_EQ(get_tutorial_state(state()).value(), full->state);

  EXPECT_EQ(workspaces::read_set_tutorial_state_args(parse(R"({"state":{"status":"x"}})")).error().message,
            "missing field `version`");
  EXPECT_EQ(workspaces::read_set_tutorial_state_args(parse(R"({})")).error().message, "missing field `state`");
}

// ---- MCP switch ----

TEST_F(SettingsTest, McpSwitchIsStoredAndRead) {
  // No path is known here, so these checks concern the stored flag and not the search for the
  // binary.
  const ExecutableLocation nowhere{};
  EXPECT_FALSE(get_mcp_server_status(state(), nowhere).value().enabled);
  ASSERT_TRUE(set_mcp_server_enabled(state(), true));
  EXPECT_EQ(count("SELECT mcp_server_enabled FROM app_settings"), 1);
  EXPECT_TRUE(get_mcp_server_status(state(), nowhere).value().enabled);
  // As in the app settings, a non-zero number counts as on.
  exec("UPDATE app_settings SET mcp_server_enabled = 2");
  EXPECT_TRUE(get_mcp_server_status(state(), nowhere).value().enabled);
  ASSERT_TRUE(set_mcp_server_enabled(state(), false));
  EXPECT_FALSE(get_mcp_server_status(state(), nowhere).value().enabled);
  // Text in the column reads as off. get_app_settings treats the same kind of value as an error,
  // so the two readers differ here.
  exec("UPDATE app_settings SET mcp_server_enabled = 'on'");
  EXPECT_FALSE(get_mcp_server_status(state(), nowhere).value().enabled);
  exec("DELETE FROM app_settings");
  EXPECT_FALSE(get_mcp_server_status(state(), nowhere).value().enabled);
  // Switching on succeeds without a row too, as with the tour state.
  EXPECT_TRUE(set_mcp_server_enabled(state(), true));
  EXPECT_EQ(mcp_server_status_to_json({true, std::nullopt}), parse(R"({"enabled":true,"binaryPath":null})"));
}

TEST_F(SettingsTest, McpBinarySidecarPathBesideTheExecutable) {
  const fs::path root = db_.dir();
  // No file is created in this test: the path is formed beside the executable and returned without
  // looking whether it exists.
  EXPECT_EQ(find_mcp_server_binary({root / "bin" / "vorn-sorvel", std::nullopt, std::nullopt}), (root / "bin" / "vorn-sorvel-mcp").string());
  // A parent folder named deps is stepped over, so the binary is expected in target and not in
  // target/deps.
  EXPECT_EQ(find_mcp_server_binary({root / "target" / "deps" / "runner", std::nullopt, std::nullopt}),
            (root / "target" / "vorn-sorvel-mcp").string());
  EXPECT_EQ(find_mcp_server_binary({}), std::nullopt);
  // A user install names the lasting link, not the version folder it runs from.
  EXPECT_EQ(find_mcp_server_binary({root / "app" / "0.12.2" / "vorn-sorvel", std::nullopt, root / "app" / "current"}),
            (root / "app" / "current" / "bin" / "vorn-sorvel-mcp").string());
}

TEST_F(SettingsTest, McpBinarySearchWhenNoSidecarPathCanBeFormed) {
  const fs::path d = db_.dir() / "app";
  // The folders exist from the start but hold no binary, so the first search finds nothing.
  fs::create_directories(d / "debug");
  fs::create_directories(db_.dir() / "target" / "debug");
  // The first path is empty, so no sidecar path can be formed and the second path is where the
  // search starts.
  const ExecutableLocation only_reported{std::nullopt, d / "vorn-sorvel", std::nullopt};
  EXPECT_EQ(find_mcp_server_binary(only_reported), std::nullopt);

  // The places are filled from the last one searched to the first: ../target/debug, then debug,
  // then the folder itself. Each new entry must win over those already there, which pins the
  // order. The unnamed stream is closed at the end of the statement, so the file exists before the
  // search.
  std::ofstream(db_.dir() / "target" / "debug" / "vorn-sorvel-mcp") << "x";
  // The result keeps the ".." as it was joined; cleaning up the path would change the returned
  // text.
  EXPECT_EQ(find_mcp_server_binary(only_reported), (d / ".." / "target" / "debug" / "vorn-sorvel-mcp").string());
  std::ofstream(d / "debug" / "vorn-sorvel-mcp") << "x";
  EXPECT_EQ(find_mcp_server_binary(only_reported), (d / "debug" / "vorn-sorvel-mcp").string());
  fs::create_directories(d / "vorn-sorvel-mcp");  // any kind of entry counts
  EXPECT_EQ(find_mcp_server_binary(only_reported), (d / "vorn-sorvel-mcp").string());

  // A sidecar path that is not UTF-8 falls back to the search.
  const ExecutableLocation bad_sidecar{fs::path("/tmp/\xff\xfe/vorn-sorvel"), d / "vorn-sorvel", std::nullopt};
  // The bytes 0xff and 0xfe cannot occur in UTF-8, so this path has no valid text form. The search
  // then finds the folder created above.
  EXPECT_EQ(find_mcp_server_binary(bad_sidecar), (d / "vorn-sorvel-mcp").string());
  // This uses the real test process, so it depends on the platform being able to report the
  // running executable.
  EXPECT_TRUE(ExecutableLocation::of_this_process().canonical.has_value());
}

}  // namespace
}  // namespace db
