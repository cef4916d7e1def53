// The bridge as the launcher and the settings screen use it: the bridge rows of the command
// table, the manager, and requests over loopback with tokens checked against a real Secret
// Service (gnome-keyring on a private session bus).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <random>
#include <thread>

#include "desktop/ipc/tests/ipc_fixture.hpp"
#include "desktop/raycast_bridge/commands.hpp"
#include "desktop/raycast_bridge/server.hpp"
#include "desktop/raycast_bridge/settings.hpp"
#include "desktop/raycast_bridge/tests/bridge_fixture.hpp"
#include "desktop/raycast_bridge/tests/http_client.hpp"
#include "platform/secret/secret.hpp"
#include "vs/version.hpp"

namespace {

using namespace raycast_bridge;
using raycast_bridge::testing::free_port;
using raycast_bridge::testing::raw_exchange;
using raycast_bridge::testing::request;
using vs::json::Value;
using Clock = std::chrono::steady_clock;

token::HashEntry test_entry() {
  std::random_device rd;
  return {"vorn-sorvel-test-bridge", "token-hash-" + std::to_string(rd()) + std::to_string(rd())};
}

struct Bridge : ::testing::Test {
  raycast_bridge::testing::BridgeDb t;
  vs::ipc::testing::IpcFixture ipc;
  token::HashEntry entry = test_entry();
  std::shared_ptr<DbState> db = std::make_shared<DbState>(t.db.state());
  std::shared_ptr<RaycastBridgeManager> manager = std::make_shared<RaycastBridgeManager>(ipc.handle, db, entry);
  uint16_t port = free_port();

