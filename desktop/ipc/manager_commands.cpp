/*
 * Binds command names to handlers that turn an IPC call into a typed request, hand it to the
 * manager database functions and answer with JSON. A handler fetches DbState first, then reads its
 * fields through Record, then calls the database function; the first step that fails ends the
 * handler with that error. Commands that produce rows or a document answer with them, the others
 * with null. The KPI command instead prepares a job that carries its own inputs and opens its own
 * connection, with the clock passed in at registration supplying the current time.
 */
#include "desktop/ipc/manager_commands.hpp"

#include <initializer_list>
#include <optional>

#include "desktop/db/core/connection.hpp"
#include "desktop/db/manager/manager_kpi.hpp"
#include "desktop/db/manager/manager_portable.hpp"
#include "desktop/db/manager/manager_sections.hpp"
#include "desktop/db/manager/manager_sources.hpp"
#include "desktop/db/manager/manager_views.hpp"

namespace manager {
namespace {

using vs::ipc::Args;
using vs::ipc::Call;
using vs::ipc::RunsOn;
using vs::ipc::Value;

// The argument record under "args": an object read by key, or an array holding the values
// in the record's field order. Owns the object made from an array, which the readers point
// into.
class Record {
 public:
  // `fields` is both the key list and the positional contract: value i of an array becomes the
  // field named at position i. Reordering or inserting names in a handler's list therefore changes
  // the meaning of array calls, while object calls stay the same.
  static vs::Result<Record> read(const Call& call, std::initializer_list<std::string_view> fields) {
    const Value& payload = call.args().raw();
    // A payload that is not an object, or has no "args" key, leaves `raw` null and falls through
    // to the ordinary record reader at the end.
    const Value* raw = payload.is_object() ? vs::json::find(payload, "args") : nullptr;
    Record record;
    if (raw != nullptr && raw->is_array()) {
      // Only a surplus is refused here. With the single field "id", an array of two values fails
      // with "expected at most 1 values, found 2", while a shorter array passes and its absent
      // fields are left to the typed reads.
      if (raw->size() > fields.size()) {
        return vs::fail("invalid args for command " + call.command() + ": field `args`: expected at most " +
                        std::to_string(fields.size()) + " values, found " + std::to_string(raw->size()));
      }
      // Built on the heap because the reader made from it keeps looking at this very object after
      // the Record has been moved out to the handler.
      auto object = std::make_unique<Value>(Value::object());
      std::size_t i = 0;
      for (std::string_view field : fields) {
        // Positions past the end of the array get no key at all, so they look the same as keys
        // left out of an object. For create_manager_section, ["v1", null, "Inbox"] sets the first
        // three fields, the second to null, and leaves sortOrder out.
        if (i < raw->size()) (*object)[std::string(field)] = (*raw)[i];
        ++i;
      }
      // The reader is built before the pointer is handed over on the next line. Moving the
      // unique_ptr changes its owner, not the address of the object, so the reader still finds it.
      record.args_.emplace(call.command(), *object);
      record.converted_ = std::move(object);
      return record;
    }
    // The object form needs no conversion, so `converted_` stays null. Keys beyond the listed
    // fields are not checked here.
    VS_TRY_DECL(auto nested, call.args().record("args"));
    record.args_.emplace(std::move(nested));
    return record;
  }
  // Dereferences the optional without a test. Both successful paths of read() fill it, so a Record
  // should come from read() and not from default construction.
  const Args* operator->() const { return &*args_; }

