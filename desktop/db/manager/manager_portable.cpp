/*
 * Turns a stored manager view into a portable document and a document back into a new view. Export
 * reads live sections and live sources with two queries and joins them in memory by section id;
 * within the document that id only links children to parents. Import parses and checks the
 * document before it opens the database, then inserts the view, its sections and their sources in
 * one immediate transaction and reads the new row back. The readers stop at the first error and
 * pass it up with its place, and the keys they look up have to match those to_json writes.
 */
#include "desktop/db/manager/manager_portable.hpp"

#include <algorithm>
#include <numeric>
#include <unordered_map>

#include "desktop/db/manager/manager_sources.hpp"
#include "platform/ids/cuid2.hpp"
#include "platform/text/text.hpp"

namespace manager {

using vs::json::Value;

namespace {

// An absent value is written as an explicit null, so the key is present in the exported object
// whether or not the field is set.
Value text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(nullptr); }

// Prefixes a reader's error with the place it was found ("sections[2].sources[0]: ...").
template <class T>
vs::Result<T> at(const std::string& place, vs::Result<T> r) {
  // An empty place leaves the message as it is, and a success passes through untouched.
  if (!r && !place.empty()) return vs::fail(place + ": " + r.error().message);
  return r;
}

// Checked before keys are looked up, so a wrong kind of value is reported by its place and the
// kind found. An empty place stands for the top level.
vs::Status expect_object(const std::string& place, const Value& v) {
  if (v.is_object()) return {};
  return vs::fail((place.empty() ? std::string("the document") : place) + ": expected an object, found " +
                  std::string(vs::json::kind_name(v)));
}

// Returns at the first key that fails, so one error is reported even when several keys are wrong.
// Blank names are not looked at here; import checks them.
vs::Result<ManagerViewPortableSource> read_source(const std::string& place, const Value& v) {
  VS_TRY(expect_object(place, v));
  ManagerViewPortableSource s;
  VS_TRY_DECL(auto source_type, at(place, vs::json::text(v, "sourceType")));
  s.source_type = std::move(source_type);
  VS_TRY_DECL(auto name, at(place, vs::json::text(v, "name")));
  s.name = std::move(name);
  VS_TRY_DECL(auto config, at(place, vs::json::opt_text(v, "configJson")));
  s.config_json = std::move(config);
  VS_TRY_DECL(auto sort_order, at(place, vs::json::integer<std::int64_t>(v, "sortOrder")));
  s.sort_order = sort_order;
  VS_TRY_DECL(auto enabled, at(place, vs::json::boolean(v, "isEnabled")));
  s.is_enabled = enabled;
  return s;
}

// Checks shape only. Whether parentSectionId names a section of the document is settled during
// import, once the sections are sorted.
vs::Result<ManagerViewPortableSection> read_section(const std::string& place, const Value& v) {
  VS_TRY(expect_object(place, v));
  ManagerViewPortableSection s;
  VS_TRY_DECL(auto section_id, at(place, vs::json::opt_text(v, "sectionId")));
  s.section_id = std::move(section_id);
  VS_TRY_DECL(auto name, at(place, vs::json::text(v, "name")));
  s.name = std::move(name);
  VS_TRY_DECL(auto sort_order, at(place, vs::json::integer<std::int64_t>(v, "sortOrder")));
  s.sort_order = sort_order;
  VS_TRY_DECL(auto parent, at(place, vs::json::opt_text(v, "parentSectionId")));
  s.parent_section_id = std::move(parent);
  VS_TRY_DECL(auto sources, at(place, vs::json::array(v, "sources")));
  for (std::size_t j = 0; j < (sources)->size(); ++j) {
    VS_TRY_DECL(auto source, read_source(place + ".sources[" + std::to_string(j) + "]", (*sources)[j]));
    s.sources.push_back(std::move(source));
  }
  return s;
}

// Positions 0..n-1 ordered by sort key, equal keys in document order.
template <class Item>
std::vector<std::size_t> stable_order(const std::vector<Item>& items) {
  // Sorts positions rather than items, so the payload stays const and unmoved. Sort keys 5, 1, 5
  // start as positions 0, 1, 2 and come out as 1, 0, 2: the two fives keep their document order
  // because the sort is stable.
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return items[a].sort_order < items[b].sort_order; });
  return order;
}

}  // namespace

