// Makes the database the whole-program test drives: the real schema, the MCP switch
// on, one Jira workspace with two tickets. A second argument "off" leaves the switch
// off; "vault=<folder>" selects the standalone notes store in that folder.
// Usage: vs_mcp_e2e_make_db <file> [off | vault=<folder>]
#include <cstdio>
#include <string>

#include "desktop/db/core/connection.hpp"
#include "desktop/db/core/migration.hpp"

int main(int argc, char** argv) {
  const std::string option = argc == 3 ? argv[2] : "";
  if (argc > 3 || (argc == 3 && option != "off" && !option.starts_with("vault="))) {
    std::fprintf(stderr, "usage: %s <database file>\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  if (auto s = db::migration::init_db(path); !s) {
    std::fprintf(stderr, "init_db: %s\n", s.error().message.c_str());
    return 1;
  }
  auto conn = db::open(path);
  if (!conn) {
    std::fprintf(stderr, "open: %s\n", conn.error().message.c_str());
    return 1;
  }
  auto s = conn->exec(
      std::string("UPDATE app_settings SET mcp_server_enabled = ") + (option == "off" ? "0" : "1") + " WHERE id = 1;" +
      "INSERT INTO workspaces (id, name, slug, provider_type) VALUES ('ws-e2e', 'E2E Jira', 'e2e-jira', 'jira');"
      "INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, description, status, "
      "sync_status) VALUES "
      "('tk-1', 'ws-e2e', 'jira', 'E2E-1', '10001', 'Fix the login page', 'Users cannot sign in', 'todo', 'synced'),"
      "('tk-2', 'ws-e2e', 'jira', 'E2E-2', '10002', 'Write release notes', NULL, 'in_progress', 'synced');");
  if (!s) {
    std::fprintf(stderr, "seed: %s\n", s.error().message.c_str());
    return 1;
  }
  if (option.starts_with("vault=")) {
    auto r = conn->execute(
        "UPDATE app_settings SET brimel_storage_mode = 'standalone', brimel_vault_path = ?1 WHERE id = 1",
        option.substr(6));
    if (!r) {
      std::fprintf(stderr, "settings: %s\n", r.error().message.c_str());
      return 1;
    }
  }
  return 0;
}
