/*
 * Drives deep links through the router and checks what comes out: the event sent to the page, the
 * window focus, the hand-over to the OAuth handler and the log line. LinkFixture replaces the
 * window with recording hooks and runs the main queue by hand, so a test picks the queue state,
 * routes a link and then reads the records. With a PendingDeepLinksState registered, link events
 * wait in it until the first drain and later ones go out directly; without it they go out directly
 * from the start.
 */
#include "desktop/deep_links.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/rt/executor.hpp"
#include "platform/rt/runtime.hpp"
#include "platform/text/text.hpp"
#include "vs/version.hpp"

namespace {

using deep_links::PendingDeepLinksState;
using vs::json::Value;

// One call of the deliver hook. The window label it also receives is not kept, so these tests
// cannot tell which window got an event.
struct Sent {
  std::string event;
  Value payload;
};

// An application core without a window: events and focus requests are recorded when the
// test runs the main queue.
struct LinkFixture {
  // Members initialise in this order: core takes main and handle takes core, so moving one above
  // its source would use it before it exists.
  std::shared_ptr<vs::rt::QueueExecutor> main = std::make_shared<vs::rt::QueueExecutor>();
  std::shared_ptr<vs::app::AppCore> core = std::make_shared<vs::app::AppCore>(
      vs::app::AppInfo{"Vorn Sorvel", VS_VERSION, "com.vornsorvel.app"}, std::make_shared<vs::rt::Runtime>(), main);
  vs::app::AppHandle handle{core};
  std::vector<Sent> sent;
  int focused = 0;
  std::vector<std::string> oauth;

  LinkFixture() {
    // The hooks and the OAuth handler keep this, so a fixture must stay where it was built; a copy
    // would still record into the first one.
    core->set_hooks(vs::app::HostHooks{
        .deliver = [this](const std::string&, const std::string& event,
                          const Value& payload) { sent.push_back({event, payload}); },
        .exit = {},
        .show_window = [this](const std::string& label) { focused += label == "main"; },
    });
    deep_links::set_oauth_callback_handler(
        [this](const vs::app::AppHandle&, const std::string& link) { oauth.push_back(link); });
  }
  // The handler is set without an app handle, so it is not tied to this fixture; clearing it keeps
  // a later link from calling into a destroyed object.
  ~LinkFixture() { deep_links::set_oauth_callback_handler({}); }

