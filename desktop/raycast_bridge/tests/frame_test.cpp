// The HTTP frame over a real loopback connection: route table, method and input
// rejections, the enabled check and what comes before the token. (The token itself is
// tested against the real secret store in bridge_keyring_test.)
#include <gtest/gtest.h>

#include "desktop/raycast_bridge/server.hpp"
#include "desktop/raycast_bridge/settings.hpp"
#include "desktop/raycast_bridge/tests/bridge_fixture.hpp"
#include "desktop/raycast_bridge/tests/http_client.hpp"

namespace {

using namespace raycast_bridge;
using raycast_bridge::testing::raw_exchange;
using raycast_bridge::testing::request;

struct Frame : ::testing::Test {
  raycast_bridge::testing::BridgeDb t;
  std::shared_ptr<DbState> state = std::make_shared<DbState>(t.db.state());
  // A hash entry no store ever holds: nothing here may reach the real one.
  RaycastBridgeManager manager{vs::app::AppHandle{}, state, token::HashEntry{"vorn-sorvel-test-frame", "none"}};
  uint16_t port = 0;
  void SetUp() override {
    ASSERT_TRUE(settings::set_bridge_port_conn(t.conn, raycast_bridge::testing::free_port()));
    auto started = manager.start();
    ASSERT_TRUE(started) << started.error().message;
    port = *started;
  }
};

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
    EXPECT_EQ(r.headers.count("Allow") ? r.headers.find("Allow")->second : "", c.allow) << c.path;
  }
  auto head = raw_exchange(port, "HEAD /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(head.substr(0, 15), "HTTP/1.1 200 OK") << head;
  EXPECT_NE(head.find("Content-Length: 30"), std::string::npos) << head;
  EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "");
}

TEST_F(Frame, InputRejectionsComeBeforeTheBridgeStateAndTheToken) {
  ASSERT_TRUE(settings::set_bridge_enabled_conn(t.conn, false));
  const std::string text = "text/plain; charset=utf-8";
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    const char* content_type;
    int status;
    const char* reply;
  };
  const Case cases[] = {
      {"GET", "/search?limit=-1", "", "", 400, "Failed to deserialize query string: invalid digit found in string"},
      {"GET", "/search?limit=ten", "", "", 400, "Failed to deserialize query string: invalid digit found in string"},
      {"GET", "/search?limit=", "", "", 400, "Failed to deserialize query string: cannot parse integer from empty string"},
      {"GET", "/search?limit=4294967296", "", "", 400,
       "Failed to deserialize query string: number too large to fit in target type"},
      {"GET", "/search?q=a&q=b", "", "", 400, "Failed to deserialize query string: duplicate field `q`"},
      {"GET", "/today?workspace_id=a&workspace_id=b", "", "", 400,
       "Failed to deserialize query string: duplicate field `workspace_id`"},
      {"GET", "/issues/%FF", "", "", 400, "Invalid URL: Invalid UTF-8 in `id`"},
      {"POST", "/issues/x/status", "{}", "", 415, "Expected request with `Content-Type: application/json`"},
      {"POST", "/issues/x/status", "{}", "text/json", 415, "Expected request with `Content-Type: application/json`"},
      {"POST", "/issues/x/status", "{", "application/json", 400, "Failed to parse the request body as JSON: "},
      {"POST", "/issues/x/status", "{}", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: missing field `status`"},
      {"POST", "/issues/x/status", R"({"status":5})", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: status: invalid type: integer `5`, expected a string"},
      {"POST", "/issues/x/status", R"({"status":"a","status":"b"})", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: duplicate field `status`"},
      {"POST", "/issues/x/status", R"(["todo"])", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: invalid length 1"},
      {"POST", "/issues/x/status", R"(["todo", null, 3])", "application/json", 400,
       "Failed to parse the request body as JSON: "},
      {"POST", "/issues/x/worklogs", R"({"timeSpentSeconds":1.5})", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: timeSpentSeconds: invalid type: floating point"},
      {"POST", "/issues/x/worklogs", R"({"timeSpentSeconds":"60"})", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: timeSpentSeconds: invalid type: string"},
      {"POST", "/issues/x/worklogs", R"({"time_spent_seconds":60})", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: missing field `timeSpentSeconds`"},
      {"POST", "/issues/x/comments", R"({"body":"x","syncToProvider":"no"})", "application/vnd.api+json", 422,
       "Failed to deserialize the JSON body into the target type: syncToProvider: invalid type: string"},
  };
  for (const Case& c : cases) {
    auto r = request(port, c.method, c.path, "", c.body, c.content_type);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.body;
    EXPECT_EQ(r.body.substr(0, std::string(c.reply).size()), c.reply) << c.path << " " << c.body;
    EXPECT_EQ(r.content_type, text) << c.path;
  }
  auto big = request(port, "POST", "/issues/x/comments", "", std::string(2 * 1024 * 1024 + 1, ' '));
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.body, "Failed to buffer the request body: length limit exceeded");
}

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
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(settings::set_bridge_enabled_conn(t.conn, true));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(request(port, "GET", "/health", "").status, 200) << round;
    ASSERT_TRUE(settings::set_bridge_enabled_conn(t.conn, false));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(request(port, "GET", "/health", "").status, 503) << round;
  }
}

TEST_F(Frame, WithoutAUsableBearerHealthIsPublicAndDataRoutesRefuse) {
  const char* headers[] = {"", "Authorization: bearer abc\r\n", "Authorization: Bearer\r\n",
                           "Authorization: Bearer    \r\n", "Authorization: Bearer ab\x01" "c\r\n",
                           "Authorization: Bearer ab\xc3\xa9\r\n", "Authorization: Basic dXNlcjpwYXNz\r\n"};
  for (const char* h : headers) {
    auto health = raw_exchange(port, std::string("GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n") + h +
                                         "\r\n");
    EXPECT_EQ(health.substr(0, 15), "HTTP/1.1 200 OK") << h;
    EXPECT_EQ(health.substr(health.find("\r\n\r\n") + 4), R"({"ok":true,"bridge":"enabled"})") << h;
    auto today = raw_exchange(port, std::string("GET /today HTTP/1.1\r\nHost: x\r\nConnection: close\r\n") + h +
                                        "\r\n");
    EXPECT_EQ(today.substr(0, 12), "HTTP/1.1 401") << h;
    EXPECT_EQ(today.substr(today.find("\r\n\r\n") + 4), R"({"error":"unauthorized"})") << h;
  }
  // Accepted inputs go on to the token: text after the body's JSON value and unknown
  // query names are not examined.
  EXPECT_EQ(request(port, "POST", "/issues/x/status", "", R"({"status":"","extra":1} trailing)").status, 401);
  EXPECT_EQ(request(port, "POST", "/issues/x/status", "", R"({"status":""})", "Application/JSON; charset=utf-8").status,
            401);
  EXPECT_EQ(request(port, "GET", "/search?page=2&q=a+b&limit=%2B7").status, 401);
  EXPECT_EQ(request(port, "GET", "/workspaces?limit=oops").status, 401);
}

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
