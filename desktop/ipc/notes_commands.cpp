#include "desktop/ipc/notes_commands.hpp"

#include <memory>

#include "desktop/brimel_handoff.hpp"
#include "desktop/db/connection.hpp"
#include "desktop/db/notes/commands.hpp"

namespace notes {

namespace {

using vs::ipc::Args;
using vs::ipc::Call;
using vs::ipc::RunsOn;
using vs::ipc::Value;

// The record under `args`: an object, or an array holding every field in order.
class Record {
 public:
  static vs::Result<std::unique_ptr<Record>> read(const Call& call, std::initializer_list<std::string_view> fields) {
    auto raw = call.args().value("args");
    if (!raw) return std::unexpected(raw.error());
    auto rec = std::unique_ptr<Record>(new Record(call.command()));
    if (raw->is_array()) {
      if (raw->size() != fields.size()) {
        return vs::fail("invalid args for command " + call.command() + ": invalid length " +
                        std::to_string(raw->size()) + ", expected " + std::to_string(fields.size()) + " elements");
      }
      size_t i = 0;
      for (auto f : fields) rec->value_[std::string(f)] = (*raw)[i++];
    } else if (raw->is_object()) {
      rec->value_ = std::move(*raw);
    } else {
      return vs::fail("invalid args for command " + call.command() + ": field `args`: expected an object, found " +
                      std::string(vs::json::kind_name(*raw)));
    }
    return rec;
  }
  const Args& args() const { return args_; }

