/*
 * Turns a note id and the vault folder from the stored settings into a link, which the caller's
 * opener receives.
 */
#include "desktop/brimel_handoff.hpp"

#include "desktop/db/core/connection.hpp"
#include "platform/text/text.hpp"

namespace brimel_handoff {

std::string build_open_url(std::string_view note_id, std::string_view vault_folder) {
  // Encoding keeps reserved characters inside their value: id "a&b" gives "id=a%26b", so it cannot
  // begin another parameter.
  return "vorn-brimel://open?id=" + vs::text::form_urlencode(note_id) +
         "&vault=" + vs::text::form_urlencode(vault_folder);
}

vs::Status open_brimel_standalone_note(const terminal_handoff::UriOpener& opener, const std::string& db_path,
                                       std::string_view note_id) {
  const std::string id = vs::text::trimmed(note_id);
  if (id.empty()) return vs::fail("Note id is required.");
  VS_TRY_DECL(auto conn, db::open(db_path));
  VS_TRY_DECL(auto settings, brimel_vault::read_settings(conn));
  return opener(build_open_url(id, brimel_vault::resolve_vault_path(settings)));
}

}  // namespace brimel_handoff
