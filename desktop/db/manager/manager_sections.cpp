/*
 * Maintains the section tree of a manager view: listing, creating, moving, ordering, flattening
 * and deleting sections, where deletion only sets a timestamp. Operations that change several rows
 * run in an immediate transaction, which takes the write lock before their first read. Create and
 * update pass a new parent through validate_manager_section_parent, which climbs the stored parent
 * links to refuse cycles and excessive depth. Flatten and reorder share a helper that stores list
 * positions as sort_order. The scope test works on a parent map in memory and does not touch the
 * database.
 */
#include "desktop/db/manager/manager_sections.hpp"

#include <unordered_set>

#include "desktop/db/manager/manager_views.hpp"
#include "platform/ids/cuid2.hpp"
#include "platform/text/text.hpp"

namespace manager {

using vs::json::Value;
using vs::sqlite::Connection;

namespace {

// Reported when a climb reaches kSectionWalkGuard parent links. Without that bound, stored rows
// that already form a loop could keep a climb running forever.
constexpr const char* kHierarchyGuard = "Detected invalid section hierarchy (cycle guard hit).";

// The stored parent of a live section: none when there is no live row with the id, an
// empty inner value at top level.
vs::Result<std::optional<std::optional<std::string>>> read_live_parent(Connection& conn, const std::string& id) {
  VS_TRY_DECL(auto row,
              conn.query_row(
                  "SELECT parent_section_id FROM manager_sections WHERE id = ?1 AND deleted_at IS NULL LIMIT 1", id));
  if (!row) return std::optional<std::optional<std::string>>{};
  return std::optional<std::optional<std::string>>(row->opt_text(0));
}

// Same order as list_manager_sections, so flattening keeps the order in which sections are listed.
vs::Result<std::vector<std::string>> live_section_ids(Connection& conn, const std::string& manager_view_id) {
  VS_TRY_DECL(auto stmt,
              conn.prepare("SELECT id FROM manager_sections WHERE manager_view_id = ?1 AND deleted_at IS NULL "
                           "ORDER BY sort_order ASC, created_at ASC"));
  VS_TRY(stmt.bind_all(manager_view_id));
  std::vector<std::string> ids;
  VS_TRY(stmt.each([&](const vs::sqlite::Statement& s) { ids.push_back(s.text(0)); }));
  return ids;
}

// Looks up by id alone, without the deleted_at filter. A missing row is an error, since
// create_manager_section calls this right after its insert.
vs::Result<ManagerSectionRow> read_section_row(Connection& conn, const std::string& id) {
  VS_TRY_DECL(auto row, conn.query_row(std::string("SELECT ") + kManagerSectionColumns +
                                           " FROM manager_sections WHERE id = ?1 LIMIT 1",
                                       id));
  if (!row) return vs::fail("Query returned no rows");
  return map_manager_section_row(*row);
}

}  // namespace

// Equal sizes rule out omissions once each id is matched, and erasing each match makes a repeat
// fail. For live a, b and ordered a, a, the second a erases nothing and the result is false. Two
// empty lists match.
bool lists_each_exactly_once(const std::vector<std::string>& live, const std::vector<std::string>& ordered) {
  if (live.size() != ordered.size()) return false;
  std::unordered_set<std::string> remaining(live.begin(), live.end());
  for (const auto& id : ordered) {
    if (remaining.erase(id) == 0) return false;  // foreign, deleted or repeated
  }
  return remaining.empty();
}

// Reads by position, so the column order in kManagerSectionColumns and the field order of the row
// have to change together. Positions 2 and 7 may be NULL.
ManagerSectionRow map_manager_section_row(const vs::sqlite::Statement& row) {
  return ManagerSectionRow{row.text(0), row.text(1), row.opt_text(2), row.text(3),
                           row.int64(4), row.text(5), row.text(6), row.opt_text(7)};
}

Value to_json(const ManagerSectionRow& row) {
  Value out = Value::object();
  out["id"] = row.id;
  out["manager_view_id"] = row.manager_view_id;
  out["parent_section_id"] = row.parent_section_id ? Value(*row.parent_section_id) : Value(nullptr);
  out["name"] = row.name;
  out["sort_order"] = row.sort_order;
  out["created_at"] = row.created_at;
  out["updated_at"] = row.updated_at;
  out["deleted_at"] = row.deleted_at ? Value(*row.deleted_at) : Value(nullptr);
  return out;
}

Value to_json(const std::vector<ManagerSectionRow>& rows) {
  Value out = Value::array();
  for (const auto& row : rows) out.push_back(to_json(row));
  return out;
}

// Decides whether a section may sit under parent_id; the caller does the write. section_id is
// empty for a section about to be created: nothing lies below it yet, so the cycle check is
// skipped.
vs::Status validate_manager_section_parent(Connection& conn, const std::string& manager_view_id,
                                           const std::optional<std::string>& section_id,
                                           const std::optional<std::string>& parent_id) {
  if (!parent_id) return {};
  if (section_id && *section_id == *parent_id) return vs::fail("Section cannot be its own parent.");

  auto parent_view =
      conn.query_row("SELECT manager_view_id FROM manager_sections WHERE id = ?1 AND deleted_at IS NULL LIMIT 1", *parent_id);
  // A query error, an unknown id and a deleted parent all give this message.
  if (!parent_view || !*parent_view) return vs::fail("Parent section not found.");
  if ((*parent_view)->text(0) != manager_view_id) return vs::fail("Parent section must belong to the same manager view.");

  if (section_id) {
    // Climbs from the proposed parent to the top. Meeting the section itself means the parent lies
    // below it: with C under B under A, moving A under C visits C, B, A and is refused.
    std::string current = *parent_id;
    for (int parents_read = 0;;) {
      if (current == *section_id) return vs::fail("Nested cycle detected for manager sections.");
      auto parent = read_live_parent(conn, current);
      if (!parent || !*parent) return vs::fail("Section hierarchy reference not found.");
      // The three layers are the query result, whether a live row exists and whether that row has
      // a parent. An empty innermost value means the top was reached.
      if (!**parent) break;
      if (++parents_read >= kSectionWalkGuard) return vs::fail(kHierarchyGuard);
      current = ***parent;
    }
  }

  // Counts the links above the parent. A top-level parent has 0 ancestors and puts the section at
  // depth 2; a parent with 3 ancestors gives 3 + 2 = 5, over the limit of 4 named in the message.
  int ancestors = 0;
  std::string current = *parent_id;
  for (;;) {
    auto parent = read_live_parent(conn, current);
    if (!parent || !*parent) return vs::fail("Parent section not found.");
    if (!**parent) break;
    if (++ancestors >= kSectionWalkGuard) return vs::fail(kHierarchyGuard);
    current = ***parent;
  }
  // The parent sits at depth ancestors + 1, the new position one below it.
  if (ancestors + 2 > kMaxSectionDepth) return vs::fail("Section nesting depth limit exceeded (max 4).");
  return {};
}

// Climbs from the section toward the top and reports whether it meets the scope section, so a
// scope takes in itself and everything below it. No scope admits any section, even one absent from
// the map.
bool manager_section_in_scope(const SectionParentMap& parents, const std::string& section_id,
                              const std::optional<std::string>& scope_section_id) {
  if (!scope_section_id || section_id == *scope_section_id) return true;
  if (parents.empty()) return false;
  auto it = parents.find(section_id);
  if (it == parents.end() || !it->second) return false;
  std::string current = *it->second;
  // The bound ends the climb in a map whose links loop; the section then counts as out of scope
  // instead of raising an error.
  for (int lookups = 0; lookups < kScopeWalkGuard; ++lookups) {
    if (current == *scope_section_id) return true;
    auto next = parents.find(current);
    if (next == parents.end() || !next->second) return false;
    current = *next->second;
  }
  return false;
}

vs::Result<std::vector<ManagerSectionRow>> list_manager_sections(const DbState& db, const ListManagerSectionsArgs& args) {
  VS_TRY_DECL(auto conn, db::open(db.path));
  VS_TRY_DECL(auto stmt, conn.prepare(std::string("SELECT ") + kManagerSectionColumns +
                                      " FROM manager_sections WHERE manager_view_id = ?1 AND deleted_at IS NULL "
                                      "ORDER BY sort_order ASC, created_at ASC"));
  VS_TRY(stmt.bind_all(args.manager_view_id));
  std::vector<ManagerSectionRow> rows;
  VS_TRY(stmt.each([&](const vs::sqlite::Statement& s) { rows.push_back(map_manager_section_row(s)); }));
  return rows;
}

vs::Result<ManagerSectionRow> create_manager_section(const DbState& db, const CreateManagerSectionArgs& args) {
  const std::string view_id = vs::text::trimmed(args.manager_view_id);
  if (view_id.empty()) return vs::fail("managerViewId is required.");
  const std::string name = vs::text::trimmed(args.name);
  if (name.empty()) return vs::fail("Section name is required.");
  const auto parent = normalized_optional_json(args.parent_section_id);
  // A new section without a sort order gets 0, whereas an update without one keeps the stored
  // value.
  const std::int64_t sort_order = args.sort_order.value_or(0);

  VS_TRY_DECL(auto conn, db::open(db.path));
  VS_TRY(validate_manager_section_parent(conn, view_id, std::nullopt, parent));
  const std::string id = vs::ids::cuid2();
  VS_TRY(conn.execute(
      std::string("INSERT INTO manager_sections (id, manager_view_id, parent_section_id, name, sort_order, created_at, "
                  "updated_at, deleted_at) VALUES (?1, ?2, ?3, ?4, ?5, ") +
          kDbClockSql + ", " + kDbClockSql + ", NULL)",
      id, view_id, parent, name, sort_order));
  // The timestamps come from the database clock, so the row is read back rather than built from
  // the arguments.
  return read_section_row(conn, id);
}

vs::Status update_manager_section(const DbState& db, const UpdateManagerSectionArgs& args) {
  const std::string name = vs::text::trimmed(args.name);
  if (name.empty()) return vs::fail("Section name is required.");
  VS_TRY_DECL(auto conn, db::open(db.path));

  auto stored = conn.query_row(
      "SELECT manager_view_id, parent_section_id FROM manager_sections WHERE id = ?1 AND deleted_at IS NULL LIMIT 1",
      args.id);
  if (!stored) {
    // Reading the current parent (no parent given) reports the database's text; the
    // lookup of the section's view reports any failure as a missing section.
    if (!args.parent_section_id) return std::unexpected(stored.error());
    return vs::fail("Section not found.");
  }
  if (!*stored) return vs::fail("Section not found.");
  const std::string view_id = (*stored)->text(0);
  const std::optional<std::string> stored_parent = (*stored)->opt_text(1);
  // An absent argument keeps the stored parent. A given one that normalises to nothing clears it
  // and moves the section to top level.
  const std::optional<std::string> parent =
      args.parent_section_id ? normalized_optional_json(args.parent_section_id) : stored_parent;

  // An unchanged parent is not checked again, so a section can still be renamed when its stored
  // ancestors would fail the check, for instance because one is deleted.
  if (parent != stored_parent) VS_TRY(validate_manager_section_parent(conn, view_id, args.id, parent));

  // A missing sort order is bound as NULL, and COALESCE then keeps the current one.
  VS_TRY(conn.execute(std::string("UPDATE manager_sections SET parent_section_id = ?1, name = ?2, "
                                  "sort_order = COALESCE(?3, sort_order), updated_at = ") +
                          kDbClockSql + " WHERE id = ?4 AND deleted_at IS NULL",
                      parent, name, args.sort_order, args.id));
  return {};
}

// Marks the section and the sources attached directly to it. One transaction keeps readers from
// seeing a deleted section whose sources are still live, and the deleted_at condition preserves an
// earlier deletion time.
vs::Status delete_manager_section(const DbState& db, const DeleteManagerSectionArgs& args) {
  VS_TRY_DECL(auto conn, db::open(db.path));
  VS_TRY_DECL(auto tx, vs::sqlite::Transaction::immediate(conn));
  VS_TRY(conn.execute(std::string("UPDATE manager_sections SET deleted_at = ") + kDbClockSql +
                          ", updated_at = " + kDbClockSql + " WHERE id = ?1 AND deleted_at IS NULL",
                      args.id));
  VS_TRY(conn.execute(std::string("UPDATE manager_sources SET deleted_at = ") + kDbClockSql +
                          ", updated_at = " + kDbClockSql + " WHERE manager_section_id = ?1 AND deleted_at IS NULL",
                      args.id));
  return tx.commit();
}

namespace {

// Writes sort_order = position for each id, inside the caller's transaction.
vs::Status renumber(Connection& conn, const std::string& table, const std::vector<std::string>& ids,
                    bool to_top_level) {
  // SQLite cannot bind identifiers, so the table name is spliced into the text and must be a fixed
  // name from code, never input. to_top_level fits only a table with a parent_section_id column.
  VS_TRY_DECL(auto stmt,
              conn.prepare("UPDATE " + table + " SET " + (to_top_level ? "parent_section_id = NULL, " : "") +
                           "sort_order = ?1, updated_at = " + kDbClockSql + " WHERE id = ?2 AND deleted_at IS NULL"));
  // Ids x, y, z get 0, 1, 2. An id without a live row changes nothing but still uses up its
  // position.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    stmt.reset();
    VS_TRY(stmt.bind_all(static_cast<std::int64_t>(i), ids[i]));
    VS_TRY(stmt.run());
  }
  return {};
}

}  // namespace

