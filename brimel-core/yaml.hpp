#pragma once
// A small YAML tree for front matter: read through libyaml's event parser with
// limits on nesting and alias expansion, written by our own emitter so that key
// order and scalar quoting are ours to decide.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brimel-core/error.hpp"

namespace brimel::yaml {

struct Value {
  // Scalars keep the kind they resolve to (YAML 1.2 core schema for plain scalars,
  // quoted ones are strings) so a rewrite keeps numbers numbers and texts texts.
  enum class Kind { Null, Bool, Int, Float, String, Sequence, Mapping };

  Kind kind = Kind::Null;
  std::string text;  // scalars: the text as read
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> entries;  // mapping, keys unique, order as read

  bool is_scalar() const { return kind != Kind::Sequence && kind != Kind::Mapping; }

  static Value scalar(Kind kind, std::string text) {
    Value v;
    v.kind = kind;
    v.text = std::move(text);
    return v;
  }
  static Value string(std::string text) { return scalar(Kind::String, std::move(text)); }

  friend bool operator==(const Value&, const Value&) = default;
};

std::string_view kind_name(Value::Kind kind);

struct Limits {
  int max_depth = 64;           // nested collections
  size_t max_nodes = 100000;    // nodes after alias expansion
  // Text (scalars and keys) that aliases add: a small file whose aliases repeat a long
  // anchored text would otherwise expand to gigabytes.
  size_t max_alias_bytes = size_t{1} << 20;
};

// The single document of `text`, whose root must be a mapping. The top level is
// returned as written, duplicate keys included, so callers can apply their own
// rules; nested mappings keep the later of two equal keys. Every failure is a
// YAML error.
Result<std::vector<std::pair<std::string, Value>>> parse_mapping_document(std::string_view text,
                                                                          const Limits& limits = {});

// ---- writing ----

// True when `text` can be written as a plain scalar and reads back as the same string.
bool plain_safe(std::string_view text);
// The scalar kind a plain scalar of this text resolves to.
Value::Kind resolve_plain(std::string_view text);

// Appends one "key: value" entry of a block mapping at the given indentation.
void write_entry(std::string& out, std::string_view key, const Value& value, int indent);
// A string scalar in a form that reads back as that string (plain or double-quoted).
std::string inline_string(std::string_view text);

}  // namespace brimel::yaml