 private:
  std::unique_ptr<Value> converted_;  // stable address across moves of the record
  // Declared after `converted_`, so it is destroyed first and does not outlast the object it may
  // look at.
  std::optional<Args> args_;
};

// The answer of commands that succeed with no row to return, so the front end sees JSON null.
Value null_value() { return Value(nullptr); }

}  // namespace

// Wraps the system clock in a shared_ptr whose deleter does nothing, because the clock is borrowed
// by reference and must not be deleted when the last copy goes.
void register_manager_commands(vs::ipc::CommandTable& table) {
  register_manager_commands(table, std::shared_ptr<const vs::time::Clock>(&vs::time::system_clock(),
                                                                          [](const vs::time::Clock*) {}));
}

// Among the handlers below, only the KPI one captures `clock`. It holds a shared copy and passes
// another to the job, so the clock stays alive for as long as either needs it.
void register_manager_commands(vs::ipc::CommandTable& table, std::shared_ptr<const vs::time::Clock> clock) {
  // ---- views ----
  table.add("list_manager_views", RunsOn::db_read, [](Call& call) -> vs::Result<Value> {
    // State is fetched before the arguments are read, here and in the handlers below, so a failure
    // to get it is reported ahead of a bad argument.
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto rows, list_manager_views(*db));
    return to_json(rows);
  });
  table.add("create_manager_view", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto args, Record::read(call, {"name"}));
    VS_TRY_DECL(auto name, args->text("name"));
    // The braces build the argument struct in place, so the order inside them has to follow the
    // struct's member order.
    VS_TRY_DECL(auto row, create_manager_view(*db, {name}));
    return to_json(row);
  });
  table.add("update_manager_view", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto args, Record::read(call, {"id", "name"}));
    VS_TRY_DECL(auto id, args->text("id"));
    VS_TRY_DECL(auto name, args->text("name"));
    // Just success or failure matters here. An error leaves the handler through the macro, and
    // reaching the next line means the update succeeded.
    VS_TRY(update_manager_view(*db, {id, name}));
    return null_value();
  });
  table.add("archive_manager_view", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto args, Record::read(call, {"id"}));
    VS_TRY_DECL(auto id, args->text("id"));
    VS_TRY(archive_manager_view(*db, {id}));
    return null_value();
  });

  // ---- sections ----
  table.add("list_manager_sections", RunsOn::db_read, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto args, Record::read(call, {"managerViewId"}));
    VS_TRY_DECL(auto view_id, args->text("managerViewId"));
    VS_TRY_DECL(auto rows, list_manager_sections(*db, {view_id}));
    return to_json(rows);
  });
  table.add("create_manager_section", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    // An array that carries a name must also hold something in the second slot, since values are
    // matched by position and parentSectionId comes before name.
    VS_TRY_DECL(auto args, Record::read(call, {"managerViewId", "parentSectionId", "name", "sortOrder"}));
    CreateManagerSectionArgs a;
    // Fields are read one at a time, so a call with several bad fields is refused for the first
    // one in this order.
    VS_TRY_DECL(a.manager_view_id, args->text("managerViewId"));
    VS_TRY_DECL(a.parent_section_id, args->opt_text("parentSectionId"));
    VS_TRY_DECL(a.name, args->text("name"));
    VS_TRY_DECL(a.sort_order, args->opt_integer("sortOrder"));
    VS_TRY_DECL(auto row, create_manager_section(*db, a));
    return to_json(row);
  });
  table.add("update_manager_section", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto args, Record::read(call, {"id", "parentSectionId", "name", "sortOrder"}));
    // The optional fields travel as read, whether present or not. What an absent parent or sort
    // order means for the stored section is decided by update_manager_section.
    UpdateManagerSectionArgs a;
    VS_TRY_DECL(a.id, args->text("id"));
    VS_TRY_DECL(a.parent_section_id, args->opt_text("parentSectionId"));
    VS_TRY_DECL(a.name, args->text("name"));
    VS_TRY_DECL(a.sort_order, args->opt_integer("sortOrder"));
    VS_TRY(update_manager_section(*db, a));
    return null_value();
  });
  table.add("delete_manager_section", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto args, Record::read(call, {"id"}));
    VS_TRY_DECL(auto id, args->text("id"));
    VS_TRY(delete_manager_section(*db, {id}));
    return null_value();
  });
  table.add("flatten_manager_sections", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto args, Record::read(call, {"managerViewId"}));
    VS_TRY_DECL(auto view_id, args->text("managerViewId"));
    // Takes the view's id, not a section's, so the request covers the section tree of that view.
    VS_TRY(flatten_manager_sections(*db, {view_id}));
    return null_value();
  });
  table.add("reorder_manager_sections", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    // The second field is itself a list, so the array form is nested: ["v1", ["s2", "s1"]] has two
    // values and fits. The flat ["v1", "s2", "s1"] has three and is refused by Record::read.
    VS_TRY_DECL(auto args, Record::read(call, {"managerViewId", "orderedSectionIds"}));
    ReorderManagerSectionsArgs a;
    VS_TRY_DECL(a.manager_view_id, args->text("managerViewId"));
    // The ids are passed on in the order received, which is what carries the requested order.
    VS_TRY_DECL(a.ordered_section_ids, args->text_list("orderedSectionIds"));
    VS_TRY(reorder_manager_sections(*db, a));
    return null_value();
  });

  // ---- sources ----
  table.add("list_manager_sources", RunsOn::db_read, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto args, Record::read(call, {"managerSectionId"}));
    VS_TRY_DECL(auto section_id, args->text("managerSectionId"));
    VS_TRY_DECL(auto rows, list_manager_sources(*db, {section_id}));
    return to_json(rows);
  });
  table.add("create_manager_source", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    // With this order the three required texts come first, so an array of three values is enough
    // and the last three fields count as absent.
    VS_TRY_DECL(auto args, Record::read(call, {"managerSectionId", "sourceType", "name", "configJson", "sortOrder",
                                              "isEnabled"}));
    CreateManagerSourceArgs a;
    VS_TRY_DECL(a.manager_section_id, args->text("managerSectionId"));
    VS_TRY_DECL(a.source_type, args->text("sourceType"));
    VS_TRY_DECL(a.name, args->text("name"));
    // The configuration arrives as text and is handed on as text; nothing here parses it.
    VS_TRY_DECL(a.config_json, args->opt_text("configJson"));
    VS_TRY_DECL(a.sort_order, args->opt_integer("sortOrder"));
    VS_TRY_DECL(a.is_enabled, args->opt_boolean("isEnabled"));
    VS_TRY_DECL(auto row, create_manager_source(*db, a));
    return to_json(row);
  });
  table.add("update_manager_source", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    // The first slot is the source's own id, where create_manager_source has the section id. The
    // section is not among the fields, so an update cannot name another one through this command.
    VS_TRY_DECL(auto args, Record::read(call, {"id", "sourceType", "name", "configJson", "sortOrder", "isEnabled"}));
    UpdateManagerSourceArgs a;
    VS_TRY_DECL(a.id, args->text("id"));
    VS_TRY_DECL(a.source_type, args->text("sourceType"));
    VS_TRY_DECL(a.name, args->text("name"));
    VS_TRY_DECL(a.config_json, args->opt_text("configJson"));
    VS_TRY_DECL(a.sort_order, args->opt_integer("sortOrder"));
    VS_TRY_DECL(a.is_enabled, args->opt_boolean("isEnabled"));
    VS_TRY(update_manager_source(*db, a));
    return null_value();
  });
  table.add("delete_manager_source", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto args, Record::read(call, {"id"}));
    VS_TRY_DECL(auto id, args->text("id"));
    VS_TRY(delete_manager_source(*db, {id}));
    return null_value();
  });
  table.add("mark_manager_source_refreshed", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto args, Record::read(call, {"id", "lastError"}));
    MarkManagerSourceRefreshedArgs a;
    VS_TRY_DECL(a.id, args->text("id"));
    // Optional, so a refresh can be recorded with or without an error text.
    VS_TRY_DECL(a.last_error, args->opt_text("lastError"));
    VS_TRY(mark_manager_source_refreshed(*db, a));
    return null_value();
  });
  table.add("reorder_manager_sources", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    // The same nested array shape as the section reorder: the section id, then one list of source
    // ids.
    VS_TRY_DECL(auto args, Record::read(call, {"managerSectionId", "orderedSourceIds"}));
    ReorderManagerSourcesArgs a;
    VS_TRY_DECL(a.manager_section_id, args->text("managerSectionId"));
    VS_TRY_DECL(a.ordered_source_ids, args->text_list("orderedSourceIds"));
    VS_TRY(reorder_manager_sources(*db, a));
    return null_value();
  });

  // ---- the portable document ----
  table.add("export_manager_view_config", RunsOn::db_read, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto args, Record::read(call, {"managerViewId"}));
    VS_TRY_DECL(auto view_id, args->text("managerViewId"));
    VS_TRY_DECL(auto payload, export_manager_view_config(*db, {view_id}));
    return to_json(payload);
  });
  table.add("import_manager_view_config", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    // The document comes in as a single string, not as a nested object, and its parsing is left to
    // import_manager_view_config.
    VS_TRY_DECL(auto args, Record::read(call, {"payloadJson", "conflictMode"}));
    ImportManagerViewConfigArgs a;
    VS_TRY_DECL(a.payload_json, args->text("payloadJson"));
    // Passed on unchecked, absent or not, so the accepted modes are defined by the import
    // function.
    VS_TRY_DECL(a.conflict_mode, args->opt_text("conflictMode"));
    VS_TRY_DECL(auto row, import_manager_view_config(*db, a));
    return to_json(row);
  });

  // ---- KPI metrics: a pass over every live ticket, on the blocking pool ----
  table.add_blocking("get_manager_kpi_metrics", vs::ipc::JoinErrorText::prefixed,
                     [clock](Call& call) -> vs::Result<vs::ipc::BlockingJob> {
                       // State and arguments are read before the job is built, so a bad argument
                       // fails the call without a job being queued.
                       VS_TRY_DECL(auto db, call.state<DbState>());
                       VS_TRY_DECL(auto args, Record::read(call, {"managerViewId", "sectionId", "rangeStartUtc",
                                                                 "rangeEndUtc"}));
                       GetManagerKpiMetricsArgs a;
                       VS_TRY_DECL(a.manager_view_id, args->text("managerViewId"));
                       VS_TRY_DECL(a.section_id, args->opt_text("sectionId"));
                       // Both ends of the range are optional and stay plain text here; their
                       // format and defaults belong to the metrics builder.
                       VS_TRY_DECL(a.range_start_utc, args->opt_text("rangeStartUtc"));
                       VS_TRY_DECL(a.range_end_utc, args->opt_text("rangeEndUtc"));
                       // The job takes a copy of the path, the moved arguments and a share of the
                       // clock, and no reference to `call` or the handler's locals, because it
                       // runs after this handler has returned.
                       return vs::ipc::BlockingJob([path = db->path, a = std::move(a),
                                                    clock]() -> vs::Result<vs::ipc::Reply> {
                         // Opened inside the job, so the connection belongs to that one run and
                         // closes when the job returns.
                         VS_TRY_DECL(auto conn, db::open(path));
                         VS_TRY_DECL(auto payload, build_manager_kpi_metrics_impl(conn, a, *clock));
                         // The payload becomes JSON within the job, so the conversion is off the
                         // main thread too.
                         return vs::ipc::Reply(to_json(payload));
                       });
                     });
}

}  // namespace manager
