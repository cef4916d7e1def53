#pragma once
// What the trackers' standup previews share: the workspace a preview reads, and whether it
// is of the tracker the preview is for.
#include <optional>
#include <string>

#include "desktop/db/workspaces/provider_type.hpp"
#include "platform/error/error.hpp"

namespace standups {

struct PreviewWorkspace {
  db::ProviderType kind;
  bool known = false;  // the stored text is one of the provider kinds
  std::optional<std::string> config_json;
  bool is(db::ProviderType k) const { return known && kind == k; }
};

// Any failure, a missing or deleted row included, reads as "Workspace not found.".
vs::Result<PreviewWorkspace> read_preview_workspace(const std::string& path, const std::string& workspace_id);

}  // namespace standups
