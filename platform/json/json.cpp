/*
 * Reads JSON text into values, writes values back as text, and gives typed access to object
 * fields. Parsing feeds the library's events to a builder that enforces depth, count and
 * duplicate-key rules, and the first broken rule stops the read with its message. Writing goes
 * through the library's dump or through a faster string writer that falls back to it for invalid
 * UTF-8. The field readers share one lookup and one kind test, so absent, null and wrongly typed
 * fields are treated alike across types.
 */
#include "platform/json/json.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace vs::json {

namespace {

// Builds the value from the parser's events. Each open object collects its members in
// a plain list with a flat hash index of their keys (for the duplicate check) and
// becomes the object type once, at its end: the order-keeping map searches its keys
// linearly on every insert, which made large objects quadratic.
template <class J>
class Builder {
 public:
  using Object = typename J::object_t;
  using Array = typename J::array_t;
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;

  // A null `wide` means oversized integers are not recorded.
  Builder(int max_depth, std::vector<WideInteger>* wide) : max_depth_(max_depth), wide_(wide) {}
  // Optional, and to be called before parsing. Without it the count has no practical limit and a
  // duplicate key is reported only in the error text.
  void limit(size_t max_values, std::string* duplicate_key) {
    max_values_ = max_values;
    duplicate_key_ = duplicate_key;
  }

