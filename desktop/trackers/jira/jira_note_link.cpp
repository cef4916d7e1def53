#include <cstdio>

#include "desktop/db/workspaces/jira_config.hpp"
#include "desktop/secure_tokens.hpp"
#include "desktop/trackers/common/note_link_posts.hpp"
#include "desktop/trackers/jira/jira_api.hpp"
#include "platform/text/text.hpp"

namespace note_links {

using db::commands::BrimelNoteLinkTarget;
using db::commands::PostBrimelNoteProviderLinkResult;
using vs::json::Value;

// The note id inside the links is already encoded; the globalId keeps it as passed, so a
// repeat post finds the same link.
vs::Result<PostBrimelNoteProviderLinkResult> post_jira_note_link(const tracker_calls::TrackerAccess& with,
                                                                 const BrimelNoteLinkTarget& t) {
  auto store = with.services.tokens ? with.services.tokens() : nullptr;
  VS_TRY_DECL(auto site, jira_api::configured_site(store.get(), t.workspace_id, t.config_json, with.jira_gateway_origin,
                                                  "[brimel-provider-link] oauth inject failed for workspace"));
  auto& config = site.config;
  std::string base = std::move(site.base);
  while (base.ends_with('/')) base.pop_back();
  // Encoded: a key holding "/" or "?" must not reach another address.
  const std::string url =
      base + "/rest/api/3/issue/" + jira_api::key_segment(vs::text::trim(t.external_key)) + "/remotelink";
  // Keys in ascending order at every level.
  const Value body{{"application", Value{{"name", "Vorn Brimel"}, {"type", "com.vorn.brimel"}}},
                   {"globalId", "vorn-brimel:note:" + t.note_id},
                   {"object", Value{{"summary", "Open linked Vorn Brimel note in Sorvel"},
                                    {"title", t.title},
                                    {"url", t.app_link}}}};
  vs::http::Client client(with.http);
  VS_TRY(jira_api::create_or_update_remote_link(
      client, url, body, [&config](vs::http::Request& request) { jira_api::apply_jira_auth(request, config); }));
  return PostBrimelNoteProviderLinkResult{t.provider_type, "jira_remotelink", "Remote link on " + t.external_key};
}

}  // namespace note_links