// Leaves parents as they are. The caller checks the ids and holds the transaction that makes the
// updates atomic.
vs::Status renumber_rows(Connection& conn, const std::string& table, const std::vector<std::string>& ids) {
  return renumber(conn, table, ids, false);
}

vs::Status flatten_manager_sections(const DbState& db, const FlattenManagerSectionsArgs& args) {
  const std::string view_id = vs::text::trimmed(args.manager_view_id);
  if (view_id.empty()) return vs::fail("managerViewId is required.");
  VS_TRY_DECL(auto conn, db::open(db.path));
  VS_TRY_DECL(auto tx, vs::sqlite::Transaction::immediate(conn));
  // The order runs across all levels. With A at 0, its child C also at 0 but created later, and B
  // at 1, the result is A 0, C 1, B 2, all at top level.
  VS_TRY_DECL(auto ids, live_section_ids(conn, view_id));
  VS_TRY(renumber(conn, "manager_sections", ids, true));
  return tx.commit();
}

vs::Status reorder_manager_sections(const DbState& db, const ReorderManagerSectionsArgs& args) {
  const std::string view_id = vs::text::trimmed(args.manager_view_id);
  if (view_id.empty()) return vs::fail("managerViewId is required.");
  VS_TRY_DECL(auto conn, db::open(db.path));
  VS_TRY_DECL(auto tx, vs::sqlite::Transaction::immediate(conn));
  // Read inside the transaction, so no other writer can add or delete a section between the check
  // and the renumbering.
  VS_TRY_DECL(auto live, live_section_ids(conn, view_id));
  if (!lists_each_exactly_once(live, args.ordered_section_ids)) {
    return vs::fail("orderedSectionIds must list each live section of the view exactly once.");
  }
  // Positions run over the whole view and parent links stay, so siblings take the relative order
  // they have in the list.
  VS_TRY(renumber(conn, "manager_sections", args.ordered_section_ids, false));
  return tx.commit();
}

}  // namespace manager
