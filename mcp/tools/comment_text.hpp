#pragma once
// Jira comments are stored as the tracker's rich-text document (compact JSON text); an
// assistant reading them wants the words, not the tree.
#include <string>
#include <string_view>

namespace mcp::tools {

// A stored body that is a Jira document ({"type":"doc",...}) as readable text, written
// out the way the desktop's comment views show it: paragraphs apart by an empty line,
// hard breaks as line breaks, list items as "- " lines, code in backquotes, mentions,
// emoji and cards by their text. Any other body comes back unchanged.
std::string comment_body_text(std::string_view stored);

}  // namespace mcp::tools
