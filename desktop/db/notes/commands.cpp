/*
 * Carries out the note commands. They open a connection from the DbState path, trim the input and
 * read the vault settings, then call the vault in standalone mode or the embedded tables
 * otherwise. Settings are read again on each call and not cached here, so a saved mode counts from
 * the next command on. Link writes and demo seeding go to the embedded tables without asking for
 * the mode. Posting a note link gathers its data first and gives up the connection before it calls
 * the poster.
 */
#include "desktop/db/notes/commands.hpp"

#include "desktop/terminal_handoff.hpp"
#include "platform/text/text.hpp"

namespace db::commands {

namespace {

using vs::sqlite::Connection;

// Makes missing and blank input the same for the stores: "  " becomes no value and " w1 " becomes
// "w1".
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  std::string t = vs::text::trimmed(*s);
  if (t.empty()) return std::nullopt;
  return t;
}

// The frame of the switching commands: connection, settings, then the store's call.
struct Frame {
  Connection conn;
  brimel_vault::BrimelVaultSettings settings;
};

// The commands that use this open the database before they check their ids, so a failed open is
// reported ahead of a blank id.
vs::Result<Connection> connect(const DbState& db) { return db::open(db.path); }

// Takes the connection over. Settings must be read before it is moved into the frame; if reading
// fails, the connection is released with the parameter.
vs::Result<Frame> frame(Connection conn) {
  VS_TRY_DECL(auto settings, brimel_vault::read_settings(conn));
  return Frame{std::move(conn), std::move(settings)};
}

// The new value is bound as ?1. An UPDATE that matches no row is still a success in SQLite, so a
// missing settings row would not show up as an error.
vs::Status settings_update(const DbState& db, std::string_view sql, const std::string& value) {
  VS_TRY_DECL(auto conn, connect(db));
  VS_TRY(conn.execute(sql, value));
  return {};
}

// The views point at string literals, which live as long as the program, so nothing has to own the
// text.
struct DemoNote {
  std::string_view id;
  std::string_view title;
  std::string_view content;
};

// The ids are fixed, so seeding again addresses the same five notes. Labels are written as
// hashtags in the titles because the seeding passes no tags.
constexpr DemoNote kDemoNotes[] = {
    {"seed-demo-brimel-standup", "Daily standup opener #standup #marketing",
     "Yesterday: shipped the Raycast bridge auth path and refreshed the Manager View KPI cards.\n\n"
     "Today: VORN-101 store launch checklist, then VORN-104 marketing screenshots.\n\n"
     "Blockers: VORN-103, OAuth refresh on cold start; waiting on Atlassian support."},
    {"seed-demo-brimel-raycast", "Raycast bridge smoke checklist #raycast #qa",
     "- Confirm bearer token verify on localhost\n"
     "- Run ticket search and the Today board commands\n"
     "- Change a status and add a comment (write path)\n"
     "- Open the palette with the issue detail through a deep link"},
    {"seed-demo-brimel-cursor", "Cursor sorvel prompt #cursor #engineering",
     "You are helping sort the issues of Vorn Sorvel. Prefer local-first edits, cite the `external_key` of every "
     "issue you mention, and never post changes to a provider from the user-interface layer."},
    {"seed-demo-brimel-release", "Release notes skeleton #release #changelog",
     "## Highlights\n\n- Local-first Today board\n- Standup ledger with Close Day\n\n"
     "## Also in this release\n\n- Manager View workflows\n- Vorn Brimel snippets"},
    {"seed-demo-brimel-wsl", "WSL dev setup notes #wsl #debug",
     "When the OS key ring fails on Linux, debug builds fall back to a development key store in "
     "\"~/.local/share/com.vornsorvel.app/dev/.keystore-fallback/\"."},
};

}  // namespace

// The match is exact after trimming: " workspace " gives "workspace", while "Workspace", an
// unknown word or no value gives "global".
std::string normalize_brimel_default_note_scope(const std::optional<std::string>& scope) {
  return scope && vs::text::trim(*scope) == "workspace" ? "workspace" : "global";
}

vs::Result<std::vector<BrimelEntry>> search_brimel(const DbState& db, const std::string& query,
                                                   std::optional<int64_t> limit,
                                                   const std::optional<std::string>& workspace_id) {
  VS_TRY_DECL(auto conn, connect(db));
  auto workspace = trimmed_or_none(workspace_id);
  // The connection moves into the frame here, so later lines must use f.conn and not conn.
  VS_TRY_DECL(auto f, frame(std::move(conn)));
  if (f.settings.standalone()) return brimel_vault::search_vault(f.settings, query, limit, workspace);
  return db::brimel::search_brimel_conn(f.conn, query, limit, workspace);
}

