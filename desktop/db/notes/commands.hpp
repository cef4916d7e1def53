#pragma once
// Bodies of the notes commands: each opens its own connection, reads the storage
// settings anew and serves the call from the vault ("standalone") or the embedded store.
#include <cstdint>
#include <optional>
#include <functional>
#include <string>
#include <vector>

#include "desktop/brimel_vault.hpp"
#include "desktop/db/core/connection.hpp"
#include "desktop/db/notes/brimel.hpp"
#include "platform/error/error.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace db::commands {

using db::brimel::BrimelEntry;
using db::brimel::BrimelLinkRow;

struct UpsertBrimelEntryArgs {
  std::optional<std::string> id;
  std::string title;
  std::string content;
  std::optional<std::string> metadata_json;
  std::optional<std::string> workspace_id;
  std::optional<std::vector<std::string>> tags;
};

struct UpsertBrimelLinkArgs {
  std::optional<std::string> id;
  std::string source_id;
  std::string target_id;
  std::string link_type;
};

std::string normalize_brimel_default_note_scope(const std::optional<std::string>& scope);

vs::Result<std::vector<BrimelEntry>> search_brimel(const DbState& db, const std::string& query,
                                                   std::optional<int64_t> limit,
                                                   const std::optional<std::string>& workspace_id);
vs::Result<std::optional<BrimelEntry>> get_brimel_entry(const DbState& db, const std::string& id);
vs::Result<BrimelEntry> upsert_brimel_entry(const DbState& db, const UpsertBrimelEntryArgs& args);
vs::Status delete_brimel_entry(const DbState& db, const std::string& id);
vs::Result<std::vector<BrimelLinkRow>> list_brimel_links(const DbState& db, const std::optional<std::string>& source_id);
vs::Result<BrimelLinkRow> upsert_brimel_link(const DbState& db, const UpsertBrimelLinkArgs& args);
vs::Status delete_brimel_link(const DbState& db, const std::string& id);
vs::Result<std::vector<std::string>> list_brimel_tag_hints(const DbState& db, const std::string& prefix,
                                                           std::optional<int64_t> limit,
                                                           const std::optional<std::string>& workspace_id);
vs::Result<std::vector<BrimelEntry>> list_brimel_notes_for_ticket(const DbState& db, const std::string& ticket_key,
                                                                  std::optional<int64_t> limit);
vs::Result<BrimelEntry> set_brimel_note_ticket(const DbState& db, const std::string& note_id,
                                               const std::optional<std::string>& ticket_key);

vs::Status save_brimel_vault_path(const DbState& db, const std::string& path);
vs::Status save_brimel_storage_mode(const DbState& db, const std::string& mode);
vs::Status save_brimel_default_note_scope(const DbState& db, const std::optional<std::string>& scope);
vs::Result<brimel_vault::BrimelVaultStatus> get_brimel_vault_status(const DbState& db);
vs::Result<::brimel::import_sorvel::ImportReport> import_brimel_to_vault(const DbState& db);

// The five demo notes, through the embedded upsert, whatever the storage mode.
vs::Status seed_demo_brimel_entries(vs::sqlite::Connection& conn, std::string_view workspace_id);

struct PostBrimelNoteProviderLinkResult {
  std::string provider_type;
  std::string method;
  std::string detail;
};
// What a post sends, all read before the first request: the ticket's provider, workspace,
// key and remote id, the workspace's configuration, the note title and its two links, and
// the trimmed note id as passed.
struct BrimelNoteLinkTarget {
  std::string provider_type;
  std::string workspace_id;
  std::string external_key;
  std::string external_id;
  std::string config_json;
  std::string title;
  std::string app_link;
  std::string standalone_link;
  std::string note_id;
};
// The tracker requests (desktop/note_links.hpp), handed in by the IPC row.
using BrimelNoteLinkPoster =
    std::function<vs::Result<PostBrimelNoteProviderLinkResult>(const BrimelNoteLinkTarget&)>;
// Checks the arguments, the note, the ticket and its workspace, then posts through
// `tracker_poster` for Jira, GitHub and Linear.
vs::Result<PostBrimelNoteProviderLinkResult> post_brimel_note_provider_link(const DbState& db,
                                                                            const std::string& note_id,
                                                                            const std::string& ticket_id,
                                                                            const BrimelNoteLinkPoster& tracker_poster);
std::pair<std::string, std::string> brimel_note_provider_urls(std::string_view note_id);
std::string brimel_note_comment_body(std::string_view title, std::string_view app_link,
                                     std::string_view standalone_link);

}  // namespace db::commands
