/*
 * Fills a temporary application database with SQL and runs tools on it, either directly through
 * call() or as request lines through serve_text(). Each helper opens its own connection, so checks
 * read what a tool has stored, not the state of its connection. value() and error() build on
 * call() and differ in which outcome fails the test. Both routes use the same env, so a test that
 * replaces a part of it affects both.
 */
#include "mcp/tests/fixture.hpp"

#include <fmt/format.h>

#include "mcp/open_db.hpp"
#include "platform/json/json.hpp"

namespace mcp::testing {

McpDb::McpDb() {
  // Points into this object, so a McpDb must stay where it was built while env or a copy of it is
  // in use.
  env.clock = &clock;
  // Each variable reads as unset, which keeps the machine's HOME out of the tests; one that needs
  // a value replaces this reader.
  env.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  set_switch(true);
}

void McpDb::set_switch(bool on) const {
  db.exec(fmt::format("UPDATE app_settings SET mcp_server_enabled = {} WHERE id = 1", on ? 1 : 0));
}

void McpDb::add_workspace(const std::string& id, const std::string& provider, const std::string& created_at) const {
  auto conn = db.open();
  auto r = conn.execute("INSERT INTO workspaces (id, name, slug, provider_type, created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
                        id, "Workspace " + id, "slug-" + id, provider, created_at);
  // A fatal assertion leaves only this helper: the test is marked failed but its next lines still
  // run.
  ASSERT_TRUE(r) << r.error().message;
}

void McpDb::add_ticket(const TicketSpec& t) const {
  auto conn = db.open();
  auto r = conn.execute(
      "INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, description, status, "
      "local_track, local_track_date, completed_at, created_at, updated_at, sync_status) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
      t.id, t.workspace_id, t.provider_type, t.key, "ext-" + t.id, t.title, t.description, t.status, t.local_track,
      t.local_track_date, t.completed_at, t.created_at, t.updated_at, t.sync_status);
  ASSERT_TRUE(r) << r.error().message;
}

std::optional<std::string> McpDb::text(const std::string& sql) const {
  auto conn = db.open();
  auto r = conn.query_text(sql);
  EXPECT_TRUE(r) << r.error().message;
  return r ? *r : std::nullopt;
}

int64_t McpDb::count(const std::string& sql) const {
  auto conn = db.open();
  auto r = conn.query_int64(sql);
  EXPECT_TRUE(r) << r.error().message;
  // A failed query or a missing value gives -1, which no COUNT(*) can return.
  return r && *r ? **r : -1;
}

vs::Result<Json> McpDb::call(const std::string& tool, const Json& args) {
  VS_TRY_DECL(auto conn, open_db(db.path()));
  return execute_tool(conn, tool, args, env);
}

Json McpDb::value(const std::string& tool, const Json& args) {
  auto r = call(tool, args);
  EXPECT_TRUE(r) << tool << ": " << (r ? "" : r.error().message);
  // The expectation above does not stop the function, so the error case must leave before the
  // result is read.
  if (!r) return nullptr;
  // The answer is JSON held as text inside JSON, so it is parsed a second time. The reference
  // points into r.
  const auto& text = (*r)["content"][0]["text"].get_ref<const std::string&>();
  auto parsed = vs::json::parse(text);
  EXPECT_TRUE(parsed);
  return parsed ? Json(*parsed) : Json(nullptr);
}

std::string McpDb::error(const std::string& tool, const Json& args) {
  auto r = call(tool, args);
  EXPECT_FALSE(r) << tool << " succeeded: " << (r ? r->dump() : "");
  return r ? std::string() : r.error().message;
}

ServerContext McpDb::context() {
  ServerContext ctx;
  ctx.db_path = db.path();
  // A copy: later changes to env reach only contexts made afterwards.
  ctx.tools = env;
  ctx.log = [this](std::string_view line) { logs.emplace_back(line); };
  return ctx;
}

std::vector<std::string> McpDb::serve_text(const std::string& input) {
  StringLineSource in(input);
  std::vector<std::string> out;
  auto ctx = context();
  serve(in, [&](std::string_view line) { out.emplace_back(line); }, ctx);
  return out;
}

}  // namespace mcp::testing
