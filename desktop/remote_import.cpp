#include "desktop/remote_import.hpp"

#include <cstdio>

#include "desktop/db/tickets/tickets.hpp"
#include "desktop/endpoints.hpp"
#include "desktop/trackers/github/github_api.hpp"
#include "desktop/trackers/github/github_sync.hpp"
#include "desktop/trackers/jira/jira_api.hpp"
#include "desktop/trackers/jira/jira_sync.hpp"
#include "desktop/trackers/linear/linear_api.hpp"
#include "desktop/trackers/linear/linear_sync.hpp"
#include "desktop/secure_tokens.hpp"
#include "platform/text/text.hpp"

namespace remote_import {

namespace {

using vs::json::Value;

// Writes in one immediate transaction: a deferred one that reads first fails at once with
// busy while a sync pass writes, and two writers of a new issue would race on its key.
template <class Write>
vs::Status write_in_transaction(const DbState& db, Write&& write) {
  VS_TRY_DECL(auto conn, db::open(db.path));
  VS_TRY(conn.exec("BEGIN IMMEDIATE"));
  vs::Status written = write(conn);
  if (!written) {
    (void)conn.exec("ROLLBACK");
    return written;
  }
  auto committed = conn.exec("COMMIT");
  if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
  return committed;
}

struct RepoRef {
  std::string owner;
  std::string repo;
};

// The repository a lookup names: "{owner}/{repo}#{number}" or a link whose path ends in
// "/{owner}/{repo}/issues/{number}" or ".../pull/{number}"; none for "12" and "#12".
std::optional<RepoRef> named_repository(std::string_view lookup) {
  std::string_view t = vs::text::trim(lookup);
  if (auto q = t.find_first_of("?#"); q != std::string_view::npos && t.find("://") != std::string_view::npos) {
    t = t.substr(0, q);  // a link's query and fragment are not part of its path
  }
  std::vector<std::string_view> parts;
  if (auto hash = t.rfind('#'); hash != std::string_view::npos) {
    std::string_view before = t.substr(0, hash);
    std::size_t start = 0;
    while (start <= before.size()) {
      std::size_t slash = before.find('/', start);
      parts.push_back(before.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    if (parts.size() < 2) return std::nullopt;
    return RepoRef{vs::text::trimmed(parts[parts.size() - 2]), vs::text::trimmed(parts[parts.size() - 1])};
  }
  std::size_t start = 0;
  while (start <= t.size()) {
    std::size_t slash = t.find('/', start);
    parts.push_back(t.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  while (!parts.empty() && parts.back().empty()) parts.pop_back();
  if (parts.size() >= 4) {
    const auto kind = parts[parts.size() - 2];
    if (kind == "issues" || kind == "pull") {
      return RepoRef{vs::text::trimmed(parts[parts.size() - 4]), vs::text::trimmed(parts[parts.size() - 3])};
    }
  }
  return std::nullopt;
}

vs::Result<std::string> github_import(const ImportContext& ctx, const db::WorkspaceRow& workspace,
                                      std::string_view lookup, vs::http::Client& client) {
  sync_engine::SyncServices services{ctx.db, ctx.sink, [store = ctx.tokens] { return store; }};
  VS_TRY_DECL(auto token, github_api::resolve_github_bearer(services, workspace.id));
  VS_TRY_DECL(auto coords, github_api::parse_github_owner_repo(workspace.config_json));
  const auto& [owner, repo] = coords;
  auto number = github_sync::issue_number_from_external_key(lookup);
  if (!number) {
    std::vector<std::string_view> parts;
    std::string_view t = lookup;
    std::size_t start = 0;
    while (start <= t.size()) {
      std::size_t slash = t.find('/', start);
      parts.push_back(t.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    if (parts.size() < 2) return vs::fail("GitHub import expects issue number or owner/repo#number in this workspace.");
    number = github_sync::issue_number_from_external_key(parts.back());
    if (!number) return vs::fail("Could not parse GitHub issue number from lookup (expected e.g. owner/repo#12 or 12).");
  }
  if (auto named = named_repository(lookup)) {
    if (!vs::text::equals_ascii_ci(named->owner, vs::text::trim(owner)) ||
        !vs::text::equals_ascii_ci(named->repo, vs::text::trim(repo))) {
      return vs::fail("GitHub issue " + named->owner + "/" + named->repo + "#" + std::to_string(*number) +
                      " belongs to another repository than this workspace's (" + owner + "/" + repo + ").");
    }
  }
  const std::string base =
      ctx.options.github_api_origin.empty() ? desktop::endpoints::github_api_origin() : ctx.options.github_api_origin;
  VS_TRY_DECL(auto issue, github_api::get_issue({client, base}, token, owner, repo, *number));
  VS_TRY(write_in_transaction(ctx.db, [&](vs::sqlite::Connection& conn) {
    return github_sync::upsert_github_issue_in_tx(conn, workspace.id, owner, repo, issue);
  }));
  return std::to_string(issue.id);
}

}  // namespace

ImportOptions ImportOptions::from_build() {
  return ImportOptions{desktop::endpoints::http_client_options(), {}, {}, {}, {}};
}

vs::Result<std::string> jira_import_issue_on_demand(const ImportContext& ctx, const db::WorkspaceRow& workspace,
                                                    std::string_view lookup, vs::http::Client& client) {
  if (!workspace.config_json || workspace.config_json->empty()) return vs::fail("Workspace has no Jira configuration.");
  auto config = jira_api::parse_jira_config(*workspace.config_json);
  if (!config) return vs::fail("Invalid Jira workspace config: " + config.error().message);
  if (ctx.tokens) {
    if (auto done = jira_api::complete_credentials(*ctx.tokens, workspace.id, *config); !done) {
      std::fprintf(stderr, "[sync] oauth token injection failed for %s: %s\n", workspace.id.c_str(),
                   done.error().message.c_str());
    }
  }
  const std::string base = jira_api::base_url(*config, ctx.options.jira_gateway_origin);
  std::string fields;
  for (const auto& f : jira_api::jira_requested_fields_for_pull(*config)) {
    if (!fields.empty()) fields += ",";
    fields += vs::text::percent_encode(f);
  }
  auto request = vs::http::Request::get(base + "/rest/api/3/issue/" +
                                        jira_api::key_segment(vs::text::trim(lookup)) + "?fields=" + fields);
  jira_api::apply_jira_auth(request, *config);
  const std::string sent = vs::text::trimmed(config->access_token);
  auto response = client.send(request);
  if (!response) return vs::fail("Jira request failed: " + sync_engine::brief_err_message(response.error()));
  if (!response->ok()) {
    auto kind = jira_api::classify_jira_terminal(response->status, response->headers);
    if (jira_api::is_terminal(kind)) {
      // A pause of this call's own: the sync loop's deadline is not moved by an import.
      std::optional<std::chrono::steady_clock::time_point> paused;
      std::optional<std::string> unsaved;
      sync_engine::EventSink sink = [&](const std::string& event, const Value& payload) {
        if (event == sync_engine::kSyncStatusEvent) {
          if (const Value* m = vs::json::find(payload, "message"); m && m->is_string()) unsaved = m->get<std::string>();
          return;  // the command sends no "sync-status": the text becomes its failure
        }
        if (ctx.sink) ctx.sink(event, payload);
      };
      const auth::OAuthEndpoints oauth = ctx.options.oauth ? *ctx.options.oauth : auth::OAuthEndpoints::from_build();
      jira_api::TerminalEnv env{sink, ctx.tokens.get(), oauth};
      jira_api::apply_jira_terminal_response(env, workspace.id, *config, kind, paused, sent);
      if (unsaved) return vs::fail(*unsaved);
      return vs::fail("Jira returned HTTP " + std::to_string(response->status) + " (auth or rate limit).");
    }
    if (response->status == 404) return vs::fail("Jira issue not found.");
    return vs::fail("Jira GET issue failed (HTTP " + std::to_string(response->status) + ").");
  }
  auto doc = response->json();
  if (!doc) return vs::fail("Jira issue JSON parse error: " + sync_engine::brief_err_message(doc.error()));
  const Value* id = doc->is_object() ? vs::json::find(*doc, "id") : nullptr;
  if (id == nullptr || !id->is_string() || id->get<std::string>().empty()) {
    return vs::fail("Jira issue response missing id.");
  }
  VS_TRY(write_in_transaction(ctx.db, [&](vs::sqlite::Connection& conn) {
    return jira_sync::upsert_jira_issue_from_search_doc(conn, workspace.id, *doc, *config);
  }));
  return id->get<std::string>();
}

vs::Result<tickets::TicketRow> fetch_remote_issue_into_workspace(const ImportContext& ctx,
                                                                 std::string_view workspace_id,
                                                                 std::string_view lookup) {
  const std::string ws = vs::text::trimmed(workspace_id);
  const std::string what = vs::text::trimmed(lookup);
  if (ws.empty() || what.empty()) return vs::fail("workspaceId and lookup are required.");
  VS_TRY_DECL(auto conn, db::open(ctx.db.path));
  auto workspace = db::read_live_workspace_by_id(conn, ws);
  if (!workspace || !*workspace) return vs::fail("Workspace not found.");
  const db::WorkspaceRow& row = **workspace;
  vs::http::Client client(ctx.options.http);
  vs::Result<std::string> external_id = vs::fail("");
  if (row.provider_type == "jira") {
    external_id = jira_import_issue_on_demand(ctx, row, what, client);
  } else if (row.provider_type == "github") {
    external_id = github_import(ctx, row, what, client);
  } else if (row.provider_type == "linear") {
    sync_engine::SyncServices services{ctx.db, ctx.sink, [store = ctx.tokens] { return store; }};
    const std::string url =
        ctx.options.linear_graphql_url.empty() ? desktop::endpoints::linear_graphql_url() : ctx.options.linear_graphql_url;
    external_id = linear_sync::linear_import_issue_on_demand(services, linear_api::Api{client, url}, row, what);
  } else {
    return vs::fail("On-demand fetch is only available for Jira, Linear, or GitHub workspaces.");
  }
  if (!external_id) return std::unexpected(external_id.error());
  VS_TRY_DECL(auto read, db::open(ctx.db.path));
  return tickets::get_ticket_row_by_workspace_external_id(read, ws, *external_id);
}

}  // namespace remote_import
