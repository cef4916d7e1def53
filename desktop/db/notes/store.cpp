/*
 * Saves, finds and soft-deletes notes in the embedded SQLite store, and reads or writes the ticket
 * link inside a note's metadata JSON. A search first splits its text into words and tags, then
 * tries the full-text index, and falls back to a LIKE scan when there is no usable pattern or the
 * query fails. Note queries share one column list that the row reader decodes by position, and
 * reads leave out rows whose deleted_at is set. SQL pieces travel with their parameters, so both
 * must be joined in the same order. A save runs its lookup, write and link derivation in one
 * transaction.
 */
#include <limits>
#include <nlohmann/json.hpp>

#include "brimel-core/embedded_links.hpp"
#include "brimel-core/query.hpp"
#include "brimel-core/tags.hpp"
#include "brimel-core/upsert.hpp"
#include "desktop/db/core/brimel_tags.hpp"
#include "desktop/db/notes/brimel.hpp"
#include "platform/ids/cuid2.hpp"
#include "platform/text/text.hpp"

namespace db::brimel {

namespace {

using vs::sqlite::Connection;
using vs::sqlite::Statement;

// The order is a contract: brimel_entry_from_row reads positions 0 to 7, and the ticket listing
// reads metadata_json at position 4. A column added in the middle would shift them all.
constexpr std::string_view kEntryColumns =
    "id, title, content, tags_json, metadata_json, workspace_id, created_at, updated_at";
// Same columns in the same order, qualified for the full-text join so that a name found in both
// tables cannot be ambiguous.
constexpr std::string_view kEntryColumnsE =
    "e.id, e.title, e.content, e.tags_json, e.metadata_json, e.workspace_id, e.created_at, e.updated_at";

// No limit becomes the largest int64, which serves as "no cap" both in SQL and in the ticket loop.
// Zero and negative values are raised to 1; without that, SQLite would read LIMIT -5 as unlimited.
int64_t effective_limit(std::optional<int64_t> limit) {
  if (!limit) return std::numeric_limits<int64_t>::max();
  return std::max<int64_t>(*limit, 1);
}

// The strict handler throws on invalid UTF-8, so calls to this belong inside a try block.
std::string compact(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict); }

// Null, empty and whitespace-only input all become nullopt, so a blank field is stored as NULL and
// a blank id counts as not given.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  std::string t = vs::text::trimmed(*s);
  if (t.empty()) return std::nullopt;
  return t;
}

// Text parameters by position, then the limit.
vs::Result<std::vector<BrimelEntry>> entries(Connection& conn, const std::string& sql,
                                             const std::vector<std::string>& params, int64_t limit) {
  VS_TRY_DECL(auto stmt, conn.prepare(sql));
  // SQLite numbers bare ? marks from 1 in the order they appear, so params must follow the SQL
  // text. With two text parameters they take 1 and 2, and the limit takes 3.
  int i = 1;
  for (const auto& p : params) VS_TRY(stmt.bind(i++, p));
  VS_TRY(stmt.bind(i, limit));
  std::vector<BrimelEntry> out;
  VS_TRY(stmt.each([&](const Statement& s) { out.push_back(brimel_entry_from_row(s)); }));
  return out;
}

