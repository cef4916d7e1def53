/*
 * Answers the page's Jira searches by turning a workspace id into a configured REST site, sending
 * one request and reshaping the JSON answer for the front end. Each read goes through prepare,
 * then send, then its own status check and decoding, so an HTTP error status becomes that read's
 * own error text. The register functions at the end wrap the reads, and the import of a single
 * issue, as async rows. Those rows share immutable options and fetch the database and token store
 * from the app's state on every call.
 */
#include "desktop/ipc/jira_commands.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>

#include <nlohmann/json.hpp>

#include "desktop/endpoints.hpp"
#include "platform/app/handle.hpp"
#include "desktop/trackers/jira/jira_api.hpp"
#include "desktop/secure_tokens.hpp"
#include "platform/text/text.hpp"

namespace jira_reads {

namespace {

using vs::json::Value;

// Gives null for a non-object as well as for a missing key, so lookups can be chained over an
// answer of unexpected shape. The pointer refers into obj and must not outlive it.
const Value* member(const Value& obj, std::string_view key) {
  return obj.is_object() ? vs::json::find(obj, key) : nullptr;
}

// Accepts the null that member returns. Nothing is converted: a number 12 gives none, not "12".
std::optional<std::string> text_at(const Value* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// What a read needs once the database work is over. Callers append paths that begin with a slash,
// such as /rest/api/3/field, straight to base.
struct Prepared {
  db::JiraConfigJson config;
  std::string base;
};

// The common start of the three reads: the live Jira workspace, its configuration with
// the stored credentials, and the REST base.
vs::Result<Prepared> prepare(const ReadContext& ctx, std::string_view workspace_id, std::string_view not_jira) {
  // The connection is local to this function, so it is released before the caller starts its HTTP
  // request.
  VS_TRY_DECL(auto conn, db::open(ctx.db.path));
  auto row = conn.query_row("SELECT provider_type, config_json FROM workspaces WHERE id = ?1 AND deleted_at IS NULL "
                            "LIMIT 1",
                            std::string(workspace_id));
  // A failed query, no live row and a null column all end in the same text, so a database error is
  // not told apart from an unknown id.
  if (!row || !*row || (*row)->is_null(0) || (*row)->is_null(1)) return vs::fail("Workspace not found.");
  // The provider must match exactly; the caller supplies the refusal so that it names the feature
  // the user tried.
  if ((*row)->text(0) != "jira") return vs::fail(std::string(not_jira));
  VS_TRY_DECL(auto site, jira_api::configured_site(ctx.tokens, workspace_id, (*row)->text(1),
                                                  ctx.options.gateway_origin,
                                                  "[remote-read] oauth access_token injection failed for workspace"));
  return Prepared{std::move(site.config), std::move(site.base)};
}

// Takes the request by value because the credentials are added to it before sending. An HTTP error
// status still comes back as a response, so callers must test ok() themselves.
vs::Result<vs::http::Response> send(const ReadContext& ctx, const Prepared& p, vs::http::Request request) {
  jira_api::apply_jira_auth(request, p.config);
  vs::http::Client client(ctx.options.http);
  return client.send(request);
}

}  // namespace

// The empty second member is gateway_origin, which selects the build's own gateway.
ReadOptions ReadOptions::from_build() { return ReadOptions{desktop::endpoints::http_client_options(), {}}; }

std::string mapped_field_display_label(const db::MappedField& field) {
  // The first candidate with visible text wins: a label of "  " and a Jira name of "Story Points "
  // give "Story Points". The result is empty only when the id is blank too.
  for (const std::string* t : {&field.label, &field.jira_name}) {
    std::string s = vs::text::trimmed(*t);
    if (!s.empty()) return s;
  }
  return vs::text::trimmed(field.jira_id);
}

std::optional<std::string> jira_value_as_datetime_string(const Value& value) {
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_number()) return std::nullopt;
  // Integers skip the double below, which would round large ones: 9007199254740993 would come out
  // as 9007199254740992.
  if (value.is_number_integer()) return value.dump();
  const double d = value.get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  // Large enough for any finite double in fixed notation: the biggest have 309 digits, and the
  // smallest need fewer than 350 characters after the point.
  char buf[512];
  // The shortest text that reads back as the same double, written without an exponent.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  if (ec != std::errc()) return std::nullopt;
  return std::string(buf, end);
}

vs::Result<Value> search_jira_issues_by_jql(const ReadContext& ctx, std::string_view workspace_id,
                                            std::string_view jql, std::optional<int64_t> max_results) {
  // A blank query is answered before the workspace is looked up, so it gives an empty list even
  // for an unknown workspace.
  if (vs::text::is_blank(jql)) return Value::array();
  VS_TRY_DECL(auto p, prepare(ctx, workspace_id, "JQL search requires a Jira workspace."));
  Value fields = Value::array({"summary", "status", "assignee", "updated"});
  for (const auto& f : p.config.mapped_fields) {
    std::string id = vs::text::trimmed(f.jira_id);
    // Each field is requested once. Mappings for customfield_10016, status and customfield_10016
    // again add a single entry to the four fixed ones, making five.
    if (id.empty() || std::find(fields.begin(), fields.end(), Value(id)) != fields.end()) continue;
    fields.push_back(id);
  }
  // Absent means 200; 0 or a negative count becomes 1, and 500 becomes 200. One request is sent,
  // so this also bounds what is asked for in total.
  const int64_t limit = max_results ? std::clamp<int64_t>(*max_results, 1, 200) : 200;
  Value body{{"jql", vs::text::trimmed(jql)}, {"maxResults", limit}, {"fields", fields}};
  VS_TRY_DECL(auto response, send(ctx, p, vs::http::Request::post_json(p.base + "/rest/api/3/search/jql", body)));
  if (!response.ok()) {
    return vs::fail("JQL search failed with status " + std::to_string(response.status) + ": " + response.body);
  }
  VS_TRY_DECL(auto answer, response.json());
  Value out = Value::array();
  // An answer without an issues array counts as no matches, not as an error.
  const Value* issues = member(answer, "issues");
  if (issues == nullptr || !issues->is_array()) return out;
  for (const auto& issue : *issues) {
    auto id = text_at(member(issue, "id"));
    auto key = text_at(member(issue, "key"));
    const Value* f = member(issue, "fields");
    // An issue lacking a usable id, key or fields object is left out, and the others are still
    // returned.
    if (!id || vs::text::is_blank(*id) || !key || vs::text::is_blank(*key) || f == nullptr || !f->is_object()) continue;
    auto summary = text_at(member(*f, "summary"));
    const Value* status = member(*f, "status");
    // Jira sends null for an unset object such as the assignee; member and text_at both pass that
    // through as none.
    auto status_name = text_at(status ? member(*status, "name") : nullptr);
    const Value* assignee = member(*f, "assignee");
    auto assignee_name = text_at(assignee ? member(*assignee, "displayName") : nullptr);
    const Value* updated = member(*f, "updated");
    std::optional<std::string> updated_at = updated ? jira_value_as_datetime_string(*updated) : std::nullopt;

    nlohmann::json mapped = nlohmann::json::object();
    for (const auto& m : p.config.mapped_fields) {
      if (vs::text::is_blank(m.jira_id)) continue;
      const Value* v = vs::json::find(*f, m.jira_id);
      // Unset fields are left out, so an issue with no mapped values ends with an empty object
      // here and null in custom_fields_data.
      if (v == nullptr || v->is_null()) continue;
      // The round trip through text copies the value into a plain nlohmann::json, the type that
      // mapped is built from.
      nlohmann::json copy = nlohmann::json::parse(vs::json::dump(*v));
      mapped[m.jira_id] = copy;
      const std::string label = mapped_field_display_label(m);
      // The value is stored under its id and again under its label, so it can be found by either.
      // With id customfield_10016, label Points and value 5, both keys hold 5. If two fields share
      // a label, the later one takes that key.
      if (label != m.jira_id) mapped[label] = copy;
    }

    Value preview = Value::object();
    preview["id"] = *id;
    preview["external_key"] = *key;
    // Title and status get placeholder texts when missing or blank, while the assignee and the
    // update time stay null.
    preview["title"] = summary && !vs::text::is_blank(*summary) ? *summary : "(no summary)";
    preview["status"] = status_name && !vs::text::is_blank(*status_name) ? *status_name : "Unknown";
    preview["assignee_display_name"] = assignee_name ? Value(*assignee_name) : Value(nullptr);
    preview["updated_at"] = updated_at ? Value(*updated_at) : Value(nullptr);
    // A string holding JSON text, not a nested object; readers must parse it.
    preview["custom_fields_data"] = mapped.empty() ? Value(nullptr) : Value(mapped.dump());
    out.push_back(std::move(preview));
  }
  return out;
}

vs::Result<Value> search_jira_users(const ReadContext& ctx, std::string_view workspace_id, std::string_view query) {
  // As in the JQL search, a blank query returns an empty list without touching the database or the
  // network.
  if (vs::text::is_blank(query)) return Value::array();
  VS_TRY_DECL(auto p, prepare(ctx, workspace_id,
                              "Jira user search is only available when the workspace is connected to Jira."));
  VS_TRY_DECL(auto response,
              send(ctx, p,
                   vs::http::Request::get(p.base + "/rest/api/3/user/search?query=" +
                                          vs::text::percent_encode(vs::text::trim(query)))));
  // Neither text carries the response body, unlike the JQL search. A non-blank access token is
  // what marks the OAuth case.
  if (!response.ok()) {
    // A 403 to an OAuth token is a token granted before the login asked for read:jira-user;
    // to an API token it is a Jira permission the account lacks.
    if (response.status == 403 && !vs::text::is_blank(p.config.access_token)) {
      return vs::fail("Reconnect Jira in Settings to allow searching for assignees.");
    }
    return vs::fail("Jira user search failed with status " + std::to_string(response.status));
  }
  VS_TRY_DECL(auto answer, response.json());
  if (!answer.is_array()) return vs::fail("invalid type: expected a sequence, found " + std::string(vs::json::kind_name(answer)));
  // The whole answer must decode: a present member of the wrong type refuses it.
  for (const auto& item : answer) {
    if (!item.is_object()) return vs::fail("invalid type: expected struct JiraUserSearchItem");
    for (const char* k : {"accountId", "displayName"}) {
      const Value* v = member(item, k);
      // Missing and null members pass this check; the loop below decides what to do with them.
      if (v && !v->is_null() && !v->is_string()) return vs::fail(std::string("field `") + k + "`: expected a string");
    }
    const Value* avatars = member(item, "avatarUrls");
    if (avatars && !avatars->is_null()) {
      if (!avatars->is_object()) return vs::fail("field `avatarUrls`: expected struct JiraUserAvatarUrls");
      const Value* a48 = member(*avatars, "48x48");
      if (a48 && !a48->is_null() && !a48->is_string()) return vs::fail("field `48x48`: expected a string");
    }
  }
  Value out = Value::array();
  for (const auto& item : answer) {
    auto account = text_at(member(item, "accountId"));
    auto name = text_at(member(item, "displayName"));
    // An entry without both an account id and a name is dropped silently, since the checks above
    // have already refused wrong types.
    if (!account || !name) continue;
    const Value* avatars = member(item, "avatarUrls");
    auto a48 = text_at(avatars ? member(*avatars, "48x48") : nullptr);
    Value user = Value::object();
    user["account_id"] = *account;
    user["display_name"] = *name;
    // A missing picture becomes an empty string, so the key is present with a string value for
    // each user.
    user["avatar_48x48"] = a48.value_or("");
    out.push_back(std::move(user));
  }
  return out;
}

// Lists custom fields only, though the endpoint also returns the built-in ones. The answer is
// decoded in full before filtering, so one malformed built-in field also refuses the list.
vs::Result<Value> get_available_jira_fields(const ReadContext& ctx, std::string_view workspace_id) {
  VS_TRY_DECL(auto p, prepare(ctx, workspace_id,
                              "Jira field discovery is only available when the workspace is connected to Jira."));
  VS_TRY_DECL(auto response, send(ctx, p, vs::http::Request::get(p.base + "/rest/api/3/field")));
  if (!response.ok()) return vs::fail("Jira field lookup failed with status " + std::to_string(response.status));
  VS_TRY_DECL(auto answer, response.json());
  if (!answer.is_array()) return vs::fail("invalid type: expected a sequence, found " + std::string(vs::json::kind_name(answer)));
  struct Item {
    std::string id, name;
    bool custom;
  };
  std::vector<Item> items;
  for (const auto& item : answer) {
    if (!item.is_object()) return vs::fail("invalid type: expected struct JiraFieldItem");
    VS_TRY_DECL(auto id, vs::json::text(item, "id"));
    VS_TRY_DECL(auto name, vs::json::text(item, "name"));
    VS_TRY_DECL(auto custom, vs::json::opt_boolean(item, "custom"));
    items.push_back({std::move(id), std::move(name), custom.value_or(false)});
  }
  Value out = Value::array();
  for (const auto& i : items) {
    // Either sign of a custom field is enough. An item customfield_10010 without a custom flag is
    // kept and reported with custom false, while summary without the flag is dropped.
    if (!i.custom && !i.id.starts_with("customfield_")) continue;
    Value f = Value::object();
    f["id"] = i.id;
    f["name"] = i.name;
    f["custom"] = i.custom;
    out.push_back(std::move(f));
  }
  return out;
}

void register_jira_commands(vs::ipc::CommandTable& table) {
  register_jira_commands(table, ReadOptions::from_build(), remote_import::ImportOptions::from_build());
}

void register_jira_commands(vs::ipc::CommandTable& table, ReadOptions options,
                            remote_import::ImportOptions import_options) {
  using vs::ipc::Call;
  using vs::ipc::RunsOn;
  // The rows run on worker threads and may overlap, so they share one const copy of the options.
  // ReadContext refers to it, and the context closure held by each row keeps it alive.
  auto shared = std::make_shared<const ReadOptions>(std::move(options));
  // The context carries a raw token pointer, so the owning pointer goes into the caller's tokens
  // variable, which must outlive the read. An unregistered token store is not an error: the
  // pointer stays null.
  auto context = [shared](Call& call, const DbState& db,
                          std::shared_ptr<secure_tokens::TokenStore>& tokens) -> ReadContext {
    auto store = call.state<secure_tokens::TokenStore>();
    if (store) tokens = *store;
    return ReadContext{db, tokens.get(), *shared};
  };

  table.add("search_jira_issues_by_jql", RunsOn::async, [context](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto workspace_id, call.args().text("workspaceId"));
    VS_TRY_DECL(auto jql, call.args().text("jql"));
    VS_TRY_DECL(auto max_results, call.args().opt_integer("maxResults"));
    // Tested after the arguments but before the state, so a blank query succeeds even without a
    // registered DbState, while a malformed maxResults is still rejected.
    if (vs::text::is_blank(jql)) return Value::array();
    VS_TRY_DECL(auto db, call.state<DbState>());
    std::shared_ptr<secure_tokens::TokenStore> tokens;
    return search_jira_issues_by_jql(context(call, *db, tokens), workspace_id, jql, max_results);
  });
  table.add("search_jira_users", RunsOn::async, [context](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto workspace_id, call.args().text("workspaceId"));
    VS_TRY_DECL(auto query, call.args().text("query"));
    if (vs::text::is_blank(query)) return Value::array();
    VS_TRY_DECL(auto db, call.state<DbState>());
    std::shared_ptr<secure_tokens::TokenStore> tokens;
    return search_jira_users(context(call, *db, tokens), workspace_id, query);
  });
  auto imports = std::make_shared<const remote_import::ImportOptions>(std::move(import_options));
  table.add("fetch_remote_issue_into_workspace", RunsOn::async, [imports](Call& call) -> vs::Result<Value> {
    // Unlike the other rows, this one takes its parameters inside a nested record named args.
    VS_TRY_DECL(auto args, call.args().record("args"));
    VS_TRY_DECL(auto workspace_id, args.text("workspaceId"));
    VS_TRY_DECL(auto lookup, args.text("lookup"));
    VS_TRY_DECL(auto db, call.state<DbState>());
    std::shared_ptr<secure_tokens::TokenStore> tokens;
    if (auto store = call.state<secure_tokens::TokenStore>()) tokens = *store;
    // The event callback captures its own copy of the handle, so it does not depend on the Call
    // object.
    vs::app::AppHandle app = call.app();
    remote_import::ImportContext ctx{*db, tokens,
                                     [app](const std::string& event, const Value& payload) { app.emit(event, payload); },
                                     *imports};
    VS_TRY_DECL(auto row, remote_import::fetch_remote_issue_into_workspace(ctx, workspace_id, lookup));
    return tickets::to_json(row);
  });
  // There is no query to test here, so this row needs DbState on each call.
  table.add("get_available_jira_fields", RunsOn::async, [context](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto workspace_id, call.args().text("workspaceId"));
    VS_TRY_DECL(auto db, call.state<DbState>());
    std::shared_ptr<secure_tokens::TokenStore> tokens;
    return get_available_jira_fields(context(call, *db, tokens), workspace_id);
  });
}

}  // namespace jira_reads
