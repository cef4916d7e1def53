// The HTTP frame over a real loopback connection: route table, method and input
// rejections, the enabled check and what comes before the token. (The token itself is
// tested against the real secret store in bridge_keyring_test.)
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "desktop/raycast_bridge/server.hpp"
#include "desktop/raycast_bridge/settings.hpp"
#include "desktop/raycast_bridge/tests/bridge_fixture.hpp"
#include "desktop/raycast_bridge/tests/http_client.hpp"

namespace {

using namespace raycast_bridge;
using raycast_bridge::testing::host_line;
using raycast_bridge::testing::raw_exchange;
using raycast_bridge::testing::request;

// Runs a real bridge server on a loopback port against a test database and sends it HTTP requests,
// checking status, headers and body. SetUp stores a free port through t.conn and then starts the
// manager; the tests later change the enabled setting through the same connection while the server
// runs. Together they pin the order of the checks: host, origin, route, method and input are
// settled from the head, then the enabled setting, then the token, and only then the body. The
// later tests cover the connection itself: pipelining, limits on the head, and the connection cap.
struct Frame : ::testing::Test {
  // Declared before state and manager because members are destroyed in reverse order: the manager
  // goes first, while the database is still there.
  raycast_bridge::testing::BridgeDb t;
  std::shared_ptr<DbState> state = std::make_shared<DbState>(t.db.state());
  // A hash entry no store ever holds: nothing here may reach the real one.
  RaycastBridgeManager manager{vs::app::AppHandle{}, state, token::HashEntry{"vorn-sorvel-test-frame", "none"}};
  // Stays 0 until SetUp has a running server; the tests use the port that start() returned.
  uint16_t port = 0;
  void SetUp() override {
    // The port setting has to be in place before start(). A fatal failure here or below also keeps
    // the test body from running without a server.
    ASSERT_TRUE(settings::set_bridge_port_conn(t.conn, raycast_bridge::testing::free_port()));
    auto started = manager.start();
    ASSERT_TRUE(started) << started.error().message;
    port = *started;
  }
};

// No request here carries a token, so 404 and 405 are given without one. Paths match exactly: a
// trailing slash, an extra segment or a percent-encoded letter makes a known path unknown.
TEST_F(Frame, RouteTableMethodsAndHead) {
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* allow;
  };
  for (const Case& c : {Case{"GET", "/nope", 404, ""}, Case{"GET", "/issues/", 404, ""},
                        Case{"GET", "/health/", 404, ""}, Case{"GET", "/issues/a/b", 404, ""},
                        Case{"GET", "/%68ealth", 404, ""}, Case{"POST", "/health", 405, "GET,HEAD"},
                        Case{"POST", "/issues/x", 405, "GET,HEAD"}, Case{"GET", "/issues/x/status", 405, "POST"},
                        Case{"PUT", "/today", 405, "GET,HEAD"}}) {
    auto r = request(port, c.method, c.path, "", "{}");
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(r.body, "") << c.path;
    // A missing Allow header is read as "", which is what the 404 rows expect.
    EXPECT_EQ(r.headers.count("Allow") ? r.headers.find("Allow")->second : "", c.allow) << c.path;
  }
  // Sent as raw bytes so that whatever follows the head can be seen as it came over the wire.
  auto head = raw_exchange(port, "HEAD /health HTTP/1.1\r\n" + host_line(port) + "Connection: close\r\n\r\n");
  EXPECT_EQ(head.substr(0, 15), "HTTP/1.1 200 OK") << head;
  // HEAD gives the length that GET would have: {"ok":true,"bridge":"enabled"} is 30 bytes, though
  // none of them are sent.
  EXPECT_NE(head.find("Content-Length: 30"), std::string::npos) << head;
  EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "");
}

