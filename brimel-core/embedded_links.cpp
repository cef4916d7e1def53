/*
 * Keeps derived rows of brimel_links in step with the entries they come from: "tag" links join
 * entries that share a tag, "markdown" links follow the references in an entry's content. A sync
 * loads the live entry, works out the wanted targets and then deletes and inserts only the
 * difference. After a save, derive_links_after_save also corrects the links held by related
 * entries, using sets read before the saved entry's own rows were rewritten. No statement here
 * begins a transaction, so a caller that needs all or nothing has to open one around the call.
 */
#include "brimel-core/embedded_links.hpp"

#include <map>
#include <nlohmann/json.hpp>

#include "platform/ids/cuid2.hpp"
#include "platform/text/text.hpp"

// Declares or assigns `lhs` from a Result, or returns its error.
#define BRIMEL_LINKS_TRY(lhs, ...)                                     \
  auto BRIMEL_LINKS_CAT(tmp_, __LINE__) = (__VA_ARGS__);                       \
  if (!BRIMEL_LINKS_CAT(tmp_, __LINE__))                                \
    return std::unexpected(std::move(BRIMEL_LINKS_CAT(tmp_, __LINE__)).error()); \
  lhs = std::move(*BRIMEL_LINKS_CAT(tmp_, __LINE__))
// The ## operator does not expand its operands, so this second level is needed for __LINE__ to
// become a number first; that gives each use of BRIMEL_LINKS_TRY on its own line a distinct
// temporary.
#define BRIMEL_LINKS_CAT2(a, b) a##b
#define BRIMEL_LINKS_CAT(a, b) BRIMEL_LINKS_CAT2(a, b)

