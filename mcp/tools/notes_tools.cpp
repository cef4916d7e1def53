// Notes tools. The store is chosen at every call from the settings row: the
// brimel_entries table of this database ("embedded") or a vault folder
// ("standalone"). Only the upsert creates a missing vault; the read tools answer as
// for an empty one.
#include <sys/stat.h>

#include <fmt/format.h>

#include "brimel-core/query.hpp"
#include "brimel-core/upsert.hpp"
#include "brimel-core/vault.hpp"
#include "mcp/tools/common.hpp"
#include "platform/text/text.hpp"

namespace mcp::tools {

namespace {

// The leading "~" is not understood by the file system; vault_folder replaces it with HOME.
constexpr std::string_view kDefaultVaultPath = "~/Vorn/vaults/default";

// The initial values are also the answer when the settings cannot be used. Any mode other than
// exactly "standalone" counts as embedded.
struct BrimelStorageConfig {
  std::string storage_mode = "embedded";
  std::optional<std::string> vault_path;
  bool standalone() const { return storage_mode == "standalone"; }
};

// Reports no error: a failed query, a missing settings row or a column of an unexpected kind all
// give the embedded defaults, so the notes tools go on with the database's own table.
BrimelStorageConfig read_brimel_storage_config(vs::sqlite::Connection& conn) {
  BrimelStorageConfig config;
  auto stmt = conn.prepare("SELECT COALESCE(brimel_storage_mode, 'embedded'), brimel_vault_path FROM app_settings "
                           "WHERE id = 1");
  if (!stmt) return config;
  auto row = stmt->step();
  if (!row || !*row) return config;
  using vs::sqlite::Kind;
  if (stmt->column_kind(0) != Kind::Text) return config;
  Kind path_kind = stmt->column_kind(1);
  // Both columns are checked before either is assigned. Otherwise a path of the wrong kind could
  // leave standalone mode set without its path, and vault_folder would pick the default vault.
  if (path_kind != Kind::Text && path_kind != Kind::Null) return config;
  config.storage_mode = stmt->text(0);
  config.vault_path = stmt->opt_text(1);
  return config;
}

// A missing or blank path means the default vault.
std::string vault_folder(const BrimelStorageConfig& config, const ToolEnv& env) {
  std::string folder = config.vault_path && !vs::text::is_blank(*config.vault_path) ? *config.vault_path
                                                                                    : std::string(kDefaultVaultPath);
  if (folder == "~" || folder.starts_with("~/")) {
    // substr(1) drops only the tilde: with HOME as /home/me, "~/notes" becomes /home/me/notes. A
    // form such as "~other/notes" is left alone, and without HOME the tilde stays in the path.
    if (auto home = env.env("HOME")) folder = *home + folder.substr(1);
  }
  return folder;
}

// The folder counts as a vault when an entry with the marker's name exists in it. Any failure of
// stat reads as no vault.
bool has_marker(const std::string& folder) {
  struct stat st {};
  return ::stat((std::filesystem::path(folder) / brimel::Vault::kMarkerDir).c_str(), &st) == 0;
}

// The vault when the folder holds one; none otherwise (nothing is created).
vs::Result<std::optional<brimel::Vault>> open_existing_vault(const BrimelStorageConfig& config, const ToolEnv& env) {
  // The caller has to tell two outcomes apart: an empty optional means there is no vault, an error
  // means there is one but it would not open.
  std::string folder = vault_folder(config, env);
  if (!has_marker(folder)) return std::optional<brimel::Vault>{};
  auto vault = brimel::Vault::open(folder);
  if (!vault) return vs::fail("Failed to open standalone Brimel vault: " + vault.error().display());
  return std::optional<brimel::Vault>(std::move(*vault));
}

// When the marker is there but opening fails, the error is returned and create is not tried, so a
// folder that already holds a vault is not set up a second time.
vs::Result<brimel::Vault> open_standalone_vault(const BrimelStorageConfig& config, const ToolEnv& env) {
  std::string folder = vault_folder(config, env);
  if (has_marker(folder)) {
    auto vault = brimel::Vault::open(folder);
    if (!vault) return vs::fail("Failed to open standalone Brimel vault: " + vault.error().display());
    return std::move(*vault);
  }
  auto vault = brimel::Vault::create(folder);
  if (!vault) return vs::fail("Failed to create standalone Brimel vault: " + vault.error().display());
  return std::move(*vault);
}

// The shape differs from embedded_row_object: tags and metas are real JSON values here, while the
// embedded form passes on the tags_json and metadata_json columns as stored and adds created_at.
// Readers can tell the two apart by storage_mode.
Json vault_note_object(const brimel::Note& note) {
  const auto& fm = note.frontmatter;
  Json metas = Json::object();
  for (const auto& [k, v] : fm.metas) metas[k] = v;
  return Json{{"content", note.body},
              {"id", fm.id},
              {"metas", std::move(metas)},
              {"storage_mode", "standalone"},
              {"tags", fm.tags},
              {"title", fm.title},
              {"updated_at", fm.updated},
              {"workspace_id", fm.workspace_id ? Json(*fm.workspace_id) : Json(nullptr)}};
}

// Columns are read by position. with_metadata has to be true exactly when the query selects
// metadata_json after tags_json; otherwise every later column lands under the wrong key.
Json embedded_row_object(const vs::sqlite::Statement& row, bool with_metadata) {
  Json out = Json::object();
  int col = 0;
  out["id"] = cell(row, col++);
  out["title"] = cell(row, col++);
  out["content"] = cell(row, col++);
  out["tags_json"] = cell(row, col++);
  if (with_metadata) out["metadata_json"] = cell(row, col++);
  out["workspace_id"] = cell(row, col++);
  out["created_at"] = cell(row, col++);
  out["updated_at"] = cell(row, col++);
  out["storage_mode"] = "embedded";
  return out;
}

}  // namespace

// Both stores answer with an array, but its objects follow the store in use.
vs::Result<Json> search_brimel(Call& call) {
  const DecodedArgs& args = call.fields;
  const std::string query = *args.text(0);
  auto workspace_id = args.text(1);
  const int64_t limit = effective_limit(args.integer(2));
  BrimelStorageConfig config = read_brimel_storage_config(call.conn);

  if (!config.standalone()) {
    // Like the vault search: a workspace keeps its own notes and the notes of no workspace.
    const bool scoped = workspace_id && !vs::text::is_blank(*workspace_id);
    VS_TRY_DECL(auto stmt, call.conn.prepare(fmt::format(
        "SELECT id, title, content, tags_json, workspace_id, created_at, updated_at FROM brimel_entries "
        "WHERE deleted_at IS NULL AND (title LIKE ?1 ESCAPE '\\' OR content LIKE ?1 ESCAPE '\\'){} "
        "ORDER BY updated_at DESC LIMIT ?2",
        scoped ? " AND (workspace_id IS NULL OR workspace_id = ?3)" : "")));
    // ?1 appears twice in the SQL, so one bind serves title and content. An empty query gives the
    // pattern "%%", which matches any title that is not NULL.
    VS_TRY(stmt.bind_all(like_contains_pattern(query), limit));
    // ?3 is in the SQL only when scoped, and SQLite refuses to bind a parameter the statement
    // lacks, so this condition must stay the same as the one that builds the clause.
    if (scoped) VS_TRY(stmt.bind(3, *workspace_id));
    Json out = Json::array();
    VS_TRY(stmt.each([&](const vs::sqlite::Statement& row) { out.push_back(embedded_row_object(row, false)); }));
    return out;
  }

  VS_TRY_DECL(auto vault, open_existing_vault(config, call.env));
  if (!vault) return Json::array();
  brimel::query::SearchOptions options;
  options.limit = limit;
  options.workspace_id = workspace_id;
  options.snippets = false;  // the note objects carry none
  auto hits = brimel::query::search_notes(*vault, query, options);
  if (!hits) return vs::fail(hits.error().display());
  Json out = Json::array();
  // The search gives ids, and each note is then read in full. The result can therefore be shorter
  // than the list of hits, and so than the limit.
  for (const auto& hit : *hits) {
    auto note = vault->read_note(hit.id);
    if (note) out.push_back(vault_note_object(*note));  // an unreadable note file is left out
  }
  return out;
}

// A note that does not exist is null in the embedded store but an error in the standalone one, so
// callers have to handle both.
vs::Result<Json> get_brimel_note(Call& call) {
  const DecodedArgs& args = call.fields;
  const std::string id = *args.text(0);
  BrimelStorageConfig config = read_brimel_storage_config(call.conn);

  if (!config.standalone()) {
    VS_TRY_DECL(auto stmt, call.conn.prepare(
        "SELECT id, title, content, tags_json, metadata_json, workspace_id, created_at, updated_at "
        "FROM brimel_entries WHERE id = ?1 AND deleted_at IS NULL"));
    VS_TRY(stmt.bind_all(id));
    VS_TRY_DECL(auto row, stmt.step());
    if (!row) return Json(nullptr);
    return embedded_row_object(stmt, true);
  }

  VS_TRY_DECL(auto vault, open_existing_vault(config, call.env));
  if (!vault) {
    // Even with no vault to look in, a malformed id gets its own error, and only a valid one is
    // reported as not found.
    auto valid = brimel::vault::validate_note_id(id);
    if (!valid) return vs::fail(valid.error().display());
    return vs::fail(brimel::BrimelError::not_found(*valid).display());
  }
  auto note = vault->read_note(id);
  if (!note) return vs::fail(note.error().display());
  return vault_note_object(*note);
}

// Title and content are trimmed and checked before the settings are read or a vault is opened, so
// a refused call creates no vault folder.
vs::Result<Json> upsert_brimel_note(Call& call) {
  const DecodedArgs& args = call.fields;
  const std::string title = vs::text::trimmed(*args.text(1));
  const std::string content = vs::text::trimmed(*args.text(2));
  if (title.empty() || content.empty()) return vs::fail("Brimel note title and content are required.");
  // An absent id is handed on as absent. The reply carries the id of the saved note, which is how
  // a caller that gave none learns it.
  auto id = args.text(0);
  auto workspace_id = args.text(3);
  auto metas = args.text_map(4);
  BrimelStorageConfig config = read_brimel_storage_config(call.conn);

  if (!config.standalone()) {
    brimel::embedded::EntryInput input{id, title, content, metas, workspace_id};
    // The same derived links as a save in the desktop program, partners' links to it included.
    VS_TRY_DECL(auto saved, brimel::embedded::upsert_entry(call.conn, input, brimel::embedded::derive_links_after_save));
    return Json{{"id", saved.id}, {"storage_mode", "embedded"}, {"title", saved.title}};
  }

  VS_TRY_DECL(auto vault, open_standalone_vault(config, call.env));
  // Fields are filled by position, and id comes third here but first in EntryInput. Absent metas
  // become an empty map on this path, while the embedded path passes the optional on as decoded.
  brimel::UpsertNoteInput input{title, content, id, workspace_id, metas.value_or(std::map<std::string, std::string>{})};
  auto saved = brimel::upsert_note(vault, std::move(input));
  if (!saved) return vs::fail(saved.error().display());
  // Only this reply has created and updated_at; the embedded one stops at id, storage_mode and
  // title.
  return Json{{"created", saved->created},
              {"id", saved->id},
              {"storage_mode", "standalone"},
              {"title", saved->title},
              {"updated_at", saved->updated_at}};
}

}  // namespace mcp::tools
