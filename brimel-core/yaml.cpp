/*
 * Parses YAML text whose root is a mapping into an ordered list of key and value pairs, and writes
 * such pairs back as YAML text. On reading, libyaml events go one at a time to a Builder, which
 * keeps the open collections on a stack, expands aliases by copying and enforces the limits. On
 * writing, write_entry emits the key and picks a form for the value, recursing through the
 * sequence and mapping helpers. Both directions share resolve_plain: it types unquoted text on
 * reading and decides on writing whether text may stay unquoted. Booleans and numbers are carried
 * as their source text, so 0x1F is not rewritten as 31.
 */
#include "brimel-core/yaml.hpp"

#include <yaml.h>

#include <map>
#include <optional>

#include "platform/text/text.hpp"

namespace brimel::yaml {

std::string_view kind_name(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return "boolean";
    case Value::Kind::Int: return "integer";
    case Value::Kind::Float: return "float";
    case Value::Kind::String: return "string";
    case Value::Kind::Sequence: return "sequence";
    case Value::Kind::Mapping: return "mapping";
  }
  return "value";
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// False for empty input, so a bare prefix or sign such as "0x" or "-" is not taken for an integer
// by core_int.
bool all_of(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}
bool is_octal(char c) { return c >= '0' && c <= '7'; }

// A sign goes only with decimal digits: "-12" is an integer, while "-0x1F" is left with "0x1F"
// after the sign, fails the digit test and ends up a string.
bool core_int(std::string_view s) {
  if (s.starts_with("0o")) return all_of(s.substr(2), is_octal);
  if (s.starts_with("0x")) return all_of(s.substr(2), is_hex);
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  return all_of(s, is_digit);
}

bool core_float(std::string_view s) {
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return true;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  if (s == ".inf" || s == ".Inf" || s == ".INF") return true;
  // (\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
  size_t i = 0;
  size_t int_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  size_t frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
    // A dot needs a digit on at least one side: "1." and ".5" pass, "." does not.
    if (int_digits == 0 && frac_digits == 0) return false;
  } else if (int_digits == 0) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  // Leftover characters refuse the whole text: "1.2.3" stops at the second dot with i at 3 of 5
  // and stays a string.
  return i == s.size();
}

// Texts that some YAML reader (1.1 or 1.2) would take for something else than a
// string; quoted on writing so that no reader is misled.
bool looks_typed(std::string_view s) {
  static const char* const kWords[] = {"~",    "null", "Null",  "NULL",  "y",     "Y",     "yes",   "Yes",
                                       "YES",  "n",    "N",     "no",    "No",    "NO",    "true",  "True",
                                       "TRUE", "false", "False", "FALSE", "on",    "On",    "ON",    "off",
                                       "Off",  "OFF",  "=",     "<<"};
  for (const char* w : kWords) {
    if (s == w) return true;
  }
  std::string_view rest = s;
  if (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) rest.remove_prefix(1);
  if (rest.empty()) return false;
  std::string lower = vs::text::ascii_lower(rest);
  if (lower == ".inf" || lower == ".nan") return true;
  // From here the test is deliberately broad. "12:30", "2024-05-01", "1_000" and "0b11" consist
  // only of number-like characters and count as typed; "beef" starts with a letter and "12 apples"
  // contains a space, so neither does.
  if (!is_digit(rest[0]) && rest[0] != '.') return false;
  for (char c : rest) {
    bool numeric_char = is_hex(c) || c == 'x' || c == 'X' || c == 'o' || c == 'O' || c == '_' || c == '.' ||
                        c == ':' || c == '+' || c == '-';
    if (!numeric_char) return false;
  }
  return true;
}

// Characters a YAML stream may carry raw (libyaml refuses the others).
bool printable(char32_t cp) {
  if (cp == 0x09 || cp == 0x0A) return true;
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp >= 0x80 && cp <= 0x9F) return false;
  if (cp >= 0xD800 && cp <= 0xDFFF) return false;
  if (cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF) return false;
  // YAML 1.1 line breaks other than \n would split the scalar.
  if (cp == 0x2028 || cp == 0x2029) return false;
  return cp <= 0x10FFFF;
}

