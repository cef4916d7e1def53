#pragma once
// Creating or updating one note by id, in a vault or in the application database's
// notes table (the embedded store).
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brimel-core/embedded_links.hpp"
#include "brimel-core/error.hpp"
#include "platform/error/error.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace brimel {

class Vault;

struct UpsertNoteInput {
  std::string title;
  std::string body;
  std::optional<std::string> id = {};            // the note to update, or the id a new note gets
  std::optional<std::string> workspace_id = {};
  std::map<std::string, std::string> metas = {};  // empty: none given
};

struct UpsertNoteResult {
  std::string id;
  std::string title;
  std::string updated_at;  // the note's `updated` as written
  bool created = false;
};

// Title and body are trimmed and required ("title is required", "body is required").
// An id whose note file does not exist starts a new note under that id; a file that
// exists but cannot be read or parsed, or a folder of the vault that cannot be searched
// for it, fails the call and nothing is written. An update
// keeps the stored metas unless new ones are given, the workspace unless one is given,
// and adds the new title's hashtags to the stored tags (stored letter case wins).
Result<UpsertNoteResult> upsert_note(Vault& vault, UpsertNoteInput input);

namespace embedded {

inline constexpr std::string_view kPreviouslyDeleted = "Cannot create Brimel entry: this id was previously deleted.";

struct EntryInput {
  std::optional<std::string> id = {};  // trimmed; none or blank: a new CUID2
  std::string title = {};              // stored as given (callers trim)
  std::string content = {};
  std::optional<std::map<std::string, std::string>> metas = {};  // none or empty: keep the stored metadata
  std::optional<std::string> workspace_id = {};                  // none: keep the stored workspace
};

struct EntryResult {
  std::string id;
  std::string title;
};

// Runs inside the upsert's transaction once the row is written: the place where a
// caller refreshes the note's derived links (brimel_links) from the saved row, given the
// row's title and workspace before the save (none for a new note). A failure rolls the
// whole upsert back. derive_links_after_save fits.
using LinkDerivation = std::function<vs::Status(vs::sqlite::Connection& conn, const std::string& entry_id,
                                                const std::optional<PreviousEntry>& previous)>;

// Tags of an embedded note's title: every white-space piece starting with "#" gives its
// text without the "#"s at either end, trimmed; letter case and repeats are kept.
std::vector<std::string> title_tags(std::string_view title);

// Inserts or updates one row of brimel_entries in one IMMEDIATE transaction. A
// soft-deleted id is refused with kPreviouslyDeleted rather than revived.
vs::Result<EntryResult> upsert_entry(vs::sqlite::Connection& conn, const EntryInput& input,
                                     const LinkDerivation& derive_links = {});

}  // namespace embedded

}  // namespace brimel