vs::Result<std::optional<BrimelEntry>> get_brimel_entry(const DbState& db, const std::string& id_in) {
  VS_TRY_DECL(auto conn, connect(db));
  const std::string id = vs::text::trimmed(id_in);
  // A blank id is an error, whereas an id that is merely unknown in the embedded store comes back
  // as an empty optional.
  if (id.empty()) return vs::fail("Brimel entry id is required.");
  VS_TRY_DECL(auto f, frame(std::move(conn)));
  if (f.settings.standalone()) return brimel_vault::get_vault_entry(f.settings, id);
  return db::brimel::get_brimel_entry_conn(f.conn, id);
}

vs::Result<BrimelEntry> upsert_brimel_entry(const DbState& db, const UpsertBrimelEntryArgs& args) {
  VS_TRY_DECL(auto conn, connect(db));
  auto workspace = trimmed_or_none(args.workspace_id);
  VS_TRY_DECL(auto f, frame(std::move(conn)));
  if (f.settings.standalone()) {
    // Only the workspace is normalised in this function; id, title, content and tags go on as they
    // were given, here and in the embedded call below.
    return brimel_vault::upsert_vault_entry(f.settings, args.id, args.title, args.content, args.metadata_json,
                                            workspace, args.tags);
  }
  auto saved = db::brimel::upsert_brimel_entry_conn(f.conn, args.id, args.title, args.content, args.metadata_json,
                                                    workspace, args.tags);
  // Database write errors are put through map_write_error before the caller sees them. Errors of
  // the vault branch above are returned unchanged.
  if (!saved) return vs::fail(db::map_write_error(saved.error()));
  return saved;
}

vs::Status delete_brimel_entry(const DbState& db, const std::string& id_in) {
  VS_TRY_DECL(auto conn, connect(db));
  const std::string id = vs::text::trimmed(id_in);
  if (id.empty()) return vs::fail("Brimel entry id is required.");
  VS_TRY_DECL(auto f, frame(std::move(conn)));
  if (f.settings.standalone()) return brimel_vault::delete_vault_entry(f.settings, id);
  return db::brimel::delete_brimel_entry_conn(f.conn, id);
}

vs::Result<std::vector<BrimelLinkRow>> list_brimel_links(const DbState& db, const std::optional<std::string>& source_id) {
  VS_TRY_DECL(auto conn, connect(db));
  // A blank source id is treated like a missing one, so the store is asked for links without a
  // given source.
  auto source = trimmed_or_none(source_id);
  VS_TRY_DECL(auto f, frame(std::move(conn)));
  if (f.settings.standalone()) return brimel_vault::list_vault_links(f.settings, source);
  return db::brimel::list_brimel_links_conn(f.conn, source);
}

// The settings are not read: links are written to the embedded tables in either mode, and the
// arguments are passed on untrimmed.
vs::Result<BrimelLinkRow> upsert_brimel_link(const DbState& db, const UpsertBrimelLinkArgs& args) {
  VS_TRY_DECL(auto conn, connect(db));
  return db::brimel::upsert_brimel_link_conn(conn, args.id, args.source_id, args.target_id, args.link_type);
}

vs::Status delete_brimel_link(const DbState& db, const std::string& id_in) {
  VS_TRY_DECL(auto conn, connect(db));
  const std::string id = vs::text::trimmed(id_in);
  if (id.empty()) return vs::fail("Brimel link id is required.");
  return db::brimel::delete_brimel_link_conn(conn, id);
}

vs::Result<std::vector<std::string>> list_brimel_tag_hints(const DbState& db, const std::string& prefix,
                                                           std::optional<int64_t> limit,
                                                           const std::optional<std::string>& workspace_id) {
  VS_TRY_DECL(auto conn, connect(db));
  auto workspace = trimmed_or_none(workspace_id);
  VS_TRY_DECL(auto f, frame(std::move(conn)));
  // The prefix goes to either store as typed; only the workspace is trimmed.
  if (f.settings.standalone()) return brimel_vault::list_vault_tag_hints(f.settings, prefix, limit, workspace);
  return db::brimel::list_brimel_tag_hints_conn(f.conn, prefix, limit, workspace);
}

