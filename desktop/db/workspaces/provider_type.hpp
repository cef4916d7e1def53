#pragma once
// Identity rules of a workspace: the provider kinds, slugs, and the key prefix that
// numbers the tasks of a local-only workspace.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error/error.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace db {

// One of the four provider kinds. The order is the kind's index; the sync engine picks
// the provider implementation by it.
struct ProviderType {
  enum Kind { Jira = 0, Local = 1, Linear = 2, Github = 3 };
  Kind kind = Jira;

  constexpr ProviderType() = default;
  constexpr ProviderType(Kind k) : kind(k) {}  // NOLINT: a kind is a ProviderType

  // Trims Unicode white space, lower-cases ASCII letters and matches the whole text;
  // anything else fails with "unknown provider type: " and the lowered text.
  static vs::Result<ProviderType> from_str(std::string_view text);

  // The text form stored in the provider_type columns.
  constexpr std::string_view as_str() const { return kTexts[static_cast<size_t>(kind)]; }
  constexpr size_t index() const { return static_cast<size_t>(kind); }
  constexpr bool operator==(const ProviderType&) const = default;

  static constexpr std::array<std::string_view, 4> kTexts = {"jira", "local", "linear", "github"};
};

// The kind a creation asks for: absent or blank gives "jira", "local"/"linear"/"github"
// in any ASCII case stay, every other word gives "jira". Never fails.
std::string normalize_requested_provider_type(const std::optional<std::string>& requested);

// Base slug of a workspace name: a-z, 0-9 and single inner '-', never empty ("workspace").
std::string slugify_workspace_name(std::string_view name);

// A slug for a new workspace that no live workspace holds: base, base-1 … base-99, then
// base-100 unprobed (the unique index is the final guard). A failing probe gives its message.
vs::Result<std::string> unique_workspace_slug(vs::sqlite::Connection& conn, std::string_view name);

// One to three characters of A-Z and 0-9 taken from the name, or "LOC". Never fails.
std::string compute_local_key_prefix(std::string_view name);

// The stored provider_type of the live workspace; every failure is "Workspace not found.".
vs::Result<std::string> workspace_provider_type(vs::sqlite::Connection& conn, std::string_view workspace_id);

}  // namespace db