  // Each event returns true to go on; false makes the parser stop at once.
  bool null() { return put(J(nullptr)); }
  bool boolean(bool v) { return put(J(v)); }
  bool number_integer(number_integer_t v) { return put(J(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(J(v)); }
  bool number_float(number_float_t v, const string_t& literal) {
    // The parser reports an integer too big for 64 bits as a float. A literal with no point or
    // exponent, such as 18446744073709551616, is therefore an integer that lost digits, and its
    // text is kept. The pointer must be taken before put(), which moves the position on.
    if (wide_ != nullptr && literal.find_first_of(".eE") == string_t::npos) {
      wide_->push_back(WideInteger{pointer_here(), literal});
    }
    return put(J(v));
  }
  bool string(string_t& v) { return put(J(std::move(v))); }
  // The event interface demands this method, though JSON text does not produce the event.
  bool binary(binary_t&) { return fail_with("binary values are not JSON"); }

  // The size argument is ignored; for JSON text the parser does not know it in advance.
  bool start_object(std::size_t) { return open(true); }
  bool key(string_t& k) {
    Frame& f = frames_[depth_ - 1];
    // Checked before the value is read, and only against keys of the same object: {"a":{"a":1}} is
    // fine.
    if (f.has_key(k)) {
      if (duplicate_key_ != nullptr) *duplicate_key_ = k;
      return fail_with(fmt::format("duplicate key `{}`", k));
    }
    f.key = std::move(k);
    return true;
  }
  bool end_object() {
    // Lowering depth_ first makes the put() below store the object in its parent. The frame itself
    // stays in frames_, so `f` remains valid.
    Frame& f = frames_[--depth_];
    J obj(J::value_t::object);
    auto& members = *obj.template get_ptr<Object*>();
    if constexpr (requires(Object& o) { o.reserve(std::size_t{}); }) members.reserve(f.members.size());
    for (auto& [k, v] : f.members) {
      // An order-keeping object is a list and takes members at its end without searching; a sorted
      // map has no emplace_back and uses emplace.
      if constexpr (requires(Object& o) { o.emplace_back(std::move(k), std::move(v)); }) {
        members.emplace_back(std::move(k), std::move(v));  // keys were checked as they came
      } else {
        members.emplace(std::move(k), std::move(v));
      }
    }
    // Clearing keeps the memory for the next container at this depth. The slots must go too, or
    // their old indexes would be applied to another object's members.
    f.members.clear();
    f.slots.clear();
    return put(std::move(obj));
  }
  bool start_array(std::size_t) { return open(false); }
  bool end_array() {
    Frame& f = frames_[--depth_];
    J arr(J::value_t::array);
    *arr.template get_ptr<Array*>() = std::move(f.items);
    // A moved-from vector has no promised content, so it is reset before the frame is reused.
    f.items = Array();
    return put(std::move(arr));
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    // Keeps a message that a rule of this builder has already set.
    if (error_.empty()) error_ = e.what();
    return false;
  }

  J& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  // The state of one open container. Objects use key, members and slots; arrays use items.
  struct Frame {
    bool is_object = false;
    std::string key;  // the member whose value comes next
    std::vector<std::pair<std::string, J>> members;
    // Open addressing over `members`: each slot is (hash << 32) | (index + 1), 0 when
    // empty. Built once an object passes kLinearKeys members; small ones are scanned.
    std::vector<uint64_t> slots;
    Array items;

    static constexpr size_t kLinearKeys = 16;

    bool has_key(std::string_view k) {
      // With up to 16 members a scan is enough. The first lookup with 17 asks for 68 slots and
      // gets 128, the next power of two.
      if (members.size() <= kLinearKeys) {
        for (const auto& m : members) {
          if (m.first == k) return true;
        }
        return false;
      }
      if (slots.empty()) rebuild(members.size() * 4);
      const uint64_t h = hash32(k);
      // Starts at the hash's home slot and walks on, wrapping round. The mask works because the
      // slot count is a power of two, and the walk ends because at least half of the slots are
      // empty.
      for (size_t i = h & (slots.size() - 1);; i = (i + 1) & (slots.size() - 1)) {
        if (slots[i] == 0) return false;
        // The stored hash rules out nearly all other keys cheaply; the full comparison is still
        // needed because two keys can share a hash.
        if ((slots[i] >> 32) == h && members[(slots[i] & 0xffffffffu) - 1].first == k) return true;
      }
    }
    void index_last() {
      if (slots.empty()) return;  // still scanned linearly
      // Keeps the table at most half full: with 128 slots, the 65th member causes a rebuild to
      // 256. The rebuild also places the new member.
      if (members.size() * 2 > slots.size()) {
        rebuild(slots.size() * 2);
        return;
      }
      place(members.size() - 1);
    }

   private:
    static uint64_t hash32(std::string_view k) { return std::hash<std::string_view>{}(k) & 0xffffffffu; }
    void rebuild(size_t at_least) {
      size_t n = 64;
      while (n < at_least) n *= 2;
      slots.assign(n, 0);
      for (size_t i = 0; i < members.size(); ++i) place(i);
    }
    // Expects the member to be absent from the table and a free slot to exist; it does not compare
    // keys.
    void place(size_t index) {
      const uint64_t h = hash32(members[index].first);
      size_t i = h & (slots.size() - 1);
      while (slots[i] != 0) i = (i + 1) & (slots.size() - 1);
      // Storing index + 1 keeps a used slot from ever being 0, even for member 0 with hash 0.
      slots[i] = (h << 32) | (index + 1);
    }
  };

  bool open(bool is_object) {
    // depth_ is the number of containers already open. With a limit of 2, [[1]] is read and the
    // third bracket of [[[1]]] is refused.
    if (depth_ >= static_cast<size_t>(max_depth_)) {
      return fail_with(fmt::format("JSON nested deeper than {} levels", max_depth_));
    }
    // A new frame is made only on reaching a depth for the first time. Growing the vector can move
    // the frames, so no reference to one may be held across this call.
    if (depth_ == frames_.size()) frames_.emplace_back();
    frames_[depth_++].is_object = is_object;
    return true;
  }

  bool put(J&& v) {
    // The root is not counted, and a container counts when it closes. {"a":[1,2]} counts 1, 2 and
    // then the array, so a limit of 3 admits it and 2 does not.
    if (depth_ > 0 && ++values_ > max_values_) {
      return fail_with(fmt::format("more than {} members and items", max_values_));
    }
    if (depth_ == 0) {
      root_ = std::move(v);
      return true;
    }
    Frame& f = frames_[depth_ - 1];
    if (f.is_object) {
      f.members.emplace_back(std::move(f.key), std::move(v));
      // Must follow the append, because it indexes the last member.
      f.index_last();
    } else {
      f.items.push_back(std::move(v));
    }
    return true;
  }

  // The JSON pointer of the value about to be put.
  std::string pointer_here() const {
    // Joins one step per open container: the pending key for an object, the next index for an
    // array. The second item in {"a/b":[1,2]} is at /a~1b/1, and a value at the root gives an
    // empty string.
    std::string out;
    for (size_t i = 0; i < depth_; ++i) {
      const Frame& f = frames_[i];
      out += '/';
      if (!f.is_object) {
        out += std::to_string(f.items.size());
        continue;
      }
      for (char c : f.key) {
        if (c == '~') out += "~0";
        else if (c == '/') out += "~1";
        else out += c;
      }
    }
    return out;
  }

  bool fail_with(std::string message) {
    error_ = std::move(message);
    return false;
  }

  int max_depth_;
  std::vector<WideInteger>* wide_;
  size_t max_values_ = std::numeric_limits<size_t>::max();
  size_t values_ = 0;
  std::string* duplicate_key_ = nullptr;
  std::vector<Frame> frames_;  // reused from one container to the next
  size_t depth_ = 0;
  J root_;
  std::string error_;
};

template <class J>
Result<J> parse_into(std::string_view text, int max_depth, std::vector<WideInteger>* wide) {
  // The reader takes a NUL byte for the end of the text and would drop what follows;
  // JSON has no place for one outside a string escape.
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    return fail(fmt::format("NUL byte at offset {} is not JSON", nul));
  }
  Builder<J> builder(max_depth, wide);
  bool ok = false;
  try {
    // False means either a syntax error or a refusal by the builder; both leave their message in
    // the builder.
    ok = J::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, /*strict=*/true,
                      /*ignore_comments=*/false);
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
  if (!ok) return fail(builder.error().empty() ? std::string("JSON text could not be read") : builder.error());
  return std::move(builder.root());
}

}  // namespace

Result<Value> parse(std::string_view text, int max_depth) { return parse_into<Value>(text, max_depth, nullptr); }

// With first_value_only the parser is not strict: it stops after one complete value and ignores
// the text behind it.
Result<Value> parse_bounded(std::string_view text, const Bounds& bounds, std::string* duplicate_key) {
  // With the whole text read, a NUL anywhere is refused up front; with the first value
  // only, one inside that value fails the reader and one after it is never reached.
  if (!bounds.first_value_only) {
    if (auto nul = text.find('\0'); nul != std::string_view::npos) {
      return fail(fmt::format("NUL byte at offset {} is not JSON", nul));
    }
  }
  Builder<Value> builder(bounds.max_depth, nullptr);
  builder.limit(bounds.max_values, duplicate_key);
  bool ok = false;
  try {
    ok = Value::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                          /*strict=*/!bounds.first_value_only, /*ignore_comments=*/false);
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
  if (!ok) return fail(builder.error().empty() ? std::string("JSON text could not be read") : builder.error());
  return std::move(builder.root());
}

// Members come out in key order instead of text order, because nlohmann::json keeps objects in a
// sorted map.
Result<nlohmann::json> parse_sorted(std::string_view text, int max_depth, std::vector<WideInteger>* wide) {
  return parse_into<nlohmann::json>(text, max_depth, wide);
}

std::string dump(const Value& value) {
  // An indent of -1 gives a single line, and false leaves non-ASCII text as UTF-8. With `replace`,
  // invalid bytes become U+FFFD; the default handler would throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

#ifndef __SSE2__
// Eight bytes at a time: true when none needs escaping or checking (no control
// character, quote, backslash or non-ASCII byte). A false answer may be spurious; the
// bytes are then looked at one by one.
bool plain_word(const char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  std::uint64_t w;
  // Copied because `p` may not be aligned for a 64-bit read.
  std::memcpy(&w, p, sizeof w);
  // XOR turns each matching byte into 0. Subtracting 1 from a zero byte sets its top bit, which
  // the mask below picks out; a borrow from the byte beneath can cause the spurious hits.
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t backslash = w ^ (kOnes * '\\');
  const std::uint64_t hits = (w | ((w - kOnes * 0x20) & ~w) | ((quote - kOnes) & ~quote) |
                              ((backslash - kOnes) & ~backslash)) & kHighs;
  return hits == 0;
}
#endif

// Length of the well-formed UTF-8 sequence starting at `p` (a byte >= 0x80), or 0:
// overlong forms, surrogates, code points above U+10FFFF and cut sequences are not.
std::size_t utf8_length(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  // C0 and C1 are left out because they could only start overlong forms.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    // The narrowed ranges exclude the bad code points at the second byte. ED A0 80 would be the
    // surrogate U+D800, but A0 is above 9F, so the result is 0.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // Must precede the reads of p[1] and beyond, which a cut sequence does not have.
  if (static_cast<std::size_t>(end - p) < n) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
  }
  return n;
}

}  // namespace

