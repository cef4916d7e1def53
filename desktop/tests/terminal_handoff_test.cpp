#include "desktop/terminal_handoff.hpp"

#include <gtest/gtest.h>

#include "desktop/deep_links.hpp"
#include "desktop/ipc/deeplinks_commands.hpp"
#include "desktop/ipc/tests/ipc_fixture.hpp"

namespace {

TEST(TerminalHandoff, LinksAreFormEncoded) {
  struct Case {
    std::string kind, text, label, expected;
  };
  // A space becomes `+`, so a literal plus has to go out as `%2B`. `*-._` pass unchanged while `~`
  // turns into `%7E`. Bytes outside ASCII are escaped one at a time: the two UTF-8 bytes C3 A9
  // give `%C3%A9`.
  const std::vector<Case> cases = {
      {"composer", "", "", "vornterm://composer?text=&label="},
      {"ai-note", "a b&c=d", "ABC-1", "vornterm://ai-note?text=a+b%26c%3Dd&label=ABC-1"},
      {"ai-note", "l1\nl2#+/", "*-._~", "vornterm://ai-note?text=l1%0Al2%23%2B%2F&label=*-._%7E"},
      {"composer", "\xC3\xA9", "x y", "vornterm://composer?text=%C3%A9&label=x+y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terminal_handoff::build_vornterm_url(c.kind, c.text, c.label), c.expected);
  }
  std::string big(10000, 'q');
  // Each `q` takes one byte in the link, so a text cut short anywhere would show in the length.
  EXPECT_EQ(terminal_handoff::build_vornterm_url("composer", big, "").size(), std::string("vornterm://composer?text=&label=").size() + 10000);
}

struct RowsFixture : vs::ipc::testing::IpcFixture {
  std::vector<std::string> opened;
  vs::Status opener_result;
  RowsFixture() {
    // The opener captures `this`, so a test can change `opener_result` between calls and the
    // fixture must outlive its table's use.
    deep_links::register_deeplinks_commands_with(
        table, deep_links::CommandDeps{
                   .opener =
                       [this](const std::string& uri) {
                         // Recorded before the result is returned, so a refused link counts too.
                         opened.push_back(uri);
                         return opener_result;
                       },
                   .capture = [](const std::string& name) -> vs::Result<std::string> { return "/out/" + name; },
               });
  }
};

TEST(TerminalHandoffRows, OpenTheLinkOrRejectWithTheOpenersText) {
  RowsFixture f;
  EXPECT_EQ(f.call("open_terminal_ai_note", vs::json::parse(R"({"text":"a b","label":"K-1"})").value()),
            R"({"ok":true,"value":null})");
  EXPECT_EQ(f.call("open_terminal_composer", vs::json::parse(R"({"text":"","label":""})").value()),
            R"({"ok":true,"value":null})");
  EXPECT_EQ(f.opened, (std::vector<std::string>{"vornterm://ai-note?text=a+b&label=K-1",
                                                "vornterm://composer?text=&label="}));
  f.opener_result = vs::fail("no opener");
  EXPECT_EQ(f.call("open_terminal_composer", vs::json::parse(R"({"text":"x","label":"y"})").value()),
            R"({"ok":false,"error":"no opener"})");
  std::string missing = f.call("open_terminal_ai_note", vs::json::parse(R"({"text":"x"})").value());
  EXPECT_NE(missing.find("invalid args for command open_terminal_ai_note"), std::string::npos) << missing;
  // Two links that opened and the refused one make three.
  EXPECT_EQ(f.opened.size(), 3u);  // the faulty call never reached the opener
}

TEST(DeepLinkRows, DrainNeedsTheStateThenReturnsHeldEvents) {
  RowsFixture f;
  EXPECT_EQ(f.call("drain_pending_deep_links"),
            R"({"ok":false,"error":"command drain_pending_deep_links needs state PendingDeepLinksState, which is not registered"})");
  // Until this state is managed the drain answers with an error, not an empty list.
  auto state = std::make_shared<deep_links::PendingDeepLinksState>();
  f.handle.manage(state);
  deep_links::emit_or_queue_deep_link(f.handle, deep_links::kNavigateTicket, "T-1");
  EXPECT_EQ(f.call("drain_pending_deep_links"),
            R"({"ok":true,"value":[{"event":"vorn-sorvel:navigate-ticket","payload":"T-1"}]})");
  // The drain above removed the event, so a second one finds nothing.
  EXPECT_EQ(f.call("drain_pending_deep_links"), R"({"ok":true,"value":[]})");
}

TEST(DeepLinkRows, CaptureRunsOnTheBlockingPool) {
  RowsFixture f;
  EXPECT_EQ(f.call("dev_capture_window_png", vs::json::parse(R"({"filename":"a.png"})").value()),
            R"({"ok":true,"value":"/out/a.png"})");
  EXPECT_EQ(f.table.placement("dev_capture_window_png"), vs::ipc::RunsOn::blocking_pool);
}

}  // namespace
