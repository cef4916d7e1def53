#pragma once
// A note: YAML front matter between two "---" fence lines, then the Markdown body,
// kept byte for byte.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brimel-core/error.hpp"
#include "brimel-core/yaml.hpp"
#include "platform/time/time.hpp"

namespace brimel {

// Keys are written in the order of the fields; `extra` holds every other key.
struct NoteFrontmatter {
  std::string id;
  std::string title;
  std::vector<std::string> tags;
  std::map<std::string, std::string> metas;  // ascending byte order
  std::optional<std::string> workspace_id;
  std::optional<std::string> created_at;
  std::string updated;  // RFC 3339 UTC; never parsed by the library
  std::map<std::string, yaml::Value> extra;

  friend bool operator==(const NoteFrontmatter&, const NoteFrontmatter&) = default;
};

struct Note {
  NoteFrontmatter frontmatter;
  std::string body;
  std::filesystem::path path;  // empty: not set

  // A fresh note: CUID2 id, the title's hashtags as tags, created_at = updated = now.
  static Note new_note(std::string title, std::string body, const vs::time::Clock& clock = vs::time::system_clock());

  // Reads a note from its file text; `path` only feeds the defaults of a file
  // without front matter and is kept in the note.
  static Result<Note> parse(std::string_view text, const std::filesystem::path& path,
                            const vs::time::Clock& clock = vs::time::system_clock());

  // The file must exist, be readable and be valid UTF-8 (else an IO error).
  static Result<Note> read(const std::filesystem::path& path, const vs::time::Clock& clock = vs::time::system_clock());

  std::string serialize() const;

  // Writes the file through a temporary file and a rename, creating missing folders.
  Status write() const;
};

// The default id of a file without front matter: "md_" and the FNV-1a hash of the path text.
std::string default_note_id_for_path(const std::filesystem::path& path);
// The file stem, trimmed; "Untitled" when there is none.
std::string default_note_title_for_path(const std::filesystem::path& path);

}  // namespace brimel
