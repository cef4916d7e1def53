/*
 * Reads a workspace's stored JSON configuration into a switch and a comment template. Both begin
 * at their defaults and are replaced independently, so an absent, blank or malformed configuration
 * gives (false, default template).
 */
#include "desktop/linear_sync.hpp"

#include "platform/json/json.hpp"
#include "platform/text/text.hpp"

namespace linear_sync {

std::pair<bool, std::string> linear_worklog_comment_settings(const std::optional<std::string>& config_json) {
  std::pair<bool, std::string> out{false, std::string(kDefaultWorklogTemplate)};
  if (!config_json || vs::text::is_blank(*config_json)) return out;
  auto root = vs::json::parse(*config_json);
  if (!root || !root->is_object()) return out;
  // The first key that holds a boolean ends the search. A snake_case key holding the string "true"
  // is passed over, and the camelCase key is still tried.
  for (const char* key : {"linear_worklog_comment_sync", "linearWorklogCommentSync"}) {
    const vs::json::Value* v = vs::json::find(*root, key);
    if (v != nullptr && v->is_boolean()) {
      out.first = v->get<bool>();
      break;
    }
  }
  for (const char* key : {"linear_worklog_comment_template", "linearWorklogCommentTemplate"}) {
    const vs::json::Value* v = vs::json::find(*root, key);
    if (v != nullptr && v->is_string() && !vs::text::is_blank(v->get_ref<const std::string&>())) {
      out.second = vs::text::trimmed(v->get_ref<const std::string&>());
      break;
    }
  }
  return out;
}

}  // namespace linear_sync
