/*
 * Saves a note either as a file through a Vault or as a row of brimel_entries through SQLite. Both
 * paths look up the stored state before writing, so that metadata and workspace survive when the
 * caller leaves them out. The vault path merges in memory and hands the whole note to write_note.
 * The embedded path lets the SQL statement merge, and keeps lookup, write and link derivation in
 * one transaction.
 */
#include "brimel-core/upsert.hpp"

#include <nlohmann/json.hpp>

#include "brimel-core/note.hpp"
#include "brimel-core/tags.hpp"
#include "brimel-core/text_util.hpp"
#include "brimel-core/vault.hpp"
#include "platform/ids/cuid2.hpp"
#include "platform/text/text.hpp"

namespace brimel {

namespace {

// Blank counts as absent: "  " gives none and " a " gives "a".
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  std::string t = vs::text::trimmed(*s);
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace

Result<UpsertNoteResult> upsert_note(Vault& vault, UpsertNoteInput input) {
  std::string title = vs::text::trimmed(input.title);
  std::string body = vs::text::trimmed(input.body);
  if (title.empty()) return fail(BrimelError::message("title is required"));
  if (body.empty()) return fail(BrimelError::message("body is required"));
  std::optional<std::string> workspace = trimmed_or_none(input.workspace_id);
  std::optional<std::string> id = trimmed_or_none(input.id);

  // Shared by both ways of creating a note; without with_id the note keeps the id that new_note
  // gave it.
  auto fresh = [&](std::optional<std::string> with_id) {
    Note note = Note::new_note(title, body, vault.clock());
    if (with_id) note.frontmatter.id = std::move(*with_id);
    note.frontmatter.metas = input.metas;
    note.frontmatter.workspace_id = workspace;
    return note;
  };

  Note note;
  bool created = false;
  if (!id) {
    note = fresh(std::nullopt);
    // A new CUID2 has no file anywhere: no search of the folders.
    note.path = vault.note_path_root(note.frontmatter.id);
    created = true;
  } else {
    VS_TRY_DECL(auto valid, vault::validate_note_id(*id));
    auto existing = vault.read_note(valid);
    if (existing) {
      note = std::move(*existing);
      note.frontmatter.title = title;
      note.body = body;
      // New metas replace the stored map as a whole, not key by key, and an empty map cannot clear
      // it.
      if (!input.metas.empty()) note.frontmatter.metas = input.metas;
      if (workspace) note.frontmatter.workspace_id = workspace;
      // Stored tags go in ahead of the title's, and a hashtag dropped from the title stays a tag.
      std::vector<std::string> tags = note.frontmatter.tags;
      for (auto& label : tags::extract_hashtag_labels(title)) tags.push_back(std::move(label));
      note.frontmatter.tags = tags::normalize_tags(tags);
    } else if (existing.error().is_not_found()) {
      // Only a not-found error leads here, so no existing note file is replaced.
      note = fresh(valid);
      created = true;
    } else {
      // A file that is there but unreadable is the user's data: never overwrite it.
      return fail(existing.error());
    }
  }

  VS_TRY(vault.write_note(note));
  return UpsertNoteResult{note.frontmatter.id, note.frontmatter.title, note.frontmatter.updated, created};
}

namespace embedded {

std::vector<std::string> title_tags(std::string_view title) {
  std::vector<std::string> out;
  for (std::string_view piece : detail::split_ws(title)) {
    // For "##Plan# a#b ###" the result is just "Plan": "a#b" does not start with "#", and "###" is
    // empty once stripped.
    if (!piece.starts_with('#')) continue;
    std::string_view rest = piece.substr(1);
    while (rest.starts_with('#')) rest.remove_prefix(1);
    while (rest.ends_with('#')) rest.remove_suffix(1);
    rest = vs::text::trim(rest);
    if (!rest.empty()) out.emplace_back(rest);
  }
  return out;
}

vs::Result<EntryResult> upsert_entry(vs::sqlite::Connection& conn, const EntryInput& input,
                                     const LinkDerivation& derive_links) {
  std::string id = trimmed_or_none(input.id).value_or(vs::ids::cuid2());
  // Stays none for a missing or empty map and is then bound as NULL, which the COALESCE below
  // turns into the stored value.
  std::optional<std::string> metadata;
  if (input.metas && !input.metas->empty()) {
    nlohmann::json obj = nlohmann::json::object();  // std::map order: keys ascending
    for (const auto& [k, v] : *input.metas) obj[k] = v;
    // With the replace handler, invalid UTF-8 becomes U+FFFD; the default handler would throw.
    metadata = obj.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  // Built from the current title alone and overwritten at each save, so unlike in a vault, a
  // hashtag removed from the title also leaves the tags.
  nlohmann::json tag_list = title_tags(input.title);
  std::string tags_json = tag_list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  // IMMEDIATE takes the write lock before the lookup, so no other connection can change or delete
  // the row between the check and the write.
  VS_TRY_DECL(auto tx, vs::sqlite::Transaction::immediate(conn));
  VS_TRY_DECL(auto before,
              conn.query_row("SELECT deleted_at IS NOT NULL, title, workspace_id FROM brimel_entries WHERE id = ?1", id));
  std::optional<PreviousEntry> previous;
  if (before) {
    if (before->int64(0) != 0) return vs::fail(std::string(kPreviouslyDeleted));
    // Copied now because the statement below overwrites both columns.
    previous = PreviousEntry{before->text(1), before->opt_text(2)};
  }

  // On a conflict created_at is left out of the SET list and so keeps its first value.
  VS_TRY(conn.execute(
      "INSERT INTO brimel_entries (id, title, content, tags_json, metadata_json, workspace_id, created_at, "
      "updated_at, deleted_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
      "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), NULL) ON CONFLICT(id) DO UPDATE SET title = excluded.title, "
      "content = excluded.content, tags_json = excluded.tags_json, "
      "metadata_json = COALESCE(excluded.metadata_json, brimel_entries.metadata_json), "
      "workspace_id = COALESCE(excluded.workspace_id, brimel_entries.workspace_id), "
      "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')",
      id, input.title, input.content, tags_json, metadata, input.workspace_id));
  // Must come before the commit so that row and links are saved together; calling an empty
  // std::function would throw, hence the test.
  if (derive_links) VS_TRY(derive_links(conn, id, previous));
  VS_TRY(tx.commit());
  return EntryResult{id, input.title};
}

}  // namespace embedded

}  // namespace brimel