std::string double_quoted(std::string_view raw) {
  // The bytes are made valid UTF-8 before decoding, so the written text can differ from the input
  // where that was malformed.
  std::string text = vs::text::to_valid_utf8(raw);
  std::string out = "\"";
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    char32_t cp = vs::text::next_code_point(text, i);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (cp != '\t' && printable(cp)) {
      out.append(text, start, i - start);
      continue;
    }
    char buf[16];
    if (cp <= 0xFF) {
      std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(cp));
    } else if (cp <= 0xFFFF) {
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(cp));
    } else {
      std::snprintf(buf, sizeof buf, "\\U%08X", static_cast<unsigned>(cp));
    }
    out += buf;
  }
  out += '"';
  return out;
}

// Multi-line texts go out as literal block scalars when every line can be carried
// raw; anything unusual falls back to a double-quoted scalar.
bool block_safe(std::string_view text) {
  if (text.find('\n') == std::string_view::npos) return false;
  if (!vs::text::is_valid_utf8(text)) return false;
  bool has_content = false;
  size_t i = 0;
  while (i < text.size()) {
    char32_t cp = vs::text::next_code_point(text, i);
    // A carriage return is not printable here, so "a\r\nb" is refused as a block and goes out
    // double-quoted with both breaks escaped.
    if (cp == '\t' || !printable(cp)) return false;
    if (cp != '\n' && cp != ' ') has_content = true;
  }
  // Text made only of spaces and line breaks is refused, as write_block needs at least one line
  // with content.
  return has_content;
}

// n must not be negative: the cast to size_t would turn it into a huge length.
std::string pad(int n) { return std::string(static_cast<size_t>(n), ' '); }

// Writes the part after "key:", with lines two columns deeper than the key. The chomping sign
// records the trailing breaks: "a\nb" has none and gets "-", "a\n" has one and gets no sign,
// "a\n\n" has two and gets "+" plus one extra empty line.
void write_block(std::string& out, std::string_view text, int indent) {
  size_t trailing = 0;
  while (trailing < text.size() && text[text.size() - 1 - trailing] == '\n') ++trailing;
  // The explicit 2 fixes the indentation. Without it a reader would infer it from the first
  // non-empty line and swallow leading spaces that belong to the text.
  out += " |2";
  if (trailing == 0) out += '-';
  if (trailing > 1) out += '+';
  out += '\n';
  std::string_view body = text.substr(0, text.size() - trailing);
  size_t pos = 0;
  for (;;) {
    size_t nl = body.find('\n', pos);
    std::string_view line = body.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // Empty lines get no padding, so no trailing blanks are written; a reader still takes them as
    // empty lines of the block.
    if (!line.empty()) {
      out += pad(indent + 2);
      out += line;
    }
    out += '\n';
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  // The break that ended the last line is already out; kept trailing breaks follow.
  for (size_t k = 1; k < trailing; ++k) out += '\n';
}

void write_key(std::string& out, std::string_view key, int indent) {
  out += pad(indent);
  std::string written = inline_string(key);
  // Readers refuse an implicit key whose written form (quotes and escapes included)
  // passes 1024 characters; counted in bytes, the test errs on the safe side.
  if (written.size() > 1000) {
    // The explicit key form: the key stands on its own line after "? " and the colon follows at
    // the same column. write_entry then appends the value after that colon exactly as it does for
    // a short key.
    out += "? ";
    out += written;
    out += '\n';
    out += pad(indent);
    out += ':';
    return;
  }
  out += written;
  out += ':';
}

void write_scalar_inline(std::string& out, const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null: out += "null"; return;
    case Value::Kind::Bool:
    case Value::Kind::Int:
    case Value::Kind::Float:
      // The text goes out bare only if reading it back gives the same kind. An Int holding "1.5"
      // would come back as a Float, so it is written as the quoted string "1.5" instead.
      if (resolve_plain(v.text) == v.kind) {
        out += v.text;
        return;
      }
      out += inline_string(v.text);
      return;
    default: out += inline_string(v.text); return;
  }
}

