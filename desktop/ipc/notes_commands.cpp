/*
 * Maps IPC commands for notes, links, tags and vault settings to the database layer, plus two
 * commands that reach outside it: one posts a note link to a tracker, the other opens a note in
 * the standalone program. Handlers fetch DbState, read their fields through a Record where they
 * take any, call the matching function and turn the result into JSON. An error at one step ends
 * the handler and becomes the answer. The link opener is handed in at registration and kept by its
 * handler.
 */
#include "desktop/ipc/notes_commands.hpp"

#include <memory>

#include "desktop/brimel_handoff.hpp"
#include "desktop/db/core/connection.hpp"
#include "desktop/db/notes/commands.hpp"
#include "desktop/endpoints.hpp"
#include "desktop/note_links.hpp"
#include "desktop/secure_tokens.hpp"

namespace notes {

namespace {

using vs::ipc::Args;
using vs::ipc::Call;
using vs::ipc::RunsOn;
using vs::ipc::Value;

// The record under `args`: an object, or an array holding every field in order.
class Record {
 public:
  // Returns the record on the heap because `args_` looks at `value_` inside the same object;
  // moving a Record by value would leave the reader pointing at the old place.
  static vs::Result<std::unique_ptr<Record>> read(const Call& call, std::initializer_list<std::string_view> fields) {
    VS_TRY_DECL(auto raw, call.args().value("args"));
    auto rec = std::unique_ptr<Record>(new Record(call.command()));
    if (raw.is_array()) {
      // The count must match exactly, so optional fields need a slot in the array form too. For
      // search_brimel, an array of two values fails with "invalid length 2, expected 3 elements";
      // leaving out a field works in the object form alone.
      if (raw.size() != fields.size()) {
        return vs::fail("invalid args for command " + call.command() + ": invalid length " +
                        std::to_string(raw.size()) + ", expected " + std::to_string(fields.size()) + " elements");
      }
      size_t i = 0;
      // Fills the object the reader was bound to in the constructor, so the reader needs no
      // rebuilding. The length check above keeps `i` inside the array.
      for (auto f : fields) rec->value_[std::string(f)] = raw[i++];
    } else if (raw.is_object()) {
      // Taken over whole, with no check of its keys; a required key that is not there is reported
      // by the typed read that asks for it.
      rec->value_ = std::move(raw);
    } else {
      // Null, strings, numbers and booleans end here, with the kind that was found named in the
      // message.
      return vs::fail("invalid args for command " + call.command() + ": field `args`: expected an object, found " +
                      std::string(vs::json::kind_name(raw)));
    }
    return rec;
  }
  // The reference is good only while the Record lives, so handlers keep the unique_ptr until their
  // last read.
  const Args& args() const { return args_; }

