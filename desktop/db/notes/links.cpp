/*
 * Keeps links between notes in the brimel_links table and passes the work on derived links to the
 * embedded library. A save trims its fields, checks both ends against live notes, writes the row
 * and reads it back, so the caller gets what the table holds. These functions use the caller's
 * connection and open no transaction of their own, so a caller that needs several of them to take
 * effect together has to hold one around them.
 */
#include "brimel-core/embedded_links.hpp"
#include "desktop/db/notes/brimel.hpp"
#include "platform/ids/cuid2.hpp"
#include "platform/text/text.hpp"

namespace db::brimel {

namespace {

using vs::sqlite::Connection;

// A missing row is an empty optional inside a successful result, which keeps "not there" apart
// from a database error. The column order must match positions 0 to 3 in brimel_link_from_row.
vs::Result<std::optional<BrimelLinkRow>> link_by_id(Connection& conn, const std::string& id) {
  VS_TRY_DECL(auto row,
              conn.query_row("SELECT id, source_id, target_id, link_type FROM brimel_links WHERE id = ?1", id));
  if (!row) return std::optional<BrimelLinkRow>{};
  return std::optional<BrimelLinkRow>(brimel_link_from_row(*row));
}

}  // namespace

vs::Result<std::vector<BrimelLinkRow>> list_brimel_links_conn(Connection& conn,
                                                              const std::optional<std::string>& source_id) {
  std::optional<std::string> source;
  // A blank source counts as no filter: "  " lists all links, while " n1 " lists those that start
  // at n1.
  if (source_id && !vs::text::is_blank(*source_id)) source = vs::text::trimmed(*source_id);
  VS_TRY_DECL(auto stmt,
              source
                  ? conn.prepare(
                        "SELECT id, source_id, target_id, link_type FROM brimel_links WHERE source_id = ?1 ORDER BY id")
                  : conn.prepare("SELECT id, source_id, target_id, link_type FROM brimel_links ORDER BY id"));
  // The unfiltered statement has no placeholder, so there is nothing to bind without a source.
  if (source) VS_TRY(stmt.bind(1, *source));
  std::vector<BrimelLinkRow> out;
  VS_TRY(stmt.each([&](const vs::sqlite::Statement& s) { out.push_back(brimel_link_from_row(s)); }));
  return out;
}

vs::Result<BrimelLinkRow> upsert_brimel_link_conn(Connection& conn, const std::optional<std::string>& id,
                                                  std::string_view source_in, std::string_view target_in,
                                                  std::string_view type_in) {
  const std::string source = vs::text::trimmed(source_in);
  const std::string target = vs::text::trimmed(target_in);
  const std::string type = vs::text::trimmed(type_in);
  if (source.empty() || target.empty() || type.empty()) {
    return vs::fail("source_id, target_id, and link_type are required.");
  }
  // Both sides are already trimmed here, so "a" and " a " count as the same note and are refused.
  if (source == target) return vs::fail("Brimel link source and target must differ.");
  VS_TRY_DECL(auto source_live, entry_exists_active(conn, source));
  // Once the source is known to be missing, the second lookup is skipped; the false in its place
  // leads to the same error.
  VS_TRY_DECL(auto target_live, source_live ? entry_exists_active(conn, target) : vs::Result<bool>(false));
  if (!source_live || !target_live) return vs::fail("Both entries must exist and not be deleted.");

  std::string link_id;
  // A given id is kept even when no row has it yet, so a caller can choose the id of a new link. A
  // blank id is treated like none and gets a generated one.
  if (id && !vs::text::is_blank(*id)) {
    link_id = vs::text::trimmed(*id);
    VS_TRY_DECL(auto n, conn.query_int64("SELECT COUNT(*) FROM brimel_links WHERE id = ?1", link_id));
    // The UPDATE takes the id last, as ?4, and the INSERT takes it first, so the two argument
    // lists are not interchangeable.
    VS_TRY(n.value_or(0) > 0
               ? conn.execute("UPDATE brimel_links SET source_id = ?1, target_id = ?2, link_type = ?3 WHERE id = ?4",
                              source, target, type, link_id)
               : conn.execute("INSERT INTO brimel_links (id, source_id, target_id, link_type) VALUES (?1, ?2, ?3, ?4)",
                              link_id, source, target, type));
  } else {
    link_id = vs::ids::cuid2();
    VS_TRY(conn.execute("INSERT INTO brimel_links (id, source_id, target_id, link_type) VALUES (?1, ?2, ?3, ?4)",
                        link_id, source, target, type));
  }
  VS_TRY_DECL(auto row, link_by_id(conn, link_id));
  if (!row) return vs::fail("Brimel link not found.");
  return *row;
}

vs::Status delete_brimel_link_conn(Connection& conn, const std::string& id) {
  // The row is really removed, unlike a note, which stays in its table with deleted_at set. A
  // second delete of the same id therefore changes no row and fails.
  VS_TRY_DECL(auto n, conn.execute("DELETE FROM brimel_links WHERE id = ?1", id));
  if (n == 0) return vs::fail("Brimel link not found.");
  return {};
}

vs::Result<std::set<std::string>> sync_derived_brimel_links(Connection& conn, const std::string& id) {
  return ::brimel::embedded::sync_derived_brimel_links(conn, id);
}

vs::Status insert_derived_link_ignore(Connection& conn, const std::string& source, const std::string& target,
                                      std::string_view link_type) {
  return ::brimel::embedded::insert_derived_link_ignore(conn, source, target, link_type);
}

vs::Result<std::set<std::string>> collect_markdown_resolved_target_ids(Connection& conn, std::string_view body,
                                                                       const std::string& source_id,
                                                                       const std::optional<std::string>& workspace_id) {
  return ::brimel::embedded::collect_markdown_resolved_target_ids(conn, body, source_id, workspace_id);
}

}  // namespace db::brimel