vs::Result<std::vector<BrimelEntry>> list_brimel_notes_for_ticket(const DbState& db, const std::string& ticket_key,
                                                                  std::optional<int64_t> limit) {
  VS_TRY_DECL(auto conn, connect(db));
  const std::string key = vs::text::trimmed(ticket_key);
  // A blank key gives an empty list instead of an error. The database has been opened by then, so
  // a failed open is still reported.
  if (key.empty()) return std::vector<BrimelEntry>{};
  VS_TRY_DECL(auto f, frame(std::move(conn)));
  // The vault is asked through its search syntax: the key VORN-101 becomes the query
  // "meta:ticket=VORN-101". No workspace is passed, in line with the embedded call, which takes
  // none.
  if (f.settings.standalone()) return brimel_vault::search_vault(f.settings, "meta:ticket=" + key, limit, std::nullopt);
  return db::brimel::list_brimel_notes_for_ticket_conn(f.conn, key, limit);
}

// Changes the ticket by reading the note, replacing its metadata and saving the whole note again
// in the store it came from. A blank key is passed on as no ticket.
vs::Result<BrimelEntry> set_brimel_note_ticket(const DbState& db, const std::string& note_id,
                                               const std::optional<std::string>& ticket_key) {
  VS_TRY_DECL(auto conn, connect(db));
  const std::string id = vs::text::trimmed(note_id);
  if (id.empty()) return vs::fail("Brimel entry id is required.");
  const auto key = trimmed_or_none(ticket_key);
  VS_TRY_DECL(auto f, frame(std::move(conn)));
  // The mode is taken once and used for both the read and the write, so the note goes back to the
  // store it was read from.
  const bool vault = f.settings.standalone();
  VS_TRY_DECL(auto note,
              vault ? brimel_vault::get_vault_entry(f.settings, id) : db::brimel::get_brimel_entry_conn(f.conn, id));
  if (!note) return vs::fail("Brimel note not found.");
  // Refers into note, which must therefore stay alive and unchanged until the upsert has returned.
  const BrimelEntry& e = *note;
  auto metadata = db::brimel::metadata_with_ticket(e.metadata_json, key);
  auto workspace = trimmed_or_none(e.workspace_id);
  // The save covers the whole note, so the fields that do not change, tags included, have to be
  // handed back with it.
  if (vault) return brimel_vault::upsert_vault_entry(f.settings, e.id, e.title, e.content, metadata, workspace, e.tags);
  return db::brimel::upsert_brimel_entry_conn(f.conn, e.id, e.title, e.content, metadata, workspace, e.tags);
}

vs::Status save_brimel_vault_path(const DbState& db, const std::string& path) {
  VS_TRY_DECL(auto conn, connect(db));
  const std::string trimmed = vs::text::trimmed(path);
  // A blank path is refused, so this command cannot be used to clear the stored path. Nothing here
  // checks that the folder exists.
  if (trimmed.empty()) return vs::fail("Vault path is required.");
  VS_TRY(conn.execute("UPDATE app_settings SET brimel_vault_path = ?1 WHERE id = 1", trimmed));
  return {};
}

vs::Status save_brimel_storage_mode(const DbState& db, const std::string& mode) {
  // Anything but "standalone" after trimming is stored as "embedded", so a misspelt mode is not an
  // error but selects the embedded tables.
  const std::string stored = vs::text::trim(mode) == "standalone" ? "standalone" : "embedded";
  return settings_update(db, "UPDATE app_settings SET brimel_storage_mode = ?1 WHERE id = 1", stored);
}

vs::Status save_brimel_default_note_scope(const DbState& db, const std::optional<std::string>& scope) {
  // The scope is normalised before it is stored, so this command writes either "workspace" or
  // "global", and a missing scope becomes "global".
  return settings_update(db, "UPDATE app_settings SET brimel_default_note_scope = ?1 WHERE id = 1",
                         normalize_brimel_default_note_scope(scope));
}

vs::Result<brimel_vault::BrimelVaultStatus> get_brimel_vault_status(const DbState& db) {
  VS_TRY_DECL(auto conn, connect(db));
  VS_TRY_DECL(auto settings, brimel_vault::read_settings(conn));
  return brimel_vault::vault_status(settings);
}

vs::Result<::brimel::import_sorvel::ImportReport> import_brimel_to_vault(const DbState& db) {
  VS_TRY_DECL(auto conn, connect(db));
  VS_TRY_DECL(auto settings, brimel_vault::read_settings(conn));
  // The import is given the database path and not this connection, which served only to read the
  // settings.
  return brimel_vault::import_embedded_to_vault(db.path, settings);
}

// Works on the caller's connection and stops at the first note that fails. Notes before it are
// already saved, since each upsert runs in its own transaction.
vs::Status seed_demo_brimel_entries(Connection& conn, std::string_view workspace_id) {
  for (const DemoNote& note : kDemoNotes) {
    VS_TRY(db::brimel::upsert_brimel_entry_conn(conn, std::string(note.id), note.title, note.content, std::nullopt,
                                                std::string(workspace_id), std::nullopt));
  }
  return {};
}