// Sections are written as a flat list in payload order. The tree is carried by sectionId and
// parentSectionId alone; only sources are nested.
Value to_json(const ManagerViewPortablePayload& p) {
  Value out = Value::object();
  out["schemaVersion"] = p.schema_version;
  out["managerViewName"] = p.manager_view_name;
  out["exportedAt"] = p.exported_at;
  Value sections = Value::array();
  for (const auto& s : p.sections) {
    Value section = Value::object();
    section["sectionId"] = text_or_null(s.section_id);
    section["name"] = s.name;
    section["sortOrder"] = s.sort_order;
    section["parentSectionId"] = text_or_null(s.parent_section_id);
    Value sources = Value::array();
    for (const auto& src : s.sources) {
      Value source = Value::object();
      source["sourceType"] = src.source_type;
      source["name"] = src.name;
      source["configJson"] = text_or_null(src.config_json);
      source["sortOrder"] = src.sort_order;
      source["isEnabled"] = src.is_enabled;
      sources.push_back(std::move(source));
    }
    section["sources"] = std::move(sources);
    sections.push_back(std::move(section));
  }
  out["sections"] = std::move(sections);
  return out;
}

// Does not compare schemaVersion with the supported one. import_manager_view_config does that
// after parsing, so another caller has to check it itself.
vs::Result<ManagerViewPortablePayload> parse_manager_view_portable_payload(std::string_view text) {
  VS_TRY_DECL(auto doc, vs::json::parse(text));
  VS_TRY(expect_object("", doc));
  ManagerViewPortablePayload p;
  VS_TRY_DECL(auto version, vs::json::integer<std::int64_t>(doc, "schemaVersion"));
  p.schema_version = version;
  VS_TRY_DECL(auto name, vs::json::text(doc, "managerViewName"));
  p.manager_view_name = std::move(name);
  VS_TRY_DECL(auto exported_at, vs::json::text(doc, "exportedAt"));
  p.exported_at = std::move(exported_at);
  VS_TRY_DECL(auto sections, vs::json::array(doc, "sections"));
  for (std::size_t i = 0; i < (sections)->size(); ++i) {
    VS_TRY_DECL(auto section, read_section("sections[" + std::to_string(i) + "]", (*sections)[i]));
    p.sections.push_back(std::move(section));
  }
  return p;
}

vs::Result<ManagerViewPortablePayload> export_manager_view_config(const DbState& db,
                                                                  const ExportManagerViewConfigArgs& args,
                                                                  const vs::time::Clock& clock) {
  VS_TRY_DECL(auto conn, db::open(db.path));
  auto name = conn.query_text("SELECT name FROM manager_views WHERE id = ?1 AND deleted_at IS NULL LIMIT 1",
                               args.manager_view_id);
  // A query error and a missing row both end here with the same message.
  if (!name || !*name) return vs::fail("Manager view not found.");

  ManagerViewPortablePayload out;
  out.manager_view_name = std::move(**name);
  {
    // Equal sort_order values fall back to created_at, and import keeps document order for equal
    // keys, so ties come through an export and import in the same order.
    VS_TRY_DECL(
        auto stmt,
        conn.prepare("SELECT id, name, sort_order, parent_section_id FROM manager_sections "
                     "WHERE manager_view_id = ?1 AND deleted_at IS NULL ORDER BY sort_order ASC, created_at ASC"));
    VS_TRY(stmt.bind_all(args.manager_view_id));
    VS_TRY(stmt.each([&](const vs::sqlite::Statement& s) {
      out.sections.push_back(ManagerViewPortableSection{s.text(0), s.text(1), s.int64(2), s.opt_text(3), {}});
    }));
  }
  // One query fetches the sources of all sections and this map groups them by section id, so the
  // number of queries does not grow with the sections. Rows arrive sorted and are appended, so
  // each list is already in order.
  std::unordered_map<std::string, std::vector<ManagerViewPortableSource>> by_section;
  {
    // The view is reached through the section, and the join also leaves out sources whose section
    // is deleted, which would have no place in the document.
    VS_TRY_DECL(
        auto stmt,
        conn.prepare(
            "SELECT ms.manager_section_id, ms.source_type, ms.name, ms.config_json, ms.sort_order, ms.is_enabled "
            "FROM manager_sources ms INNER JOIN manager_sections msec ON msec.id = ms.manager_section_id "
            "WHERE msec.manager_view_id = ?1 AND msec.deleted_at IS NULL AND ms.deleted_at IS NULL "
            "ORDER BY ms.sort_order ASC, ms.created_at ASC"));
    VS_TRY(stmt.bind_all(args.manager_view_id));
    VS_TRY(stmt.each([&](const vs::sqlite::Statement& s) {
      by_section[s.text(0)].push_back(
          ManagerViewPortableSource{s.text(1), s.text(2), s.opt_text(3), s.int64(4), s.int64(5) != 0});
    }));
  }
  for (auto& section : out.sections) {
    // section_id is optional in the portable type but was set from the id column above, so the
    // dereference holds. A section without sources is not found in the map and keeps its empty
    // list.
    auto it = by_section.find(*section.section_id);
    if (it != by_section.end()) section.sources = std::move(it->second);
  }
  out.schema_version = kPortableSchemaVersion;
  out.exported_at = vs::time::format_rfc3339_utc(clock.now());
  return out;
}

