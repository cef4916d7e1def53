// The notes rows through the IPC table: argument frames, the storage switch, demo notes,
// the hand-off link and the refusals of the tracker link command.
#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/brimel_handoff.hpp"
#include "desktop/db/workspaces/demo_data.hpp"
#include "desktop/db/notes/commands.hpp"
#include "desktop/ipc/notes_commands.hpp"
#include "desktop/ipc/tests/ipc_fixture.hpp"
#include "desktop/ipc/workspace_commands.hpp"
#include "testing/temp_db.hpp"

namespace {

using vs::json::Value;

// Sends notes commands by name with a JSON payload and checks the reply text, so argument parsing,
// store choice and error wording are tested together. SetUp puts the database state into the
// handle and registers the commands with an opener that records links. call nests the arguments
// under "args"; ok and error parse the reply, check its "ok" flag and return the value or the
// error. Tests begin on the embedded store, and standalone() moves the same commands to the vault
// folder.
class NotesRows : public ::testing::Test {
 protected:
  vs::testing::TempDb db;
  vs::ipc::testing::IpcFixture fx;
  std::vector<std::string> opened;
  // Members are initialised in declaration order, so this has to stay below db, whose folder it
  // asks for.
  std::filesystem::path vault_dir = db.dir() / "vault";

  void SetUp() override {
    fx.handle.manage(std::make_shared<DbState>(db.state()));
    // The opener captures this, so the table's commands may run only while the fixture lives. A
    // default Status counts as success.
    notes::register_notes_commands_with(fx.table, notes::NotesCommandDeps{.opener = [this](const std::string& uri) {
                                          opened.push_back(uri);
                                          return vs::Status{};
                                        }});
  }
  std::string call(const std::string& name, Value args) {
    Value payload = Value::object();
    payload["args"] = std::move(args);
    return fx.call(name, std::move(payload));
  }
  Value ok(const std::string& name, Value args) {
    std::string reply = call(name, std::move(args));
    auto parsed = vs::json::parse(reply);
    // An EXPECT keeps the test going, since a helper that returns a value cannot use ASSERT. The
    // parsed check comes first so that a reply that is no JSON fails here without being
    // dereferenced.
    EXPECT_TRUE(parsed && (*parsed)["ok"] == true) << name << ": " << reply;
    return parsed && parsed->contains("value") ? (*parsed)["value"] : Value(nullptr);
  }
  std::string error(const std::string& name, Value args) {
    std::string reply = call(name, std::move(args));
    auto parsed = vs::json::parse(reply);
    EXPECT_TRUE(parsed && (*parsed)["ok"] == false) << name << ": " << reply;
    // The error is returned as JSON text, so a plain message keeps its quotes and callers compare
    // it with a dumped string or search inside it.
    return parsed && parsed->contains("error") ? (*parsed)["error"].dump() : reply;
  }
  void standalone() {
    ok("save_brimel_vault_path", {{"path", " " + vault_dir.string() + " "}});
    ok("save_brimel_storage_mode", {{"mode", " standalone "}});
  }
};

TEST_F(NotesRows, ArgumentFrames) {
  // A positional array of every field works like the object; one missing position does not.
  Value saved = ok("upsert_brimel_entry", Value::array({nullptr, "Plan #a", "Body", nullptr, "  ", nullptr}));
  // The fifth position is the workspace; its two spaces count as none. The last position, the
  // tags, is null, so they come from "#a" in the title.
  EXPECT_EQ(saved["workspaceId"], nullptr);
  EXPECT_EQ(saved["tags"], Value::array({"a"}));
  std::vector<std::string> keys;
  for (auto it = saved.begin(); it != saved.end(); ++it) keys.push_back(it.key());
  // The keys are compared as a sequence, so a changed order fails as well as a missing key.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "content", "tags", "metadataJson", "workspaceId",
                                            "createdAt", "updatedAt"}));
  // By position even an unused optional needs its null: ["x", null] is refused, while ["plan",
  // null, null] further down is accepted. The object form may leave such fields out.
  EXPECT_NE(error("search_brimel", Value::array({"x", nullptr})).find("invalid args"), std::string::npos);
  // 12.5 is a number but no integer, and the error has to name the field at fault.
  EXPECT_NE(error("search_brimel", {{"query", "x"}, {"limit", 12.5}}).find("limit"), std::string::npos);
  EXPECT_NE(error("upsert_brimel_entry", {{"title", "t"}, {"content", "c"}, {"tags", Value::array({1})}}).find("tags"),
            std::string::npos);
  EXPECT_EQ(ok("search_brimel", Value::array({"plan", nullptr, nullptr})).size(), 1u);

  struct Blank { std::string command; Value args; std::string text; };
  // One blank required field is enough for a refusal, as the last row shows with a filled
  // ticketId. The set_brimel_note_ticket row leaves ticketKey out and still gets the id message,
  // so a missing optional key is no frame error.
  for (const Blank& b : std::vector<Blank>{
           {"get_brimel_entry", {{"id", "  "}}, "Brimel entry id is required."},
           {"delete_brimel_entry", {{"id", ""}}, "Brimel entry id is required."},
           {"set_brimel_note_ticket", {{"noteId", " "}}, "Brimel entry id is required."},
           {"delete_brimel_link", {{"id", " "}}, "Brimel link id is required."},
           {"save_brimel_vault_path", {{"path", "  "}}, "Vault path is required."},
           {"post_brimel_note_provider_link", {{"noteId", " "}, {"ticketId", "t"}}, "note_id and ticket_id are required."},
       }) {
    EXPECT_EQ(error(b.command, b.args), Value(b.text).dump()) << b.command;
  }
  // A blank key or an unknown id is an ordinary empty answer with "ok" true, unlike the blank ids
  // above.
  EXPECT_EQ(ok("list_brimel_notes_for_ticket", {{"ticketKey", "  "}}), Value::array());
  EXPECT_EQ(ok("get_brimel_entry", {{"id", "missing"}}), nullptr);
}