 private:
  // Binds the reader to `value_` before the arguments are filled in. `value_` must stay declared
  // above `args_`, since members are initialised in declaration order.
  explicit Record(std::string command) : args_(std::move(command), value_) {}
  // Starts as an empty object so that the array branch of read() can add keys to it directly.
  Value value_ = Value::object();
  Args args_;
};

// Builds a JSON array in the order of the input, choosing the to_json overload by item type. An
// empty vector gives an empty array, not null, so callers can iterate over the answer without a
// special case.
template <class T>
Value list(const std::vector<T>& items) {
  Value out = Value::array();
  for (const auto& item : items) out.push_back(db::brimel::to_json(item));
  return out;
}

}  // namespace

void register_notes_commands_with(vs::ipc::CommandTable& table, NotesCommandDeps deps) {
  // ---- storage settings ----
  table.add("save_brimel_default_note_scope", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto rec, Record::read(call, {"scope"}));
    // An absent scope is passed on instead of being refused, unlike the mode and path in the next
    // two commands, which are required.
    VS_TRY_DECL(auto scope, rec->args().opt_text("scope"));
    VS_TRY(db::commands::save_brimel_default_note_scope(*db, scope));
    return Value(nullptr);
  });
  table.add("save_brimel_storage_mode", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto rec, Record::read(call, {"mode"}));
    VS_TRY_DECL(auto mode, rec->args().text("mode"));
    VS_TRY(db::commands::save_brimel_storage_mode(*db, mode));
    return Value(nullptr);
  });
  table.add("save_brimel_vault_path", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto rec, Record::read(call, {"path"}));
    VS_TRY_DECL(auto path, rec->args().text("path"));
    VS_TRY(db::commands::save_brimel_vault_path(*db, path));
    return Value(nullptr);
  });
  table.add("get_brimel_vault_status", RunsOn::db_read, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    // Takes no arguments, so whatever the payload holds is not looked at.
    VS_TRY_DECL(auto status, db::commands::get_brimel_vault_status(*db));
    return brimel_vault::to_json(status);
  });
  table.add("import_brimel_to_vault", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    // Also without arguments: what to import and where to is worked out from the database state
    // alone.
    VS_TRY_DECL(auto report, db::commands::import_brimel_to_vault(*db));
    return brimel_vault::import_report_json(report);
  });

  // ---- notes ----
  table.add("search_brimel", RunsOn::db_read, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto rec, Record::read(call, {"query", "limit", "workspaceId"}));
    VS_TRY_DECL(auto query, rec->args().text("query"));
    // No default is set here; an absent limit reaches the search as absent. The same holds for the
    // other commands with a limit.
    VS_TRY_DECL(auto limit, rec->args().opt_integer("limit"));
    VS_TRY_DECL(auto workspace, rec->args().opt_text("workspaceId"));
    VS_TRY_DECL(auto hits, db::commands::search_brimel(*db, query, limit, workspace));
    return list(hits);
  });
  table.add("get_brimel_entry", RunsOn::db_read, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto rec, Record::read(call, {"id"}));
    VS_TRY_DECL(auto id, rec->args().text("id"));
    VS_TRY_DECL(auto entry, db::commands::get_brimel_entry(*db, id));
    // An unknown id is a normal answer, null, and not an error. The test has to come before the
    // dereference below.
    if (!entry) return Value(nullptr);
    return db::brimel::to_json(*entry);
  });
  table.add("upsert_brimel_entry", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    // Six slots in the array form, even though title and content are the only required fields.
    VS_TRY_DECL(auto rec, Record::read(call, {"id", "title", "content", "metadataJson", "workspaceId", "tags"}));
    db::commands::UpsertBrimelEntryArgs args;
    // Optional, so a caller can save an entry without naming an id. The reply carries the saved
    // entry, from which the caller can learn the id.
    VS_TRY_DECL(args.id, rec->args().opt_text("id"));
    VS_TRY_DECL(args.title, rec->args().text("title"));
    VS_TRY_DECL(args.content, rec->args().text("content"));
    VS_TRY_DECL(args.metadata_json, rec->args().opt_text("metadataJson"));
    VS_TRY_DECL(args.workspace_id, rec->args().opt_text("workspaceId"));
    VS_TRY_DECL(args.tags, rec->args().opt_text_list("tags"));
    VS_TRY_DECL(auto saved, db::commands::upsert_brimel_entry(*db, args));
    return db::brimel::to_json(saved);
  });
  table.add("delete_brimel_entry", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto rec, Record::read(call, {"id"}));
    VS_TRY_DECL(auto id, rec->args().text("id"));
    VS_TRY(db::commands::delete_brimel_entry(*db, id));
    return Value(nullptr);
  });
  table.add("list_brimel_links", RunsOn::db_read, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto rec, Record::read(call, {"sourceId"}));
    // The filter is optional, but the record itself is not: an empty object under "args" is
    // enough, while null is refused by Record::read.
    VS_TRY_DECL(auto source, rec->args().opt_text("sourceId"));
    VS_TRY_DECL(auto links, db::commands::list_brimel_links(*db, source));
    return list(links);
  });
  table.add("list_brimel_notes_for_ticket", RunsOn::db_read, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto rec, Record::read(call, {"ticketKey", "limit"}));
    VS_TRY_DECL(auto key, rec->args().text("ticketKey"));
    VS_TRY_DECL(auto limit, rec->args().opt_integer("limit"));
    VS_TRY_DECL(auto notes, db::commands::list_brimel_notes_for_ticket(*db, key, limit));
    return list(notes);
  });
  table.add("list_brimel_tag_hints", RunsOn::db_read, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto rec, Record::read(call, {"prefix", "limit", "workspaceId"}));
    VS_TRY_DECL(auto prefix, rec->args().text("prefix"));
    VS_TRY_DECL(auto limit, rec->args().opt_integer("limit"));
    VS_TRY_DECL(auto workspace, rec->args().opt_text("workspaceId"));
    VS_TRY_DECL(auto hints, db::commands::list_brimel_tag_hints(*db, prefix, limit, workspace));
    // The hints convert to JSON directly, so they skip list(), which is for items that need a
    // to_json of their own.
    return Value(hints);
  });
  table.add("upsert_brimel_link", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto rec, Record::read(call, {"id", "sourceId", "targetId", "linkType"}));
    db::commands::UpsertBrimelLinkArgs args;
    // Only the link's own id may be left out; both ends and the type are required.
    VS_TRY_DECL(args.id, rec->args().opt_text("id"));
    VS_TRY_DECL(args.source_id, rec->args().text("sourceId"));
    VS_TRY_DECL(args.target_id, rec->args().text("targetId"));
    VS_TRY_DECL(args.link_type, rec->args().text("linkType"));
    VS_TRY_DECL(auto link, db::commands::upsert_brimel_link(*db, args));
    return db::brimel::to_json(link);
  });
  table.add("delete_brimel_link", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto rec, Record::read(call, {"id"}));
    VS_TRY_DECL(auto id, rec->args().text("id"));
    VS_TRY(db::commands::delete_brimel_link(*db, id));
    return Value(nullptr);
  });
  table.add("set_brimel_note_ticket", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto rec, Record::read(call, {"noteId", "ticketKey"}));
    VS_TRY_DECL(auto note_id, rec->args().text("noteId"));
    // An absent key is passed on as absent, so the call can be made without naming a ticket.
    VS_TRY_DECL(auto key, rec->args().opt_text("ticketKey"));
    VS_TRY_DECL(auto saved, db::commands::set_brimel_note_ticket(*db, note_id, key));
    return db::brimel::to_json(saved);
  });

  // ---- trackers and the standalone program ----
  table.add("post_brimel_note_provider_link", RunsOn::async, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto rec, Record::read(call, {"noteId", "ticketId"}));
    VS_TRY_DECL(auto note_id, rec->args().text("noteId"));
    VS_TRY_DECL(auto ticket_id, rec->args().text("ticketId"));
    tracker_calls::TrackerAccess with;
    with.services.db = *db;
    // Fetches the token store when it is asked for, not now. The lambda holds the app handle by
    // value, so it does not depend on `call`.
    with.services.tokens = [app = call.app()] { return app.state<secure_tokens::TokenStore>(); };
    with.http = desktop::endpoints::http_client_options();
    with.linear_graphql_url = desktop::endpoints::linear_graphql_url();
    with.github_api_origin = desktop::endpoints::github_api_origin();
    // The callback borrows `with` by reference. That holds because it is used during this call,
    // while the handler's frame is alive; it must not be stored for later.
    VS_TRY_DECL(auto posted, db::commands::post_brimel_note_provider_link(
                                 *db, note_id, ticket_id, [&with](const db::commands::BrimelNoteLinkTarget& target) {
                                   return note_links::post_tracker_note_link(with, target);
                                 }));
    // Built by hand from three chosen fields, so a field added to the result does not reach the
    // front end until it is added here.
    Value out = Value::object();
    out["providerType"] = posted.provider_type;
    out["method"] = posted.method;
    out["detail"] = posted.detail;
    return out;
  });
  // `deps` ends with this function, while the handler lives on in the table. The shared_ptr gives
  // the handler ownership of the opener.
  auto opener = std::make_shared<terminal_handoff::UriOpener>(std::move(deps.opener));
  table.add("open_brimel_standalone_note", RunsOn::main_thread, [opener](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    // Read from the top level of the payload, without a Record: this command expects {"noteId":
    // "n1"} and not a nested "args" object.
    VS_TRY_DECL(auto note_id, call.args().text("noteId"));
    // The hand-off gets the database path instead of the state object, along with the opener to
    // launch the link.
    VS_TRY(brimel_handoff::open_brimel_standalone_note(*opener, db->path, note_id));
    return Value(nullptr);
  });
}

}  // namespace notes