// With the bridge disabled and no token sent, a check made too late would show up as 503 or 401
// instead of the 400 or 415 expected here.
TEST_F(Frame, HeadRejectionsComeBeforeTheBridgeStateAndTheToken) {
  ASSERT_TRUE(settings::set_bridge_enabled_conn(t.conn, false));
  const std::string text = "text/plain; charset=utf-8";
  struct Case {
    const char* method;
    const char* path;
    const char* content_type;
    int status;
    const char* reply;
  };
  // 4294967296 is 2^32, one more than an unsigned 32-bit limit can hold. %FF decodes to a single
  // byte that is not valid UTF-8. The reply texts are compared whole, so a change of wording fails
  // here.
  const Case cases[] = {
      {"GET", "/search?limit=-1", "", 400, "Failed to deserialize query string: invalid digit found in string"},
      {"GET", "/search?limit=ten", "", 400, "Failed to deserialize query string: invalid digit found in string"},
      {"GET", "/search?limit=", "", 400, "Failed to deserialize query string: cannot parse integer from empty string"},
      {"GET", "/search?limit=4294967296", "", 400,
       "Failed to deserialize query string: number too large to fit in target type"},
      {"GET", "/search?q=a&q=b", "", 400, "Failed to deserialize query string: duplicate field `q`"},
      {"GET", "/today?workspace_id=a&workspace_id=b", "", 400,
       "Failed to deserialize query string: duplicate field `workspace_id`"},
      {"GET", "/issues/%FF", "", 400, "Invalid URL: Invalid UTF-8 in `id`"},
      {"POST", "/issues/x/status", "", 415, "Expected request with `Content-Type: application/json`"},
      {"POST", "/issues/x/status", "text/json", 415, "Expected request with `Content-Type: application/json`"},
  };
  for (const Case& c : cases) {
    // The body and content type reach the server only for the POST rows, and an empty content type
    // makes request() post without body or type. That row therefore tests a missing header, not an
    // empty one.
    auto r = request(port, c.method, c.path, "", "{}", c.content_type);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body, c.reply) << c.path;
    EXPECT_EQ(r.content_type, text) << c.path;
  }
}

// A body is read and decoded only for a request that passed the enabled check and the
// token: without them, a body of any size or shape costs nothing.
TEST_F(Frame, BodiesWaitForTheBridgeStateAndTheToken) {
  struct Case {
    // Printed on failure in place of the body, which may be over 2 MiB long.
    const char* why;
    std::string body;
  };
  // Builds {"k0":1,"k1":1,...}: the first member gets no leading comma, and each name is
  // different, so this is valid JSON whose only oddity is its size.
  std::string many = "{";
  for (int i = 0; i < 140000; ++i) many += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
  many += "}";
  const Case cases[] = {
      {"malformed", "{"},
      {"wrong shape", R"({"status":5})"},
      {"duplicate key", R"({"status":"a","status":"b"})"},
      {"140,000 members", many},
      {"above 2 MiB", std::string(2 * 1024 * 1024 + 1, ' ')},
  };
  // The same bodies go out in both states. Disabled gives 503, enabled without a token gives 401;
  // an answer about the body itself would mean that it was looked at too early.
  for (bool enabled : {false, true}) {
    ASSERT_TRUE(settings::set_bridge_enabled_conn(t.conn, enabled));
    for (const Case& c : cases) {
      auto r = request(port, "POST", "/issues/x/status", "", c.body);
      EXPECT_EQ(r.status, enabled ? 401 : 503) << c.why;
      EXPECT_EQ(r.body, enabled ? R"({"error":"unauthorized"})" : R"({"error":"bridge_disabled"})") << c.why;
    }
  }
}

// A token is sent with the GET requests, yet the answer is 503 and not 401, so the enabled check
// comes first. /health gets no exception.
TEST_F(Frame, DisabledAnswers503EverywhereBeforeAnyToken) {
  ASSERT_TRUE(settings::set_bridge_enabled_conn(t.conn, false));
  for (const char* path : {"/health", "/today", "/search?q=x", "/workspaces", "/issues/x"}) {
    auto r = request(port, "GET", path, "some-token");
    EXPECT_EQ(r.status, 503) << path;
    EXPECT_EQ(r.body, R"({"error":"bridge_disabled"})") << path;
    EXPECT_EQ(r.content_type, "application/json");
  }
  auto post = request(port, "POST", "/issues/x/status", "", R"({"status":"done"})");
  EXPECT_EQ(post.status, 503);
}

