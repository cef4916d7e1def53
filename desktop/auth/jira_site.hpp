#pragma once
// The Jira site an Atlassian OAuth access token reaches, and Atlassian Document Format
// flattened to one line of text.
#include <string>
#include <string_view>

#include "platform/error/error.hpp"
#include "platform/http/client.hpp"
#include "platform/json/json.hpp"

namespace jira_site {

struct JiraSite {
  std::string cloud_id;
  std::string domain;  // host name, no scheme, no trailing "/"

  bool operator==(const JiraSite&) const = default;
};

// The first site of "{gateway}/oauth/token/accessible-resources" for the token (trimmed).
vs::Result<JiraSite> oauth_first_accessible_jira_site(std::string_view access_token);
vs::Result<JiraSite> oauth_first_accessible_jira_site(std::string_view access_token, const std::string& gateway_origin,
                                                      const vs::http::ClientOptions& options);

// The "url" of an accessible resource as a domain: every leading "https://", then every
// leading "http://", then every trailing "/" removed.
std::string domain_from_resource_url(std::string_view url);

// The text nodes of an ADF value in document order, a space after each child of a
// "content" array, white space runs collapsed to single spaces and trimmed.
std::string jira_adf_to_plain_text(const vs::json::Value& value);

}  // namespace jira_site
