/*
 * Seeds and inspects the database behind the ticket tests. A test creates a workspace first, then
 * tickets in it, because a ticket takes its provider from the workspace row when the spec names
 * none. The code under test then runs against state(), and the readers check columns, counts and
 * event payloads through connections of their own to the same database.
 */
#pragma once
// A temp database with workspaces and tickets made to order, and readers for the rows
// the ticket commands leave behind.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/ids/cuid2.hpp"
#include "platform/json/json.hpp"
#include "platform/sqlite/sqlite.hpp"
#include "testing/temp_db.hpp"

namespace tickets_test {

// Tests fill this with designated initializers, which C++ accepts only in declaration order, so
// moving a field breaks their calls.
struct TicketSpec {
  std::string workspace_id;
  std::string key;
  std::string status = "todo";
  std::string sync_status = "synced";
  std::string provider_type = "";  // empty: the workspace's
  std::optional<std::string> external_id = std::nullopt;  // none: the ticket's own id
  std::optional<std::string> local_track = std::nullopt;
  std::optional<std::string> local_track_date = std::nullopt;
  std::optional<std::string> completed_at = std::nullopt;
  std::optional<std::string> conflict_state = std::nullopt;
  std::string title = "A ticket";
  // Tickets that keep the default times tie on them, which leaves their order to a list's
  // tie-breakers.
  std::string updated_at = "2026-01-01T00:00:00.000Z";
  std::string created_at = "2026-01-01T00:00:00.000Z";
  bool deleted = false;
};

class TicketsDb {
 public:
  vs::testing::TempDb temp;
  DbState state() const { return temp.state(); }
  // Each call opens another connection; a test inserting many rows can hold one open throughout to
  // spare a checkpoint per insert.
  vs::sqlite::Connection conn() const { return temp.open(); }

  std::string workspace(const std::string& provider = "local", const std::string& name = "Work Space",
                        bool deleted = false, std::optional<std::string> created_at = std::nullopt) {
    std::string id = vs::ids::cuid2();
    auto c = conn();
    // The id doubles as the slug, so workspaces sharing the default name still differ there.
    auto r = c.execute(
        "INSERT INTO workspaces (id, name, slug, provider_type, created_at, deleted_at) VALUES (?1, ?2, ?3, ?4, "
        "COALESCE(?5, strftime('%Y-%m-%dT%H:%M:%fZ', 'now')), ?6)",
        id, name, id, provider, created_at,
        deleted ? std::optional<std::string>("2026-01-01T00:00:00.000Z") : std::nullopt);
    // ASSERT_TRUE cannot be used in a function that returns a value, so after a failed insert the
    // caller still gets an id, one without a row.
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return id;
  }

  std::string ticket(const TicketSpec& spec) {
    std::string id = vs::ids::cuid2();
    auto c = conn();
    std::string provider = spec.provider_type;
    if (provider.empty()) {
      auto p = c.query_text("SELECT provider_type FROM workspaces WHERE id = ?1", spec.workspace_id);
      // An unknown workspace or a failed query falls back to "local".
      provider = p && *p ? **p : "local";
    }
    // With no external_id the ticket's own id is stored, so two default tickets never pass for
    // copies of one provider issue.
    auto r = c.execute(
        "INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, status, "
        "sync_status, local_track, local_track_date, completed_at, conflict_state, created_at, updated_at, "
        "deleted_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
        id, spec.workspace_id, provider, spec.key, spec.external_id.value_or(id), spec.title, spec.status,
        spec.sync_status, spec.local_track, spec.local_track_date, spec.completed_at, spec.conflict_state,
        spec.created_at, spec.updated_at,
        spec.deleted ? std::optional<std::string>("2026-01-02T00:00:00.000Z") : std::nullopt);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return id;
  }

  // One column of one row; "<null>" for NULL, "<none>" when there is no row.
  std::string value(const std::string& sql, const std::string& arg) const {
    auto c = conn();
    auto stmt = c.prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << sql;
    if (!stmt) return "<error>";
    EXPECT_TRUE(stmt->bind_all(arg).has_value());
    auto row = stmt->step();
    if (!row || !*row) return "<none>";
    return stmt->is_null(0) ? std::string("<null>") : stmt->text(0);
  }

  std::string ticket_col(const std::string& id, const std::string& column) const {
    // SQL cannot bind a column name, so it is spliced into the text; only the id is bound.
    return value("SELECT " + column + " FROM tickets WHERE id = ?1", id);
  }

  int64_t count(const std::string& sql, const std::string& arg = "") const {
    auto c = conn();
    // An empty arg binds nothing, so it suits only SQL without a parameter.
    auto v = arg.empty() ? c.query_int64(sql) : c.query_int64(sql, arg);
    EXPECT_TRUE(v.has_value()) << sql;
    return v && *v ? **v : -1;
  }

  int64_t events(const std::string& ticket_id, const std::string& type) const {
    auto c = conn();
    auto v = c.query_int64("SELECT COUNT(*) FROM ticket_events WHERE ticket_id = ?1 AND event_type = ?2", ticket_id,
                           type);
    // A failed query raises no test failure here; it yields -1, which COUNT never returns.
    return v && *v ? **v : -1;
  }

  // Payload texts of a ticket's events of one type, oldest first.
  std::vector<std::string> payloads(const std::string& ticket_id, const std::string& type) const {
    std::vector<std::string> out;
    auto c = conn();
    auto stmt = c.prepare(
        "SELECT payload_json FROM ticket_events WHERE ticket_id = ?1 AND event_type = ?2 ORDER BY rowid");
    // A statement that fails to prepare looks the same as a ticket without such events.
    if (!stmt) return out;
    (void)stmt->bind_all(ticket_id, type);
    (void)stmt->each([&](const vs::sqlite::Statement& s) { out.push_back(s.text(0)); });
    return out;
  }

  void exec(const std::string& sql) const { temp.exec(sql); }
};

}  // namespace tickets_test