// Requests share their database connections; each still sees what other connections
// wrote before it, however often the bridge is switched meanwhile.
TEST_F(Frame, EachRequestSeesTheSettingAsItIsNow) {
  // Three requests follow each switch, so a stale setting on a reused connection can show up on a
  // later request as well as on the first. The rounds repeat the switch in both directions.
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(settings::set_bridge_enabled_conn(t.conn, true));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(request(port, "GET", "/health", "").status, 200) << round;
    ASSERT_TRUE(settings::set_bridge_enabled_conn(t.conn, false));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(request(port, "GET", "/health", "").status, 503) << round;
  }
}

TEST_F(Frame, WithoutAUsableBearerHealthIsPublicAndDataRoutesRefuse) {
  // The first entry sends no Authorization header at all. The literal is split after \x01 because
  // a hex escape takes in all hex digits that follow: written together, \x01c would be the single
  // byte 0x1c. The \xc3\xa9 entry puts non-ASCII bytes in the token.
  const char* headers[] = {"", "Authorization: bearer abc\r\n", "Authorization: Bearer\r\n",
                           "Authorization: Bearer    \r\n", "Authorization: Bearer ab\x01" "c\r\n",
                           "Authorization: Bearer ab\xc3\xa9\r\n", "Authorization: Basic dXNlcjpwYXNz\r\n"};
  for (const char* h : headers) {
    // Goes over a raw socket so that control and non-ASCII bytes reach the server unchanged. A bad
    // header must not turn the public /health into an error.
    auto health = raw_exchange(port, std::string("GET /health HTTP/1.1\r\n" + host_line(port) + "Connection: close\r\n") + h +
                                         "\r\n");
    EXPECT_EQ(health.substr(0, 15), "HTTP/1.1 200 OK") << h;
    EXPECT_EQ(health.substr(health.find("\r\n\r\n") + 4), R"({"ok":true,"bridge":"enabled"})") << h;
    auto today = raw_exchange(port, std::string("GET /today HTTP/1.1\r\n" + host_line(port) + "Connection: close\r\n") + h +
                                        "\r\n");
    EXPECT_EQ(today.substr(0, 12), "HTTP/1.1 401") << h;
    EXPECT_EQ(today.substr(today.find("\r\n\r\n") + 4), R"({"error":"unauthorized"})") << h;
  }
  // Accepted inputs go on to the token: text after the body's JSON value and unknown
  // query names are not examined.
  EXPECT_EQ(request(port, "POST", "/issues/x/status", "", R"({"status":"","extra":1} trailing)").status, 401);
  // The media type is matched without regard to case, and a charset parameter is allowed;
  // otherwise this would be 415 and not 401.
  EXPECT_EQ(request(port, "POST", "/issues/x/status", "", R"({"status":""})", "Application/JSON; charset=utf-8").status,
            401);
  // %2B7 decodes to "+7", which is accepted as a limit. Reaching 401 shows that the query passed,
  // since a bad limit is answered 400 before the token.
  EXPECT_EQ(request(port, "GET", "/search?page=2&q=a+b&limit=%2B7").status, 401);
  // The limit is parsed only on routes that take one: "oops" passes here, while /search answers
  // 400 to limit=ten.
  EXPECT_EQ(request(port, "GET", "/workspaces?limit=oops").status, 401);
}

// The three paths cover a 200, a 401 and a 404, so neither a success nor a refusal carries a CORS
// header.
TEST_F(Frame, NoCorsHeadersAndLoopbackOnly) {
  for (const char* path : {"/health", "/today", "/nope"}) {
    auto r = request(port, "GET", path);
    for (const auto& [name, value] : r.headers) {
      EXPECT_FALSE(std::string(name).starts_with("Access-Control")) << name;
    }
  }
  int fd = raycast_bridge::testing::connect_to("127.0.0.2", port);
  EXPECT_LT(fd, 0);
  if (fd >= 0) ::close(fd);
}

}  // namespace

