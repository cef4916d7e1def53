/*
 * Asks Atlassian which sites an access token reaches and reduces the first one to a cloud id and a
 * domain; separately, flattens a rich text document to one line. The lookup sends one GET, checks
 * the whole answer and only then reads its first element. The flattening runs in two passes, a
 * recursive walk that may leave surplus spaces and a collapse that removes them.
 */
#include "desktop/auth/jira_site.hpp"

#include <fmt/format.h>

#include "desktop/endpoints.hpp"
#include "platform/text/text.hpp"

namespace jira_site {

namespace json = vs::json;

namespace {

// Recurses depth first, so text comes out in reading order. An array passed in directly adds no
// spaces, while each child of "content" is followed by one. A paragraph holding the text nodes
// "Fix" and "bug" yields "Fix bug ", and the later collapse drops the last space. Values that are
// neither array nor object add nothing.
void walk(const json::Value& node, std::string& out) {
  if (node.is_array()) {
    for (const auto& child : node) walk(child, out);
    return;
  }
  if (!node.is_object()) return;
  auto text = node.find("text");
  auto type = node.find("type");
  if (text != node.end() && text->is_string() && type != node.end() && type->is_string() &&
      type->get_ref<const std::string&>() == "text") {
    out += text->get_ref<const std::string&>();
  }
  auto content = node.find("content");
  if (content != node.end() && content->is_array()) {
    for (const auto& child : *content) {
      walk(child, out);
      out.push_back(' ');
    }
  }
}

// Splits at every run of Unicode white space and joins the pieces with single spaces.
std::string collapse_white_space(std::string_view text) {
  std::string out;
  std::string word;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    char32_t cp = vs::text::next_code_point(text, i);
    if (vs::text::is_unicode_space(cp)) {
      if (!word.empty()) {
        if (!out.empty()) out.push_back(' ');
        out += word;
        word.clear();
      }
    } else {
      // Copies the bytes the decoder just consumed, so a multi-byte character stays whole.
      word.append(text.substr(start, i - start));
    }
  }
  // The last word has no white space after it to trigger the flush in the loop.
  if (!word.empty()) {
    if (!out.empty()) out.push_back(' ');
    out += word;
  }
  return out;
}

}  // namespace

std::string domain_from_resource_url(std::string_view url) {
  while (url.starts_with("https://")) url.remove_prefix(8);
  while (url.starts_with("http://")) url.remove_prefix(7);
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

vs::Result<JiraSite> oauth_first_accessible_jira_site(std::string_view access_token) {
  return oauth_first_accessible_jira_site(access_token, desktop::endpoints::atlassian_api_origin(),
                                          desktop::endpoints::http_client_options());
}

vs::Result<JiraSite> oauth_first_accessible_jira_site(std::string_view access_token, const std::string& gateway_origin,
                                                      const vs::http::ClientOptions& options) {
  const std::string token = vs::text::trimmed(access_token);
  if (token.empty()) return vs::fail("access_token is required");
  vs::http::Client client(options);
  auto request = vs::http::Request::get(gateway_origin + "/oauth/token/accessible-resources");
  request.headers.add("Authorization", "Bearer " + token);
  VS_TRY_DECL(auto response, client.send(request));
  if (!response.ok()) {
    return vs::fail(fmt::format("OAuth accessible-resources failed (HTTP {}): {}", response.status, response.body));
  }
  VS_TRY_DECL(auto body, response.json());
  if (!body.is_array()) return vs::fail("error decoding response body: expected an array of accessible resources");
  // Every element is checked, not just the first, so a malformed second site fails the whole call.
  // The reads of "id" and "url" further down rely on this check.
  for (std::size_t i = 0; i < body.size(); ++i) {
    const auto& element = (body)[i];
    if (!element.is_object()) {
      return vs::fail(fmt::format("error decoding response body: element {}: expected an object", i));
    }
    for (const char* key : {"id", "url"}) {
      auto field = json::text(element, key);
      if (!field) return vs::fail(fmt::format("error decoding response body: element {}: {}", i, field.error().message));
    }
  }
  // An empty array passes the loop untouched and is caught here, before element 0 is read.
  if (body.empty()) return vs::fail("No accessible Jira resources found for this account");
  const auto& first = (body)[0];
  JiraSite site;
  site.cloud_id = vs::text::trimmed(first["id"].get_ref<const std::string&>());
  if (site.cloud_id.empty()) return vs::fail("Could not read Jira cloud id from OAuth accessible-resources");
  site.domain = domain_from_resource_url(first["url"].get_ref<const std::string&>());
  if (site.domain.empty()) return vs::fail("Could not derive Jira domain from OAuth response");
  return site;
}

std::string jira_adf_to_plain_text(const json::Value& value) {
  std::string buffer;
  walk(value, buffer);
  return collapse_white_space(buffer);
}

}  // namespace jira_site
