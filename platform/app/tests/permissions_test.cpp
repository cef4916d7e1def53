/*
 * Follows a built-in command from its name to its reply. Glob patterns decide which addresses are
 * in scope, a PermissionSet combines them with a list of allowed operation names, and Builtins
 * consults that set before it runs a handler. The dispatch test collects the replies in call
 * order, so each outcome is checked by its index.
 */
#include "platform/app/builtins.hpp"
#include "platform/app/permissions.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using vs::app::Builtins;
using vs::app::Invocation;
using vs::app::PermissionSet;
using vs::app::Responder;

TEST(Glob, Cases) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"https://*", "https://example.com/a?b", true},
      {"https://*", "HTTPS://EXAMPLE.COM", true},
      {"https://*", "http://example.com", false},
      {"mailto:*", "mailto:a@b.c", true},
      {"mailto:*", "xmailto:a@b.c", false},
      {"tel:*", "tel:", true},
      {"*.png", "a/b.png", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
      {"", "", true},
      {"", "x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(vs::app::glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

TEST(PermissionSet, OperationsAndUrlScope) {
  PermissionSet p({"window|show", "app|version"}, {"mailto:*", "tel:*", "http://*", "https://*"});
  EXPECT_TRUE(p.allows("window|show"));
  EXPECT_FALSE(p.allows("window|set_title"));
  EXPECT_FALSE(p.allows("Window|show")) << "names are matched exactly";
  EXPECT_TRUE(p.url_in_scope("https://github.com"));
  EXPECT_TRUE(p.url_in_scope("mailto:me@example.com"));
  EXPECT_FALSE(p.url_in_scope("file:///etc/passwd"));
  EXPECT_FALSE(p.url_in_scope("javascript:alert(1)"));
  EXPECT_FALSE(p.url_in_scope("vornterm://ai-note"));
}

namespace {

// The responder's sink captures this, so the object must stay in place until its calls are
// answered.
struct Captured {
  std::vector<std::string> replies;
  Invocation call(std::string name) {
    Invocation inv;
    inv.command = name;
    inv.responder = Responder(name, [this](std::string r) { replies.push_back(std::move(r)); });
    return inv;
  }
};

}  // namespace

TEST(Builtins, PermissionCheckedBeforeTheHandler) {
  PermissionSet p({"window|show", "dialog|open", "app|boom"}, {});
  Builtins b;
  int shown = 0;
  b.add("window|show", [&](Invocation inv, const std::string& window) {
    ++shown;
    inv.responder.resolve(window);
  });
  // This handler exists but its name is not in the set, so "changed" must never reach the replies.
  // The case of dialog|open is the reverse: permitted, with no handler.
  b.add("window|set_title", [&](Invocation inv, const std::string&) { inv.responder.resolve("changed"); });
  b.add("app|boom", [](Invocation, const std::string&) { throw std::runtime_error("kaput"); });

  Captured c;
  b.dispatch(c.call("window|show"), "main", p);
  b.dispatch(c.call("window|set_title"), "main", p);
  b.dispatch(c.call("dialog|open"), "main", p);
  b.dispatch(c.call("app|boom"), "main", p);
  EXPECT_EQ(shown, 1);
  // Four calls give four replies: the call whose handler throws is answered with the exception
  // text alone, without a further rejection for being dropped.
  ASSERT_EQ(c.replies.size(), 4u);
  EXPECT_EQ(c.replies[0], R"({"ok":true,"value":"main"})");
  EXPECT_EQ(c.replies[1], R"({"ok":false,"error":"window|set_title is not allowed"})");
  EXPECT_EQ(c.replies[2], R"({"ok":false,"error":"not supported by this host"})");
  EXPECT_EQ(c.replies[3], R"({"ok":false,"error":"app|boom failed: kaput"})");
}