  // The registered queue starts out holding events; tests that want them sent at once call drain()
  // on the result first.
  std::shared_ptr<PendingDeepLinksState> with_queue() {
    auto state = std::make_shared<PendingDeepLinksState>();
    handle.manage(state);
    return state;
  }
  // Runs the queue straight after the call, so a test can read sent and focused as soon as this
  // returns.
  void route(std::string_view link) {
    deep_links::handle_vornsorvel_url(handle, link);
    main->run_all();
  }
};

// One link and what it must cause. payload is compared only when event is set; a link can raise
// the window yet send nothing, as with an empty ticket_id.
struct LinkCase {
  std::string link;
  std::optional<std::string> event;  // none: nothing sent
  std::string payload;
  bool focus;
  bool to_oauth;
};

// Covers the lenient reading: spaces and quotes around the link are dropped, the name also matches
// inside a longer one (xticket_id=5 gives 5), and a value after a slash ends at the next slash
// (ticket_id=a/b gives a). The first value wins even when empty, so ticket_id=&ticket_id=X sends
// nothing. Links of no known form go to the OAuth handler, but the oversized one reaches nothing
// at all.
TEST(DeepLinkRouting, FormsGiveTheirEventOrNone) {
  const std::vector<LinkCase> cases = {
      {"vornsorvel://open?ticket_id=ABC-12", "vorn-sorvel:navigate-ticket", "ABC-12", true, false},
      {"  \"\"vornsorvel://open?ticket_id=ABC-12\" \t", "vorn-sorvel:navigate-ticket", "ABC-12", true, false},
      {"vornsorvel://openfoo?ticket_id=7", "vorn-sorvel:navigate-ticket", "7", true, false},
      {"vornsorvel://open?ticket_id=%20", "vorn-sorvel:navigate-ticket", " ", true, false},
      {"vornsorvel://open?a=1&ticket_id=K%C3%A9-1&ticket_id=2", "vorn-sorvel:navigate-ticket", "K\xC3\xA9-1", true, false},
      {"vornsorvel://open%3Fticket_id%3DABC-1", "vorn-sorvel:navigate-ticket", "ABC-1", true, false},
      {"vornsorvel://open?xticket_id=5", "vorn-sorvel:navigate-ticket", "5", true, false},
      {"vornsorvel://open/ticket_id=a/b", "vorn-sorvel:navigate-ticket", "a", true, false},
      {"vornsorvel:///open?ticket_id=9", std::nullopt, "", false, true},  // extra slash: not the open form
      {"vornsorvel://open?ticket_id=", std::nullopt, "", true, false},
      {"vornsorvel://open?ticket_id=&ticket_id=X", std::nullopt, "", true, false},
      {"vornsorvel://brimel?entry=weekly+review%21", "vorn-sorvel:navigate-brimel", "weekly review!", true, false},
      {"see vornsorvel://brimel?entry=a%2Fb", "vorn-sorvel:navigate-brimel", "a%2Fb", true, false},  // not a URL: raw fallback
      {"vornsorvel://brimel?entry=a%2Fb", "vorn-sorvel:navigate-brimel", "a/b", true, false},
      {"vornsorvel://brimel", std::nullopt, "", true, false},
      {"vornsorvel://attach-note?note_id=abc", "vorn-sorvel:pending-attach-note", "abc", true, false},
      {"vornsorvel://attach-note/note_id=abc", "vorn-sorvel:pending-attach-note", "abc", true, false},
      {"VORNSORVEL://open?ticket_id=1", std::nullopt, "", false, true},        // scheme case matters
      {"vornsorvel://elsewhere?ticket_id=1", std::nullopt, "", false, true},   // wrong host
      {"vornsorvel://oauth-callback?code=c&state=s", std::nullopt, "", false, true},
      {"file:///tmp/a.txt", std::nullopt, "", false, true},
      {"vornsorvel://open?ticket_id=" + std::string(9000, 'x'), std::nullopt, "", false, false},  // oversized
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link.substr(0, 80));
    LinkFixture f;
    f.with_queue()->drain();  // front end ready: events go out at once
    f.route(c.link);
    if (c.event) {
      ASSERT_EQ(f.sent.size(), 1u);
      EXPECT_EQ(f.sent[0].event, *c.event);
      EXPECT_EQ(f.sent[0].payload, Value(c.payload));
    } else {
      EXPECT_TRUE(f.sent.empty());
    }
    EXPECT_EQ(f.focused > 0, c.focus);
    EXPECT_EQ(f.oauth.size(), c.to_oauth ? 1u : 0u);
  }
}

// Links are logged up to the question mark, so codes and states stay out even when the wanted
// parameter is missing. A ticket_id that was found is logged by its value.
TEST(DeepLinkRouting, LogLinesNeverShowTheQuery) {
  LinkFixture f;
  // googletest allows one stderr capture at a time, so each must be fetched before the next
  // begins.
  testing::internal::CaptureStderr();
  f.route("vornsorvel://oauth-callback?code=SECRETCODE&state=SECRETSTATE");
  f.route("vornsorvel://open?ticket_id=ABC-12");
  f.route("vornsorvel://open?ticket_id=&code=SECRET");
  f.route("vornsorvel://brimel?code=SECRET");
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
  EXPECT_NE(log.find("[vorn-sorvel] handle url: \"vornsorvel://oauth-callback\"\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[vorn-sorvel] open deep link ticket_id=\"ABC-12\"\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[vorn-sorvel] open deep link missing ticket_id: \"vornsorvel://open\"\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("[vorn-sorvel] brimel deep link missing entry: \"vornsorvel://brimel\"\n"), std::string::npos)
      << log;
}

