/*
 * Builds the table that leads from a provider kind to its implementation, with an entry for all
 * four kinds.
 */
#include "desktop/providers/issue_provider.hpp"
#include "desktop/providers/local_provider.hpp"
#include "desktop/trackers/github/github_provider.hpp"
#include "desktop/trackers/jira/jira_provider.hpp"
#include "desktop/trackers/linear/linear_provider.hpp"

namespace providers {

const ProviderTable& builtin_provider_table() {
  // Function statics are built once, on the first call, even with several threads. The table keeps
  // the providers' addresses, so they are declared before it.
  static const LocalProvider local;
  static const GithubProvider github;
  static const JiraProvider jira;
  static const LinearProvider linear;
  static const ProviderTable table = [] {
    ProviderTable t;
    t.set(db::ProviderType::Jira, &jira);
    t.set(db::ProviderType::Local, &local);
    t.set(db::ProviderType::Github, &github);
    t.set(db::ProviderType::Linear, &linear);
    return t;
  }();
  return table;
}

}  // namespace providers
