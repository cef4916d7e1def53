/*
 * Loads one workspace that is not deleted, in a single query on a connection opened for it, and
 * returns the kind and configuration text stored there.
 */
#include "desktop/trackers/common/preview_workspace.hpp"

#include "desktop/db/core/connection.hpp"

namespace standups {

vs::Result<PreviewWorkspace> read_preview_workspace(const std::string& path, const std::string& workspace_id) {
  auto conn = db::open(path);
  if (!conn) return vs::fail(conn.error().message);
  auto row = conn->query_row(
      "SELECT provider_type, config_json FROM workspaces WHERE id = ?1 AND deleted_at IS NULL LIMIT 1", workspace_id);
  // The outer test catches a query that failed, the inner one a query that matched no row.
  if (!row || !*row) return vs::fail("Workspace not found.");
  PreviewWorkspace out;
  // An unrecognised kind is not an error: `known` stays false, and `is` then answers false
  // whichever tracker is asked about.
  const std::string stored = (*row)->text(0);
  // Only the stored form names a kind.
  if (auto kind = db::ProviderType::from_str(stored); kind && kind->as_str() == stored) {
    out.kind = *kind;
    out.known = true;
  }
  out.config_json = (*row)->opt_text(1);
  return out;
}

}  // namespace standups
