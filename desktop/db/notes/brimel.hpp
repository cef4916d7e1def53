/*
 * Declares the SQL side of the notes: row types for entries and links, helpers that turn titles,
 * hashtags and search text into tags, patterns and SQL fragments, and the calls that read and
 * write through them. Saving an entry also refreshes the links derived from it. Database calls
 * report failure through vs::Result or vs::Status, while the text helpers return plain values and
 * have no way to report an error.
 */
#pragma once
// The embedded notes store: notes in brimel_entries, links in brimel_links of the
// application database. Every function works on a connection the caller opened.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error/error.hpp"
#include "platform/json/json.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace db::brimel {

// The commands get notes in this shape from the embedded tables and from the vault alike, so a
// change here affects both stores.
struct BrimelEntry {
  std::string id;
  std::string title;
  std::string content;
  std::vector<std::string> tags;
  // Raw JSON text. The link to a ticket lives in here and not in a column of its own;
  // linked_ticket reads it and metadata_with_ticket builds the changed text.
  std::optional<std::string> metadata_json;
  // Absent when the note belongs to no workspace. The commands turn a blank id into an absent one
  // before they call the store.
  std::optional<std::string> workspace_id;
  std::string created_at;
  std::string updated_at;
};
vs::json::Value to_json(const BrimelEntry& entry);

// A link has a direction: it runs from source_id to target_id.
struct BrimelLinkRow {
  std::string id;
  std::string source_id;
  std::string target_id;
  std::string link_type;
};
vs::json::Value to_json(const BrimelLinkRow& link);

// ---- rows, labels, fragments ----
// Columns: id, title, content, tags_json, metadata_json, workspace_id, created_at, updated_at.
BrimelEntry brimel_entry_from_row(const vs::sqlite::Statement& row);
BrimelLinkRow brimel_link_from_row(const vs::sqlite::Statement& row);
// Takes an optional because the column may be NULL. The plain return type means a caller cannot
// tell unreadable text from a note without tags.
std::vector<std::string> parse_tags_json(const std::optional<std::string>& text);
// No value means that the token yields no label.
std::optional<std::string> brimel_label_from_hash_token(std::string_view token);
std::vector<std::string> extract_hashtag_labels(std::string_view text);
std::string tags_json_from_title(std::string_view title);
// In LIKE, "%" and "_" are wildcards. The escaped text works only in a clause whose ESCAPE names
// the same character this function puts in.
std::string escape_like(std::string_view text);
using SqlFragment = std::pair<std::string, std::vector<std::string>>;
// The fragment pairs SQL text with the values for its placeholders. A caller that joins several
// fragments must bind their values in the order in which the texts appear.
SqlFragment brimel_visibility_sql(std::optional<std::string_view> alias, const std::optional<std::string>& workspace_id);
// Returns text alone, so there is nothing to bind for it.
std::string_view brimel_same_scope_sql();
// One EXISTS clause per label; a tags column that is not a JSON array matches none.
SqlFragment tag_filter_sql(const std::vector<std::string>& labels, std::string_view tags_column);
// The answer has two layers: testing the result itself only tells whether the query worked, so the
// bool inside must be read as well.
vs::Result<bool> entry_exists_active(vs::sqlite::Connection& conn, const std::string& id);

// ---- entries ----
inline constexpr std::string_view kTitleRequired = "Brimel entry title is required.";
inline constexpr std::string_view kContentRequired = "Brimel entry content is required.";

// A failed query is an error, while an unknown id is a success with an empty optional. Callers
// have to check both.
vs::Result<std::optional<BrimelEntry>> get_brimel_entry_conn(vs::sqlite::Connection& conn, const std::string& id);
// Writes the row and refreshes the derived links in one IMMEDIATE transaction.
vs::Result<BrimelEntry> upsert_brimel_entry_conn(vs::sqlite::Connection& conn, const std::optional<std::string>& id,
                                                 std::string_view title, std::string_view content,
                                                 const std::optional<std::string>& metadata_json,
                                                 const std::optional<std::string>& workspace_id,
                                                 const std::optional<std::vector<std::string>>& tags);
vs::Status delete_brimel_entry_conn(vs::sqlite::Connection& conn, const std::string& id);
vs::Result<std::vector<BrimelEntry>> search_brimel_conn(vs::sqlite::Connection& conn, std::string_view query,
                                                        std::optional<int64_t> limit,
                                                        const std::optional<std::string>& workspace_id);
// Quoted prefix terms joined by " AND "; words without a letter or digit are left out.
std::optional<std::string> fts_match_pattern(std::string_view text);
// Labels are passed apart from the text, so the caller splits them off the query first.
vs::Result<std::vector<BrimelEntry>> search_brimel_like_fallback(vs::sqlite::Connection& conn, std::string_view text,
                                                                 std::optional<int64_t> limit,
                                                                 const std::vector<std::string>& labels,
                                                                 const std::optional<std::string>& workspace_id);
vs::Result<std::vector<std::string>> list_brimel_tag_hints_conn(vs::sqlite::Connection& conn, std::string_view prefix,
                                                                std::optional<int64_t> limit,
                                                                const std::optional<std::string>& workspace_id);
// Unlike the search it takes no workspace, so the caller cannot narrow the result to one.
vs::Result<std::vector<BrimelEntry>> list_brimel_notes_for_ticket_conn(vs::sqlite::Connection& conn,
                                                                       std::string_view ticket_key,
                                                                       std::optional<int64_t> limit);
// The ticket key a note's metadata links it to, if any.
std::optional<std::string> linked_ticket(const std::optional<std::string>& metadata_json);
// Only builds the new text; the caller must save it with an upsert. An absent ticket_key stands
// for a note without a ticket, and the result may itself be absent.
std::optional<std::string> metadata_with_ticket(const std::optional<std::string>& metadata_json,
                                                const std::optional<std::string>& ticket_key);

// ---- links ----
vs::Result<std::vector<BrimelLinkRow>> list_brimel_links_conn(vs::sqlite::Connection& conn,
                                                              const std::optional<std::string>& source_id);
vs::Result<BrimelLinkRow> upsert_brimel_link_conn(vs::sqlite::Connection& conn, const std::optional<std::string>& id,
                                                  std::string_view source_id, std::string_view target_id,
                                                  std::string_view link_type);
vs::Status delete_brimel_link_conn(vs::sqlite::Connection& conn, const std::string& id);
// Gets only the note's id, so the row must already hold its new content when this runs. That is
// why the upsert writes first and refreshes the links second.
vs::Result<std::set<std::string>> sync_derived_brimel_links(vs::sqlite::Connection& conn, const std::string& id);
// Returns a bare status, so the caller does not learn whether a row was added.
vs::Status insert_derived_link_ignore(vs::sqlite::Connection& conn, const std::string& source,
                                      const std::string& target, std::string_view link_type);
// The result is a set, so a target mentioned twice in the body counts once.
vs::Result<std::set<std::string>> collect_markdown_resolved_target_ids(vs::sqlite::Connection& conn,
                                                                       std::string_view body,
                                                                       const std::string& source_id,
                                                                       const std::optional<std::string>& workspace_id);

}  // namespace db::brimel
