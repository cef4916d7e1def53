#pragma once
// The built-in module operations ("module|operation") the pages may call, and the URL
// scope of the opener. Fixed at build time by the program; the program's own commands are
// outside it.
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vs::app {

class PermissionSet {
 public:
  PermissionSet() = default;
  PermissionSet(std::vector<std::string> allowed_operations, std::vector<std::string> url_scope);

  bool allows(std::string_view operation) const;
  // True when `url` matches one of the scope's patterns ("https://*": '*' matches any run).
  bool url_in_scope(std::string_view url) const;

  const std::set<std::string, std::less<>>& operations() const { return allowed_; }
  const std::vector<std::string>& url_scope() const { return url_scope_; }

 private:
  std::set<std::string, std::less<>> allowed_;
  std::vector<std::string> url_scope_;
};

// Glob with '*' as the only wildcard; ASCII case-insensitive, as URL schemes are.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace vs::app