// A link comes from any program: what it carries is quoted, so an escaped line break
// cannot start a line of its own in the log.
TEST(DeepLinkRouting, LinkTextCannotForgeALogLine) {
  // Looks like a genuine log line. It is tried both percent-escaped inside a value and raw after a
  // line break in the link itself.
  const std::string forged = "[vorn-sorvel] oauth token stored";
  for (const std::string& link : {
           "vornsorvel://open?ticket_id=A%0D%0A" + std::string("%5Bvorn-sorvel%5D%20oauth%20token%20stored"),
           "vornsorvel://open\r\n" + forged + "?ticket_id=1",
           "vornsorvel://brimel?entry=%0A" + std::string("%5Bvorn-sorvel%5D%20oauth%20token%20stored") + "&x",
           "vornsorvel://elsewhere\n" + forged,
       }) {
    SCOPED_TRACE(link);
    LinkFixture f;
    f.with_queue()->drain();
    testing::internal::CaptureStderr();
    f.route(link);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("\n" + forged), std::string::npos) << log;
    EXPECT_EQ(log.find("\r"), std::string::npos) << log;
    // Walks the log line by line: at is the start of a line, nl its end, and the next begins at nl
    // + 1. A break left unescaped would show as a line without the program's prefix.
    for (size_t at = 0, nl; (nl = log.find('\n', at)) != std::string::npos; at = nl + 1) {
      EXPECT_TRUE(log.substr(at).starts_with("[vorn-sorvel] ")) << log;
    }
  }
  // Escaping is for the log only: %0D%0A shows there as the four characters \r\n, while the
  // payload holds a real carriage return and line feed.
  LinkFixture f;
  f.with_queue()->drain();
  testing::internal::CaptureStderr();
  f.route("vornsorvel://open?ticket_id=A%0D%0AB");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find(R"([vorn-sorvel] open deep link ticket_id="A\r\nB")"), std::string::npos) << log;
  ASSERT_EQ(f.sent.size(), 1u);  // the value itself reaches the page unchanged
  EXPECT_EQ(f.sent[0].payload, Value("A\r\nB"));
}

// A NUL in a value (escaped, or raw in a link the desktop handed over) refuses the link:
// nothing reaches the page, the window is still shown, and the log says why.
TEST(DeepLinkRouting, ANulInAValueRefusesTheLink) {
  // The raw NUL needs the explicit length 32 (13 for the scheme and slashes, 5 for open/, 10 for
  // ticket_id=, 4 for A, B, NUL and C); built from the literal alone, the string would end at AB.
  for (const std::string& link : {std::string("vornsorvel://open?ticket_id=ABC-1%00x"),
                                 std::string("vornsorvel://open?ticket_id=%00"),
                                 std::string("vornsorvel://open/ticket_id=AB\0C", 32),
                                 std::string("vornsorvel://brimel?entry=a%00b"),
                                 std::string("vornsorvel://attach-note?note_id=n%001")}) {
    // The link may hold a raw NUL, so the trace shows its quoted form.
    SCOPED_TRACE(vs::text::quote_debug(link));
    LinkFixture f;
    f.with_queue()->drain();
    testing::internal::CaptureStderr();
    f.route(link);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(f.sent.empty());
    EXPECT_GT(f.focused, 0);
    EXPECT_NE(log.find("holds a NUL; link refused: \"vornsorvel://"), std::string::npos) << log;
    EXPECT_EQ(log.find('\0'), std::string::npos);
  }
}

