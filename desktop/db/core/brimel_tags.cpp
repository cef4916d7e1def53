#include "desktop/db/core/brimel_tags.hpp"

#include <locale.h>
#include <wctype.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "platform/text/text.hpp"

namespace db {

namespace {

// Unicode simple lower-casing through the C.UTF-8 tables, independent of the
// process locale; ASCII only when that locale is missing.
std::string unicode_lower(std::string_view s) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0)) return vs::text::ascii_lower(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp = vs::text::next_code_point(s, i);
    vs::text::append_utf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8)));
  }
  return out;
}

}  // namespace

std::string tags_json_from_title(std::string_view title) {
  std::vector<std::string> labels;
  std::vector<std::string> seen;  // lower-case forms
  for (std::string_view piece : vs::text::split_unicode_space(title)) {
    if (piece.empty() || piece.front() != '#') continue;
    size_t first = piece.find_first_not_of('#');
    if (first == std::string_view::npos) continue;
    std::string_view rest = piece.substr(first);
    rest = vs::text::trim(rest.substr(0, rest.find('#')));
    if (rest.empty()) continue;
    std::string lower = unicode_lower(rest);
    bool duplicate = false;
    for (const auto& s : seen) duplicate = duplicate || s == lower;
    if (duplicate) continue;
    seen.push_back(std::move(lower));
    labels.emplace_back(rest);
  }
  try {
    return nlohmann::json(labels).dump();
  } catch (...) {  // invalid UTF-8 cannot be written as JSON
    return "[]";
  }
}

}  // namespace db
