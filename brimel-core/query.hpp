#pragma once
// Search over a vault's index: free text through the full-text table (best match
// first), hashtags and meta filters written in the query, an optional workspace.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brimel-core/error.hpp"
#include "platform/time/time.hpp"

namespace brimel {
class Vault;
}

namespace brimel::query {

inline constexpr int kDefaultLimit = 50;
inline constexpr int kMaxLimit = 200;

struct SearchOptions {
  std::optional<int64_t> limit{};           // clamped to 1..200; 50 when absent
  std::optional<std::string> workspace_id{};  // used when not blank
  // The zone of rolling dates in meta filters; empty: the system's zone.
  std::string time_zone{};
  // Callers that show no snippet save reading the bodies of the hits.
  bool snippets = true;
};

struct NoteHit {
  std::string id;
  std::string title;
  std::string path;  // relative to the vault root
  std::string updated_at;
  // Only for a search with free text that asked for snippets: from the start of the
  // body (see snippet.hpp).
  std::optional<std::string> snippet;
  std::vector<std::string> tags;
  std::map<std::string, std::string> metas;
};

int clamp_limit(std::optional<int64_t> limit);

// Each token as a quoted prefix term, joined by " AND "; tokens without a letter or
// digit are dropped (the tokenizer would make them match nothing). None without terms.
std::optional<std::string> fts_match_pattern(std::string_view free_text);

Result<std::vector<NoteHit>> search_notes(Vault& vault, std::string_view query, const SearchOptions& options = {});

}  // namespace brimel::query