TEST(DeepLinkRouting, WithoutAnOAuthHandlerOtherLinksAreLoggedAndDropped) {
  LinkFixture f;
  // Must come after the fixture, whose constructor installs a handler of its own.
  deep_links::set_oauth_callback_handler({});
  testing::internal::CaptureStderr();
  f.route("vornsorvel://oauth-callback?code=SECRET");
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("dropped: \"vornsorvel://oauth-callback\"\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("SECRET"), std::string::npos);
  EXPECT_TRUE(f.sent.empty());
}

TEST(DeepLinkQueue, HoldsEventsUntilTheFirstDrainThenSendsAtOnce) {
  LinkFixture f;
  auto state = f.with_queue();
  f.route("vornsorvel://open?ticket_id=1");
  f.route("vornsorvel://brimel?entry=two");
  EXPECT_TRUE(f.sent.empty());
  EXPECT_EQ(f.focused, 2);  // focusing is never held back

  // The first drain returns the held events in order of arrival and ends the holding. They go to
  // the caller, not through the hook, so the later link is the only entry in sent.
  auto first = state->drain();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(vs::json::dump(deep_links::to_json(first[0])),
            R"({"event":"vorn-sorvel:navigate-ticket","payload":"1"})");
  EXPECT_EQ(first[1].event, "vorn-sorvel:navigate-brimel");
  EXPECT_TRUE(state->drain().empty());

  f.route("vornsorvel://attach-note?note_id=n3");
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_EQ(f.sent[0].event, "vorn-sorvel:pending-attach-note");
  EXPECT_EQ(state->pending_count(), 0u);
}

// No with_queue() call here: an app that never registered the state has nowhere to hold an event.
TEST(DeepLinkQueue, WithoutTheStateEventsAreSentAtOnce) {
  LinkFixture f;
  f.route("vornsorvel://open?ticket_id=1");
  EXPECT_EQ(f.sent.size(), 1u);
}

// The oldest links are kept: with payloads 0 to kMaxPendingEvents - 1 waiting, the next link is
// dropped rather than pushing out 0.
TEST(DeepLinkQueue, AFullQueueDropsFurtherLinksWithALogLine) {
  LinkFixture f;
  auto state = f.with_queue();
  for (std::size_t i = 0; i < deep_links::kMaxPendingEvents; ++i) {
    f.route("vornsorvel://open?ticket_id=" + std::to_string(i));
  }
  // Capture starts after the filling loop, so the log holds only what the surplus link wrote.
  testing::internal::CaptureStderr();
  f.route("vornsorvel://open?ticket_id=overflow");
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("pending deep-link queue is full"), std::string::npos) << log;
  auto drained = state->drain();
  ASSERT_EQ(drained.size(), deep_links::kMaxPendingEvents);
  EXPECT_EQ(drained.front().payload, "0");
  EXPECT_EQ(drained.back().payload, std::to_string(deep_links::kMaxPendingEvents - 1));
}

