/*
 * Converts notes between their file text, a YAML frontmatter block followed by the body, and the
 * Note structure. Reading goes from the file through a UTF-8 check to parse, which cuts the text
 * at the fences and hands the block to the YAML reader; a note without frontmatter gets an id,
 * title and times made up for it. Writing goes through serialize, which puts the known keys in a
 * fixed order and the unknown ones after them, so foreign keys survive a round trip. Errors are
 * passed up as results, and a failed parse returns no partial note.
 */
#include "brimel-core/note.hpp"

#include <array>
#include <set>

#include "brimel-core/fsio.hpp"
#include "brimel-core/tags.hpp"
#include "brimel-core/text_util.hpp"
#include "platform/ids/cuid2.hpp"
#include "platform/text/text.hpp"

namespace brimel {

namespace {

// Keys listed here are read into fields of their own and are skipped among the extras when
// writing. A new entry therefore needs a branch in frontmatter_from_yaml and a line in serialize,
// or its value is silently dropped.
constexpr std::array<std::string_view, 7> kKnownKeys = {"id",           "title",      "tags",   "metas",
                                                        "workspace_id", "created_at", "updated"};

bool is_known_key(std::string_view key) {
  for (std::string_view k : kKnownKeys) {
    if (k == key) return true;
  }
  return false;
}

BrimelError wrong_kind(std::string_view key, std::string_view expected, const yaml::Value& v) {
  return BrimelError::yaml("invalid type for `" + std::string(key) + "`: expected " + std::string(expected) +
                           ", found a " + std::string(yaml::kind_name(v.kind)));
}

Result<std::string> scalar_text(std::string_view key, const yaml::Value& v) {
  if (!v.is_scalar()) return fail(wrong_kind(key, "a scalar", v));
  return v.text;
}

Result<std::optional<std::string>> optional_text(std::string_view key, const yaml::Value& v) {
  // A null value counts as absent, so serialize later leaves the key out.
  if (v.kind == yaml::Value::Kind::Null) return std::optional<std::string>{};
  VS_TRY_DECL(auto text, scalar_text(key, v));
  return std::optional<std::string>(std::move(text));
}

Result<std::vector<std::string>> text_list(std::string_view key, const yaml::Value& v) {
  std::vector<std::string> out;
  if (v.kind == yaml::Value::Kind::Null) return out;
  if (v.kind != yaml::Value::Kind::Sequence) return fail(wrong_kind(key, "a sequence", v));
  for (const yaml::Value& item : v.items) {
    // One item that is not a scalar fails the whole list, and with it the note.
    VS_TRY_DECL(auto text, scalar_text(key, item));
    out.push_back(std::move(text));
  }
  return out;
}

Result<std::map<std::string, std::string>> text_map(std::string_view key, const yaml::Value& v) {
  std::map<std::string, std::string> out;
  if (v.kind == yaml::Value::Kind::Null) return out;
  if (v.kind != yaml::Value::Kind::Mapping) return fail(wrong_kind(key, "a mapping", v));
  for (const auto& [k, item] : v.entries) {
    // The error names the outer key, not the entry inside the mapping that has the wrong kind.
    VS_TRY_DECL(auto text, scalar_text(key, item));
    out[k] = std::move(text);
  }
  return out;
}

// Null has many spellings; other keys keep the value, not the spelling.
void normalize_nulls(yaml::Value& v) {
  if (v.kind == yaml::Value::Kind::Null) v.text = "null";
  for (yaml::Value& item : v.items) normalize_nulls(item);
  for (auto& entry : v.entries) normalize_nulls(entry.second);
}

Result<NoteFrontmatter> frontmatter_from_yaml(std::string_view yaml_text) {
  VS_TRY_DECL(auto entries, yaml::parse_mapping_document(yaml_text));
  NoteFrontmatter fm;
  // The views point at the keys inside entries, which must stay unchanged while the loop runs;
  // only the values are moved out.
  std::set<std::string_view> seen;
  bool has_id = false, has_title = false, has_updated = false;
  for (auto& [key, value] : entries) {
    if (!is_known_key(key)) {
      normalize_nulls(value);
      // Unknown keys skip the duplicate check below; should one come twice, the later value wins.
      fm.extra[key] = std::move(value);
      continue;
    }
    if (!seen.insert(key).second) return fail(BrimelError::yaml("duplicate field `" + key + "`"));
    if (key == "id") {
      VS_TRY_DECL(auto t, scalar_text(key, value));
      fm.id = std::move(t);
      has_id = true;
    } else if (key == "title") {
      VS_TRY_DECL(auto t, scalar_text(key, value));
      fm.title = std::move(t);
      has_title = true;
    } else if (key == "updated") {
      VS_TRY_DECL(auto t, scalar_text(key, value));
      fm.updated = std::move(t);
      has_updated = true;
    } else if (key == "tags") {
      VS_TRY_DECL(auto t, text_list(key, value));
      fm.tags = std::move(t);
    } else if (key == "metas") {
      VS_TRY_DECL(auto t, text_map(key, value));
      fm.metas = std::move(t);
    } else if (key == "workspace_id") {
      VS_TRY_DECL(auto t, optional_text(key, value));
      fm.workspace_id = std::move(t);
    } else if (key == "created_at") {
      VS_TRY_DECL(auto t, optional_text(key, value));
      fm.created_at = std::move(t);
    }
  }
  // The flags record that the key was present, not that it has text, so an empty quoted title is
  // accepted.
  if (!has_id) return fail(BrimelError::yaml("missing field `id`"));
  if (!has_title) return fail(BrimelError::yaml("missing field `title`"));
  if (!has_updated) return fail(BrimelError::yaml("missing field `updated`"));
  return fm;
}

// Where the closing fence starts in `rest`, and where the body starts after its break.
struct Fence {
  size_t start;
  size_t body;
};

// Looks for "---" alone on its line. For "id: a\n---\nbody" the fence starts at 6 and the body at
// 10, past the line break. Dashes inside a line, a line of four dashes, or a fence followed by a
// space do not close the block.
std::optional<Fence> find_closing_fence(std::string_view rest) {
  size_t pos = 0;
  for (;;) {
    size_t f = rest.find("---", pos);
    if (f == std::string_view::npos) return std::nullopt;
    bool line_start = f == 0 || rest[f - 1] == '\n';
    size_t after = f + 3;
    if (line_start) {
      // A fence that ends the text needs no line break; the body offset equals the size, which
      // makes the body empty.
      if (after == rest.size()) return Fence{f, after};
      if (rest[after] == '\n') return Fence{f, after + 1};
      if (rest[after] == '\r' && after + 1 < rest.size() && rest[after + 1] == '\n') return Fence{f, after + 2};
    }
    pos = after;
  }
}

std::string now_text(const vs::time::Clock& clock) { return vs::time::format_rfc3339_utc(clock.now()); }

}  // namespace

// Hashes the path text, so a file without frontmatter keeps the same id at each parse as long as
// it is named by the same path. A relative and an absolute path to one file give different ids.
std::string default_note_id_for_path(const std::filesystem::path& path) {
  std::string text = vs::text::to_valid_utf8(path.string());
  for (char& c : text) {
    // Both separators must hash alike, or the same path written with backslashes would give
    // another id.
    if (c == '\\') c = '/';
  }
  return "md_" + detail::fnv1a_hex(text);
}

std::string default_note_title_for_path(const std::filesystem::path& path) {
  std::filesystem::path name = path.filename();
  std::string n = name.string();
  if (n.empty() || n == "." || n == "..") return "Untitled";
  // Only the last extension goes: "plan.v2.md" becomes "plan.v2".
  std::string stem = name.stem().string();
  if (!vs::text::is_valid_utf8(stem)) return "Untitled";
  std::string_view trimmed = vs::text::trim(stem);
  if (trimmed.empty()) return "Untitled";
  return std::string(trimmed);
}

// The new note has no path yet; write refuses it until the caller sets one.
Note Note::new_note(std::string title, std::string body, const vs::time::Clock& clock) {
  Note note;
  note.frontmatter.id = vs::ids::cuid2();
  // The tags are read from the title before the next line moves it away.
  note.frontmatter.tags = tags::extract_hashtag_labels(title);
  note.frontmatter.title = std::move(title);
  std::string now = now_text(clock);
  // One clock reading serves both times, so a new note starts with created_at equal to updated.
  note.frontmatter.created_at = now;
  note.frontmatter.updated = std::move(now);
  note.body = std::move(body);
  return note;
}

Result<Note> Note::parse(std::string_view text, const std::filesystem::path& path, const vs::time::Clock& clock) {
  Note note;
  note.path = path;
  // Leading whitespace is skipped only to find the opening fence. Without a fence the body keeps
  // the full text, that whitespace included.
  std::string_view start = vs::text::trim_start(text);
  // The dashes need a line break right after them; a text that is just "---" is body, not an
  // opening fence.
  bool opened = start.size() >= 4 && start.starts_with("---") &&
                (start[3] == '\n' || (start[3] == '\r' && start.size() >= 5 && start[4] == '\n'));
  std::string_view yaml_text;
  if (!opened) {
    note.body = std::string(text);
  } else {
    std::string_view rest = start.substr(start[3] == '\n' ? 4 : 5);
    auto fence = find_closing_fence(rest);
    // An opened block that never closes is an error; the text is not taken as body instead.
    if (!fence) return fail(BrimelError::message("unclosed frontmatter"));
    yaml_text = rest.substr(0, fence->start);
    note.body = std::string(rest.substr(fence->body));
  }

  // True both without a frontmatter block and with an empty one, so neither fails over missing
  // required keys.
  if (vs::text::is_blank(yaml_text)) {
    NoteFrontmatter& fm = note.frontmatter;
    // With no path there is nothing stable to derive an id from, so each parse of such a text
    // gives a new one.
    fm.id = path.empty() ? vs::ids::cuid2() : default_note_id_for_path(path);
    fm.title = default_note_title_for_path(path);
    fm.created_at = now_text(clock);
    fm.updated = now_text(clock);
  } else {
    VS_TRY_DECL(auto fm, frontmatter_from_yaml(yaml_text));
    note.frontmatter = std::move(fm);
  }
  // Applies to an explicit empty list as well: a note with "tags: []" and a hashtag in its title
  // gets the title's tags.
  if (note.frontmatter.tags.empty()) note.frontmatter.tags = tags::extract_hashtag_labels(note.frontmatter.title);
  return note;
}

Result<Note> Note::read(const std::filesystem::path& path, const vs::time::Clock& clock) {
  VS_TRY_DECL(auto text, fsio::read_file(path));
  // parse does not check the encoding itself, so text from disk is checked before it gets there.
  if (!vs::text::is_valid_utf8(text)) {
    return fail(BrimelError::io("stream did not contain valid UTF-8: " + path.string()));
  }
  return parse(text, path, clock);
}

// Writes updated as it stands; a caller that changes the note must set the new time first.
std::string Note::serialize() const {
  const NoteFrontmatter& fm = frontmatter;
  using yaml::Value;
  std::string out = "---\n";
  yaml::write_entry(out, "id", Value::string(fm.id), 0);
  yaml::write_entry(out, "title", Value::string(fm.title), 0);
  Value tags_value;
  tags_value.kind = Value::Kind::Sequence;
  // The same fallback as in parse, repeated because tags may have been cleared since. Emptying the
  // list therefore does not remove tags that the title still names.
  std::vector<std::string> tags = fm.tags.empty() ? tags::extract_hashtag_labels(fm.title) : fm.tags;
  for (std::string& t : tags) tags_value.items.push_back(Value::string(std::move(t)));
  yaml::write_entry(out, "tags", tags_value, 0);
  Value metas_value;
  metas_value.kind = Value::Kind::Mapping;
  for (const auto& [k, v] : fm.metas) metas_value.entries.emplace_back(k, Value::string(v));
  yaml::write_entry(out, "metas", metas_value, 0);
  if (fm.workspace_id) yaml::write_entry(out, "workspace_id", Value::string(*fm.workspace_id), 0);
  if (fm.created_at) yaml::write_entry(out, "created_at", Value::string(*fm.created_at), 0);
  yaml::write_entry(out, "updated", Value::string(fm.updated), 0);
  for (const auto& [k, v] : fm.extra) {
    // A known key among the extras would make the file unreadable (duplicate field).
    if (is_known_key(k)) continue;
    yaml::write_entry(out, k, v, 0);
  }
  out += "---\n";
  // The body follows the fence's line break with nothing added, which is where parse starts
  // reading it, so repeated saves do not grow it.
  out += body;
  return out;
}

Status Note::write() const {
  // Both checks come before any disk access, so a refused note leaves no new folders behind. A
  // body with invalid UTF-8 would make a file that read rejects.
  if (path.empty()) return fail(BrimelError::message("note path not set"));
  if (!vs::text::is_valid_utf8(body)) return fail(BrimelError::message("note body is not valid UTF-8"));
  BRIMEL_TRY(fsio::create_folders(path.parent_path()));
  return fsio::write_file_atomic(path, serialize());
}

}  // namespace brimel
