/*
 * Serves notes from a vault folder through the brimel library and converts its notes, links and
 * errors into the desktop's own types. Settings read from the database are resolved to a folder,
 * which open_vault opens or creates; the note, link, tag and import operations begin with that
 * step and let the vault go when they return. Notes are read and written through the vault object,
 * while links, tag hints and the note count come from its database connection. vault_status goes
 * another way, because asking for the status must not create a vault.
 */
#include "desktop/brimel_vault.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "brimel-core/index.hpp"
#include "brimel-core/query.hpp"
#include "brimel-core/text_util.hpp"
#include "platform/text/text.hpp"

namespace brimel_vault {

namespace {

namespace fs = std::filesystem;
using db::brimel::BrimelEntry;
using db::brimel::BrimelLinkRow;

// Blank text counts as absent, so an id or workspace of only spaces means none was given.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  std::string t = vs::text::trimmed(*s);
  if (t.empty()) return std::nullopt;
  return t;
}

std::optional<std::string> home_folder() {
  // An empty HOME is treated like an unset one and falls through to the password database.
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, so found must be checked too. pw_dir
  // points into buf, hence the copy before returning.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir && *found->pw_dir) {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

template <class T>
vs::Result<T> lib(brimel::Result<T> r) {
  if (!r) return vs::fail(r.error().display());
  // A void result holds no value to move out, so success becomes an empty result.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

// A metadata text that is a JSON object of texts, else none of it.
std::map<std::string, std::string> metas_from_json(const std::optional<std::string>& text) {
  std::map<std::string, std::string> out;
  if (!text) return out;
  // The false turns exceptions off: malformed text yields a discarded value, handled below as no
  // metadata.
  auto parsed = nlohmann::json::parse(*text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return out;
  for (const auto& [k, v] : parsed.items()) {
    // One value that is not a string drops the whole set: {"a":"x","b":1} gives an empty map, not
    // just "a".
    if (!v.is_string()) return {};
    out[k] = v.get<std::string>();
  }
  return out;
}

}  // namespace

vs::json::Value to_json(const BrimelVaultStatus& s) {
  vs::json::Value v = vs::json::Value::object();
  v["path"] = s.path;
  v["exists"] = s.exists;
  v["noteCount"] = s.note_count;
  v["vaultVersion"] = s.vault_version ? vs::json::Value(*s.vault_version) : vs::json::Value(nullptr);
  return v;
}

vs::json::Value import_report_json(const brimel::import_sorvel::ImportReport& r) {
  vs::json::Value v = vs::json::Value::object();
  v["imported"] = r.imported;
  v["updated"] = r.updated;
  v["skipped"] = r.skipped;
  v["linkCount"] = r.link_count;
  v["errors"] = r.errors;
  return v;
}

vs::Result<BrimelVaultSettings> read_settings(vs::sqlite::Connection& conn) {
  // A NULL mode reads as "embedded"; a missing row gives the same mode through the struct's
  // defaults.
  VS_TRY_DECL(auto row, conn.query_row("SELECT COALESCE(brimel_storage_mode, 'embedded'), brimel_vault_path "
                                       "FROM app_settings WHERE id = 1"));
  if (!row) return BrimelVaultSettings{};
  return BrimelVaultSettings{row->text(0), row->opt_text(1)};
}

std::string resolve_vault_path(const BrimelVaultSettings& settings) {
  std::string path = settings.vault_path && !vs::text::is_blank(*settings.vault_path) ? *settings.vault_path
                                                                                       : std::string(kDefaultVaultPath);
  if (path == "~" || path.starts_with("~/")) {
    // Cutting only the "~" keeps the slash: with home "/home/u", "~/notes" becomes
    // "/home/u/notes". "~bob/x" is not expanded, and without a known home the path stays as
    // written.
    if (auto home = home_folder()) path = *home + path.substr(1);
  }
  return path;
}

vs::Result<brimel::Vault> open_vault(const BrimelVaultSettings& settings) {
  const fs::path root = resolve_vault_path(settings);
  std::error_code ec;
  // symlink_status does not follow links, so a marker that is a dangling link still counts as
  // present and the folder is opened, not created.
  const bool marked = fs::exists(fs::symlink_status(root / brimel::Vault::kMarkerDir, ec));
  return lib(marked ? brimel::Vault::open(root) : brimel::Vault::create(root));
}

BrimelEntry note_to_entry(const brimel::Note& note) {
  const auto& fm = note.frontmatter;
  std::optional<std::string> metadata;
  if (!fm.metas.empty()) {
    nlohmann::json obj = nlohmann::json::object();
    for (const auto& [k, v] : fm.metas) obj[k] = v;
    // The replace handler substitutes invalid UTF-8, where the default one would throw.
    metadata = obj.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  // A note without a creation time reports its update time for both.
  return BrimelEntry{fm.id, fm.title, note.body, fm.tags, metadata, fm.workspace_id, fm.created_at.value_or(fm.updated),
                     fm.updated};
}

vs::Result<std::vector<BrimelEntry>> search_vault(const BrimelVaultSettings& settings, std::string_view query,
                                                  std::optional<int64_t> limit,
                                                  const std::optional<std::string>& workspace_id) {
  VS_TRY_DECL(auto vault, open_vault(settings));
  brimel::query::SearchOptions options;
  options.limit = limit.value_or(50);
  options.workspace_id = trimmed_or_none(workspace_id);
  // Only the id of a hit is used and the note is then read in full, so snippets would go unused.
  options.snippets = false;
  VS_TRY_DECL(auto hits, lib(brimel::query::search_notes(vault, query, options)));
  std::vector<BrimelEntry> out;
  for (const auto& hit : hits) {
    auto note = vault.read_note(hit.id);
    // A hit whose note cannot be read is left out, so fewer entries than hits may come back; the
    // order of the hits is kept.
    if (note) out.push_back(note_to_entry(*note));
  }
  return out;
}

vs::Result<std::optional<BrimelEntry>> get_vault_entry(const BrimelVaultSettings& settings, const std::string& id) {
  VS_TRY_DECL(auto vault, open_vault(settings));
  auto note = vault.read_note(id);
  if (!note) return std::optional<BrimelEntry>{};
  return std::optional<BrimelEntry>(note_to_entry(*note));
}

vs::Result<BrimelEntry> upsert_vault_entry(const BrimelVaultSettings& settings, const std::optional<std::string>& id,
                                           std::string_view title_in, std::string_view content_in,
                                           const std::optional<std::string>& metadata_json,
                                           const std::optional<std::string>& workspace_id,
                                           const std::optional<std::vector<std::string>>& tags_in) {
  VS_TRY_DECL(auto vault, open_vault(settings));
  const std::string title = vs::text::trimmed(title_in);
  const std::string content = vs::text::trimmed(content_in);
  if (title.empty()) return vs::fail(std::string(db::brimel::kTitleRequired));
  if (content.empty()) return vs::fail(std::string(db::brimel::kContentRequired));
  auto metas = metas_from_json(metadata_json);
  std::vector<std::string> tags;
  // An empty list means no tags; only an absent one falls back to the hashtags of the title.
  if (tags_in) {
    for (const auto& t : *tags_in) {
      std::string_view s = vs::text::trim(t);
      while (s.starts_with('#')) s.remove_prefix(1);
      // The second trim handles space after the signs: " ## work " becomes "## work", then "
      // work", then "work". A lone "#" ends up empty and is dropped.
      s = vs::text::trim(s);
      if (!s.empty()) tags.emplace_back(s);
    }
  } else {
    tags = db::brimel::extract_hashtag_labels(title);
  }
  const std::optional<std::string> workspace = trimmed_or_none(workspace_id);

  brimel::Note note;
  const std::optional<std::string> given = trimmed_or_none(id);
  bool existing = false;
  if (given) {
    auto read = vault.read_note(*given);
    if (read) {
      note = std::move(*read);
      existing = true;
    } else if (!read.error().is_not_found()) {
      // A file that is there but cannot be read is the user's: never overwrite it.
      return vs::fail(read.error().display());
    }
  }
  // An existing note keeps its other frontmatter, such as its id and creation time.
  if (existing) {
    note.frontmatter.title = title;
    note.body = content;
  } else {
    note = brimel::Note::new_note(title, content, vault.clock());
    // An id that was not found is no error: the new note is stored under it instead of the id it
    // was created with.
    if (given) note.frontmatter.id = *given;
  }
  // These three are replaced on existing notes as well, so leaving out the metadata or workspace
  // clears the stored one.
  note.frontmatter.metas = std::move(metas);
  note.frontmatter.workspace_id = workspace;
  note.frontmatter.tags = std::move(tags);
  VS_TRY(lib(vault.write_note(note)));
  return note_to_entry(note);
}

vs::Status delete_vault_entry(const BrimelVaultSettings& settings, const std::string& id) {
  VS_TRY_DECL(auto vault, open_vault(settings));
  // note_path maps "a/b" to the file of note "a_b": only a valid id may name a file.
  VS_TRY_DECL(auto valid, lib(brimel::vault::validate_note_id(id)));
  const fs::path file = vault.note_path(valid);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(file, ec))) {
    // remove returns false without an error when the file vanished after the check, which is fine
    // here. A real failure returns before the index is touched, so the note is not marked deleted
    // while its file remains.
    if (!fs::remove(file, ec) && ec) return vs::fail(ec.message());
  }
  return lib(brimel::index::mark_deleted(vault.conn(), valid));
}

vs::Result<std::vector<BrimelLinkRow>> list_vault_links(const BrimelVaultSettings& settings,
                                                         const std::optional<std::string>& source_id) {
  VS_TRY_DECL(auto vault, open_vault(settings));
  std::vector<BrimelLinkRow> out;
  if (source_id) {
    VS_TRY_DECL(auto links, lib(brimel::index::list_outgoing_links(vault.conn(), *source_id)));
    for (const auto& l : links) {
      // A link without a target id cannot form a row, which needs both ends.
      if (!l.target_id) continue;
      out.push_back(BrimelLinkRow{*source_id + "->" + *l.target_id, *source_id, *l.target_id, l.link_type});
    }
    return out;
  }
  VS_TRY_DECL(auto edges, lib(brimel::index::graph_edges(vault.conn())));
  // Rows of the whole graph get the fixed type "wiki"; only the branch for one source passes on
  // the link's own type.
  for (const auto& e : edges) out.push_back(BrimelLinkRow{e.source_id + "->" + e.target_id, e.source_id, e.target_id, "wiki"});
  return out;
}

vs::Result<std::vector<std::string>> list_vault_tag_hints(const BrimelVaultSettings& settings, std::string_view prefix,
                                                          std::optional<int64_t> limit,
                                                          const std::optional<std::string>& workspace_id) {
  VS_TRY_DECL(auto vault, open_vault(settings));
  // Prefix and tags are both lower-cased before comparing; a blank prefix matches every tag.
  const std::string needle = brimel::detail::unicode_lower(vs::text::trim(prefix));
  // A limit of 0 becomes 1, 500 becomes 100, and none means 20.
  const size_t cap = static_cast<size_t>(limit ? std::clamp<int64_t>(*limit, 1, 100) : 20);
  const std::optional<std::string> filter = trimmed_or_none(workspace_id);
  VS_TRY_DECL(auto stmt,
              vault.conn().prepare("SELECT tags_json, workspace_id FROM note_files WHERE deleted_at IS NULL"));
  std::vector<std::string> out;
  std::set<std::string> seen;
  while (out.size() < cap) {
    VS_TRY_DECL(auto row, stmt.step());
    if (!row) break;
    auto ws = stmt.opt_text(1);
    // Notes without a workspace always contribute. Those with one need an equal filter, so without
    // a filter they are skipped.
    if (ws && (!filter || *ws != *filter)) continue;
    for (const auto& tag : db::brimel::parse_tags_json(stmt.opt_text(0))) {
      std::string lower = brimel::detail::unicode_lower(tag);
      // seen holds lower-case forms: "Work" followed by "work" yields one hint, in the spelling
      // met first.
      if (!lower.starts_with(needle) || seen.contains(lower)) continue;
      seen.insert(lower);
      out.push_back(tag);
      if (out.size() >= cap) break;
    }
  }
  return out;
}

vs::Result<BrimelVaultStatus> vault_status(const BrimelVaultSettings& settings) {
  BrimelVaultStatus status;
  status.path = resolve_vault_path(settings);
  std::error_code ec;
  // Without the marker the status carries the path alone, with exists false and a count of 0.
  if (!fs::exists(fs::symlink_status(fs::path(status.path) / brimel::Vault::kMarkerDir, ec))) return status;
  VS_TRY_DECL(auto vault, lib(brimel::Vault::open(status.path)));
  VS_TRY_DECL(auto n, vault.conn().query_int64("SELECT COUNT(*) FROM note_files WHERE deleted_at IS NULL"));
  status.exists = true;
  status.note_count = n.value_or(0);
  // Unreadable meta does not fail the status; the version just stays unset.
  if (auto meta = vault.meta()) status.vault_version = meta->vault_version;
  return status;
}

vs::Result<brimel::import_sorvel::ImportReport> import_embedded_to_vault(const std::string& db_path,
                                                                         const BrimelVaultSettings& settings) {
  VS_TRY_DECL(auto vault, open_vault(settings));
  // The vault is already open at this point, so a rejected path can still leave a newly created
  // vault behind.
  if (!vs::text::is_valid_utf8(db_path)) return vs::fail("invalid db path");
  return lib(brimel::import_sorvel::import_sorvel_db(db_path, vault));
}

}  // namespace brimel_vault
