/*
 * Stores a section's ticket filters in manager_sources and turns their rows into structs and JSON.
 * Required texts are trimmed and checked before a connection is opened, and VS_TRY hands the first
 * failure back to the caller. Update, delete and the refresh mark touch live rows alone, so an id
 * that matches none succeeds and changes nothing. The reorder decides its writes from what it has
 * read, so it runs in a transaction.
 */
#include "desktop/db/manager/manager_sources.hpp"

#include "desktop/db/manager/manager_sections.hpp"
#include "desktop/db/manager/manager_views.hpp"
#include "platform/ids/cuid2.hpp"
#include "platform/text/text.hpp"

namespace manager {

using vs::json::Value;

namespace {

Value text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(nullptr); }

// Expects texts that are already trimmed, so a blank one arrives here empty. The type is tested
// first: with both blank the caller gets the message about sourceType.
vs::Status check_type_and_name(const std::string& source_type, const std::string& name) {
  if (source_type.empty()) return vs::fail("sourceType is required.");
  if (name.empty()) return vs::fail("Source name is required.");
  return {};
}

}  // namespace

// Reads by position: indexes 0 to 11 follow kManagerSourceColumns and the braces follow the field
// order of ManagerSourceRow, so a new or moved column has to change in all three places.
ManagerSourceRow map_manager_source_row(const vs::sqlite::Statement& row) {
  return ManagerSourceRow{row.text(0),     row.text(1),      row.text(2),     row.text(3),
                          row.opt_text(4), row.int64(5),     row.int64(6) != 0, row.opt_text(7),
                          row.opt_text(8), row.text(9),      row.text(10),    row.opt_text(11)};
}

Value to_json(const ManagerSourceRow& row) {
  Value out = Value::object();
  out["id"] = row.id;
  out["manager_section_id"] = row.manager_section_id;
  out["source_type"] = row.source_type;
  out["name"] = row.name;
  // The configuration goes out as its stored text in a JSON string, not as a nested object, so
  // text that is not JSON can still be sent.
  out["config_json"] = text_or_null(row.config_json);
  out["sort_order"] = row.sort_order;
  out["is_enabled"] = row.is_enabled;
  out["last_refreshed_at"] = text_or_null(row.last_refreshed_at);
  out["last_error"] = text_or_null(row.last_error);
  out["created_at"] = row.created_at;
  out["updated_at"] = row.updated_at;
  out["deleted_at"] = text_or_null(row.deleted_at);
  return out;
}

Value to_json(const std::vector<ManagerSourceRow>& rows) {
  Value out = Value::array();
  for (const auto& row : rows) out.push_back(to_json(row));
  return out;
}