// Writes the quoted literal and returns the position after it, with no terminating NUL. The caller
// must provide max_string_literal(s.size()) bytes at `out`.
char* write_string_literal(char* out, std::string_view s) {
  char* const start = out;
  *out++ = '"';
  const char* p = s.data();
  const char* const end = p + s.size();
  while (p < end) {
    // Copied as it is scanned, sixteen (or eight) bytes at a time while none needs a
    // look. A step writes only bytes that stand for input bytes, so the bound holds.
#ifdef __SSE2__
    if (end - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      // Signed: below 0x20 are the control characters and every byte from 0x80 on.
      const __m128i odd = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
          _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(odd));
      // Stored before the mask is known: all 16 bytes may be written because 16 input bytes
      // remain. Those after the first odd byte are overwritten later.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
      if (mask == 0) {
        p += 16;
        out += 16;
        continue;
      }
      // The mask is not zero here, which the builtin requires. If the fourth byte is a quote, bit
      // 3 is the lowest one set and three bytes are kept.
      const int plain = __builtin_ctz(mask);
      p += plain;
      out += plain;
    } else {
      // The last few bytes, looked at through a copy (no read past the text).
      const auto rest = static_cast<std::size_t>(end - p);
      alignas(16) char tail[16] = {};
      std::memcpy(tail, p, rest);
      const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
      const __m128i odd = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
          _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
      // The zero padding looks like control characters, so the bits past the text are masked off.
      // With 3 bytes left, the mask keeps 0b111.
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(odd)) & ((1u << rest) - 1);
      const std::size_t plain = mask == 0 ? rest : static_cast<std::size_t>(__builtin_ctz(mask));
      std::memcpy(out, p, plain);
      p += plain;
      out += plain;
      // Otherwise `p` stands on a byte that needs a look, and the code below handles it.
      if (p == end) break;
    }
