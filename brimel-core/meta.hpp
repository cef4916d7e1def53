#pragma once
// Meta filters written in a query ("meta:status=open") and their comparison with a
// note's metas, including rolling dates ("rolling:today", "rolling:+3d").
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/time/time.hpp"

namespace brimel::meta {

using Filter = std::pair<std::string, std::string>;  // key, wanted value

struct ParsedFilters {
  std::string text;  // the other tokens joined by single spaces
  std::vector<Filter> filters;
};
ParsedFilters parse_meta_filters(std::string_view query);

// The zone is an IANA name; an unknown or empty name counts as UTC.
std::string today_in_zone(std::string_view zone, const vs::time::Clock& clock = vs::time::system_clock());

// A rolling date as "%Y-%m-%d", else the trimmed value; none for a malformed rolling date.
std::optional<std::string> evaluate_meta_value(std::string_view value, std::string_view zone,
                                               const vs::time::Clock& clock = vs::time::system_clock());

bool meta_filter_matches(const std::map<std::string, std::string>& metas, std::string_view key,
                         std::string_view wanted, std::string_view zone,
                         const vs::time::Clock& clock = vs::time::system_clock());

}  // namespace brimel::meta