// Tries the plain name, then counts up until no live view has the candidate. With "Ops" and "Ops
// Copy 2" taken, the result is "Ops Copy 3"; n is raised before use, so "Ops Copy 1" is not tried.
// Deleted views do not hold a name. The answer stays true only while the caller keeps other
// writers out.
vs::Result<std::string> unique_manager_view_name(vs::sqlite::Connection& conn, const std::string& name) {
  const std::string base = vs::text::trimmed(name);
  std::string candidate = base;
  for (std::int64_t n = 1;;) {
    VS_TRY_DECL(auto count,
                conn.query_int64("SELECT COUNT(1) FROM manager_views WHERE name = ?1 AND deleted_at IS NULL", candidate));
    if (count.value_or(0) == 0) return candidate;
    ++n;
    candidate = base + " Copy " + std::to_string(n);
  }
}

vs::Result<ManagerViewRow> import_manager_view_config(const DbState& db, const ImportManagerViewConfigArgs& args) {
  // Measured on the raw text before trimming, so surrounding whitespace counts. Exactly 8,388,608
  // bytes still passes.
  if (args.payload_json.size() > kMaxPortablePayloadBytes) {
    return vs::fail("Invalid JSON payload: the document is larger than 8 MiB.");
  }
  auto payload = parse_manager_view_portable_payload(vs::text::trim(args.payload_json));
  if (!payload) return vs::fail("Invalid JSON payload: " + payload.error().message);
  if (payload->schema_version != kPortableSchemaVersion) {
    return vs::fail("Unsupported schema version for manager import.");
  }
  const std::string view_name = vs::text::trimmed(payload->manager_view_name);
  if (view_name.empty()) return vs::fail("managerViewName is required.");
  for (const auto& section : payload->sections) {
    // Blank names are refused because the inserts below trim: a name of spaces would otherwise be
    // stored as an empty string.
    if (vs::text::is_blank(section.name)) return vs::fail("All sections must have a name.");
    for (const auto& source : section.sources) {
      if (vs::text::is_blank(source.source_type) || vs::text::is_blank(source.name)) {
        return vs::fail("All sources must include name and sourceType.");
      }
      // A config is parsed only when normalized_optional_json yields a value, and the insert below
      // stores the result of the same call, so what is checked is what gets stored.
      if (auto config = normalized_optional_json(source.config_json)) {
        auto parsed = parse_source_config(*config);
        if (!parsed) return vs::fail("Invalid source config_json payload: " + parsed.error().message);
      }
    }
  }

  VS_TRY_DECL(auto conn, db::open(db.path));
  std::string new_view_id = vs::ids::cuid2();
  {
    // The name check and the inserts read then write: an immediate transaction takes the
    // write lock first, where a deferred one would fail at once with "busy" when another
    // writer committed in between.
    VS_TRY_DECL(auto tx, vs::sqlite::Transaction::immediate(conn));

    std::string name = view_name;
    // No mode, or "append_copy" in any letter case, picks a free name. Any other mode skips the
    // lookup and inserts the trimmed name as given.
    const bool append_copy = !args.conflict_mode || vs::text::ascii_lower(*args.conflict_mode) == "append_copy";
    if (append_copy) {
      VS_TRY_DECL(auto unique, unique_manager_view_name(conn, view_name));
      name = std::move(unique);
    }
    VS_TRY(conn.execute(std::string("INSERT INTO manager_views (id, name, created_at, updated_at, deleted_at) "
                                    "VALUES (?1, ?2, ") +
                            kDbClockSql + ", " + kDbClockSql + ", NULL)",
                        new_view_id, name));

    // Both inserts are prepared once and reused for each row. The reset before each bind is needed
    // because SQLite refuses new values on a statement that has been stepped and not reset.
    VS_TRY_DECL(
        auto insert_section,
        conn.prepare(
            std::string("INSERT INTO manager_sections (id, manager_view_id, parent_section_id, name, sort_order, "
                        "created_at, updated_at, deleted_at) VALUES (?1, ?2, ?3, ?4, ?5, ") +
            kDbClockSql + ", " + kDbClockSql + ", NULL)"));
    VS_TRY_DECL(
        auto insert_source,
        conn.prepare(
            std::string(
                "INSERT INTO manager_sources (id, manager_section_id, source_type, name, config_json, sort_order, "
                "is_enabled, last_refreshed_at, last_error, created_at, updated_at, deleted_at) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL, NULL, ") +
            kDbClockSql + ", " + kDbClockSql + ", NULL)"));

    // Document keys to new ids: a parent is found only when it sorted before its child.
    std::unordered_map<std::string, std::string> new_ids;
    const auto section_order = stable_order(payload->sections);
    for (std::size_t i = 0; i < section_order.size(); ++i) {
      const auto& section = payload->sections[section_order[i]];
      const std::string section_id = vs::ids::cuid2();
      std::optional<std::string> parent;
      if (section.parent_section_id) {
        // A parent id that is not in the map, because it is unknown or its section sorts later,
        // leaves the section at top level. Since a parent is always a row already inserted, the
        // new tree cannot contain a cycle.
        if (auto hit = new_ids.find(*section.parent_section_id); hit != new_ids.end()) parent = hit->second;
      }
      insert_section.reset();
      // Stores the position, not the document's sortOrder: keys 10, 20, 20 become 0, 1, 2.
      // Positions run over the whole view, not per parent.
      VS_TRY(insert_section.bind_all(section_id, new_view_id, parent, vs::text::trimmed(section.name),
                                     static_cast<std::int64_t>(i)));
      VS_TRY(insert_section.run());
      // Added after the section's own parent lookup. When two sections share a sectionId, the
      // later one replaces the entry, and children sorted after it attach to it. A section without
      // an id is filed under its sorted position, for example "legacy-0" for the first.
      new_ids[section.section_id ? *section.section_id : "legacy-" + std::to_string(i)] = section_id;

      // Sources are numbered from 0 within each section, by the same rule.
      const auto source_order = stable_order(section.sources);
      for (std::size_t j = 0; j < source_order.size(); ++j) {
        const auto& source = section.sources[source_order[j]];
        insert_source.reset();
        VS_TRY(insert_source.bind_all(vs::ids::cuid2(), section_id, vs::text::trimmed(source.source_type),
                                      vs::text::trimmed(source.name), normalized_optional_json(source.config_json),
                                      static_cast<std::int64_t>(j), source.is_enabled));
        VS_TRY(insert_source.run());
      }
    }
    VS_TRY(tx.commit());
  }

  // The timestamps are set by the database, so the row is read back rather than built here. The
  // import is already committed, so an error from this read does not undo it.
  VS_TRY_DECL(auto reader, db::open(db.path));
  return read_manager_view_row(reader, new_view_id);
}

}  // namespace manager