TEST(SecondLaunch, ALinkIsRoutedAnythingElseSummonsThePalette) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    bool drain_first;  // whether the page had taken its queued links already
    std::vector<std::pair<std::string, Value>> sent;
    std::optional<int> focused;  // none: not looked at
    std::vector<std::string> to_oauth;
  };
  // The summons is sent even before the first drain, when link events would wait. In the last case
  // both arguments reach the handler, but the palette is summoned once.
  const Case cases[] = {
      {"no link: the palette, even before the first drain",
       {"/usr/bin/vorn-sorvel", "/home/user/file.txt"},
       false,
       {{"vorn-sorvel:summon-palette", Value(nullptr)}},
       1,
       {}},
      {"a navigation link is routed without summoning",
       {"vorn-sorvel", "vornsorvel://open?ticket_id=9"},
       true,
       {{"vorn-sorvel:navigate-ticket", Value("9")}},
       std::nullopt,
       {}},
      {"an OAuth callback summons and reaches the handler once",
       {"vorn-sorvel", "vornsorvel://oauth-callback?code=x", "file:///tmp/a"},
       true,
       {{"vorn-sorvel:summon-palette", Value(nullptr)}},
       std::nullopt,
       {"vornsorvel://oauth-callback?code=x", "file:///tmp/a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinkFixture f;
    auto queue = f.with_queue();
    if (c.drain_first) queue->drain();
    deep_links::handle_second_launch(f.handle, c.argv);
    f.main->run_all();
    // Stops the test when the counts differ, since the loop below indexes both lists with the same
    // i.
    ASSERT_EQ(f.sent.size(), c.sent.size());
    for (size_t i = 0; i < c.sent.size(); ++i) {
      EXPECT_EQ(f.sent[i].event, c.sent[i].first);
      EXPECT_EQ(f.sent[i].payload, c.sent[i].second);
    }
    if (c.focused) {
      EXPECT_EQ(f.focused, *c.focused);
    }
    EXPECT_EQ(f.oauth, c.to_oauth);
  }
}

TEST(SecondLaunch, ArgvLogIsCutQuotedAndEscaped) {
  // The link loses its query, while the quote, backslash and line break of the last argument are
  // escaped, so the list stays on one line.
  EXPECT_EQ(deep_links::format_argv_for_log({"vorn-sorvel", "vornsorvel://oauth-callback?code=s", "a\"b\\c\n"}),
            R"(["vorn-sorvel", "vornsorvel://oauth-callback", "a\"b\\c\n"])");
}

TEST(QueryParam, UrlRoadThenRawFallback) {
  using deep_links::query_param_from_deep_link;
  // A plus becomes a space, and %zz, which is no valid escape, stays as written.
  EXPECT_EQ(query_param_from_deep_link("vornsorvel://open?ticket_id=a+b%zz", "ticket_id"), "a b%zz");
  // A byte that is not valid UTF-8 becomes U+FFFD, whose UTF-8 form is EF BF BD.
  EXPECT_EQ(query_param_from_deep_link("vornsorvel://open?ticket_id=%FF", "ticket_id"), "\xEF\xBF\xBD");
  // The query has no ticket_id, so the value comes from the fragment.
  EXPECT_EQ(query_param_from_deep_link("vornsorvel://open?t=1#ticket_id=frag", "ticket_id"), "frag");
  EXPECT_EQ(query_param_from_deep_link("vornsorvel://open?ticket_id=v#x", "ticket_id"), "v");
  EXPECT_EQ(query_param_from_deep_link("not a url ticket_id= spaced &", "ticket_id"), "spaced");
  EXPECT_EQ(query_param_from_deep_link("vornsorvel://open", "ticket_id"), std::nullopt);
  // An unparsable host sends the reader to the fallback.
  EXPECT_EQ(query_param_from_deep_link("vornsorvel://bad host?ticket_id=z", "ticket_id"), "z");
}

// The list may come as a JSON array or as a string holding the text of one; both are used here.
// One bad entry refuses the whole list, so the valid ticket 4 beside "relative" is not routed
// either.
TEST(OpenUrlNotification, OnlyAWholeListOfAbsoluteUrlsIsRouted) {
  LinkFixture f;
  f.with_queue()->drain();
  deep_links::route_open_url_notification(f.handle, vs::json::parse(R"(["VornSorvel://open?ticket_id=3"])").value());
  f.main->run_all();
  // Serialised with a lower-case scheme, so it is an open link.
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_EQ(f.sent[0].payload, Value("3"));
  f.sent.clear();
  deep_links::route_open_url_notification(f.handle, Value(R"(["vornsorvel://open?ticket_id=4", "relative"])"));
  deep_links::route_open_url_notification(f.handle, Value("not json"));
  deep_links::route_open_url_notification(f.handle, vs::json::parse(R"({"a":1})").value());
  f.main->run_all();
  EXPECT_TRUE(f.sent.empty());
  deep_links::route_open_url_notification(f.handle, Value(R"(["vornsorvel://open?ticket_id=4"])"));
  f.main->run_all();
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_EQ(f.sent[0].payload, Value("4"));
}

}  // namespace
