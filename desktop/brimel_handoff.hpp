#pragma once
// Hand-off of one note to the standalone notes program through its "vorn-brimel" link.
#include <string>
#include <string_view>

#include "desktop/brimel_vault.hpp"
#include "desktop/terminal_handoff.hpp"
#include "platform/error/error.hpp"

namespace brimel_handoff {

// "vorn-brimel://open?id=<E(id)>&vault=<E(folder)>", E the form-urlencoded serializer.
std::string build_open_url(std::string_view note_id, std::string_view vault_folder);

// Trims the id ("Note id is required." before any database access), resolves the vault
// folder of the settings (whatever the storage mode) and hands the link to the opener.
vs::Status open_brimel_standalone_note(const terminal_handoff::UriOpener& opener, const std::string& db_path,
                                       std::string_view note_id);

}  // namespace brimel_handoff