vs::Result<Value> parse_source_config(std::string_view text) {
  struct TooDeep {};
  // The parser reports depth 0 for the outermost object or array. With a limit of 128, the 128th
  // level comes in as 127 and passes; the 129th comes in as 128 and is refused.
  auto depth_limit = [](int depth, Value::parse_event_t event, Value&) -> bool {
    if ((event == Value::parse_event_t::object_start || event == Value::parse_event_t::array_start) &&
        depth >= vs::json::kDefaultMaxDepth) {
      // Returning false would make the parser drop this value and carry on, so an exception is
      // what turns the excess depth into an error.
      throw TooDeep{};
    }
    return true;
  };
  try {
    return Value::parse(text.begin(), text.end(), depth_limit, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const TooDeep&) {
    return vs::fail("JSON nested deeper than " + std::to_string(vs::json::kDefaultMaxDepth) + " levels");
  } catch (const nlohmann::json::exception& e) {
    return vs::fail(e.what());
  }
}

vs::Result<std::vector<ManagerSourceRow>> list_manager_sources(const DbState& db, const ListManagerSourcesArgs& args) {
  VS_TRY_DECL(auto conn, db::open(db.path));
  VS_TRY_DECL(auto stmt, conn.prepare(std::string("SELECT ") + kManagerSourceColumns +
                                      " FROM manager_sources WHERE manager_section_id = ?1 AND deleted_at IS NULL "
                                      "ORDER BY sort_order ASC, created_at ASC"));
  VS_TRY(stmt.bind_all(args.manager_section_id));
  std::vector<ManagerSourceRow> rows;
  VS_TRY(stmt.each([&](const vs::sqlite::Statement& s) { rows.push_back(map_manager_source_row(s)); }));
  return rows;
}

vs::Result<ManagerSourceRow> create_manager_source(const DbState& db, const CreateManagerSourceArgs& args) {
  const std::string section_id = vs::text::trimmed(args.manager_section_id);
  if (section_id.empty()) return vs::fail("managerSectionId is required.");
  const std::string source_type = vs::text::trimmed(args.source_type);
  const std::string name = vs::text::trimmed(args.name);
  VS_TRY(check_type_and_name(source_type, name));
  const auto config = normalized_optional_json(args.config_json);

  VS_TRY_DECL(auto conn, db::open(db.path));
  const std::string id = vs::ids::cuid2();
  // The clock is an SQL expression, so it is joined into the text while the values are bound.
  // SQLite keeps 'now' fixed within one step, which makes created_at and updated_at equal on a new
  // row.
  VS_TRY(conn.execute(
      std::string("INSERT INTO manager_sources (id, manager_section_id, source_type, name, config_json, sort_order, "
                  "is_enabled, last_refreshed_at, last_error, created_at, updated_at, deleted_at) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL, NULL, ") +
          kDbClockSql + ", " + kDbClockSql + ", NULL)",
      id, section_id, source_type, name, config, args.sort_order.value_or(0), args.is_enabled.value_or(true)));
  // Read back so that the caller gets the timestamps the database wrote.
  VS_TRY_DECL(auto row,
              conn.query_row(
                  std::string("SELECT ") + kManagerSourceColumns + " FROM manager_sources WHERE id = ?1 LIMIT 1", id));
  if (!row) return vs::fail("Query returned no rows");
  return map_manager_source_row(*row);
}

// Replaces the editable fields as a whole: a missing or blank config_json clears the stored one.
// The section is not among them, so this cannot move a source.
vs::Status update_manager_source(const DbState& db, const UpdateManagerSourceArgs& args) {
  const std::string source_type = vs::text::trimmed(args.source_type);
  const std::string name = vs::text::trimmed(args.name);
  VS_TRY(check_type_and_name(source_type, name));
  const auto config = normalized_optional_json(args.config_json);
  VS_TRY_DECL(auto conn, db::open(db.path));
  VS_TRY(conn.execute(std::string("UPDATE manager_sources SET source_type = ?1, name = ?2, config_json = ?3, "
                                  "sort_order = ?4, is_enabled = ?5, updated_at = ") +
                          kDbClockSql + " WHERE id = ?6 AND deleted_at IS NULL",
                      source_type, name, config, args.sort_order.value_or(0), args.is_enabled.value_or(true), args.id));
  return {};
}

vs::Status delete_manager_source(const DbState& db, const DeleteManagerSourceArgs& args) {
  VS_TRY_DECL(auto conn, db::open(db.path));
  // The deleted_at test keeps the first deletion time when the same id is deleted again.
  VS_TRY(conn.execute(std::string("UPDATE manager_sources SET deleted_at = ") + kDbClockSql +
                          ", updated_at = " + kDbClockSql + " WHERE id = ?1 AND deleted_at IS NULL",
                      args.id));
  return {};
}

// A missing or blank last_error clears the earlier one, and last_refreshed_at is stamped whether
// or not an error is given.
vs::Status mark_manager_source_refreshed(const DbState& db, const MarkManagerSourceRefreshedArgs& args) {
  const auto last_error = normalized_optional_json(args.last_error);
  VS_TRY_DECL(auto conn, db::open(db.path));
  VS_TRY(conn.execute(std::string("UPDATE manager_sources SET last_refreshed_at = ") + kDbClockSql +
                          ", updated_at = " + kDbClockSql + ", last_error = ?1 WHERE id = ?2 AND deleted_at IS NULL",
                      last_error, args.id));
  return {};
}

vs::Status reorder_manager_sources(const DbState& db, const ReorderManagerSourcesArgs& args) {
  const std::string section_id = vs::text::trimmed(args.manager_section_id);
  if (section_id.empty()) return vs::fail("managerSectionId is required.");
  VS_TRY_DECL(auto conn, db::open(db.path));
  // The write lock is taken before the read, so no other connection can add or delete a source
  // between the check and the renumbering.
  VS_TRY_DECL(auto tx, vs::sqlite::Transaction::immediate(conn));
  VS_TRY_DECL(auto stmt,
              conn.prepare("SELECT id FROM manager_sources WHERE manager_section_id = ?1 AND deleted_at IS NULL "
                           "ORDER BY sort_order ASC, created_at ASC"));
  VS_TRY(stmt.bind_all(section_id));
  std::vector<std::string> live;
  VS_TRY(stmt.each([&](const vs::sqlite::Statement& s) { live.push_back(s.text(0)); }));
  // With live sources a, b and c, the lists a,c and a,b,b are refused before anything is written;
  // c,a,b gives c 0, a 1 and b 2.
  if (!lists_each_exactly_once(live, args.ordered_source_ids)) {
    return vs::fail("orderedSourceIds must list each live source of the section exactly once.");
  }
  VS_TRY(renumber_rows(conn, "manager_sources", args.ordered_source_ids));
  return tx.commit();
}

}  // namespace manager