namespace brimel::embedded {

namespace {

using vs::sqlite::Connection;

constexpr std::string_view kLiveRowSql =
    "SELECT id, title, content, tags_json, workspace_id FROM brimel_entries WHERE id = ?1 AND deleted_at IS NULL "
    "LIMIT 1";

struct LiveRow {
  std::string id;
  std::string title;
  std::string content;
  std::vector<std::string> tags;
  std::optional<std::string> workspace_id;
};

// A missing or soft-deleted entry is a successful empty optional, so callers can tell it from a
// database error. The column indexes follow the order in kLiveRowSql.
vs::Result<std::optional<LiveRow>> load_live(Connection& conn, const std::string& id) {
  VS_TRY_DECL(auto row, conn.query_row(kLiveRowSql, id));
  if (!row) return std::optional<LiveRow>{};
  const auto& s = *row;
  return std::optional<LiveRow>(LiveRow{s.text(0), s.text(1), s.text(2), parse_tags_json(s.opt_text(3)), s.opt_text(4)});
}

vs::Result<std::set<std::string>> column_set(Connection& conn, std::string_view sql, const std::string& id) {
  VS_TRY_DECL(auto stmt, conn.prepare(sql));
  VS_TRY(stmt.bind_all(id));
  std::set<std::string> out;
  VS_TRY(stmt.each([&](const vs::sqlite::Statement& s) { out.insert(s.text(0)); }));
  return out;
}

vs::Status run(Connection& conn, std::string_view sql, const auto&... args) {
  VS_TRY(conn.execute(sql, args...));
  return {};
}

// Rewrites the source's derived links of one type to exactly `wanted`; rows that stay
// keep their ids.
vs::Status write_links_of_type(Connection& conn, const std::string& source, std::string_view type,
                               const std::set<std::string>& wanted) {
  // Any row whose target is unwanted, or was already seen, counts as stale. With wanted {a, b} and
  // rows a, a, c, the second a and c are deleted and b is inserted.
  VS_TRY_DECL(auto stmt,
              conn.prepare("SELECT id, target_id FROM brimel_links WHERE source_id = ?1 AND link_type = ?2"));
  VS_TRY(stmt.bind_all(source, type));
  std::vector<std::string> stale;
  std::set<std::string> present;
  VS_TRY(stmt.each([&](const vs::sqlite::Statement& s) {
    std::string target = s.text(1);
    if (wanted.contains(target) && !present.contains(target)) {
      present.insert(std::move(target));
    } else {
      stale.push_back(s.text(0));
    }
  }));
  // Deleting waits until the SELECT has been walked, so the table does not change under a running
  // read.
  for (const auto& link_id : stale) VS_TRY(run(conn, "DELETE FROM brimel_links WHERE id = ?1", link_id));
  for (const auto& target : wanted) {
    if (!present.contains(target)) VS_TRY(insert_derived_link_ignore(conn, source, target, type));
  }
  return {};
}

// Removes outgoing links only, and only the two derived types; links of another type stay.
vs::Status drop_derived(Connection& conn, const std::string& source) {
  return run(conn, "DELETE FROM brimel_links WHERE source_id = ?1 AND link_type IN ('tag', 'markdown')", source);
}

vs::Result<std::set<std::string>> tag_partners(Connection& conn, const LiveRow& entry) {
  if (entry.tags.empty()) return std::set<std::string>{};
  // The replace handler swaps invalid UTF-8 for a replacement character; the default handler would
  // throw.
  std::string tags = nlohmann::json(entry.tags).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // DISTINCT is needed because two entries sharing several tags match once per tag. safe_tags_sql
  // keeps json_each from failing on a row with malformed tags.
  std::string sql = "SELECT DISTINCT e.id FROM brimel_entries src, brimel_entries e, json_each(" +
                    safe_tags_sql("e.tags_json") +
                    ") je, json_each(?1) jt WHERE src.id = ?2 AND src.deleted_at IS NULL AND e.deleted_at IS NULL "
                    "AND e.id != ?2 AND lower(je.value) = lower(jt.value)" +
                    std::string(kSameScopeSql);
  VS_TRY_DECL(auto stmt, conn.prepare(sql));
  VS_TRY(stmt.bind_all(tags, entry.id));
  std::set<std::string> out;
  VS_TRY(stmt.each([&](const vs::sqlite::Statement& s) {
    std::string id = s.text(0);
    if (id != entry.id) out.insert(std::move(id));
  }));
  return out;
}

bool is_id_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool starts_with_ascii_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && vs::text::equals_ascii_ci(s.substr(0, prefix.size()), prefix);
}

// Collects the trimmed text of each closed [[...]] once, in order of first appearance: "[[ A ]] x
// [[A]]" gives just "A". Blank or invalid UTF-8 text is dropped, but the scan still moves past its
// closing brackets.
std::vector<std::string> wiki_candidates(std::string_view body) {
  std::vector<std::string> out;
  if (body.size() <= 3) return out;
  size_t i = 0;
  // Four bytes are the shortest closed form, "[[]]"; the bound also keeps body[i + 1] in range.
  while (i + 4 <= body.size()) {
    if (body[i] == '[' && body[i + 1] == '[') {
      size_t close = body.find("]]", i + 2);
      if (close != std::string_view::npos) {
        std::string_view inner = body.substr(i + 2, close - i - 2);
        if (vs::text::is_valid_utf8(inner)) {
          std::string t = vs::text::trimmed(inner);
          bool seen = false;
          for (const auto& c : out) seen = seen || c == t;
          if (!t.empty() && !seen) out.push_back(std::move(t));
        }
        i = close + 2;
        continue;
      }
    }
    ++i;
  }
  return out;
}

// Finds ids written after either scheme prefix, matched without regard to ASCII case, and returns
// each id once.
std::vector<std::string> scheme_candidates(std::string_view body) {
  std::vector<std::string> out;
  size_t p = 0;
  while (p < body.size()) {
    std::string_view rest = body.substr(p);
    size_t prefix = starts_with_ascii_ci(rest, "vorn-brimel://") ? 14 : starts_with_ascii_ci(rest, "brimel://") ? 9 : 0;
    if (prefix == 0) {
      size_t next = p;
      vs::text::next_code_point(body, next);
      // Stepping by whole code points avoids starting a match inside a character; the p + 1
      // fallback guarantees progress.
      p = next > p ? next : p + 1;
      continue;
    }
    size_t start = p + prefix;
    size_t end = start;
    while (end < body.size() && is_id_byte(body[end])) ++end;
    size_t len = end - start;
    // The whole run of id bytes is measured, so one of 129 bytes is rejected rather than cut to
    // 128.
    if (len >= 20 && len <= 128) {
      std::string id(body.substr(start, len));
      bool seen = false;
      for (const auto& c : out) seen = seen || c == id;
      if (!seen) out.push_back(std::move(id));
      p = end;
    } else {
      p = start;
    }
  }
  return out;
}

vs::Status refresh_markdown_links(Connection& conn, const LiveRow& row) {
  VS_TRY_DECL(auto targets, collect_markdown_resolved_target_ids(conn, row.content, row.id, row.workspace_id));
  return write_links_of_type(conn, row.id, "markdown", targets);
}

}  // namespace