std::pair<std::string, std::string> brimel_note_provider_urls(std::string_view note_id) {
  // Encoded so that an id with "&", "#", a space or a backtick stays one link and one code span.
  const std::string id = vs::text::form_urlencode(note_id);
  // Both links carry the same encoded id: "a&b" appears as "a%26b" in each.
  return {"vornsorvel://brimel?entry=" + id, "vorn-brimel://open?id=" + id};
}

// The links stand in Markdown code spans, which a backtick would end early. They must come in
// encoded, as brimel_note_provider_urls returns them; the title is inserted as it is.
std::string brimel_note_comment_body(std::string_view title, std::string_view app_link,
                                     std::string_view standalone_link) {
  return "**Brimel note:** " + std::string(title) + "\n\n- Sorvel: `" + std::string(app_link) + "`\n- Brimel app: `" +
         std::string(standalone_link) + "`";
}

// Looks up the note, the ticket and the workspace config, then hands them to the poster and
// returns its answer. The checks run in that order, so the first thing missing decides the
// message.
vs::Result<PostBrimelNoteProviderLinkResult> post_brimel_note_provider_link(const DbState& db,
                                                                            const std::string& note_id_in,
                                                                            const std::string& ticket_id_in,
                                                                            const BrimelNoteLinkPoster& tracker_poster) {
  const std::string note_id = vs::text::trimmed(note_id_in);
  const std::string ticket_id = vs::text::trimmed(ticket_id_in);
  // Checked before the database is opened, unlike in the commands above, with one message for
  // either id.
  if (note_id.empty() || ticket_id.empty()) return vs::fail("note_id and ticket_id are required.");
  VS_TRY_DECL(auto conn, connect(db));
  VS_TRY_DECL(auto settings, brimel_vault::read_settings(conn));
  VS_TRY_DECL(auto note, settings.standalone() ? brimel_vault::get_vault_entry(settings, note_id)
                                               : db::brimel::get_brimel_entry_conn(conn, note_id));
  if (!note) return vs::fail("Brimel note not found.");
  auto ticket = conn.query_row(
      "SELECT provider_type, workspace_id, external_key, external_id FROM tickets WHERE id = ?1 AND deleted_at IS "
      "NULL LIMIT 1",
      ticket_id);
  // The first test catches a failed query and the second a query without a row; both end in the
  // same message. The columns are then read by position, so 0 to 3 follow the order in the SELECT.
  if (!ticket || !*ticket) return vs::fail("Ticket not found.");
  const std::string provider = (*ticket)->text(0);
  const std::string workspace_id = (*ticket)->text(1);
  auto config =
      conn.query_row("SELECT config_json FROM workspaces WHERE id = ?1 AND deleted_at IS NULL LIMIT 1", workspace_id);
  // A NULL config counts as a missing workspace too. It is tested last because there must be a row
  // before its column can be read.
  if (!config || !*config || (*config)->is_null(0)) return vs::fail("Workspace not found.");
  // Comes after the lookups, so a local ticket whose workspace is gone reports the workspace and
  // not its provider.
  if (provider == "local") return vs::fail("Local tickets have no remote provider to post a link to.");
  if (provider == "jira" || provider == "github" || provider == "linear") {
    // An empty poster matters only for these three providers. Other values still reach the message
    // about an unsupported provider at the end.
    if (!tracker_poster) return vs::fail("No tracker client was given for posting note links.");
    const std::string stored_title = note->title;
    auto [app_link, standalone_link] = brimel_note_provider_urls(note_id);
    // Filled by position, so the values must follow the order of the struct's fields. The row
    // texts are read now because both rows are dropped below. A blank title is replaced by "Brimel
    // note " and the id, so the posted link has a name.
    BrimelNoteLinkTarget target{provider,
                                workspace_id,
                                (*ticket)->text(2),
                                (*ticket)->text(3),
                                (*config)->text(0),
                                vs::text::is_blank(stored_title) ? "Brimel note " + note_id : stored_title,
                                std::move(app_link),
                                std::move(standalone_link),
                                note_id};
    // The requests wait on the network: the connection is closed first.
    ticket = vs::fail("closed");
    // Overwriting ticket and config lets go of the rows they held. This has to come before the
    // close, since SQLite does not fully close a connection while statements on it are still open.
    config = vs::fail("closed");
    { vs::sqlite::Connection closing = std::move(conn); }
    // The connection was moved into the block above and ended there, so from here on only target
    // may be used and not conn.
    return tracker_poster(target);
  }
  return vs::fail("Unsupported provider: " + provider);
}

}  // namespace db::commands