TEST_F(NotesRows, TicketMetadataAndModeSwitch) {
  Value note = ok("upsert_brimel_entry", {{"id", "n1"}, {"title", "T"}, {"content", "C"}, {"metadataJson", "[1]"}});
  Value linked = ok("set_brimel_note_ticket", {{"noteId", " n1 "}, {"ticketKey", " ABC-1 "}});
  // The note held the array [1], which has no place for a key, so a fresh object replaces it. The
  // key was stored trimmed.
  EXPECT_EQ(linked["metadataJson"], R"({"ticket":"ABC-1"})");
  EXPECT_EQ(ok("list_brimel_notes_for_ticket", {{"ticketKey", "abc-1"}}).size(), 1u);
  // Removing the ticket leaves an object without keys, which is stored as null and not as "{}".
  EXPECT_EQ(ok("set_brimel_note_ticket", {{"noteId", "n1"}, {"ticketKey", nullptr}})["metadataJson"], nullptr);

  standalone();
  // The vault knows nothing of the embedded note; the switch moved nothing.
  EXPECT_EQ(ok("get_brimel_entry", {{"id", "n1"}}), nullptr);
  EXPECT_EQ(error("set_brimel_note_ticket", {{"noteId", "n1"}, {"ticketKey", "X-1"}}), "\"Brimel note not found.\"");
  // No id is passed, so the vault makes one and the next call has to read it from the reply.
  Value v = ok("upsert_brimel_entry", {{"title", "Vault #v"}, {"content", "In the vault"}});
  ok("set_brimel_note_ticket", {{"noteId", v["id"]}, {"ticketKey", "X-1"}});
  EXPECT_EQ(ok("list_brimel_notes_for_ticket", {{"ticketKey", "X-1"}}).size(), 1u);
  EXPECT_EQ(ok("search_brimel", {{"query", "vault"}}).size(), 1u);
  Value status = ok("get_brimel_vault_status", Value::object());
  EXPECT_EQ(status["exists"], true);
  // Setting the ticket rewrote the same note; a second file would make this 2.
  EXPECT_EQ(status["noteCount"], 1);
  // Link editing stays on the embedded table in every mode.
  ok("save_brimel_storage_mode", {{"mode", "Standalone"}});
  // n1 is visible again, so "Standalone" with a capital does not select the vault, and the
  // embedded row outlived the switch.
  EXPECT_EQ(ok("get_brimel_entry", {{"id", "n1"}})["id"], "n1");
}

TEST_F(NotesRows, HandOffLink) {
  ok("save_brimel_vault_path", {{"path", "/tmp/my vault/~x/é"}});
  Value payload = Value::object();
  payload["noteId"] = "  a/b c  ";
  // This command takes noteId at the top level of the payload, so the test goes round call(),
  // which would nest it under "args".
  EXPECT_EQ(fx.call("open_brimel_standalone_note", payload), R"({"ok":true,"value":null})");
  ASSERT_EQ(opened.size(), 1u);
  // The id is trimmed first, then both values are form-encoded: a space becomes "+", "/" becomes
  // %2F, "~" becomes %7E, and "é" becomes its two UTF-8 bytes %C3%A9. The vault path is added
  // although the mode was never switched.
  EXPECT_EQ(opened[0], "vorn-brimel://open?id=a%2Fb+c&vault=%2Ftmp%2Fmy+vault%2F%7Ex%2F%C3%A9");
  // A blank id is refused before the database is touched.
  EXPECT_EQ(brimel_handoff::open_brimel_standalone_note([](const std::string&) { return vs::Status{}; },
                                                        "/nonexistent/dir/db.sqlite", "   ")
                .error()
                .message,
            "Note id is required.");
}