namespace {

using raycast_bridge::testing::connect_to;

// The status line of the reply to raw bytes, "" when the server closed without one.
std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

// The requests here are heads without their end; the loop adds Connection: close and the blank
// line.
TEST_F(Frame, ForeignHostsOriginsAndOddMethodsAreRefusedFromTheHead) {
  const std::string host = host_line(port);
  struct Case {
    std::string request;
    const char* status;
    const char* allow;
  };
  const Case cases[] = {
      {"GET /health HTTP/1.1\r\nHost: evil.example\r\n", "HTTP/1.1 403 Forbidden", ""},
      {"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n", "HTTP/1.1 403 Forbidden", ""},
      {"GET /health HTTP/1.1\r\nHost: 127.0.0.1:1\r\n", "HTTP/1.1 403 Forbidden", ""},
      {"GET /health HTTP/1.1\r\n" + host + "Origin: http://evil.example\r\n", "HTTP/1.1 403 Forbidden", ""},
      {"GET /health HTTP/1.1\r\n" + host + "Origin: null\r\n", "HTTP/1.1 403 Forbidden", ""},
      {"GET /health HTTP/1.1\r\nHost: LocalHost:" + std::to_string(port) + "\r\n", "HTTP/1.1 200 OK", ""},
      {"TRACE /health HTTP/1.1\r\n" + host, "HTTP/1.1 405 Method Not Allowed", "GET,HEAD"},
      {"PROPFIND /issues/x/status HTTP/1.1\r\n" + host, "HTTP/1.1 405 Method Not Allowed", "POST"},
      // A POST without a length has an empty body: the Part's answers, not a bare 400.
      {"POST /today HTTP/1.1\r\n" + host, "HTTP/1.1 405 Method Not Allowed", "GET,HEAD"},
      {"POST /issues/x/status HTTP/1.1\r\n" + host, "HTTP/1.1 415 Unsupported Media Type", ""},
      {"POST /issues/x/status HTTP/1.1\r\n" + host + "Content-Type: application/json\r\n",
       "HTTP/1.1 401 Unauthorized", ""},
  };
  for (const Case& c : cases) {
    // raw_exchange reads until the server closes, so each request asks for the close.
    auto reply = raw_exchange(port, c.request + "Connection: close\r\n\r\n");
    EXPECT_EQ(status_line(reply), c.status) << c.request;
    if (std::string(c.status).find("403") != std::string::npos) {
      EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), "") << c.request;  // no detail
    }
    // An empty allow means that the row makes no claim about the header.
    if (*c.allow) {
      EXPECT_NE(reply.find(std::string("Allow: ") + c.allow), std::string::npos) << reply;
    }
  }
}

// Requests sent in one write are answered in order, without the client sending anything
// more: those answered from their head, and those handled on a worker (the enabled check,
// the token) with others queued behind them.
TEST_F(Frame, PipelinedRequestsAreAnsweredInOrder) {
  const std::string host = host_line(port);
  // These requests leave the connection open, as HTTP/1.1 does by default; only the last one asks
  // for the close.
  auto get = [&](const char* path) { return std::string("GET ") + path + " HTTP/1.1\r\n" + host + "\r\n"; };
  const std::string last = "GET /health HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
  // Content-Length must match {"body":"a"} exactly, 12 bytes, since the next request starts right
  // after it. The body has to be skipped even though the write is refused with 401.
  const std::string refused_write = "POST /issues/x/comments HTTP/1.1\r\n" + host +
                                    "Content-Type: application/json\r\nContent-Length: 12\r\n\r\n{\"body\":\"a\"}";
  struct Case {
    const char* name;
    std::string burst;
    std::vector<std::string> statuses;
  };
  const Case cases[] = {
      {"answered from the head", get("/nope") + get("/health/") + get("/issues/") +
                                     "POST /health HTTP/1.1\r\n" + host + "\r\n" + last,
       {"404", "404", "404", "405", "200"}},
      {"each on a worker", get("/health") + get("/health") + get("/health") + last, {"200", "200", "200", "200"}},
      {"mixed", get("/today") + get("/nope") + get("/health") + get("/workspaces") + get("/issues/") + last,
       {"401", "404", "200", "401", "404", "200"}},
      {"a refused write last", get("/health") + get("/today") + refused_write, {"200", "401", "401"}},
      {"refused writes, then more", refused_write + refused_write + get("/health") + last, {"401", "401", "200", "200"}},
  };
  for (const Case& c : cases) {
    // Some bursts do not ask for a close, so the wait is bounded: after 3 s the replies received
    // so far are compared.
    auto reply = raycast_bridge::testing::raw_exchange_within(port, c.burst, std::chrono::seconds(3));
    std::vector<std::string> statuses;
    // "HTTP/1.1 " is 9 characters long, so at + 9 is where the three-digit status starts.
    for (size_t at = reply.find("HTTP/1.1 "); at != std::string::npos; at = reply.find("HTTP/1.1 ", at + 1)) {
      statuses.push_back(reply.substr(at + 9, 3));
    }
    EXPECT_EQ(statuses, c.statuses) << c.name << "\n" << reply;
  }
}

