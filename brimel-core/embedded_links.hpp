#pragma once
// Derived note links of the embedded store (brimel_links rows of type "tag" and
// "markdown"), kept current by every save of a note in either program.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error/error.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace brimel::embedded {

// What the row held before the save; none for a new note.
struct PreviousEntry {
  std::string title;
  std::optional<std::string> workspace_id;
};

// tags_json as a list of labels: empty for missing or blank text and for anything that
// is not a JSON array of strings.
std::vector<std::string> parse_tags_json(const std::optional<std::string>& text);

// tags_json made safe for json_each: text that is not a JSON array reads as "[]", so one
// broken row cannot fail a whole statement.
std::string safe_tags_sql(std::string_view column);

// " AND (A.workspace_id IS NULL OR A.workspace_id = ?)" with the trimmed workspace as
// its parameter, or " AND A.workspace_id IS NULL" for none or blank.
std::pair<std::string, std::vector<std::string>> visibility_sql(std::optional<std::string_view> alias,
                                                                 const std::optional<std::string>& workspace_id);

inline constexpr std::string_view kSameScopeSql =
    " AND ((src.workspace_id IS NULL AND e.workspace_id IS NULL) OR (src.workspace_id IS NOT NULL AND "
    "src.workspace_id = e.workspace_id))";

vs::Result<bool> entry_exists_active(vs::sqlite::Connection& conn, const std::string& id);

// One derived link with a fresh id, unless it would be a self link, its target is not
// live, or the same (source, target, type) is stored already.
vs::Status insert_derived_link_ignore(vs::sqlite::Connection& conn, const std::string& source,
                                      const std::string& target, std::string_view link_type);

// Live notes the body names by [[id]], [[title]] (resolved in the source's visible
// scope, ambiguous titles skipped) or a brimel:// / vorn-brimel:// id; never the source.
vs::Result<std::set<std::string>> collect_markdown_resolved_target_ids(vs::sqlite::Connection& conn,
                                                                       std::string_view body,
                                                                       const std::string& source_id,
                                                                       const std::optional<std::string>& workspace_id);

// Brings the note's own outgoing derived links to what its row yields now, writing only
// the rows that change (a note that is not live keeps none). Returns the other notes
// whose tag links may change with it: its tag neighbours before and its partners now.
vs::Result<std::set<std::string>> sync_derived_brimel_links(vs::sqlite::Connection& conn, const std::string& id);

// The whole refresh after a save, inside the saving transaction: the note's own links,
// then each affected note's "tag" link to it; their "markdown" links only when the note
// is new or its title or workspace changed (a title can make a wiki link resolve or turn
// ambiguous). A deleted affected note loses its derived links.
vs::Status derive_links_after_save(vs::sqlite::Connection& conn, const std::string& id,
                                   const std::optional<PreviousEntry>& previous);

}  // namespace brimel::embedded