TEST_F(NotesRows, TrackerLinkRefusals) {
  auto conn = db.open();
  ASSERT_TRUE(conn.exec(
      "INSERT INTO workspaces (id, name, slug, provider_type, config_json, created_at, updated_at) VALUES "
      "('wl', 'L', 'l', 'local', '{}', 'a', 'a'), ('wj', 'J', 'j', 'jira', '{}', 'a', 'a');"));
  auto ticket = [&](const std::string& id, const std::string& ws, const std::string& provider) {
    // A failed ASSERT in a lambda leaves only the lambda, so the test would go on without the
    // ticket. ?1 is used twice: the id also serves as external_id.
    ASSERT_TRUE(conn.execute(
        "INSERT INTO tickets (id, workspace_id, provider_type, external_id, external_key, title, status, created_at, "
        "updated_at) VALUES (?1, ?2, ?3, ?1, 'K-1', 't', 'todo', 'a', 'a')",
        id, ws, provider));
  };
  ticket("tl", "wl", "local");
  ticket("tj", "wj", "jira");
  ok("upsert_brimel_entry", {{"id", "n"}, {"title", "T"}, {"content", "C"}});
  struct Case { std::string note, ticket, text; };
  // Each row gets one check further: the note, the ticket, the provider, and last the provider's
  // settings, where the workspace's '{}' has no domain.
  for (const Case& c : std::vector<Case>{
           {"missing", "tj", "Brimel note not found."},
           {"n", "nope", "Ticket not found."},
           {"n", "tl", "Local tickets have no remote provider to post a link to."},
           {"n", "tj", "missing field `domain`"},
       }) {
    EXPECT_EQ(error("post_brimel_note_provider_link", {{"noteId", c.note}, {"ticketId", c.ticket}}),
              Value(c.text).dump());
  }
  // The local name standalone hides the fixture's method of that name from here on. Encoding "&"
  // keeps the id in one query value, and encoding the backtick keeps it from ending the code span
  // in the comment body.
  auto [app, standalone] = db::commands::brimel_note_provider_urls("a&b #c`");
  EXPECT_EQ(app, "vornsorvel://brimel?entry=a%26b+%23c%60");
  EXPECT_EQ(standalone, "vorn-brimel://open?id=a%26b+%23c%60");
  EXPECT_EQ(db::commands::brimel_note_comment_body("T", "A", "S"), "**Brimel note:** T\n\n- Sorvel: `A`\n- Brimel app: `S`");
}

TEST_F(NotesRows, DemoNotesSeedTwice) {
  workspaces::register_workspace_commands(fx.table);
  // The seed command is registered with the workspace commands and reaches the notes through this
  // state, so both must be in place before the first call.
  fx.handle.manage(std::make_shared<db::DemoNotesSeederState>(
      db::DemoNotesSeederState{[](vs::sqlite::Connection& c, std::string_view ws) {
        return db::commands::seed_demo_brimel_entries(c, ws);
      }}));
  auto conn = db.open();
  auto count = [&](const std::string& sql) { return **conn.query_int64(sql); };
  // The second round must rewrite the same fixed ids: five rows afterwards, not ten.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(fx.call("seed_dummy_data"), R"({"ok":true,"value":"seed-demo-workspace"})");
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM brimel_entries WHERE id LIKE 'seed-demo-brimel-%' AND deleted_at IS NULL "
                  "AND workspace_id = 'seed-demo-workspace'"),
            5);
  EXPECT_EQ(**conn.query_text("SELECT tags_json FROM brimel_entries WHERE id = 'seed-demo-brimel-standup'"),
            R"(["standup","marketing"])");
  EXPECT_EQ(count("SELECT COUNT(*) FROM brimel_links"), 0);

  // Emptying manager_views makes the last count meaningful, since the earlier rounds may have
  // filled it. The soft-deleted id then stops the next seeding, which does not bring the note
  // back.
  ASSERT_TRUE(conn.exec("UPDATE brimel_entries SET deleted_at = 'x' WHERE id = 'seed-demo-brimel-cursor'; "
                        "DELETE FROM manager_views;"));
  EXPECT_EQ(fx.call("seed_dummy_data"),
            R"({"ok":false,"error":"Cannot create Brimel entry: this id was previously deleted."})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM manager_views"), 0);  // the notes come before the manager view
}

}  // namespace
