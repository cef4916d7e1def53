/*
 * Answers two yes-or-no questions from lists fixed at construction: an operation must equal an
 * allowed entry exactly, case included, while a URL needs one pattern that covers it whole through
 * glob_match. An empty list refuses everything.
 */
#include "platform/app/permissions.hpp"

#include <cctype>

namespace vs::app {

PermissionSet::PermissionSet(std::vector<std::string> allowed_operations, std::vector<std::string> url_scope)
    : url_scope_(std::move(url_scope)) {
  for (auto& op : allowed_operations) allowed_.insert(std::move(op));
}

bool PermissionSet::allows(std::string_view operation) const { return allowed_.find(operation) != allowed_.end(); }

bool PermissionSet::url_in_scope(std::string_view url) const {
  for (const auto& pattern : url_scope_) {
    if (glob_match(pattern, url)) return true;
  }
  return false;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && lower(pattern[p]) == lower(text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest star takes one more character and matching resumes behind it. For
      // "a*bc" on "abbc" the star first takes nothing, then "b".
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace vs::app