  Bridge() {
    commands::register_bridge_commands(ipc.table);
    ipc.handle.manage(db);
    ipc.handle.manage(manager);
    (void)settings::set_bridge_port_conn(t.conn, port);
  }
  ~Bridge() override {
    manager->stop_server();
    (void)token::delete_token_hash(entry);
  }
  Value call(const std::string& name, Value args = Value::object()) {
    return vs::json::parse(ipc.call(name, std::move(args))).value();
  }
  Value ok(const std::string& name, Value args = Value::object()) {
    Value r = call(name, std::move(args));
    EXPECT_EQ(r["ok"], true) << name << " " << r.dump();
    return r["value"];
  }
  std::string enable_with_token() {
    ok("set_raycast_bridge_enabled", Value{{"enabled", true}});
    return ok("generate_raycast_bridge_token")["token"].get<std::string>();
  }
  vs::secret::Entry raw_entry() const { return vs::secret::entry(entry.service, entry.account).value(); }
  std::string get(const std::string& path, const std::string& authorization_line) {
    std::string r = raw_exchange(port, "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
                                           authorization_line + "\r\n");
    return r.substr(9, 3) + " " + r.substr(r.find("\r\n\r\n") + 4);
  }
};

TEST_F(Bridge, BearerCheckTable) {
  const std::string token = enable_with_token();
  std::string wrong = token;
  wrong[10] = wrong[10] == 'A' ? 'B' : 'A';
  struct Case {
    std::string header;
    const char* today;
  };
  const Case cases[] = {
      {"", "401"},
      {"Authorization: bearer " + token + "\r\n", "401"},
      {"Authorization: Bearer\r\n", "401"},
      {"Authorization: Bearer " + token + "\x7f\r\n", "401"},
      {"Authorization: Bearer " + wrong + "\r\n", "401"},
      {"Authorization: Bearer    " + token + "  \r\n", "200"},
      {"authorization: Bearer " + token + "\r\n", "200"},
  };
  for (const Case& c : cases) EXPECT_EQ(get("/today", c.header).substr(0, 3), c.today) << c.header;

  const std::string good = "Authorization: Bearer " + token + "\r\n";
  EXPECT_EQ(get("/health", good), "200 {\"ok\":true,\"bridge\":\"enabled\",\"version\":\"" VS_VERSION "\",\"port\":" +
                                      std::to_string(port) + ",\"active_workspace_id\":null}");
  EXPECT_EQ(get("/health", "Authorization: Bearer " + wrong + "\r\n"), "401 {\"error\":\"unauthorized\"}");

  // The stored hash in upper case or padded still verifies; a malformed one never does,
  // and the status says why.
  const std::string hex = token::hash_to_hex(token::hash_token(token));
  std::string upper = hex;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (const std::string& stored : {upper, " " + hex + " "}) {
    ASSERT_TRUE(vs::secret::store(raw_entry(), stored));
    token::drop_hash_copy(entry);
    EXPECT_EQ(get("/today", good).substr(0, 3), "200") << stored;
  }
  for (const std::string& stored : {hex.substr(1), hex + "a"}) {
    ASSERT_TRUE(vs::secret::store(raw_entry(), stored));
    token::drop_hash_copy(entry);
    EXPECT_EQ(get("/today", good), "401 {\"error\":\"unauthorized\"}") << stored;
    Value status = call("get_raycast_bridge_status");
    EXPECT_EQ(status["error"], "invalid stored bridge token hash") << status.dump();
    auto autostart = maybe_start_from_settings(ipc.handle);
    ASSERT_FALSE(autostart);
    EXPECT_EQ(autostart.error().message, "invalid stored bridge token hash");
  }
  ASSERT_TRUE(token::delete_token_hash(entry));
  EXPECT_EQ(get("/today", good).substr(0, 3), "401");
}

TEST_F(Bridge, RoutesThroughTheRealServer) {
  const std::string token = enable_with_token();
  t.workspace("W1", "One");
  t.ticket("a/b", "W1", "Slash id", "local_track = 'active'");
  t.ticket("T1", "W1", "Plain");
  const std::string good = "Authorization: Bearer " + token + "\r\n";
  EXPECT_EQ(get("/issues/a%2Fb", good).substr(0, 3), "200");
  EXPECT_NE(get("/issues/a%2Fb", good).find("\"title\":\"Slash id\""), std::string::npos);
  EXPECT_EQ(get("/issues/a/b", good).substr(0, 3), "404");
  EXPECT_EQ(get("/issues/KEY-T1", good), "404 {\"error\":\"not_found\"}");
  auto today = request(port, "GET", "/today?workspace_id=%20W1%20", token);
  EXPECT_EQ(today.status, 200);
  EXPECT_EQ(vs::json::parse(today.body).value()["active"][0]["id"], "a/b");
  auto status = request(port, "POST", "/issues/T1/status", token, R"({"status":" done "} and more)");
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(status.body, R"({"ok":true})");
  EXPECT_EQ(t.text("SELECT status FROM tickets WHERE id = 'T1'"), "done");
  auto bad = request(port, "POST", "/issues/T1/status", token, R"({"status":"Done"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(request(port, "POST", "/issues/T1/comments", token, R"({"body":"hi"})").status, 201);
  auto log = request(port, "POST", "/issues/T1/worklogs", token, R"([null, 90, "x"])");
  EXPECT_EQ(log.status, 201);
  EXPECT_EQ(log.body, R"({"ok":true,"providerType":"local","synced":false})");
  EXPECT_EQ(request(port, "GET", "/workspaces", token).body,
            R"([{"id":"W1","name":"One","providerType":"local","isActive":false}])");
  EXPECT_EQ(request(port, "GET", "/search?q=plain", token).status, 200);
}

TEST_F(Bridge, TokenChangesActFromTheNextRequest) {
  const std::string first = enable_with_token();
  EXPECT_EQ(request(port, "GET", "/today", first).status, 200);
  Value second = ok("generate_raycast_bridge_token");
  EXPECT_EQ(second["port"], port);
  EXPECT_EQ(second["bridgeUrl"], "http://127.0.0.1:" + std::to_string(port));
  EXPECT_FALSE(second.contains("running"));
  const std::string token = second["token"].get<std::string>();
  EXPECT_EQ(request(port, "GET", "/today", first).status, 401);
  EXPECT_EQ(request(port, "GET", "/today", token).status, 200);

  // Switching off stops the server, forgets the port and the hash.
  EXPECT_EQ(vs::json::dump(ok("set_raycast_bridge_enabled", Value{{"enabled", false}})),
            R"({"enabled":false,"running":false,"port":null,"hasToken":false})");
  EXPECT_EQ(request(port, "GET", "/today", token).status, 0);  // nothing listens
  EXPECT_EQ(t.text("SELECT raycast_bridge_enabled || IFNULL(raycast_bridge_port, '-') FROM app_settings"), "0-");

  // On again (the test stores its own port again, as the cleared one would mean 17847):
  // the old token is refused until a new one is made.
  (void)settings::set_bridge_port_conn(t.conn, port);
  Value on = ok("set_raycast_bridge_enabled", Value{{"enabled", true}});
  EXPECT_EQ(on["running"], true);
  EXPECT_EQ(on["hasToken"], false);
  EXPECT_EQ(request(port, "GET", "/today", token).status, 401);
  EXPECT_EQ(request(port, "GET", "/health").status, 200);
  const std::string third = ok("generate_raycast_bridge_token")["token"].get<std::string>();
  EXPECT_EQ(request(port, "GET", "/today", third).status, 200);

  // Revoke deletes first and disables second.
  EXPECT_EQ(vs::json::dump(ok("revoke_raycast_bridge_token")),
            R"({"enabled":false,"running":false,"port":null,"hasToken":false})");
  EXPECT_FALSE(token::read_stored_hash(entry).value().has_value());
  EXPECT_EQ(vs::json::dump(ok("revoke_raycast_bridge_token")),
            R"({"enabled":false,"running":false,"port":null,"hasToken":false})");
}

TEST_F(Bridge, GenerateWhileOffKeepsTheBridgeOff) {
  ASSERT_TRUE(settings::clear_bridge_port_conn(t.conn));
  Value r = ok("generate_raycast_bridge_token");
  EXPECT_EQ(r["token"].get<std::string>().size(), 43u);
  EXPECT_EQ(r["port"], nullptr);
  EXPECT_EQ(r["bridgeUrl"], nullptr);
  ASSERT_TRUE(settings::set_bridge_port_conn(t.conn, port));
  Value again = ok("generate_raycast_bridge_token");
  EXPECT_EQ(again["port"], port);
  EXPECT_EQ(vs::json::dump(ok("get_raycast_bridge_status")),
            "{\"enabled\":false,\"running\":false,\"port\":" + std::to_string(port) + ",\"hasToken\":true}");
}

TEST_F(Bridge, PortTakenThenFreedAndPortArguments) {
  int blocker = raycast_bridge::testing::connect_to("127.0.0.1", port);
  ASSERT_LT(blocker, 0);  // free so far
  httplib::Server holder;
  ASSERT_TRUE(holder.bind_to_port("127.0.0.1", port));
  auto t0 = Clock::now();
  Value failed = call("set_raycast_bridge_enabled", Value{{"enabled", true}});
  EXPECT_EQ(failed["error"], "raycast bridge server failed to start");
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(900));
  EXPECT_EQ(vs::json::dump(ok("get_raycast_bridge_status")),
            "{\"enabled\":true,\"running\":false,\"port\":" + std::to_string(port) + ",\"hasToken\":false}");

  // Enabled but not running: a new token is still handed out (its hash is stored), with
  // the stored port.
  Value generated = ok("generate_raycast_bridge_token");
  EXPECT_EQ(generated["port"], port);
  EXPECT_TRUE(token::read_stored_hash(entry).value().has_value());
  holder.stop();
}

TEST_F(Bridge, PortArgumentsAreChecked) {
  EXPECT_EQ(call("set_raycast_bridge_port", Value{{"port", 1023}})["error"], "Port must be >= 1024");
  EXPECT_NE(call("set_raycast_bridge_port", Value{{"port", 65536}})["error"].get<std::string>().find("invalid args"),
            std::string::npos);
  EXPECT_NE(call("set_raycast_bridge_port", Value::object())["error"].get<std::string>().find("missing field `port`"),
            std::string::npos);
  for (int p : {1024, 65535}) {
    EXPECT_EQ(call("set_raycast_bridge_port", Value{{"port", p}})["value"], nullptr);
    EXPECT_EQ(settings::read_bridge_port_conn(t.conn).value(), p);
  }
}

TEST_F(Bridge, APortChangeRestartsARunningBridgeAndATakenPortKeepsTheOld) {
  const std::string token = enable_with_token();
  const uint16_t next = free_port();
  EXPECT_EQ(call("set_raycast_bridge_port", Value{{"port", next}})["value"], nullptr);
  EXPECT_EQ(manager->bound_port(), next);
  EXPECT_EQ(request(next, "GET", "/today", token).status, 200);
  EXPECT_EQ(request(port, "GET", "/today", token).status, 0);

  const uint16_t taken = free_port();
  httplib::Server holder;
  ASSERT_TRUE(holder.bind_to_port("127.0.0.1", taken));
  EXPECT_EQ(call("set_raycast_bridge_port", Value{{"port", taken}})["error"], "raycast bridge server failed to start");
  EXPECT_EQ(manager->bound_port(), next);
  EXPECT_EQ(settings::read_bridge_port_conn(t.conn).value(), next);
  EXPECT_EQ(request(next, "GET", "/today", token).status, 200);
  holder.stop();
}

TEST_F(Bridge, RestartAndStopWithIdleStalledAndBusyClients) {
  const std::string token = enable_with_token();
  EXPECT_EQ(manager->start().value(), port);  // a restart binds the stored port again
  EXPECT_EQ(request(port, "GET", "/health").status, 200);

  // An idle keep-alive client and one that stopped in the middle of its headers.
  int idle = raycast_bridge::testing::connect_to("127.0.0.1", port);
  ASSERT_GE(idle, 0);
  std::string once = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
  ::send(idle, once.data(), once.size(), MSG_NOSIGNAL);
  char buf[512];
  ASSERT_GT(::recv(idle, buf, sizeof buf, 0), 0);
  int stalled = raycast_bridge::testing::connect_to("127.0.0.1", port);
  ASSERT_GE(stalled, 0);
  std::string half = "GET /today HTTP/1.1\r\nHost: x\r\nAuthor";
  ::send(stalled, half.data(), half.size(), MSG_NOSIGNAL);

  // A request held by another writer is being handled when the stop comes; it finishes.
  t.workspace("W1", "One");
  t.ticket("T1", "W1", "x");
  auto other = t.db.open();
  ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
  auto busy = std::async(std::launch::async, [&] {
    return request(port, "POST", "/issues/T1/comments", token, R"({"body":"late"})");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto release = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return other.exec("COMMIT");
  });
  auto t0 = Clock::now();
  manager->stop_server();
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
  EXPECT_TRUE(release.get());
  EXPECT_EQ(busy.get().status, 201);
  EXPECT_EQ(manager->bound_port(), 0);
  EXPECT_EQ(request(port, "GET", "/health").status, 0);
  ::close(idle);
  ::close(stalled);
  manager->stop_server();  // stopping a stopped manager is harmless
}

TEST_F(Bridge, AutostartNeedsTheFlagAndAStoredHash) {
  struct Case {
    bool enabled;
    bool hash;
    bool started;
  };
  for (const Case& c : {Case{false, true, false}, Case{true, false, false}, Case{true, true, true}}) {
    manager->stop_server();
    ASSERT_TRUE(settings::set_bridge_enabled_conn(t.conn, c.enabled));
    if (c.hash) {
      ASSERT_TRUE(token::store_token_hash("x", entry));
    } else {
      ASSERT_TRUE(token::delete_token_hash(entry));
    }
    ASSERT_TRUE(maybe_start_from_settings(ipc.handle));
    EXPECT_EQ(manager->bound_port() != 0, c.started) << c.enabled << c.hash;
  }
}

}  // namespace