void append(std::vector<std::string>& to, const std::vector<std::string>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

vs::json::Value to_json(const BrimelEntry& e) {
  vs::json::Value v = vs::json::Value::object();
  v["id"] = e.id;
  v["title"] = e.title;
  v["content"] = e.content;
  v["tags"] = e.tags;
  // An absent value is written as an explicit null, so the key is present in the object either
  // way.
  v["metadataJson"] = e.metadata_json ? vs::json::Value(*e.metadata_json) : vs::json::Value(nullptr);
  v["workspaceId"] = e.workspace_id ? vs::json::Value(*e.workspace_id) : vs::json::Value(nullptr);
  v["createdAt"] = e.created_at;
  v["updatedAt"] = e.updated_at;
  return v;
}

vs::json::Value to_json(const BrimelLinkRow& l) {
  vs::json::Value v = vs::json::Value::object();
  v["id"] = l.id;
  v["sourceId"] = l.source_id;
  v["targetId"] = l.target_id;
  v["linkType"] = l.link_type;
  return v;
}

BrimelEntry brimel_entry_from_row(const Statement& s) {
  return BrimelEntry{s.text(0),      s.text(1),      s.text(2), parse_tags_json(s.opt_text(3)),
                     s.opt_text(4), s.opt_text(5), s.text(6), s.text(7)};
}

BrimelLinkRow brimel_link_from_row(const Statement& s) { return BrimelLinkRow{s.text(0), s.text(1), s.text(2), s.text(3)}; }

std::vector<std::string> parse_tags_json(const std::optional<std::string>& text) {
  return ::brimel::embedded::parse_tags_json(text);
}

// One hashtag rule for both programs: the notes library's.
std::optional<std::string> brimel_label_from_hash_token(std::string_view token) {
  return ::brimel::tags::label_from_hash_token(token);
}

std::vector<std::string> extract_hashtag_labels(std::string_view text) {
  return ::brimel::tags::extract_hashtag_labels(text);
}

std::string tags_json_from_title(std::string_view title) { return db::tags_json_from_title(title); }

// Makes the wildcards literal for LIKE: 50%_a becomes 50\%\_a. The backslash is escaped too, since
// it is the escape character. The result works only in a query that says ESCAPE '\'.
std::string escape_like(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

SqlFragment brimel_visibility_sql(std::optional<std::string_view> alias, const std::optional<std::string>& workspace_id) {
  return ::brimel::embedded::visibility_sql(alias, workspace_id);
}

std::string_view brimel_same_scope_sql() { return ::brimel::embedded::kSameScopeSql; }

// Each label adds its own AND EXISTS clause and one parameter, so a note must carry all the
// labels, compared without regard to case. No labels give an empty fragment that can be appended
// as it is. The column name is pasted into the SQL, so it must come from code and not from user
// input; the labels are bound.
SqlFragment tag_filter_sql(const std::vector<std::string>& labels, std::string_view tags_column) {
  SqlFragment out;
  for (const auto& label : labels) {
    out.first += " AND EXISTS (SELECT 1 FROM json_each(" + ::brimel::embedded::safe_tags_sql(tags_column) +
                 ") AS j WHERE lower(j.value) = lower(?))";
    out.second.push_back(label);
  }
  return out;
}

vs::Result<bool> entry_exists_active(Connection& conn, const std::string& id) {
  return ::brimel::embedded::entry_exists_active(conn, id);
}

// ---- entries ----

vs::Result<std::optional<BrimelEntry>> get_brimel_entry_conn(Connection& conn, const std::string& id) {
  VS_TRY_DECL(auto row, conn.query_row("SELECT " + std::string(kEntryColumns) +
                                           " FROM brimel_entries WHERE id = ?1 AND deleted_at IS NULL LIMIT 1",
                                       id));
  if (!row) return std::optional<BrimelEntry>{};
  return std::optional<BrimelEntry>(brimel_entry_from_row(*row));
}

// Validation and tag preparation come before the transaction, so bad input is refused without
// taking the write lock. The commit is the last step that can fail, and the saved note is returned
// only after it succeeds.
vs::Result<BrimelEntry> upsert_brimel_entry_conn(Connection& conn, const std::optional<std::string>& id,
                                                 std::string_view title_in, std::string_view content_in,
                                                 const std::optional<std::string>& metadata_json,
                                                 const std::optional<std::string>& workspace_in,
                                                 const std::optional<std::vector<std::string>>& tags) {
  const std::optional<std::string> workspace = trimmed_or_none(workspace_in);
  const std::string title = vs::text::trimmed(title_in);
  const std::string content = vs::text::trimmed(content_in);
  if (title.empty()) return vs::fail(std::string(kTitleRequired));
  if (content.empty()) return vs::fail(std::string(kContentRequired));

  std::string tags_text;
  // A given list replaces the tags taken from the title, even when it is empty: an empty list
  // stores [], while no list at all derives them from the title.
  if (tags) {
    std::vector<std::string> cleaned;
    for (const auto& t : *tags) {
      // Trims, drops leading hashes, then trims again for the space a hash may have hidden: " ##
      // work " becomes "work". A tag of hashes alone ends up empty and is dropped; duplicates are
      // kept.
      std::string_view s = vs::text::trim(t);
      while (s.starts_with('#')) s.remove_prefix(1);
      s = vs::text::trim(s);
      if (!s.empty()) cleaned.emplace_back(s);
    }
    try {
      tags_text = compact(cleaned);
    } catch (...) {  // invalid UTF-8 cannot be written as JSON
      tags_text = "[]";
    }
  } else {
    tags_text = tags_json_from_title(title);
  }
  const std::optional<std::string> metadata = trimmed_or_none(metadata_json);

  // An immediate transaction takes the write lock at once, so no other connection can change or
  // delete the row between the lookup below and the write that relies on it.
  VS_TRY_DECL(auto tx, vs::sqlite::Transaction::immediate(conn));

  std::optional<std::string> given = trimmed_or_none(id);
  std::string note_id;
  std::optional<::brimel::embedded::PreviousEntry> previous;
  bool insert = true;
  if (given) {
    note_id = *given;
    // The lookup does not filter on deleted_at, so a deleted note is recognised and refused
    // instead of being taken for a new id. An id with no row at all stays an insert under that id.
    VS_TRY_DECL(auto before,
                conn.query_row("SELECT deleted_at, title, workspace_id FROM brimel_entries WHERE id = ?1", note_id));
    if (before) {
      if (!before->is_null(0)) return vs::fail(std::string(::brimel::embedded::kPreviouslyDeleted));
      // The old title and workspace are copied before the UPDATE overwrites them, because the link
      // derivation after the save needs them. For a new note, previous stays empty.
      previous = ::brimel::embedded::PreviousEntry{before->text(1), before->opt_text(2)};
      insert = false;
    }
  } else {
    note_id = vs::ids::cuid2();
  }
  if (insert) {
    // SQLite keeps 'now' fixed within one statement, so a new note starts with equal created_at
    // and updated_at. The fixed-width text format also makes sorting by the column sort by time.
    VS_TRY(conn.execute(
        "INSERT INTO brimel_entries (id, title, content, tags_json, metadata_json, workspace_id, created_at, "
        "updated_at, deleted_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
        "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), NULL)",
        note_id, title, content, tags_text, metadata, workspace));
  } else {
    // This replaces the whole note: metadata or a workspace left out of the call is set to NULL,
    // not kept. Only the id and created_at survive.
    VS_TRY(conn.execute(
        "UPDATE brimel_entries SET title = ?1, content = ?2, tags_json = ?3, metadata_json = ?4, workspace_id = ?5, "
        "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?6 AND deleted_at IS NULL",
        title, content, tags_text, metadata, workspace, note_id));
  }
  // Runs after the write, so it sees the new row, and before the commit, so a failure here returns
  // with neither the note nor its links committed.
  VS_TRY(::brimel::embedded::derive_links_after_save(conn, note_id, previous));
  VS_TRY_DECL(
      auto row,
      conn.query_row("SELECT " + std::string(kEntryColumns) + " FROM brimel_entries WHERE id = ?1 LIMIT 1", note_id));
  if (!row) return vs::fail("Brimel entry vanished during its save.");
  BrimelEntry saved = brimel_entry_from_row(*row);
  VS_TRY(tx.commit());
  return saved;
}

vs::Status delete_brimel_entry_conn(Connection& conn, const std::string& id) {
  // The row stays and is only marked, which is why a later save under the same id is refused. The
  // deleted_at condition makes a second delete match no row and fail, and keeps the first deletion
  // time.
  VS_TRY_DECL(auto n,
              conn.execute("UPDATE brimel_entries SET deleted_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
                           "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?1 AND deleted_at IS NULL",
                           id));
  if (n == 0) return vs::fail("Brimel entry not found or already deleted.");
  return {};
}

std::optional<std::string> fts_match_pattern(std::string_view text) { return ::brimel::query::fts_match_pattern(text); }

vs::Result<std::vector<BrimelEntry>> search_brimel_like_fallback(Connection& conn, std::string_view text,
                                                                 std::optional<int64_t> limit,
                                                                 const std::vector<std::string>& labels,
                                                                 const std::optional<std::string>& workspace_id) {
  // The user's text is matched literally anywhere in the field: 50% becomes %50\%%, where only the
  // outer signs are wildcards.
  const std::string pattern = "%" + escape_like(vs::text::trim(text)) + "%";
  auto [vis, vis_params] = brimel_visibility_sql(std::nullopt, workspace_id);
  auto [tags, tag_params] = tag_filter_sql(labels, "brimel_entries.tags_json");
  std::string sql = "SELECT " + std::string(kEntryColumns) +
                    " FROM brimel_entries WHERE deleted_at IS NULL AND (title LIKE ? ESCAPE '\\' OR content LIKE ? "
                    "ESCAPE '\\')" +
                    vis + tags + " ORDER BY updated_at DESC LIMIT ?";
  // The pattern goes in twice, for title and for content. Visibility and tag parameters follow in
  // the order their fragments are joined to the SQL.
  std::vector<std::string> params{pattern, pattern};
  append(params, vis_params);
  append(params, tag_params);
  return entries(conn, sql, params, effective_limit(limit));
}

vs::Result<std::vector<BrimelEntry>> search_brimel_conn(Connection& conn, std::string_view query,
                                                        std::optional<int64_t> limit,
                                                        const std::optional<std::string>& workspace_id) {
  ::brimel::tags::SplitQuery split = ::brimel::tags::split_search_query(query);
  const std::string& text = split.text;
  // With no words left, as in a query of tags alone or a blank one, there is nothing to rank, so
  // the matching notes come back newest first.
  if (text.empty()) {
    auto [vis, vis_params] = brimel_visibility_sql(std::nullopt, workspace_id);
    auto [tags, tag_params] = tag_filter_sql(split.tags, "brimel_entries.tags_json");
    std::string sql = "SELECT " + std::string(kEntryColumns) + " FROM brimel_entries WHERE deleted_at IS NULL" + vis +
                      tags + " ORDER BY updated_at DESC LIMIT ?";
    append(vis_params, tag_params);
    return entries(conn, sql, vis_params, effective_limit(limit));
  }
  auto pattern = fts_match_pattern(text);
  if (!pattern) return search_brimel_like_fallback(conn, text, limit, split.tags, workspace_id);
  auto [vis, vis_params] = brimel_visibility_sql("e", workspace_id);
  auto [tags, tag_params] = tag_filter_sql(split.tags, "e.tags_json");
  // The index row and its note share a rowid; the join brings in the columns, visibility and tags
  // that filter the hits. bm25 gives better matches lower values, so ascending order puts the best
  // first.
  std::string sql = "SELECT " + std::string(kEntryColumnsE) +
                    " FROM brimel_entries_fts JOIN brimel_entries e ON e.rowid = brimel_entries_fts.rowid WHERE "
                    "brimel_entries_fts MATCH ? AND e.deleted_at IS NULL" +
                    vis + tags + " ORDER BY bm25(brimel_entries_fts) LIMIT ?";
  std::vector<std::string> params{*pattern};
  append(params, vis_params);
  append(params, tag_params);
  // The full-text table is named, not aliased: SQLite refuses MATCH and bm25() on an alias
  // ("no such column"), which would send every search to the plain scan.
  auto hits = entries(conn, sql, params, effective_limit(limit));
  // A successful query with no rows is a final answer; only a failed one goes on to the scan.
  if (hits) return hits;
  // A full-text syntax error is answered by the plain scan, which reads the words literally.
  return search_brimel_like_fallback(conn, text, limit, split.tags, workspace_id);
}

vs::Result<std::vector<std::string>> list_brimel_tag_hints_conn(Connection& conn, std::string_view prefix,
                                                                std::optional<int64_t> limit,
                                                                const std::optional<std::string>& workspace_id) {
  std::string_view p = vs::text::trim(prefix);
  while (p.starts_with('#')) p.remove_prefix(1);
  // An empty prefix matches every tag. Otherwise "#wo" has lost its hash above and becomes wo%,
  // which matches the start of a tag only.
  const std::string pattern = p.empty() ? std::string("%") : escape_like(p) + "%";
  // The table name is passed as the qualifier because json_each has columns of its own, among them
  // id, and bare names could clash.
  auto [vis, vis_params] = brimel_visibility_sql("brimel_entries", workspace_id);
  // json_each yields one row per tag of each note, and DISTINCT merges repeats across notes. It
  // compares exactly, so "Work" and "work" remain two hints, next to each other in the case-blind
  // order.
  std::string sql = "SELECT DISTINCT value FROM brimel_entries, json_each(" +
                    ::brimel::embedded::safe_tags_sql("brimel_entries.tags_json") +
                    ") WHERE brimel_entries.deleted_at IS NULL AND lower(value) LIKE lower(?) ESCAPE '\\'" + vis +
                    " ORDER BY lower(value) LIMIT ?";
  VS_TRY_DECL(auto stmt, conn.prepare(sql));
  int i = 1;
  VS_TRY(stmt.bind(i++, pattern));
  for (const auto& v : vis_params) VS_TRY(stmt.bind(i++, v));
  VS_TRY(stmt.bind(i, effective_limit(limit)));
  std::vector<std::string> out;
  VS_TRY(stmt.each([&](const Statement& s) { out.push_back(s.text(0)); }));
  return out;
}

// A link can take two forms: a string under the key "ticket", or a string under another key that
// starts with "ticket:". The first form wins; a blank one falls through to the second. Text that
// is not a JSON object yields no link and no exception.
std::optional<std::string> linked_ticket(const std::optional<std::string>& metadata_json) {
  if (!metadata_json) return std::nullopt;
  std::string_view text = vs::text::trim(*metadata_json);
  if (text.empty()) return std::nullopt;
  auto obj = nlohmann::json::parse(text, nullptr, false);  // std::map: keys ascending
  if (obj.is_discarded() || !obj.is_object()) return std::nullopt;
  if (auto it = obj.find("ticket"); it != obj.end() && it->is_string()) {
    std::string t = vs::text::trimmed(it->get<std::string>());
    if (!t.empty()) return t;
  }
  // The first usable value in key order decides: {"a":"ticket: X-1","b":"ticket:X-2"} gives X-1.
  // The 7 below is the length of "ticket:", and a value with nothing after it is passed over.
  for (const auto& [key, value] : obj.items()) {
    if (!value.is_string()) continue;
    const std::string& s = value.get_ref<const std::string&>();
    if (!s.starts_with("ticket:")) continue;
    std::string rest = vs::text::trimmed(std::string_view(s).substr(7));
    if (!rest.empty()) return rest;
  }
  return std::nullopt;
}

vs::Result<std::vector<BrimelEntry>> list_brimel_notes_for_ticket_conn(Connection& conn, std::string_view ticket_key,
                                                                       std::optional<int64_t> limit) {
  const std::string key = vs::text::trimmed(ticket_key);
  if (key.empty()) return std::vector<BrimelEntry>{};
  const int64_t wanted = effective_limit(limit);
  // Every live note, newest first, until enough are kept: a linked note is found however old.
  VS_TRY_DECL(auto stmt, conn.prepare("SELECT " + std::string(kEntryColumns) +
                                      " FROM brimel_entries WHERE deleted_at IS NULL ORDER BY updated_at DESC"));
  std::vector<BrimelEntry> out;
  // The limit counts matching notes, not rows read, because the ticket sits inside the JSON and is
  // checked here. A LIMIT in the SQL could stop before an older linked note. With a limit of 2,
  // reading ends at the second match.
  while (static_cast<int64_t>(out.size()) < wanted) {
    VS_TRY_DECL(auto row, stmt.step());
    if (!row) break;
    auto linked = linked_ticket(stmt.opt_text(4));
    // Keys match without regard to ASCII case, so x-1 finds a note linked to X-1.
    if (linked && vs::text::equals_ascii_ci(*linked, key)) out.push_back(brimel_entry_from_row(stmt));
  }
  return out;
}

std::optional<std::string> metadata_with_ticket(const std::optional<std::string>& metadata_json,
                                                const std::optional<std::string>& ticket_key) {
  // Metadata that is absent, unparsable or not an object is replaced by this empty object; a valid
  // object keeps its other keys. {"a":1} with " X-1 " becomes {"a":1,"ticket":"X-1"}.
  nlohmann::json obj = nlohmann::json::object();
  if (metadata_json) {
    auto parsed = nlohmann::json::parse(*metadata_json, nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) obj = std::move(parsed);
  }
  std::optional<std::string> key = trimmed_or_none(ticket_key);
  if (key) {
    obj["ticket"] = *key;
  } else {
    obj.erase("ticket");
  }
  // When removing the ticket leaves nothing, the result is no metadata instead of the text {}.
  if (obj.empty()) return std::nullopt;
  try {
    return compact(obj);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace db::brimel