void write_sequence_items(std::string& out, const std::vector<Value>& items, int indent);

// Closes the recursion: write_entry handles a nested collection by calling back into this function
// or write_sequence_items.
void write_mapping_entries(std::string& out, const std::vector<std::pair<std::string, Value>>& entries,
                           int indent) {
  for (const auto& [k, v] : entries) write_entry(out, k, v, indent);
}

void write_sequence_items(std::string& out, const std::vector<Value>& items, int indent) {
  for (const Value& item : items) {
    out += pad(indent);
    out += '-';
    if (item.kind == Value::Kind::Sequence) {
      if (item.items.empty()) {
        out += " []\n";
      } else {
        out += '\n';
        write_sequence_items(out, item.items, indent + 2);
      }
    } else if (item.kind == Value::Kind::Mapping) {
      if (item.entries.empty()) {
        out += " {}\n";
      } else {
        // The nested mapping starts on the line after the dash, two columns in, so its entries can
        // be written by the same code as entries under a key.
        out += '\n';
        write_mapping_entries(out, item.entries, indent + 2);
      }
    } else {
      // Strings inside a sequence always stay on one line; block scalars are used only for mapping
      // values, so the item "a\nb" is written double-quoted with an escaped break.
      out += ' ';
      write_scalar_inline(out, item);
      out += '\n';
    }
  }
}

// ---- reading ----

