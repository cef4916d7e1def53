/*
 * Brings one tracker issue into the local ticket store and returns its row. The trimmed workspace
 * id selects a live workspace, whose provider kind selects an import function from a table. That
 * function returns the issue's external id, and a connection opened after the import reads the row
 * back by workspace and external id. An error at one step ends the call, so no request is made for
 * an unknown workspace or a kind without a tracker.
 */
#include "desktop/remote_import.hpp"

#include <array>

#include "desktop/db/tickets/tickets.hpp"
#include "desktop/db/workspaces/provider_type.hpp"
#include "desktop/endpoints.hpp"
#include "platform/text/text.hpp"

namespace remote_import {

ImportOptions ImportOptions::from_build() {
  return ImportOptions{desktop::endpoints::http_client_options(), {}, {}, {}, {}};
}

vs::Result<tickets::TicketRow> fetch_remote_issue_into_workspace(const ImportContext& ctx,
                                                                 std::string_view workspace_id,
                                                                 std::string_view lookup) {
  // By provider kind (Jira, Local, Linear, GitHub); a local workspace has no tracker.
  using Import = vs::Result<std::string> (*)(const ImportContext&, const db::WorkspaceRow&, std::string_view,
                                             vs::http::Client&);
  // The position is ProviderType's index(), so a reordered or added kind needs the same change
  // here; a null entry means no import.
  static constexpr std::array<Import, 4> kImports = {&jira_import_issue_on_demand, nullptr,
                                                     &linear_import_issue_on_demand, &github_import_issue_on_demand};
  const std::string ws = vs::text::trimmed(workspace_id);
  const std::string what = vs::text::trimmed(lookup);
  if (ws.empty() || what.empty()) return vs::fail("workspaceId and lookup are required.");
  VS_TRY_DECL(auto conn, db::open(ctx.db.path));
  auto workspace = db::read_live_workspace_by_id(conn, ws);
  if (!workspace || !*workspace) return vs::fail("Workspace not found.");
  const db::WorkspaceRow& row = **workspace;
  // Only the stored form names a kind: "Jira" is no workspace of this program's.
  auto kind = db::ProviderType::from_str(row.provider_type);
  if (!kind || kind->as_str() != row.provider_type || kImports[kind->index()] == nullptr) {
    return vs::fail("On-demand fetch is only available for Jira, Linear, or GitHub workspaces.");
  }
  vs::http::Client client(ctx.options.http);
  VS_TRY_DECL(auto external_id, kImports[kind->index()](ctx, row, what, client));
  VS_TRY_DECL(auto read, db::open(ctx.db.path));
  // The lookup text may differ from the id the tickets keep, so the row is found by the id the
  // import returned.
  return tickets::get_ticket_row_by_workspace_external_id(read, ws, external_id);
}

}  // namespace remote_import
