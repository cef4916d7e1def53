#pragma once
// A note's default labels: the #hashtags of its title.
#include <string>
#include <string_view>

namespace db {

// JSON array text of the title's labels in order of first appearance; a label equal
// to an earlier one after lower-casing is dropped. "[]" when there are none. Never fails.
std::string tags_json_from_title(std::string_view title);

}  // namespace db