// Absent, blank, unparsable or non-array text gives no tags. A single non-string element discards
// the whole list: ["a", 1] gives an empty result.
std::vector<std::string> parse_tags_json(const std::optional<std::string>& text) {
  std::vector<std::string> out;
  if (!text || vs::text::is_blank(*text)) return out;
  auto parsed = nlohmann::json::parse(*text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return out;
  for (const auto& v : parsed) {
    if (!v.is_string()) return {};
    out.push_back(v.get<std::string>());
  }
  return out;
}

// Builds an expression that yields the column's JSON array, or '[]' for NULL, invalid or non-array
// text. The column name is spliced in as SQL, so it must be an identifier and not data.
std::string safe_tags_sql(std::string_view column) {
  std::string c(column);
  // Nested CASE: SQLite evaluates CASE branches lazily, so json_type never sees bad text.
  return "CASE WHEN json_valid(" + c + ") THEN CASE WHEN json_type(" + c + ") = 'array' THEN " + c +
         " ELSE '[]' END ELSE '[]' END";
}

// Returns a condition to append to a WHERE clause, plus the values to bind. " w1 " gives a
// condition with one ? and the value "w1"; a missing or blank workspace gives the NULL-only
// condition and no value.
std::pair<std::string, std::vector<std::string>> visibility_sql(std::optional<std::string_view> alias,
                                                                 const std::optional<std::string>& workspace_id) {
  std::string col = alias ? std::string(*alias) + ".workspace_id" : std::string("workspace_id");
  if (workspace_id) {
    std::string w = vs::text::trimmed(*workspace_id);
    if (!w.empty()) return {" AND (" + col + " IS NULL OR " + col + " = ?)", {std::move(w)}};
  }
  return {" AND " + col + " IS NULL", {}};
}

vs::Result<bool> entry_exists_active(Connection& conn, const std::string& id) {
  VS_TRY_DECL(auto n, conn.query_int64("SELECT COUNT(*) FROM brimel_entries WHERE id = ?1 AND deleted_at IS NULL", id));
  return n.value_or(0) > 0;
}

// Success does not mean a row was added: a self link, a target that is not live and a row that
// conflicts with a constraint are all skipped quietly.
vs::Status insert_derived_link_ignore(Connection& conn, const std::string& source, const std::string& target,
                                      std::string_view link_type) {
  if (source == target) return {};
  BRIMEL_LINKS_TRY(bool live, entry_exists_active(conn, target));
  if (!live) return {};
  return run(conn,
             "INSERT OR IGNORE INTO brimel_links (id, source_id, target_id, link_type) VALUES (?1, ?2, ?3, ?4)",
             vs::ids::cuid2(), source, target, link_type);
}

// A [[...]] text is tried as an entry id first and as a title only if no live entry has that id.
// The workspace condition applies to the title lookup, not to ids.
vs::Result<std::set<std::string>> collect_markdown_resolved_target_ids(Connection& conn, std::string_view body,
                                                                       const std::string& source_id,
                                                                       const std::optional<std::string>& workspace_id) {
  std::set<std::string> out;
  auto [fragment, params] = visibility_sql(std::nullopt, workspace_id);
  std::optional<vs::sqlite::Statement> by_title;
  for (const auto& t : wiki_candidates(body)) {
    BRIMEL_LINKS_TRY(bool is_id, entry_exists_active(conn, t));
    if (is_id) {
      if (t != source_id) out.insert(t);
      continue;
    }
    // Prepared at the first title lookup and reused, so a body without one never pays for it.
    if (!by_title) {
      VS_TRY_DECL(
          auto stmt,
          conn.prepare(
              "SELECT id FROM brimel_entries WHERE deleted_at IS NULL AND lower(trim(title)) = lower(trim(?1))" +
              fragment + " ORDER BY id LIMIT 2"));
      by_title.emplace(std::move(stmt));
    }
    by_title->reset();
    VS_TRY(by_title->bind(1, t));
    // The bare ? in the fragment follows ?1, so SQLite numbers it 2.
    if (!params.empty()) VS_TRY(by_title->bind(2, params[0]));
    std::vector<std::string> ids;
    VS_TRY(by_title->each([&](const vs::sqlite::Statement& s) { ids.push_back(s.text(0)); }));
    // LIMIT 2 is enough to tell a unique title from an ambiguous one; an ambiguous title links to
    // nothing.
    if (ids.size() == 1 && ids[0] != source_id) out.insert(ids[0]);
  }
  for (const auto& id : scheme_candidates(body)) {
    if (id == source_id) continue;
    BRIMEL_LINKS_TRY(bool live, entry_exists_active(conn, id));
    if (live) out.insert(id);
  }
  return out;
}

namespace {

struct OwnSync {
  std::set<std::string> affected;
  std::set<std::string> partners;
  std::set<std::string> linked_to_entry;  // sources of "tag" links to the note before the save
  bool live = false;
};

// Both link sets must be read before write_links_of_type runs, or former partners would be lost
// from affected. For an entry that is not live, the derived links are dropped and affected is
// emptied, which leaves callers no other entries to visit.
vs::Result<OwnSync> sync_own(Connection& conn, const std::string& id) {
  OwnSync out;
  BRIMEL_LINKS_TRY(out.affected,
                column_set(conn, "SELECT target_id FROM brimel_links WHERE source_id = ?1 AND link_type = 'tag'", id));
  BRIMEL_LINKS_TRY(out.linked_to_entry,
                column_set(conn, "SELECT source_id FROM brimel_links WHERE target_id = ?1 AND link_type = 'tag'", id));
  out.affected.insert(out.linked_to_entry.begin(), out.linked_to_entry.end());
  BRIMEL_LINKS_TRY(auto row, load_live(conn, id));
  if (!row) {
    VS_TRY(drop_derived(conn, id));
    out.affected.clear();
    return out;
  }
  out.live = true;
  BRIMEL_LINKS_TRY(out.partners, tag_partners(conn, *row));
  out.affected.insert(out.partners.begin(), out.partners.end());
  VS_TRY(write_links_of_type(conn, id, "tag", out.partners));
  VS_TRY(refresh_markdown_links(conn, *row));
  out.affected.erase(id);
  return out;
}

}  // namespace

vs::Result<std::set<std::string>> sync_derived_brimel_links(Connection& conn, const std::string& id) {
  BRIMEL_LINKS_TRY(auto own, sync_own(conn, id));
  // The member is moved explicitly, since returning a member of a local would otherwise copy it.
  return std::move(own.affected);
}

vs::Status derive_links_after_save(Connection& conn, const std::string& id,
                                   const std::optional<PreviousEntry>& previous) {
  BRIMEL_LINKS_TRY(auto own, sync_own(conn, id));
  if (own.affected.empty()) return {};
  // Without a previous state the title and workspace count as changed, which selects the fuller
  // refresh.
  bool names_changed = true;
  if (previous && own.live) {
    VS_TRY_DECL(auto now, conn.query_row("SELECT title, workspace_id FROM brimel_entries WHERE id = ?1", id));
    names_changed = !now || (now)->text(0) != previous->title || (now)->opt_text(1) != previous->workspace_id;
  }
  // If the saved entry's tag changes from x to y, a former partner on x loses its link back, and
  // an entry with y gains one.
  for (const auto& other : own.affected) {
    const bool partner = own.partners.contains(other);
    const bool linked = own.linked_to_entry.contains(other);
    // A partner is live (the partner query saw it); everyone else may have been deleted since.
    if (partner && !names_changed) {
      if (!linked) VS_TRY(insert_derived_link_ignore(conn, other, id, "tag"));
      continue;
    }
    BRIMEL_LINKS_TRY(auto row, load_live(conn, other));
    if (!row) {
      VS_TRY(drop_derived(conn, other));
      continue;
    }
    if (partner && !linked) VS_TRY(insert_derived_link_ignore(conn, other, id, "tag"));
    if (!partner && linked) {
      VS_TRY(run(conn, "DELETE FROM brimel_links WHERE source_id = ?1 AND target_id = ?2 AND link_type = 'tag'",
                 other, id));
    }
    // A new title or workspace can change what a [[title]] in the other entry resolves to, so its
    // markdown links are worked out again.
    if (names_changed) VS_TRY(refresh_markdown_links(conn, *row));
  }
  return {};
}

}  // namespace brimel::embedded