TEST_F(Frame, SlowAndOversizedHeadsAreCut) {
  // 64 KiB of header lines pass; more gets 431 and the connection closes.
  const std::string host = host_line(port);
  // 60 KiB of padding is 61440 bytes, which leaves 4096 of the 64 KiB for the other lines.
  auto fits = raw_exchange(port, "GET /health HTTP/1.1\r\n" + host + "X-Pad: " + std::string(60 * 1024, 'a') +
                                     "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(status_line(fits), "HTTP/1.1 200 OK");
  for (size_t pad : {66 * 1024, 150 * 1024, 4 * 1024 * 1024}) {
    std::string head = "GET /health HTTP/1.1\r\n" + host;
    while (head.size() < pad) head += "X-Pad: " + std::string(1000, 'a') + "\r\n";
    // raw_exchange writes the whole head before it reads, so the 431 must still reach a client
    // that has sent far more than the limit.
    auto reply = raw_exchange(port, head + "\r\n");
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 431") << pad;
  }

  // A head sent a byte at a time is answered 408 and closed 5 s after the connection
  // was ready for it; the launcher is served meanwhile.
  int fd = connect_to("127.0.0.1", port);
  ASSERT_GE(fd, 0);
  // The header line is left without its end, so the head stays incomplete however many bytes
  // follow.
  const std::string slow = "GET /health HTTP/1.1\r\n" + host + "X-Slow: ";
  ::send(fd, slow.data(), slow.size(), MSG_NOSIGNAL);
  auto t0 = std::chrono::steady_clock::now();
  std::string got;
  // The 8 s only bound the loop: a server that never cuts the connection fails the upper limit
  // below instead of hanging the test.
  while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(8)) {
    if (::send(fd, "a", 1, MSG_NOSIGNAL) != 1) break;
    // A separate connection in each turn shows that the slow one does not hold up others.
    EXPECT_EQ(request(port, "GET", "/health").status, 200);
    char buf[512];
    // Does not wait: -1 usually means nothing has come yet and the loop goes on, while 0 means
    // that the server has closed.
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
    if (n == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  const auto took = std::chrono::steady_clock::now() - t0;
  ::close(fd);
  // The window around 5 s allows for the 400 ms pause between looks and the time the other
  // requests take.
  EXPECT_GE(took, std::chrono::milliseconds(4500));
  EXPECT_LT(took, std::chrono::milliseconds(6500));
  // An empty result is accepted because a byte sent after the server's close can cause a reset,
  // which may discard the 408 before it is read.
  EXPECT_TRUE(got.empty() || got.starts_with("HTTP/1.1 408")) << got;
}

// 64 connections at most; beyond them the oldest idle one is closed for the new one.
TEST_F(Frame, AtTheConnectionCapTheOldestIdleConnectionMakesRoom) {
  std::vector<int> idle;
  for (int i = 0; i < 200; ++i) {
    int fd = connect_to("127.0.0.1", port);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  // Gives the server time to accept the connections and close the surplus before they are counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  size_t closed = 0;
  for (int fd : idle) {
    char c;
    // Only an orderly close returns 0; an idle open connection has nothing to read and gives -1.
    if (::recv(fd, &c, 1, MSG_DONTWAIT) == 0) ++closed;
  }
  // With 200 opened and at most 64 kept, at least 136 must have been closed.
  EXPECT_GE(closed, 200u - 64u);
  // The newest ones are open, and a new client is served.
  char c;
  // 0 here would mean that the newest connection was dropped instead of an older one.
  EXPECT_LT(::recv(idle.back(), &c, 1, MSG_DONTWAIT), 0);
  EXPECT_EQ(request(port, "GET", "/health").status, 200);
  for (int fd : idle) ::close(fd);
}

}  // namespace
