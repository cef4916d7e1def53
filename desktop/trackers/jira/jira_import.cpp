/*
 * Fetches one Jira issue named by its id or key and stores it as a ticket of the workspace,
 * returning the issue's id. The stored configuration and credentials give the base address and the
 * authentication for a single GET. A good answer goes through the same upsert as the sync's pull,
 * inside a transaction. A 401 or 429 goes through the shared terminal handling, with a sink that
 * turns a sync status message into this call's failure text.
 */
#include <cstdio>

#include "desktop/remote_import.hpp"
#include "desktop/trackers/common/import_write.hpp"
#include "desktop/trackers/jira/jira_api.hpp"
#include "desktop/trackers/jira/jira_sync.hpp"
#include "platform/text/text.hpp"

namespace remote_import {

using vs::json::Value;

vs::Result<std::string> jira_import_issue_on_demand(const ImportContext& ctx, const db::WorkspaceRow& workspace,
                                                    std::string_view lookup, vs::http::Client& client) {
  if (!workspace.config_json || workspace.config_json->empty()) return vs::fail("Workspace has no Jira configuration.");
  auto site = jira_api::configured_site<jira_api::JiraConfig>(ctx.tokens.get(), workspace.id, *workspace.config_json,
                                                              ctx.options.jira_gateway_origin,
                                                              "[sync] oauth token injection failed for");
  if (!site) return vs::fail("Invalid Jira workspace config: " + site.error().message);
  jira_api::JiraConfig& config = site->config;
  const std::string& base = site->base;
  // The commas between the ids stay plain while each id is encoded by itself, so "summary" and
  // "status" become "summary,status", and a comma inside an id cannot split it in two.
  std::string fields;
  for (const auto& f : jira_api::jira_requested_fields_for_pull(config)) {
    if (!fields.empty()) fields += ",";
    fields += vs::text::percent_encode(f);
  }
  auto request = vs::http::Request::get(base + "/rest/api/3/issue/" +
                                        jira_api::key_segment(vs::text::trim(lookup)) + "?fields=" + fields);
  jira_api::apply_jira_auth(request, config);
  // Copied before the request goes out: the terminal handling compares this token with the stored
  // one to see whether another task has renewed it meanwhile, and it may change the
  // configuration's own.
  const std::string sent = vs::text::trimmed(config.access_token);
  auto response = client.send(request);
  if (!response) return vs::fail("Jira request failed: " + sync_engine::brief_err_message(response.error()));
  if (!response->ok()) {
    auto kind = jira_api::classify_jira_terminal(response->status, response->headers);
    if (jira_api::is_terminal(kind)) {
      // A pause of this call's own: the sync loop's deadline is not moved by an import.
      std::optional<std::chrono::steady_clock::time_point> paused;
      // Filled by the sink below when the handling reports through a sync status message; that
      // text then takes the place of the plain HTTP status failure.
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
      // A renewed token does not lead to a second request here. The call still ends as a failure,
      // and a repeated import reads the credentials from the store anew.
      jira_api::apply_jira_terminal_response(env, workspace.id, config, kind, paused, sent);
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
    return jira_sync::upsert_jira_issue_from_search_doc(conn, workspace.id, *doc, config);
  }));
  return id->get<std::string>();
}

}  // namespace remote_import