 private:
  explicit Record(std::string command) : args_(std::move(command), value_) {}
  Value value_ = Value::object();
  Args args_;
};

template <class T>
Value list(const std::vector<T>& items) {
  Value out = Value::array();
  for (const auto& item : items) out.push_back(db::brimel::to_json(item));
  return out;
}

}  // namespace

void register_notes_commands_with(vs::ipc::CommandTable& table, NotesCommandDeps deps) {
  // ---- storage settings ----
  table.add("save_brimel_default_note_scope", RunsOn::main_thread, [](Call& call) -> vs::Result<Value> {
    VS_IPC_TRY(auto db, call.state<DbState>());
    VS_IPC_TRY(auto rec, Record::read(call, {"scope"}));
    VS_IPC_TRY(auto scope, rec->args().opt_text("scope"));
    VS_TRY(db::commands::save_brimel_default_note_scope(*db, scope));
    return Value(nullptr);
  });
  table.add("save_brimel_storage_mode", RunsOn::main_thread, [](Call& call) -> vs::Result<Value> {
    VS_IPC_TRY(auto db, call.state<DbState>());
    VS_IPC_TRY(auto rec, Record::read(call, {"mode"}));
    VS_IPC_TRY(auto mode, rec->args().text("mode"));
    VS_TRY(db::commands::save_brimel_storage_mode(*db, mode));
    return Value(nullptr);
  });
  table.add("save_brimel_vault_path", RunsOn::main_thread, [](Call& call) -> vs::Result<Value> {
    VS_IPC_TRY(auto db, call.state<DbState>());
    VS_IPC_TRY(auto rec, Record::read(call, {"path"}));
    VS_IPC_TRY(auto path, rec->args().text("path"));
    VS_TRY(db::commands::save_brimel_vault_path(*db, path));
    return Value(nullptr);
  });
  table.add("get_brimel_vault_status", RunsOn::main_thread, [](Call& call) -> vs::Result<Value> {
    VS_IPC_TRY(auto db, call.state<DbState>());
    VS_IPC_TRY(auto status, db::commands::get_brimel_vault_status(*db));
    return brimel_vault::to_json(status);
  });
  table.add("import_brimel_to_vault", RunsOn::main_thread, [](Call& call) -> vs::Result<Value> {
    VS_IPC_TRY(auto db, call.state<DbState>());
    VS_IPC_TRY(auto report, db::commands::import_brimel_to_vault(*db));
    return brimel_vault::import_report_json(report);
  });

  // ---- notes ----
  table.add("search_brimel", RunsOn::main_thread, [](Call& call) -> vs::Result<Value> {
    VS_IPC_TRY(auto db, call.state<DbState>());
    VS_IPC_TRY(auto rec, Record::read(call, {"query", "limit", "workspaceId"}));
    VS_IPC_TRY(auto query, rec->args().text("query"));
    VS_IPC_TRY(auto limit, rec->args().opt_integer("limit"));
    VS_IPC_TRY(auto workspace, rec->args().opt_text("workspaceId"));
    VS_IPC_TRY(auto hits, db::commands::search_brimel(*db, query, limit, workspace));
    return list(hits);
  });
  table.add("get_brimel_entry", RunsOn::main_thread, [](Call& call) -> vs::Result<Value> {
    VS_IPC_TRY(auto db, call.state<DbState>());
    VS_IPC_TRY(auto rec, Record::read(call, {"id"}));
    VS_IPC_TRY(auto id, rec->args().text("id"));
    VS_IPC_TRY(auto entry, db::commands::get_brimel_entry(*db, id));
    if (!entry) return Value(nullptr);
    return db::brimel::to_json(*entry);
  });
  table.add("upsert_brimel_entry", RunsOn::main_thread, [](Call& call) -> vs::Result<Value> {
    VS_IPC_TRY(auto db, call.state<DbState>());
    VS_IPC_TRY(auto rec, Record::read(call, {"id", "title", "content", "metadataJson", "workspaceId", "tags"}));
    db::commands::UpsertBrimelEntryArgs args;
    VS_IPC_TRY(args.id, rec->args().opt_text("id"));
    VS_IPC_TRY(args.title, rec->args().text("title"));
    VS_IPC_TRY(args.content, rec->args().text("content"));
    VS_IPC_TRY(args.metadata_json, rec->args().opt_text("metadataJson"));
    VS_IPC_TRY(args.workspace_id, rec->args().opt_text("workspaceId"));
    VS_IPC_TRY(args.tags, rec->args().opt_text_list("tags"));
    VS_IPC_TRY(auto saved, db::commands::upsert_brimel_entry(*db, args));
    return db::brimel::to_json(saved);
  });
  table.add("delete_brimel_entry", RunsOn::main_thread, [](Call& call) -> vs::Result<Value> {
    VS_IPC_TRY(auto db, call.state<DbState>());
    VS_IPC_TRY(auto rec, Record::read(call, {"id"}));
    VS_IPC_TRY(auto id, rec->args().text("id"));
    VS_TRY(db::commands::delete_brimel_entry(*db, id));
    return Value(nullptr);
  });
  table.add("list_brimel_links", RunsOn::main_thread, [](Call& call) -> vs::Result<Value> {
    VS_IPC_TRY(auto db, call.state<DbState>());
    VS_IPC_TRY(auto rec, Record::read(call, {"sourceId"}));
    VS_IPC_TRY(auto source, rec->args().opt_text("sourceId"));
    VS_IPC_TRY(auto links, db::commands::list_brimel_links(*db, source));
    return list(links);
  });
  table.add("list_brimel_notes_for_ticket", RunsOn::main_thread, [](Call& call) -> vs::Result<Value> {
    VS_IPC_TRY(auto db, call.state<DbState>());
    VS_IPC_TRY(auto rec, Record::read(call, {"ticketKey", "limit"}));
    VS_IPC_TRY(auto key, rec->args().text("ticketKey"));
    VS_IPC_TRY(auto limit, rec->args().opt_integer("limit"));
    VS_IPC_TRY(auto notes, db::commands::list_brimel_notes_for_ticket(*db, key, limit));
    return list(notes);
  });
  table.add("list_brimel_tag_hints", RunsOn::main_thread, [](Call& call) -> vs::Result<Value> {
    VS_IPC_TRY(auto db, call.state<DbState>());
    VS_IPC_TRY(auto rec, Record::read(call, {"prefix", "limit", "workspaceId"}));
    VS_IPC_TRY(auto prefix, rec->args().text("prefix"));
    VS_IPC_TRY(auto limit, rec->args().opt_integer("limit"));
    VS_IPC_TRY(auto workspace, rec->args().opt_text("workspaceId"));
    VS_IPC_TRY(auto hints, db::commands::list_brimel_tag_hints(*db, prefix, limit, workspace));
    return Value(hints);
  });
  table.add("upsert_brimel_link", RunsOn::main_thread, [](Call& call) -> vs::Result<Value> {
    VS_IPC_TRY(auto db, call.state<DbState>());
    VS_IPC_TRY(auto rec, Record::read(call, {"id", "sourceId", "targetId", "linkType"}));
    db::commands::UpsertBrimelLinkArgs args;
    VS_IPC_TRY(args.id, rec->args().opt_text("id"));
    VS_IPC_TRY(args.source_id, rec->args().text("sourceId"));
    VS_IPC_TRY(args.target_id, rec->args().text("targetId"));
    VS_IPC_TRY(args.link_type, rec->args().text("linkType"));
    VS_IPC_TRY(auto link, db::commands::upsert_brimel_link(*db, args));
    return db::brimel::to_json(link);
  });
  table.add("delete_brimel_link", RunsOn::main_thread, [](Call& call) -> vs::Result<Value> {
    VS_IPC_TRY(auto db, call.state<DbState>());
    VS_IPC_TRY(auto rec, Record::read(call, {"id"}));
    VS_IPC_TRY(auto id, rec->args().text("id"));
    VS_TRY(db::commands::delete_brimel_link(*db, id));
    return Value(nullptr);
  });
  table.add("set_brimel_note_ticket", RunsOn::main_thread, [](Call& call) -> vs::Result<Value> {
    VS_IPC_TRY(auto db, call.state<DbState>());
    VS_IPC_TRY(auto rec, Record::read(call, {"noteId", "ticketKey"}));
    VS_IPC_TRY(auto note_id, rec->args().text("noteId"));
    VS_IPC_TRY(auto key, rec->args().opt_text("ticketKey"));
    VS_IPC_TRY(auto saved, db::commands::set_brimel_note_ticket(*db, note_id, key));
    return db::brimel::to_json(saved);
  });

  // ---- trackers and the standalone program ----
  table.add("post_brimel_note_provider_link", RunsOn::async, [](Call& call) -> vs::Result<Value> {
    VS_IPC_TRY(auto db, call.state<DbState>());
    VS_IPC_TRY(auto rec, Record::read(call, {"noteId", "ticketId"}));
    VS_IPC_TRY(auto note_id, rec->args().text("noteId"));
    VS_IPC_TRY(auto ticket_id, rec->args().text("ticketId"));
    VS_IPC_TRY(auto posted, db::commands::post_brimel_note_provider_link(*db, note_id, ticket_id));
    Value out = Value::object();
    out["providerType"] = posted.provider_type;
    out["method"] = posted.method;
    out["detail"] = posted.detail;
    return out;
  });
  auto opener = std::make_shared<terminal_handoff::UriOpener>(std::move(deps.opener));
  table.add("open_brimel_standalone_note", RunsOn::main_thread, [opener](Call& call) -> vs::Result<Value> {
    VS_IPC_TRY(auto db, call.state<DbState>());
    VS_IPC_TRY(auto note_id, call.args().text("noteId"));
    VS_TRY(brimel_handoff::open_brimel_standalone_note(*opener, db->path, note_id));
    return Value(nullptr);
  });
}

}  // namespace notes