struct Parser {
  yaml_parser_t p;
  Parser() { yaml_parser_initialize(&p); }
  ~Parser() { yaml_parser_delete(&p); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
};

struct Event {
  yaml_event_t e{};
  // Set only after yaml_parser_parse succeeds, so the destructor releases only events that libyaml
  // filled in, including when a limit error returns early from the loop.
  bool live = false;
  ~Event() {
    if (live) yaml_event_delete(&e);
  }
};

std::string parser_problem(const yaml_parser_t& p) {
  std::string out = p.problem != nullptr ? p.problem : "invalid YAML";
  // libyaml counts lines and columns from zero; messages count from one.
  out += " at line " + std::to_string(p.problem_mark.line + 1) + " column " +
         std::to_string(p.problem_mark.column + 1);
  if (p.context != nullptr) {
    out += " (";
    out += p.context;
    out += ")";
  }
  return out;
}

std::string mark_text(const yaml_mark_t& m) {
  return " at line " + std::to_string(m.line + 1) + " column " + std::to_string(m.column + 1);
}

constexpr std::string_view kCoreTag = "tag:yaml.org,2002:";

// A tag takes precedence over the quoting style. Bool, int and float tags hold only when the text
// resolves to that kind, so `!!int 12` is an integer but `!!int abc` is a string. A null tag is
// accepted with any text, and unrecognised tags give a string.
Value scalar_from_event(const yaml_event_t& e) {
  std::string text(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
  const char* tag = reinterpret_cast<const char*>(e.data.scalar.tag);
  if (tag != nullptr) {
    std::string_view t(tag);
    Value::Kind wanted = Value::Kind::String;
    if (t.starts_with(kCoreTag)) {
      std::string_view name = t.substr(kCoreTag.size());
      if (name == "null") return Value::scalar(Value::Kind::Null, std::move(text));
      if (name == "bool") wanted = Value::Kind::Bool;
      if (name == "int") wanted = Value::Kind::Int;
      if (name == "float") wanted = Value::Kind::Float;
    }
    if (wanted != Value::Kind::String && resolve_plain(text) == wanted) return Value::scalar(wanted, std::move(text));
    return Value::string(std::move(text));
  }
  // Only unquoted scalars are typed by their text: 12 is an integer, while "12" in quotes and
  // block scalars are strings.
  if (e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE) {
    Value::Kind kind = resolve_plain(text);
    return Value::scalar(kind, std::move(text));
  }
  return Value::string(std::move(text));
}

struct Size {
  size_t nodes = 0;
  size_t bytes = 0;
};

// Gives the cost of copying a value, charged at each alias to it. Keys add bytes but no node: {a:
// bc} measures 2 nodes (the mapping and its value) and 3 bytes.
void measure(const Value& v, Size& size) {
  size.nodes += 1;
  size.bytes += v.text.size();
  for (const Value& item : v.items) measure(item, size);
  for (const auto& entry : v.entries) {
    size.bytes += entry.first.size();
    measure(entry.second, size);
  }
}

// A collection still being read. In a mapping, has_key tells whether the next finished node is a
// value for key or a new key.
struct Frame {
  Value value;
  std::string anchor;
  bool is_root = false;
  bool has_key = false;
  std::string key;
};

// Builds the value tree from events. A finished node, whether scalar, alias copy or closed
// collection, passes through attach, which hands it to the innermost open frame or makes it the
// root. After a failed Status the parse is abandoned, so partial state is never used.
class Builder {
 public:
  explicit Builder(const Limits& limits) : limits_(limits) {}

  // Parsed nodes and alias copies share one running total, and exactly max_nodes is still
  // accepted. Nested aliases add up quickly: a list of 9 scalars measures 10 nodes, and a list of
  // 9 aliases to it measures 91, all charged again when that list is itself aliased.
  Status count(size_t n) {
    nodes_ += n;
    if (nodes_ > limits_.max_nodes) {
      return fail(BrimelError::yaml("document has more than " + std::to_string(limits_.max_nodes) +
                                    " nodes (alias expansion limit)"));
    }
    return {};
  }

  Status count_alias_bytes(size_t n, const yaml_mark_t& mark) {
    alias_bytes_ += n;
    if (alias_bytes_ > limits_.max_alias_bytes) {
      return fail(BrimelError::yaml("aliases expand to more than " + std::to_string(limits_.max_alias_bytes) +
                                    " bytes of text (alias expansion limit)" + mark_text(mark)));
    }
    return {};
  }

  Status open(Value::Kind kind, const char* anchor, const yaml_mark_t& mark) {
    // Tested before the push: with max_depth 2, [[1]] is accepted and the third bracket of [[[1]]]
    // is refused.
    if (static_cast<int>(stack_.size()) >= limits_.max_depth) {
      return fail(BrimelError::yaml("nesting deeper than " + std::to_string(limits_.max_depth) + " levels" +
                                    mark_text(mark)));
    }
    BRIMEL_TRY(count(1));
    Frame f;
    f.value.kind = kind;
    if (anchor != nullptr) f.anchor = anchor;
    f.is_root = stack_.empty() && !have_root_;
    stack_.push_back(std::move(f));
    return {};
  }

  // Relies on libyaml pairing start and end events, so the stack is not empty here. The anchor is
  // registered only now, when the value is complete.
  Status close(const yaml_mark_t& mark) {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    if (f.has_key) return fail(BrimelError::yaml("mapping key without value" + mark_text(mark)));
    return attach(std::move(f.value), f.anchor, mark);
  }

  Status scalar(const yaml_event_t& e) {
    BRIMEL_TRY(count(1));
    const char* anchor = reinterpret_cast<const char*>(e.data.scalar.anchor);
    return attach(scalar_from_event(e), anchor != nullptr ? anchor : "", e.start_mark);
  }

  // Anchors are known only once their node is finished, so an alias inside the collection that
  // carries the anchor cannot refer to that collection, and no cycle can arise.
  Status alias(const yaml_event_t& e) {
    std::string name = reinterpret_cast<const char*>(e.data.alias.anchor);
    auto it = anchors_.find(name);
    if (it == anchors_.end()) {
      return fail(BrimelError::yaml("unknown anchor `" + name + "`" + mark_text(e.start_mark)));
    }
    // Checked before the copy is made, so a refused alias never allocates.
    BRIMEL_TRY(count(it->second.size.nodes));
    BRIMEL_TRY(count_alias_bytes(it->second.size.bytes, e.start_mark));
    return attach(it->second.value, "", e.start_mark);
  }

  bool have_root() const { return have_root_; }
  Value& root() { return root_; }
  std::vector<std::pair<std::string, Value>>& root_entries() { return root_entries_; }

 private:
  Status attach(Value v, const std::string& anchor, const yaml_mark_t& mark) {
    // The anchored copy is taken before v is moved into its parent. Reusing an anchor name
    // replaces the earlier value for later aliases; copies already attached keep the old one.
    if (!anchor.empty()) {
      Size size;
      measure(v, size);
      anchors_[anchor] = Anchored{v, size};
    }
    if (stack_.empty()) {
      root_ = std::move(v);
      have_root_ = true;
      return {};
    }
    Frame& top = stack_.back();
    if (top.value.kind == Value::Kind::Sequence) {
      top.value.items.push_back(std::move(v));
      return {};
    }
    if (!top.has_key) {
      if (!v.is_scalar()) {
        return fail(BrimelError::yaml(std::string("a mapping key must be a scalar, found a ") +
                                      std::string(kind_name(v.kind)) + mark_text(mark)));
      }
      // Only the key's text is kept, so `1` and `"1"` name the same key and `~` becomes the key
      // "~". Since "<<" gets no special handling, it is stored like any other key.
      top.key = std::move(v.text);
      top.has_key = true;
      return {};
    }
    top.has_key = false;
    // Root pairs keep their order and their duplicates, leaving those to the caller. In a nested
    // mapping a repeated key overwrites the value at its first position: {a: 1, b: 2, a: 3}
    // becomes a: 3, b: 2.
    if (top.is_root) {
      root_entries_.emplace_back(std::move(top.key), std::move(v));
      return {};
    }
    for (auto& entry : top.value.entries) {
      if (entry.first == top.key) {
        entry.second = std::move(v);
        return {};
      }
    }
    top.value.entries.emplace_back(std::move(top.key), std::move(v));
    return {};
  }

  struct Anchored {
    Value value;
    Size size;
  };

  Limits limits_;
  size_t nodes_ = 0;
  size_t alias_bytes_ = 0;
  std::vector<Frame> stack_;
  std::map<std::string, Anchored> anchors_;
  bool have_root_ = false;
  Value root_;
  std::vector<std::pair<std::string, Value>> root_entries_;
};

}  // namespace

// Null, boolean and number forms are matched by exact spelling, so "nUll" and "yes" are strings.
// Empty text is null, which is how a key with nothing after its colon gets its value.
Value::Kind resolve_plain(std::string_view s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return Value::Kind::Null;
  if (s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE") {
    return Value::Kind::Bool;
  }
  if (core_int(s)) return Value::Kind::Int;
  if (core_float(s)) return Value::Kind::Float;
  return Value::Kind::String;
}

// Decides whether text can be written without quotes and still be read as the same string. It errs
// towards quoting: commas and brackets are refused anywhere, although they matter only inside flow
// collections.
bool plain_safe(std::string_view s) {
  if (s.empty()) return false;
  if (!vs::text::is_valid_utf8(s)) return false;
  static constexpr std::string_view kLeading = "-?:,[]{}#&*!|>'\"%@` .";
  if (kLeading.find(s.front()) != std::string_view::npos) return false;
  if (s.back() == ' ' || s.back() == ':') return false;
  // A colon or hash is special only next to a space: "a:b" and "a#b" may stay plain, while "a: b"
  // would read as a mapping and "a #b" would lose its end as a comment.
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return false;
  if (s.find_first_of(",[]{}") != std::string_view::npos) return false;
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp = vs::text::next_code_point(s, i);
    if (cp == '\t' || cp == '\n' || !printable(cp)) return false;
    // Non-breaking and other Unicode spaces at the ends would be lost by trimming readers.
  }
  if (vs::text::trim(s).size() != s.size()) return false;
  // This covers the module's own reader; looks_typed then adds words and forms that other readers
  // would convert, such as "yes" or "12:30".
  if (resolve_plain(s) != Value::Kind::String) return false;
  return !looks_typed(s);
}

