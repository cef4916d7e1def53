/*
 * Declares the vault operations and the plain structs they exchange with callers. A caller loads
 * BrimelVaultSettings once with read_settings and passes it to each operation, which resolves the
 * folder again, so no state is kept between calls. Failures come back as error results carrying
 * display text.
 */
#pragma once
// Notes served from a vault folder when the storage mode is "standalone", the storage
// settings and the vault's status. A vault is opened per operation and never shared.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brimel-core/import_sorvel.hpp"
#include "brimel-core/note.hpp"
#include "brimel-core/vault.hpp"
#include "desktop/db/notes/brimel.hpp"
#include "platform/error/error.hpp"
#include "platform/json/json.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace brimel_vault {

// The "~" is expanded only by resolve_vault_path, so pass settings through it before using this as
// a path.
inline constexpr std::string_view kDefaultVaultPath = "~/Vorn/vaults/default";

struct BrimelVaultSettings {
  std::string storage_mode = "embedded";
  std::optional<std::string> vault_path;
  // The vault operations do not check this; choosing between vault and embedded storage is left to
  // their caller.
  bool standalone() const { return storage_mode == "standalone"; }
};

struct BrimelVaultStatus {
  std::string path;
  // Set only once the vault has been opened and its notes counted.
  bool exists = false;
  int64_t note_count = 0;
  // Empty without a vault or readable meta; the JSON then has null under "vaultVersion".
  std::optional<int64_t> vault_version;
};
vs::json::Value to_json(const BrimelVaultStatus& status);
vs::json::Value import_report_json(const brimel::import_sorvel::ImportReport& report);

vs::Result<BrimelVaultSettings> read_settings(vs::sqlite::Connection& conn);
// The stored folder when not blank, else the default; "~" and "~/..." under the home folder.
std::string resolve_vault_path(const BrimelVaultSettings& settings);
// Creates the vault when its marker is missing, so even a search or a lookup can create one.
vs::Result<brimel::Vault> open_vault(const BrimelVaultSettings& settings);

db::brimel::BrimelEntry note_to_entry(const brimel::Note& note);

vs::Result<std::vector<db::brimel::BrimelEntry>> search_vault(const BrimelVaultSettings& settings,
                                                              std::string_view query, std::optional<int64_t> limit,
                                                              const std::optional<std::string>& workspace_id);
// Any failed read of the note gives an empty optional; an error means the vault itself could not
// be opened.
vs::Result<std::optional<db::brimel::BrimelEntry>> get_vault_entry(const BrimelVaultSettings& settings,
                                                                   const std::string& id);
// Title and content must not be blank after trimming. A note that exists but cannot be read is an
// error, and its file is left untouched.
vs::Result<db::brimel::BrimelEntry> upsert_vault_entry(const BrimelVaultSettings& settings,
                                                       const std::optional<std::string>& id, std::string_view title,
                                                       std::string_view content,
                                                       const std::optional<std::string>& metadata_json,
                                                       const std::optional<std::string>& workspace_id,
                                                       const std::optional<std::vector<std::string>>& tags);
// An invalid id fails before any file is touched.
vs::Status delete_vault_entry(const BrimelVaultSettings& settings, const std::string& id);
vs::Result<std::vector<db::brimel::BrimelLinkRow>> list_vault_links(const BrimelVaultSettings& settings,
                                                                     const std::optional<std::string>& source_id);
vs::Result<std::vector<std::string>> list_vault_tag_hints(const BrimelVaultSettings& settings, std::string_view prefix,
                                                          std::optional<int64_t> limit,
                                                          const std::optional<std::string>& workspace_id);
vs::Result<BrimelVaultStatus> vault_status(const BrimelVaultSettings& settings);
vs::Result<brimel::import_sorvel::ImportReport> import_embedded_to_vault(const std::string& db_path,
                                                                         const BrimelVaultSettings& settings);

}  // namespace brimel_vault