#else
    if (end - p >= 8 && plain_word(p)) {
      std::memcpy(out, p, 8);
      p += 8;
      out += 8;
      continue;
    }
#endif
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      const std::size_t n =
          utf8_length(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(end));
      if (n == 0) {
        // Invalid UTF-8 is rare: the tree writer's replacement rules decide the text
        // (U+FFFD is 3 bytes a byte, within the bound).
        const std::string whole = dump(Value(std::string(s)));
        // Starts again from the opening quote and overwrites what was written so far. The dumped
        // text has its own quotes, so the function returns without adding one.
        std::memcpy(start, whole.data(), whole.size());
        return start + whole.size();
      }
      std::memcpy(out, p, n);
      p += n;
      out += n;
      continue;
    }
    // Serves the eight-byte path, for false alarms and the last few bytes. The SSE2 path arrives
    // here only with a byte that needs escaping or checking.
    if (c >= 0x20 && c != '"' && c != '\\') {
      *out++ = *p++;
      continue;
    }
    *out++ = '\\';
    switch (c) {
      case '"': *out++ = '"'; break;
      case '\\': *out++ = '\\'; break;
      case '\b': *out++ = 'b'; break;
      case '\f': *out++ = 'f'; break;
      case '\n': *out++ = 'n'; break;
      case '\r': *out++ = 'r'; break;
      case '\t': *out++ = 't'; break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        const char esc[5] = {'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        std::memcpy(out, esc, sizeof esc);
        out += sizeof esc;
      }
    }
    ++p;
  }
  *out++ = '"';
  return out;
}

void append_string_literal(std::string& text, std::string_view s) {
  const std::size_t at = text.size();
  // Grows to the worst case without filling the new space first, then cuts to the length returned.
  // Growing can move the buffer, so `s` must not point into `text`.
  text.resize_and_overwrite(at + max_string_literal(s.size()), [&](char* buf, std::size_t) {
    return static_cast<std::size_t>(write_string_literal(buf + at, s) - buf);
  });
}

std::string dump_pretty(const Value& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The names carry their article to fit after "found" in messages. They are literals, so the views
// stay valid.
std::string_view kind_name(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return "a boolean";
    case Value::value_t::string: return "a string";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned: return "an integer";
    case Value::value_t::number_float: return "a floating-point number";
    case Value::value_t::object: return "an object";
    case Value::value_t::array: return "an array";
    default: return "a value";
  }
}

namespace detail {
Error missing(std::string_view key) { return Error{fmt::format("missing field `{}`", key)}; }
Error wrong_kind(std::string_view key, std::string_view expected, const Value& found) {
  return Error{fmt::format("field `{}`: expected {}, found {}", key, expected, kind_name(found))};
}
Error out_of_range(std::string_view key, std::string_view type) {
  return Error{fmt::format("field `{}`: number out of range for {}", key, type)};
}
}  // namespace detail

