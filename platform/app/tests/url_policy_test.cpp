/*
 * Checks the decisions made about addresses: which ones are the program's own pages, which may go
 * to the system handler, and how much of one may be logged. The last test reads the content
 * security policy text one directive at a time.
 */
#include "platform/app/url_policy.hpp"

#include <gtest/gtest.h>

using namespace vs::app;

TEST(UrlPolicy, OwnPages) {
  // The scheme and the host must both match in full, ignoring case, so "localhost.evil" fails
  // although it begins with the right host. The path may be missing, but the two slashes may not.
  struct Case {
    const char* uri;
    bool own;
  } cases[] = {
      {"vornsorvel-app://localhost/index.html", true},
      {"vornsorvel-app://localhost/app?x=1", true},
      {"VORNSORVEL-APP://LOCALHOST/", true},
      {"vornsorvel-app://localhost", true},
      {"vornsorvel-app://evil.example/index.html", false},
      {"vornsorvel-app://localhost.evil/index.html", false},
      {"vornsorvel-app:localhost/index.html", false},
      {"https://localhost/index.html", false},
      {"about:blank", false},
      {"", false},
      {"other-app://localhost/index.html", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_own_page(c.uri, "vornsorvel-app"), c.own) << c.uri;
  EXPECT_TRUE(is_own_page("other-app://localhost/index.html", "other-app"));
  // An empty scheme matches nothing, not even an address whose own scheme is empty.
  EXPECT_FALSE(is_own_page("://localhost/", ""));
}

TEST(UrlPolicy, AddressesForTheSystemHandler) {
  struct Case {
    const char* uri;
    bool ok;
  } cases[] = {
      {"https://github.com/org/repo/issues/1", true},
      {"http://example.com", true},
      {"HTTPS://EXAMPLE.COM", true},
      {"mailto:someone@example.com", true},
      {"tel:+491234", true},
      {"https://", false},
      {"mailto:", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"vornterm://ai-note?text=x", false},
      {"vornsorvel-app://localhost/", false},
      {"https://example.com/a b", false},
      {"https://example.com/\n", false},
      {"smb://server/share", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_external_openable(c.uri), c.ok) << c.uri;
}

TEST(UrlPolicy, LoggableUriStopsBeforeTheQuery) {
  // The query can carry a sign-in code, so the text is cut before the question mark; a fragment is
  // cut the same way.
  EXPECT_EQ(loggable_uri("vornsorvel://oauth-callback?code=secret&state=s"), "vornsorvel://oauth-callback");
  EXPECT_EQ(loggable_uri("https://a/b#frag"), "https://a/b");
}

TEST(UrlPolicy, ContentSecurityPolicyLocksScriptsFramesAndObjects) {
  std::string csp = content_security_policy("vornsorvel-app");
  // Returns one directive, from its name up to the next semicolon or the end. The space after the
  // name keeps "script-src" from matching a longer name such as "script-src-elem". If the name is
  // absent, substr throws and the test ends there.
  auto directive = [&](std::string_view name) {
    auto at = csp.find(std::string(name) + " ");
    EXPECT_NE(at, std::string::npos) << name;
    auto end = csp.find(';', at);
    return csp.substr(at, end == std::string::npos ? std::string::npos : end - at);
  };
  // Searched within this directive only, because style-src is expected to contain 'unsafe-inline'.
  EXPECT_EQ(directive("script-src").find("unsafe-inline"), std::string::npos);
  EXPECT_EQ(directive("script-src").find("unsafe-eval"), std::string::npos);
  EXPECT_NE(directive("script-src").find("vornsorvel-app:"), std::string::npos);
  EXPECT_NE(directive("style-src").find("'unsafe-inline'"), std::string::npos);
  // Compared whole, so no other source can stand beside 'none'.
  EXPECT_EQ(directive("object-src"), "object-src 'none'");
  EXPECT_EQ(directive("frame-src"), "frame-src 'none'");
  EXPECT_EQ(directive("child-src"), "child-src 'none'");
}
