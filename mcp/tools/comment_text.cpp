/*
 * Turns a stored Jira document into readable, Markdown-like text and hands other bodies back as
 * they are. comment_body_text decides which kind it has, then write_nodes and write_node call each
 * other down the tree, each returning a string that its parent joins. Block nodes end with their
 * own line breaks; list items, headings, code blocks and the final result trim what their children
 * left over. Missing or mistyped members read as empty or as a default, so an odd node yields less
 * text and not an error.
 */
#include "mcp/tools/comment_text.hpp"

#include <algorithm>
#include <cmath>

#include "platform/json/json.hpp"
#include "platform/text/text.hpp"

namespace mcp::tools {

namespace {

using vs::json::Value;

std::string text_member(const Value& node, const char* key) {
  auto it = node.find(key);
  return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string attr_text(const Value& node, const char* key) {
  auto attrs = node.find("attrs");
  return attrs != node.end() && attrs->is_object() ? text_member(*attrs, key) : std::string();
}

bool has_mark(const Value& node, std::string_view type) {
  auto marks = node.find("marks");
  if (marks == node.end() || !marks->is_array()) return false;
  return std::ranges::any_of(*marks, [&](const Value& m) { return m.is_object() && text_member(m, "type") == type; });
}

std::string write_node(const Value& node);

// A node without a content array gives an empty string, which is where the recursion ends.
std::string write_nodes(const Value& node) {
  std::string out;
  auto content = node.find("content");
  if (content == node.end() || !content->is_array()) return out;
  for (const auto& child : *content) out += write_node(child);
  return out;
}

// Level 3 gives "###". Values outside 1 to 6 are clamped, so 0 gives one hash and 9 gives six, and
// a fraction such as 2.7 is cut to 2.
std::string heading_hashes(const Value& node) {
  long level = 1;
  auto attrs = node.find("attrs");
  if (attrs != node.end() && attrs->is_object()) {
    auto l = attrs->find("level");
    if (l != attrs->end() && l->is_number()) {
      double v = l->get<double>();
      // False only for NaN, which clamp would let through and which cannot be converted to long.
      if (v == v) level = static_cast<long>(std::clamp(v, 1.0, 6.0));
    }
  }
  return std::string(static_cast<size_t>(level), '#');
}

std::string ordered_list(const Value& node) {
  long number = 1;
  auto attrs = node.find("attrs");
  if (attrs != node.end() && attrs->is_object()) {
    auto order = attrs->find("order");
    if (order != attrs->end() && order->is_number()) {
      double v = order->get<double>();
      // Only whole numbers are taken: 2.5 leaves the start at 1, while -3 is clamped to 0.
      if (v == std::floor(v)) number = static_cast<long>(std::clamp(v, 0.0, 1'000'000.0));
    }
  }
  std::string out;
  auto content = node.find("content");
  if (content != node.end() && content->is_array()) {
    for (const auto& item : *content) {
      if (item.is_object() && text_member(item, "type") == "listItem") {
        // Only list items use up a number: with order 4, two items start "4. " and "5. ". Trimming
        // drops the empty line that a paragraph inside the item adds.
        out += std::to_string(number++) + ". " + vs::text::trimmed(write_nodes(item)) + "\n";
      } else {
        out += write_node(item);
      }
    }
  }
  return out + "\n";
}

std::string write_node(const Value& node) {
  if (!node.is_object()) return {};
  const std::string type = text_member(node, "type");
  if (type == "paragraph") return write_nodes(node) + "\n\n";
  if (type == "text") {
    auto t = node.find("text");
    if (t == node.end() || !t->is_string()) return {};
    std::string s = t->get<std::string>();
    // Marks wrap from the inside out, so text with all three becomes _**`x`**_. The backquotes
    // must go on first to stay next to the text.
    if (has_mark(node, "code")) s = "`" + s + "`";
    if (has_mark(node, "strong")) s = "**" + s + "**";
    if (has_mark(node, "em")) s = "_" + s + "_";
    return s;
  }
  if (type == "hardBreak") return "\n";
  if (type == "mention") return attr_text(node, "text");
  if (type == "emoji") {
    std::string t = attr_text(node, "text");
    return t.empty() ? attr_text(node, "shortName") : t;
  }
  if (type == "inlineCard" || type == "blockCard" || type == "embedCard") {
    std::string url = attr_text(node, "url");
    // An inline card stays within its sentence; the other two stand as paragraphs of their own.
    return type == "inlineCard" ? url : url + "\n\n";
  }
  if (type == "bulletList") return write_nodes(node) + "\n";
  if (type == "orderedList") return ordered_list(node);
  if (type == "listItem") return "- " + vs::text::trimmed(write_nodes(node)) + "\n";
  if (type == "heading") return heading_hashes(node) + " " + vs::text::trimmed(write_nodes(node)) + "\n\n";
  if (type == "codeBlock") return "```\n" + vs::text::trimmed(write_nodes(node)) + "\n```\n";
  // Any type not named above loses its own form but keeps the text of its children.
  return write_nodes(node);
}

}  // namespace

std::string comment_body_text(std::string_view stored) {
  // Cheap refusal first: most bodies are plain text and never reach the parser.
  const size_t first = stored.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || stored[first] != '{') return std::string(stored);
  auto doc = vs::json::parse(stored);
  // Plain text that merely starts with a brace, or JSON of another type, comes back exactly as
  // stored, outer whitespace included.
  if (!doc || !doc->is_object() || text_member(*doc, "type") != "doc") return std::string(stored);
  return vs::text::trimmed(write_nodes(*doc));
}

}  // namespace mcp::tools