const Value* find(const Value& obj, std::string_view key) {
  // A value that is not an object counts as having no fields. The pointer returned leads into
  // `obj` and is good only while that is alive and unchanged.
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

namespace {

// Shared shape of the readers: absent/null handling, then a kind test.
template <class T, class Test, class Get>
Result<std::optional<T>> read_opt(const Value& obj, std::string_view key, std::string_view expected, Test test, Get get) {
  const Value* v = find(obj, key);
  // An explicit null is treated as absent, so it is no error for the optional readers.
  if (v == nullptr || v->is_null()) return std::optional<T>{};
  if (!test(*v)) return std::unexpected(detail::wrong_kind(key, expected, *v));
  return std::optional<T>(get(*v));
}

template <class T>
Result<T> require(Result<std::optional<T>> r, const Value& obj, std::string_view key, std::string_view expected) {
  if (!r) return std::unexpected(r.error());
  if (!*r) {
    // An empty result may mean absent or null, so the key is looked up again. {} reports a missing
    // field, while {"a":null} reports that null was found.
    const Value* raw = find(obj, key);
    if (raw == nullptr) return std::unexpected(detail::missing(key));
    return std::unexpected(detail::wrong_kind(key, expected, *raw));
  }
  return std::move(**r);
}

}  // namespace

Result<std::optional<std::string>> opt_text(const Value& obj, std::string_view key) {
  return read_opt<std::string>(obj, key, "a string", [](const Value& v) { return v.is_string(); },
                               [](const Value& v) { return v.get<std::string>(); });
}
Result<std::string> text(const Value& obj, std::string_view key) {
  return require(opt_text(obj, key), obj, key, "a string");
}

Result<std::optional<bool>> opt_boolean(const Value& obj, std::string_view key) {
  return read_opt<bool>(obj, key, "a boolean", [](const Value& v) { return v.is_boolean(); },
                        [](const Value& v) { return v.get<bool>(); });
}
Result<bool> boolean(const Value& obj, std::string_view key) {
  return require(opt_boolean(obj, key), obj, key, "a boolean");
}

Result<std::optional<double>> opt_number(const Value& obj, std::string_view key) {
  // Integers pass as well and are converted to double, so those beyond 2^53 may be rounded.
  return read_opt<double>(obj, key, "a number", [](const Value& v) { return v.is_number(); },
                          [](const Value& v) { return v.get<double>(); });
}
Result<double> number(const Value& obj, std::string_view key) {
  return require(opt_number(obj, key), obj, key, "a number");
}

Result<const Value*> opt_object(const Value& obj, std::string_view key) {
  VS_TRY_DECL(auto r, read_opt<const Value*>(
                          obj, key, "an object", [](const Value& v) { return v.is_object(); },
                          [](const Value& v) { return &v; }));
  // Folds "no value" into a null pointer. A pointer that is returned leads into `obj`; nothing is
  // copied.
  return r.value_or(nullptr);
}
Result<const Value*> object(const Value& obj, std::string_view key) {
  // Calls read_opt directly because require() needs the optional, which opt_object() has already
  // folded into a pointer.
  auto r = read_opt<const Value*>(obj, key, "an object", [](const Value& v) { return v.is_object(); },
                                  [](const Value& v) { return &v; });
  return require(std::move(r), obj, key, "an object");
}

Result<const Value*> opt_array(const Value& obj, std::string_view key) {
  VS_TRY_DECL(auto r, read_opt<const Value*>(
                          obj, key, "an array", [](const Value& v) { return v.is_array(); },
                          [](const Value& v) { return &v; }));
  return r.value_or(nullptr);
}
Result<const Value*> array(const Value& obj, std::string_view key) {
  auto r = read_opt<const Value*>(obj, key, "an array", [](const Value& v) { return v.is_array(); },
                                  [](const Value& v) { return &v; });
  return require(std::move(r), obj, key, "an array");
}

Result<std::optional<std::vector<std::string>>> opt_text_list(const Value& obj, std::string_view key) {
  VS_TRY_DECL(auto arr, opt_array(obj, key));
  // Absent or null gives no list, whereas [] gives an empty one; callers can tell them apart.
  if (arr == nullptr) return std::optional<std::vector<std::string>>{};
  std::vector<std::string> out;
  for (const auto& item : *arr) {
    // One item of another kind, null included, fails the whole list; no partial result is
    // returned.
    if (!item.is_string()) {
      return fail(fmt::format("field `{}`: expected a list of strings, found {} in it", key, kind_name(item)));
    }
    out.push_back(item.get<std::string>());
  }
  return std::optional<std::vector<std::string>>(std::move(out));
}

}  // namespace vs::json
