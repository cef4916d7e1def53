/*
 * Builds stored states for the manager tests and reads back what is left in the tables. ManagerDb
 * owns a temp database; its writers insert rows by plain SQL, past the checks of the commands, and
 * return the new id for use in the next row: view, then section, then source. The one state it
 * keeps between calls, besides the database, is the workspace that tickets share.
 */
#pragma once
// A temp database with manager views, sections, sources and tickets written by SQL, and
// readers for what the commands leave behind.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/ids/cuid2.hpp"
#include "platform/sqlite/sqlite.hpp"
#include "testing/temp_db.hpp"

namespace manager_test {

// The defaults describe an open, assigned Jira ticket. Tests fill this with designated
// initializers, which must follow declaration order, so moving a field breaks them.
struct TicketSpec {
  std::string key;
  std::string title = "A ticket";
  std::string status = "todo";
  std::string provider = "jira";
  std::optional<std::string> assignee = "Dana Reyes";
  std::optional<std::string> completed_at = std::nullopt;
  std::string updated_at = "2026-03-01T12:00:00.000Z";
  bool deleted = false;
  std::optional<std::string> workspace_id = std::nullopt;  // none: one shared workspace
};

class ManagerDb {
 public:
  vs::testing::TempDb temp;
  DbState state() const { return temp.state(); }
  vs::sqlite::Connection conn() const { return temp.open(); }

  void run(const std::string& sql) const { temp.exec(sql); }

  // A failed statement fails the running test, but ASSERT leaves just this function: the caller
  // goes on and may return an id that has no row.
  template <class... A>
  void execute(const std::string& sql, const A&... args) const {
    auto c = conn();
    auto r = c.execute(sql, args...);
    ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().message;
  }

  std::string view(const std::string& name = "View", bool archived = false) {
    std::string id = vs::ids::cuid2();
    execute("INSERT INTO manager_views (id, name, deleted_at) VALUES (?1, ?2, ?3)", id, name,
            archived ? std::optional<std::string>("2026-01-01T00:00:00.000Z") : std::nullopt);
    return id;
  }

  // Rows written directly, without the tree checks (stored data of any shape).
  std::string section(const std::string& view_id, const std::string& name, std::optional<std::string> parent = {},
                      std::int64_t sort_order = 0, bool deleted = false, std::optional<std::string> id = {}) {
    std::string sid = id.value_or(vs::ids::cuid2());
    execute(
        "INSERT INTO manager_sections (id, manager_view_id, parent_section_id, name, sort_order, deleted_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        sid, view_id, parent, name, sort_order,
        deleted ? std::optional<std::string>("2026-01-01T00:00:00.000Z") : std::nullopt);
    return sid;
  }

  std::string source(const std::string& section_id, const std::string& type, std::optional<std::string> config,
                     std::int64_t sort_order = 0, bool enabled = true, bool deleted = false,
                     const std::string& name = "Source") {
    std::string id = vs::ids::cuid2();
    execute(
        "INSERT INTO manager_sources (id, manager_section_id, source_type, name, config_json, sort_order, is_enabled, "
        "deleted_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        id, section_id, type, name, config, sort_order, enabled ? 1 : 0,
        deleted ? std::optional<std::string>("2026-01-01T00:00:00.000Z") : std::nullopt);
    return id;
  }

  std::string workspace(const std::string& provider = "jira") {
    std::string id = vs::ids::cuid2();
    // ?1 fills both id and slug, so each workspace has a slug of its own.
    execute("INSERT INTO workspaces (id, name, slug, provider_type) VALUES (?1, ?2, ?1, ?3)", id, "Space", provider);
    return id;
  }

  std::string ticket(const TicketSpec& spec) {
    // Made on the first ticket and kept, so tickets without a workspace_id land in the same one.
    // It is made even when the spec names another workspace.
    if (!workspace_) workspace_ = workspace();
    std::string id = vs::ids::cuid2();
    // ?1 also serves as external_id, so two tickets may carry the same key and still differ there.
    execute(
        "INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, status, "
        "assignee_display_name, completed_at, sync_status, updated_at, deleted_at) "
        "VALUES (?1, ?2, ?3, ?4, ?1, ?5, ?6, ?7, ?8, 'synced', ?9, ?10)",
        id, spec.workspace_id.value_or(*workspace_), spec.provider, spec.key, spec.title, spec.status, spec.assignee, spec.completed_at,
        spec.updated_at, spec.deleted ? std::optional<std::string>("2026-01-01T00:00:00.000Z") : std::nullopt);
    return id;
  }

  // One column of one row; "<null>" for NULL, "<none>" when there is no row.
  std::string value(const std::string& sql, const std::string& arg = "") const {
    auto c = conn();
    auto stmt = c.prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << sql;
    if (!stmt) return "<error>";
    // Binding is skipped for SQL without a placeholder, so one helper serves both kinds of query.
    if (stmt->bind_parameter_count() > 0) {
      EXPECT_TRUE(stmt->bind_all(arg).has_value());
    }
    auto row = stmt->step();
    if (!row || !*row) return "<none>";
    return stmt->is_null(0) ? std::string("<null>") : stmt->text(0);
  }

  std::int64_t count(const std::string& sql, const std::string& arg = "") const {
    auto v = value(sql, arg);
    // -1 stands for no row, NULL and a failed prepare; any other text has to begin with a number,
    // or stoll throws.
    return v == "<none>" || v == "<null>" || v == "<error>" ? -1 : std::stoll(v);
  }

  // Every column of the three manager tables, for "nothing changed" checks.
  std::string snapshot() const {
    std::string out;
    auto c = conn();
    // Sorting by id makes two snapshots of the same rows equal as text, and SELECT * takes in
    // columns added later.
    for (const char* sql : {"SELECT * FROM manager_views ORDER BY id", "SELECT * FROM manager_sections ORDER BY id",
                            "SELECT * FROM manager_sources ORDER BY id"}) {
      auto stmt = c.prepare(sql);
      EXPECT_TRUE(stmt.has_value());
      if (!stmt) continue;
      (void)stmt->each([&](const vs::sqlite::Statement& s) {
        for (int i = 0; i < s.column_count(); ++i) out += (s.is_null(i) ? "<null>" : s.text(i)) + "|";
        out += "\n";
      });
    }
    return out;
  }

  // A trigger that fails the n-th UPDATE of `table` (1-based) with "injected failure".
  void fail_nth_update(const std::string& table, int n) const {
    // SQLite fires the trigger once per row, so one UPDATE of three rows counts three. With n = 2
    // and one row per statement, the first takes the counter to 1 and passes; the second takes it
    // to 2 and aborts, which undoes its own counting, so the next one aborts at 2 as well.
    run("CREATE TABLE IF NOT EXISTS test_update_counter (n INTEGER NOT NULL); "
        "INSERT INTO test_update_counter VALUES (0); "
        "CREATE TRIGGER test_fail_" + table + " BEFORE UPDATE ON " + table +
        " BEGIN UPDATE test_update_counter SET n = n + 1; "
        "SELECT RAISE(ABORT, 'injected failure') WHERE (SELECT MAX(n) FROM test_update_counter) >= " +
        std::to_string(n) + "; END;");
  }

 private:
  std::optional<std::string> workspace_;
};

}  // namespace manager_test
