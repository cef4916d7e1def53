/*
 * Reads workspace rows, keeps the pointer to the active one and creates new ones. Whole-row reads
 * share one select list and pass through map_workspace_row, which goes by column position, so the
 * list and the mapper must change together. The read helpers work on the caller's connection,
 * while the commands open their own. A deleted workspace stays in the table with deleted_at set,
 * and the live reads filter on that column. Secrets go to the token store, and the configuration
 * text is written after they have been taken out.
 */
#include "desktop/db/workspaces/workspaces.hpp"

#include <fmt/format.h>

#include "desktop/db/workspaces/provider_type.hpp"
#include "platform/ids/cuid2.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

namespace db {

namespace json = vs::json;
using vs::sqlite::Connection;
using vs::sqlite::Kind;
using vs::sqlite::Statement;

namespace {

std::string_view kind_text(Kind k) {
  switch (k) {
    case Kind::Integer: return "Integer";
    case Kind::Float: return "Real";
    case Kind::Text: return "Text";
    case Kind::Blob: return "Blob";
    case Kind::Null: return "Null";
  }
  // Reached only for a value outside the enumerators; without it the function could end without
  // returning.
  return "Unknown";
}

// A NULL in the second column of the select list reads "Invalid column type Null at index: 1,
// name: name".
vs::Error column_type_error(const Statement& row, int col) {
  return vs::Error{fmt::format("Invalid column type {} at index: {}, name: {}", kind_text(row.column_kind(col)), col,
                               row.column_name(col))};
}

vs::Result<std::string> text_column(const Statement& row, int col) {
  // SQLite would convert a number to text on request; checking the kind first turns such a value
  // into an error.
  if (row.column_kind(col) != Kind::Text) return std::unexpected(column_type_error(row, col));
  return row.text(col);
}

vs::Result<std::optional<std::string>> opt_text_column(const Statement& row, int col) {
  const Kind k = row.column_kind(col);
  // NULL is a proper value here, while text_column treats it as an error.
  if (k == Kind::Null) return std::optional<std::string>{};
  if (k != Kind::Text) return std::unexpected(column_type_error(row, col));
  return std::optional<std::string>(row.text(col));
}

// One workspace by a statement of the select list; nullopt when there is no row.
template <class... A>
vs::Result<std::optional<WorkspaceRow>> read_one(Connection& conn, std::string_view tail, const A&... args) {
  // The tail is pasted into the SQL, so it must be fixed text; values go in through the ?n
  // placeholders and bind_all.
  VS_TRY_DECL(auto stmt, conn.prepare(fmt::format("SELECT {} FROM workspaces {}", kWorkspaceSelectList, tail)));
  VS_TRY(stmt.bind_all(args...));
  VS_TRY_DECL(auto has, stmt.step());
  if (!has) return std::optional<WorkspaceRow>{};
  // The row has to be mapped while the statement still stands on it; the WorkspaceRow then
  // outlives the statement.
  VS_TRY_DECL(auto row, map_workspace_row(stmt));
  return std::optional<WorkspaceRow>(std::move(row));
}

}  // namespace

// The numbers below are positions in kWorkspaceSelectList, counted from 0: 5 is next_local_seq, 9
// is deleted_at. The first column of the wrong kind ends the mapping with its error, so a
// half-filled row is never returned.
vs::Result<WorkspaceRow> map_workspace_row(const Statement& row) {
  WorkspaceRow w;
  auto take = [&](int col, std::string& out) -> vs::Status {
    VS_TRY_DECL(auto t, text_column(row, col));
    out = std::move(t);
    return {};
  };
  auto take_opt = [&](int col, std::optional<std::string>& out) -> vs::Status {
    VS_TRY_DECL(auto t, opt_text_column(row, col));
    out = std::move(t);
    return {};
  };
  VS_TRY(take(0, w.id));
  VS_TRY(take(1, w.name));
  VS_TRY(take(2, w.slug));
  VS_TRY(take(3, w.provider_type));
  VS_TRY(take_opt(4, w.key_prefix));
  if (row.column_kind(5) != Kind::Integer) return std::unexpected(column_type_error(row, 5));
  w.next_local_seq = row.int64(5);
  VS_TRY(take_opt(6, w.config_json));
  VS_TRY(take(7, w.created_at));
  VS_TRY(take(8, w.updated_at));
  VS_TRY(take_opt(9, w.deleted_at));
  return w;
}

json::Value workspace_row_to_json(const WorkspaceRow& w) {
  // An absent value still gets its key, so the object has the same ten keys for every row.
  auto opt = [](const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(nullptr); };
  json::Value v = json::Value::object();
  v["id"] = w.id;
  v["name"] = w.name;
  v["slug"] = w.slug;
  v["provider_type"] = w.provider_type;
  v["key_prefix"] = opt(w.key_prefix);
  v["next_local_seq"] = w.next_local_seq;
  v["config_json"] = opt(w.config_json);
  v["created_at"] = w.created_at;
  v["updated_at"] = w.updated_at;
  v["deleted_at"] = opt(w.deleted_at);
  return v;
}

json::Value workspace_row_for_front_end(const secure_tokens::TokenStore& tokens, const WorkspaceRow& row) {
  json::Value v = workspace_row_to_json(row);
  // Without a configuration there is nothing to carry the marks, so the token store is not asked.
  if (!row.config_json) return v;
  auto marked = secure_tokens::with_token_store_marks(tokens, row.id, *row.config_json);
  if (marked) {
    // Only this copy for the front end is changed; the marks do not go into the row or the table.
    v["config_json"] = std::move(*marked);
  } else {
    vs::log::linef("[vorn-sorvel] token store marks unavailable for workspace {}: {}", row.id, marked.error().message);
  }
  return v;
}

vs::Result<std::optional<WorkspaceRow>> read_workspace_by_id(Connection& conn, std::string_view id) {
  // There is no deleted_at filter, so a deleted workspace is found as well.
  return read_one(conn, "WHERE id = ?1 LIMIT 1", id);
}

vs::Result<std::optional<WorkspaceRow>> read_live_workspace_by_id(Connection& conn, std::string_view id) {
  return read_one(conn, "WHERE id = ?1 AND deleted_at IS NULL LIMIT 1", id);
}

vs::Result<std::optional<WorkspaceRow>> read_oldest_live_workspace(Connection& conn) {
  // The text order of created_at is also its time order, because create_workspace writes
  // zero-padded fields from the year down to the milliseconds.
  return read_one(conn, "WHERE deleted_at IS NULL ORDER BY created_at ASC LIMIT 1");
}

vs::Result<std::vector<WorkspaceRow>> read_all_live_workspaces(Connection& conn) {
  VS_TRY_DECL(auto stmt, conn.prepare(fmt::format(
                             "SELECT {} FROM workspaces WHERE deleted_at IS NULL ORDER BY created_at ASC",
                             kWorkspaceSelectList)));
  std::vector<WorkspaceRow> rows;
  // A row that cannot be mapped returns its error from the callback and is not quietly left out of
  // the list.
  VS_TRY(stmt.each([&](const Statement& s) -> vs::Status {
    VS_TRY_DECL(auto row, map_workspace_row(s));
    rows.push_back(std::move(row));
    return {};
  }));
  return rows;
}

vs::Result<std::string> read_live_workspace_config(Connection& conn, std::string_view id) {
  VS_TRY_DECL(auto stmt,
              conn.prepare("SELECT config_json FROM workspaces WHERE id = ?1 AND deleted_at IS NULL LIMIT 1"));
  VS_TRY(stmt.bind(1, id));
  VS_TRY_DECL(auto has, stmt.step());
  if (!has) return vs::fail(std::string(kNoRowsMessage));
  return text_column(stmt, 0);
}

vs::Result<bool> live_workspace_exists(Connection& conn, std::string_view id) {
  // Only the presence of a row matters: no row gives an empty optional, and the selected 1 is
  // never looked at.
  VS_TRY_DECL(auto v, conn.query_int64("SELECT 1 FROM workspaces WHERE id = ?1 AND deleted_at IS NULL LIMIT 1", id));
  return v.has_value();
}

vs::Result<std::optional<std::string>> read_active_workspace_pointer(Connection& conn) {
  VS_TRY_DECL(auto stmt, conn.prepare("SELECT active_workspace_id FROM app_settings WHERE id = 1"));
  VS_TRY_DECL(auto has, stmt.step());
  if (!has) return vs::fail(std::string(kNoRowsMessage));
  return opt_text_column(stmt, 0);
}

vs::Result<WorkspaceRow> read_back_workspace(Connection& conn, std::string_view id) {
  // The lookup by id alone is enough here, and an empty result becomes an error because the caller
  // expects the row to exist.
  VS_TRY_DECL(auto row, read_workspace_by_id(conn, id));
  if (!row) return vs::fail(std::string(kNoRowsMessage));
  return std::move(*row);
}

vs::Status persist_active_workspace_id(Connection& conn, std::string_view workspace_id) {
  VS_TRY(conn.execute("UPDATE app_settings SET active_workspace_id = ?1 WHERE id = 1", workspace_id));
  return {};
}

vs::Status store_config_secrets(const secure_tokens::TokenStore& tokens, std::string_view workspace_id,
                                const ConfigSecrets& secrets, std::string_view instance_url) {
  // Blank values become absent. The text itself is passed on untrimmed, although the comparison
  // below ignores outer spaces.
  auto given = [](const std::string& v) { return vs::text::is_blank(v) ? std::optional<std::string>() : std::optional(v); };
  // The store entry has one access-token slot: with two different keys one of them would
  // be blanked in the configuration without ever being stored.
  if (given(secrets.access_token) && given(secrets.linear_access_token) &&
      vs::text::trimmed(secrets.access_token) != vs::text::trimmed(secrets.linear_access_token)) {
    return vs::fail(std::string(kTwoLinearKeys));
  }
  secure_tokens::CredentialUpdate update;
  update.access_token = given(secrets.access_token);
  // The Linear key counts only when the access token is blank. If both are given they differ at
  // most in outer spaces, so no key is lost.
  if (!update.access_token) update.access_token = given(secrets.linear_access_token);
  update.refresh_token = given(secrets.refresh_token);
  update.api_token = given(secrets.api_token);
  // With no secret to store the token store is not called at all, so such a configuration can be
  // saved even when the store is unavailable.
  if (!update.access_token && !update.refresh_token && !update.api_token) return {};
  return secure_tokens::update_workspace_credentials(tokens, workspace_id, update, instance_url);
}

vs::Result<std::vector<WorkspaceRow>> get_all_workspaces(const DbState& db) {
  VS_TRY_DECL(auto conn, open(db.path));
  return read_all_live_workspaces(conn);
}

vs::Result<std::optional<WorkspaceRow>> get_active_workspace(const DbState& db) {
  VS_TRY_DECL(auto conn, open(db.path));
  // A failed or stale pointer falls back to the oldest live workspace; reading never repairs it.
  auto pointer = read_active_workspace_pointer(conn);
  // Three things must hold: the read succeeded, the column is not NULL, and the id is not empty.
  if (pointer && *pointer && !(*pointer)->empty()) {
    auto row = read_live_workspace_by_id(conn, **pointer);
    // An error in this lookup also leads to the fallback; an error in the fallback read itself is
    // returned.
    if (row && *row) return std::move(*row);
  }
  return read_oldest_live_workspace(conn);
}

vs::Status set_active_workspace(const DbState& db, const SetActiveWorkspaceArgs& args) {
  VS_TRY_DECL(auto conn, open(db.path));
  auto exists = live_workspace_exists(conn, args.workspace_id);
  // A failed lookup gives the same message as a missing workspace, and the pointer stays as it
  // was.
  if (!exists || !*exists) return vs::fail(std::string(kWorkspaceNotFound));
  return persist_active_workspace_id(conn, args.workspace_id);
}

vs::Result<WorkspaceRow> create_workspace(const DbState& db, const secure_tokens::TokenStore& tokens,
                                          const CreateWorkspaceInput& input) {
  VS_TRY_DECL(auto conn, open(db.path));
  // The slug and the key prefix are built from this trimmed name. A name of spaces only is refused
  // before anything is stored.
  const std::string name = vs::text::trimmed(input.name);
  if (name.empty()) return vs::fail("Workspace name is required.");
  const std::string kind = normalize_requested_provider_type(input.provider_type);
  // The id is made here and not by the table, because the token store needs it before the row
  // exists.
  const std::string id = vs::ids::cuid2();

  JiraConfigJson config = input.config;
  // The secrets must leave the configuration before write_jira_config turns it into the text for
  // the row.
  const ConfigSecrets secrets = take_config_secrets(config);
  const std::string config_text = write_jira_config(config);

  VS_TRY_DECL(auto slug, unique_workspace_slug(conn, name));
  // Only a local workspace gets a key prefix; for the other kinds it stays absent.
  const std::optional<std::string> key_prefix =
      kind == "local" ? std::optional<std::string>(compute_local_key_prefix(name)) : std::nullopt;

  // Secrets first: a row must never exist whose credentials were lost.
  VS_TRY(store_config_secrets(tokens, id, secrets, config.domain));

  // next_local_seq is not named, so its first value comes from the table definition. SQLite keeps
  // 'now' fixed within one statement, so both timestamps start equal.
  VS_TRY(conn.execute(
      "INSERT INTO workspaces (id, name, slug, provider_type, key_prefix, config_json, created_at, updated_at, "
      "deleted_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
      "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), NULL)",
      id, name, slug, kind, key_prefix, config_text));
  // The pointer is set after the insert, so it never names a workspace whose row failed to be
  // written.
  VS_TRY(persist_active_workspace_id(conn, id));
  // Reading the row back gives the caller the values the database filled in, such as the
  // timestamps and the sequence number.
  return read_back_workspace(conn, id);
}

}  // namespace db
