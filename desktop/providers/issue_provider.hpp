#pragma once
// The one abstraction through which the sync loop talks to a tracker. Implementations are
// stateless; the loop picks one from the provider table by the workspace's provider kind
// and calls it on the sync thread, one call at a time, each to its end.
#include <array>
#include <string_view>

#include "desktop/db/workspaces/provider_type.hpp"
#include "desktop/db/workspaces/workspaces.hpp"
#include "desktop/sync_context.hpp"
#include "platform/error/error.hpp"

namespace providers {

class IssueProvider {
 public:
  virtual ~IssueProvider() = default;
  // A fixed display name.
  virtual std::string_view name() const = 0;
  virtual vs::Status test_connection(const sync_engine::SyncServices& services,
                                     const db::WorkspaceRow& workspace) const = 0;
  // Errors are display texts meant for a "sync-status" event.
  virtual vs::Status pull_updates(const sync_engine::SyncServices& services, const db::WorkspaceRow& workspace,
                                  sync_engine::SyncContext& context) const = 0;
  virtual vs::Status push_updates(const sync_engine::SyncServices& services, const db::WorkspaceRow& workspace,
                                  sync_engine::SyncContext& context) const = 0;
};

// One entry per provider kind, indexed by db::ProviderType (Jira, Local, Linear, GitHub).
// An empty entry is a provider this build cannot sync yet.
struct ProviderTable {
  std::array<const IssueProvider*, 4> entries{};

  const IssueProvider* at(db::ProviderType kind) const { return entries[kind.index()]; }
  void set(db::ProviderType kind, const IssueProvider* provider) { entries[kind.index()] = provider; }
};

// Display names by kind, also for kinds whose provider is not built.
inline constexpr std::array<std::string_view, 4> kProviderDisplayNames = {"Jira", "Local SQLite", "Linear", "GitHub"};

// The providers this build has (provider_table.cpp); the entries of the others stay empty.
const ProviderTable& builtin_provider_table();

}  // namespace providers
