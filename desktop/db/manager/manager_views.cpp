/*
 * Creates, renames, lists and archives manager views as rows of manager_views. Names are trimmed
 * and checked before the database is opened, and each write stamps updated_at with the database
 * clock, the time the list sorts by. Renaming and archiving match live rows alone; the read by id
 * does not filter, and creation ends with it. normalized_optional_json is shared with the sources,
 * which store their optional texts through it.
 */
#include "desktop/db/manager/manager_views.hpp"

#include "platform/ids/cuid2.hpp"
#include "platform/text/text.hpp"

namespace manager {

using vs::json::Value;

// Positions 0 to 4 follow kManagerViewColumns and the field order of ManagerViewRow; change all
// three together.
ManagerViewRow map_manager_view_row(const vs::sqlite::Statement& row) {
  return ManagerViewRow{row.text(0), row.text(1), row.text(2), row.text(3), row.opt_text(4)};
}

Value to_json(const ManagerViewRow& row) {
  Value out = Value::object();
  out["id"] = row.id;
  out["name"] = row.name;
  out["created_at"] = row.created_at;
  out["updated_at"] = row.updated_at;
  out["deleted_at"] = row.deleted_at ? Value(*row.deleted_at) : Value(nullptr);
  return out;
}

Value to_json(const std::vector<ManagerViewRow>& rows) {
  Value out = Value::array();
  for (const auto& row : rows) out.push_back(to_json(row));
  return out;
}

// Nothing is parsed here: "  {x " comes back as "{x", and a text of three spaces comes back as
// none.
std::optional<std::string> normalized_optional_json(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto t = vs::text::trim(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

vs::Result<ManagerViewRow> read_manager_view_row(vs::sqlite::Connection& conn, const std::string& id) {
  VS_TRY_DECL(
      auto row,
      conn.query_row(std::string("SELECT ") + kManagerViewColumns + " FROM manager_views WHERE id = ?1 LIMIT 1", id));
  if (!row) return vs::fail("Query returned no rows");
  return map_manager_view_row(*row);
}

vs::Result<std::vector<ManagerViewRow>> list_manager_views(const DbState& db) {
  VS_TRY_DECL(auto conn, db::open(db.path));
  // A rename or an insert stamps updated_at, so that view moves to the front; equal times fall
  // back to the later created_at.
  VS_TRY_DECL(auto stmt,
              conn.prepare(std::string("SELECT ") + kManagerViewColumns +
                           " FROM manager_views WHERE deleted_at IS NULL ORDER BY updated_at DESC, created_at DESC"));
  std::vector<ManagerViewRow> rows;
  VS_TRY(stmt.each([&](const vs::sqlite::Statement& s) { rows.push_back(map_manager_view_row(s)); }));
  return rows;
}

vs::Result<ManagerViewRow> create_manager_view(const DbState& db, const CreateManagerViewArgs& args) {
  const std::string name = vs::text::trimmed(args.name);
  if (name.empty()) return vs::fail("Manager view name is required.");
  VS_TRY_DECL(auto conn, db::open(db.path));
  const std::string id = vs::ids::cuid2();
  VS_TRY(conn.execute(std::string("INSERT INTO manager_views (id, name, created_at, updated_at, deleted_at) "
                                  "VALUES (?1, ?2, ") +
                          kDbClockSql + ", " + kDbClockSql + ", NULL)",
                      id, name));
  // Fetched on the same connection, so the caller gets the row with the timestamps the database
  // set.
  return read_manager_view_row(conn, id);
}

vs::Status update_manager_view(const DbState& db, const UpdateManagerViewArgs& args) {
  const std::string name = vs::text::trimmed(args.name);
  if (name.empty()) return vs::fail("Manager view name is required.");
  VS_TRY_DECL(auto conn, db::open(db.path));
  VS_TRY(conn.execute(std::string("UPDATE manager_views SET name = ?1, updated_at = ") + kDbClockSql +
                          " WHERE id = ?2 AND deleted_at IS NULL",
                      name, args.id));
  return {};
}

vs::Status archive_manager_view(const DbState& db, const ArchiveManagerViewArgs& args) {
  VS_TRY_DECL(auto conn, db::open(db.path));
  // A second call matches no live row, so the first archive time stays.
  VS_TRY(conn.execute(std::string("UPDATE manager_views SET deleted_at = ") + kDbClockSql +
                          ", updated_at = " + kDbClockSql + " WHERE id = ?1 AND deleted_at IS NULL",
                      args.id));
  return {};
}

}  // namespace manager
