/*
 * Imports a single GitHub issue that the user names by number, by owner/repo#number or by link.
 * The lookup is reduced to an issue number, any repository it names is compared with the
 * workspace's own, and the issue is then fetched and written to the database in one transaction.
 * Each step returns its error at once, so nothing is written unless all the earlier ones
 * succeeded.
 */
#include "desktop/endpoints.hpp"
#include "desktop/remote_import.hpp"
#include "desktop/trackers/common/import_write.hpp"
#include "desktop/trackers/github/github_api.hpp"
#include "desktop/trackers/github/github_sync.hpp"
#include "platform/text/text.hpp"

namespace remote_import {
namespace {

// Owned copies, since the parts they come from are only views into the lookup text.
struct RepoRef {
  std::string owner;
  std::string repo;
};

// The repository a lookup names: "{owner}/{repo}#{number}" or a link whose path ends in
// "/{owner}/{repo}/issues/{number}" or ".../pull/{number}"; none for "12" and "#12".
std::optional<RepoRef> named_repository(std::string_view lookup) {
  std::string_view t = vs::text::trim(lookup);
  // Only links are cut here. In "team/app#12" the "#" separates the number, and cutting at it
  // would lose the reference.
  if (auto q = t.find_first_of("?#"); q != std::string_view::npos && t.find("://") != std::string_view::npos) {
    t = t.substr(0, q);  // a link's query and fragment are not part of its path
  }
  std::vector<std::string_view> parts;
  // For "team/app#12" the text before the last "#" splits into "team" and "app". For "#12" it is
  // empty and gives one empty part, so no repository is named.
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
  // Counted from the end, so the host and anything before the owner don't matter.
  // "host/team/app/issues/12/" loses its empty last part and leaves five; the second from the end
  // is "issues", and the two before it are "app" and "team".
  if (parts.size() >= 4) {
    const auto kind = parts[parts.size() - 2];
    if (kind == "issues" || kind == "pull") {
      return RepoRef{vs::text::trimmed(parts[parts.size() - 4]), vs::text::trimmed(parts[parts.size() - 3])};
    }
  }
  return std::nullopt;
}

}  // namespace

vs::Result<std::string> github_import_issue_on_demand(const ImportContext& ctx, const db::WorkspaceRow& workspace,
                                                      std::string_view lookup, vs::http::Client& client) {
  sync_engine::SyncServices services{ctx.db, ctx.sink, [store = ctx.tokens] { return store; }};
  VS_TRY_DECL(auto token, github_api::resolve_github_bearer(services, workspace.id));
  VS_TRY_DECL(auto coords, github_api::parse_github_owner_repo(workspace.config_json));
  const auto& [owner, repo] = coords;
  auto number = github_sync::issue_number_from_external_key(lookup);
  // If the lookup as a whole gives no number, its last part between slashes is tried, which is
  // "app#12" for "team/app#12".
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
  // The fetch below uses the workspace's repository and only the number from the lookup. Without
  // this check, a reference to issue 12 of another repository would import this one's issue 12.
  // Case is ignored because GitHub treats owner and repository names that way.
  if (auto named = named_repository(lookup)) {
    if (!vs::text::equals_ascii_ci(named->owner, vs::text::trim(owner)) ||
        !vs::text::equals_ascii_ci(named->repo, vs::text::trim(repo))) {
      return vs::fail("GitHub issue " + named->owner + "/" + named->repo + "#" + std::to_string(*number) +
                      " belongs to another repository than this workspace's (" + owner + "/" + repo + ").");
    }
  }
  const std::string base =
      ctx.options.github_api_origin.empty() ? desktop::endpoints::github_api_origin() : ctx.options.github_api_origin;
  // Fetched before the transaction opens, so the database isn't held while waiting for the
  // network.
  VS_TRY_DECL(auto issue, github_api::get_issue({client, base}, token, owner, repo, *number));
  VS_TRY(write_in_transaction(ctx.db, [&](vs::sqlite::Connection& conn) {
    return github_sync::upsert_github_issue_in_tx(conn, workspace.id, owner, repo, issue);
  }));
  // This is GitHub's id of the issue, not the number shown after "#".
  return std::to_string(issue.id);
}

}  // namespace remote_import