std::string inline_string(std::string_view text) {
  if (plain_safe(text)) return std::string(text);
  return double_quoted(text);
}

// Appends one complete entry including its final line break, so calls can follow one another on
// the same out. Empty collections are written as [] or {}, because a bare "key:" would read back
// as null.
void write_entry(std::string& out, std::string_view key, const Value& value, int indent) {
  write_key(out, key, indent);
  switch (value.kind) {
    case Value::Kind::Sequence:
      if (value.items.empty()) {
        out += " []\n";
      } else {
        out += '\n';
        // Items stand at the key's own column, which YAML allows for a sequence under a key; a
        // nested mapping has to be indented, or its keys would join the parent.
        write_sequence_items(out, value.items, indent);
      }
      return;
    case Value::Kind::Mapping:
      if (value.entries.empty()) {
        out += " {}\n";
      } else {
        out += '\n';
        write_mapping_entries(out, value.entries, indent + 2);
      }
      return;
    case Value::Kind::String:
      if (block_safe(value.text)) {
        write_block(out, value.text, indent);
        return;
      }
      [[fallthrough]];
    default:
      out += ' ';
      write_scalar_inline(out, value);
      out += '\n';
      return;
  }
}

// Pulls events until the stream ends or a step fails. Only the end of the stream yields a result,
// so a syntax error or a second document after a good mapping still fails the whole parse.
Result<std::vector<std::pair<std::string, Value>>> parse_mapping_document(std::string_view text,
                                                                          const Limits& limits) {
  Parser parser;
  yaml_parser_set_input_string(&parser.p, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  // Set before the first parse call so that libyaml does not guess the encoding from the leading
  // bytes.
  yaml_parser_set_encoding(&parser.p, YAML_UTF8_ENCODING);
  Builder builder(limits);
  int documents = 0;
  for (;;) {
    Event ev;
    if (!yaml_parser_parse(&parser.p, &ev.e)) return fail(BrimelError::yaml(parser_problem(parser.p)));
    ev.live = true;
    switch (ev.e.type) {
      case YAML_STREAM_END_EVENT:
        // Reached for empty or comment-only text, where no document starts. A lone "---" does
        // start one, whose root is null, and fails the mapping check below instead.
        if (documents == 0) return fail(BrimelError::yaml("front matter holds no YAML document"));
        if (!builder.have_root() || builder.root().kind != Value::Kind::Mapping) {
          std::string found = builder.have_root() ? std::string(kind_name(builder.root().kind)) : "nothing";
          return fail(BrimelError::yaml("front matter must be a mapping, found a " + found));
        }
        // The pairs come from root_entries because attach stores them there; the entries of root()
        // itself stay empty for a root mapping.
        return std::move(builder.root_entries());
      case YAML_DOCUMENT_START_EVENT:
        if (++documents > 1) {
          return fail(BrimelError::yaml("front matter holds more than one YAML document" +
                                        mark_text(ev.e.start_mark)));
        }
        break;
      case YAML_SCALAR_EVENT: BRIMEL_TRY(builder.scalar(ev.e)); break;
      case YAML_ALIAS_EVENT: BRIMEL_TRY(builder.alias(ev.e)); break;
      case YAML_SEQUENCE_START_EVENT:
        BRIMEL_TRY(builder.open(Value::Kind::Sequence, reinterpret_cast<const char*>(ev.e.data.sequence_start.anchor),
                                ev.e.start_mark));
        break;
      case YAML_MAPPING_START_EVENT:
        BRIMEL_TRY(builder.open(Value::Kind::Mapping, reinterpret_cast<const char*>(ev.e.data.mapping_start.anchor),
                                ev.e.start_mark));
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: BRIMEL_TRY(builder.close(ev.e.start_mark)); break;
      default: break;
    }
  }
}

}  // namespace brimel::yaml
