// The bridge as the launcher and the settings screen use it: the bridge rows of the command
// table, the manager, and requests over loopback with tokens checked against a real Secret
// Service (gnome-keyring on a private session bus).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <thread>
#include <vector>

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
using raycast_bridge::testing::host_line;
using raycast_bridge::testing::raw_exchange;
using raycast_bridge::testing::request;
using vs::json::Value;
using Clock = std::chrono::steady_clock;

// The random account gives each fixture its own entry in the Secret Service, so a hash left by one
// test can't be found by another.
token::HashEntry test_entry() {
  std::random_device rd;
  return {"vorn-sorvel-test-bridge", "token-hash-" + std::to_string(rd()) + std::to_string(rd())};
}

// The member order matters: the manager is built from the handle, the shared database state and
// the entry, so all three come before it. The handle is given the same manager and database
// objects, which is how commands, maybe_start_from_settings and the tests' direct calls act on one
// server.
struct Bridge : ::testing::Test {
  raycast_bridge::testing::BridgeDb t;
  vs::ipc::testing::IpcFixture ipc;
  token::HashEntry entry = test_entry();
  std::shared_ptr<DbState> db = std::make_shared<DbState>(t.db.state());
  std::shared_ptr<RaycastBridgeManager> manager = std::make_shared<RaycastBridgeManager>(ipc.handle, db, entry);
  uint16_t port = free_port();

  // The free port is stored up front, since a start without a stored port would bind 17847, which
  // may be in use on the machine running the tests.
  Bridge() {
    commands::register_bridge_commands(ipc.table);
    ipc.handle.manage(db);
    ipc.handle.manage(manager);
    (void)settings::set_bridge_port_conn(t.conn, port);
  }
  // The server is stopped while the database it reads still exists, as the members are destroyed
  // only after this body. Then the entry is removed, so the keyring keeps nothing of the test.
  ~Bridge() override {
    manager->stop_server();
    (void)token::delete_token_hash(entry);
  }
  // Returns the whole reply, with "ok" and then "value" or "error", for tests that expect a
  // failure. ok() below unwraps the value of a command that has to succeed.
  Value call(const std::string& name, Value args = Value::object()) {
    return vs::json::parse(ipc.call(name, std::move(args))).value();
  }
  Value ok(const std::string& name, Value args = Value::object()) {
    Value r = call(name, std::move(args));
    EXPECT_EQ(r["ok"], true) << name << " " << r.dump();
    return r["value"];
  }
  // Switches on first, so the server is already listening when the token is made, and later
  // requests show that it takes up a new hash without a restart. The clear token is available only
  // from this answer.
  std::string enable_with_token() {
    ok("set_raycast_bridge_enabled", Value{{"enabled", true}});
    return ok("generate_raycast_bridge_token")["token"].get<std::string>();
  }
  // Direct access to the stored secret, so a test can put text there that isn't a well-formed
  // hash.
  vs::secret::Entry raw_entry() const { return vs::secret::entry(entry.service, entry.account).value(); }
  // Sends one request and returns the status and body as "200 {...}". The authorization line has
  // to bring its own line end, or be empty for no header. The caller needs a listening server:
  // with an empty reply the substr at 9 throws, so checks for a stopped server use request() and
  // its status 0.
  std::string get(const std::string& path, const std::string& authorization_line) {
    std::string r = raw_exchange(port, "GET " + path + " HTTP/1.1\r\n" + host_line(port) + "Connection: close\r\n" +
                                           authorization_line + "\r\n");
    // "HTTP/1.1 " is nine characters long, so the status is the three from index 9. The body
    // starts four past the blank line's first character.
    return r.substr(9, 3) + " " + r.substr(r.find("\r\n\r\n") + 4);
  }
};

TEST_F(Bridge, BearerCheckTable) {
  const std::string token = enable_with_token();
  std::string wrong = token;
  // One changed character keeps the token's length and form, so only the comparison with the
  // stored hash can refuse it.
  wrong[10] = wrong[10] == 'A' ? 'B' : 'A';
  struct Case {
    std::string header;
    const char* today;
  };
  // The scheme is matched exactly, so "bearer" is refused, while the header's own name may be in
  // any case. Spaces around the token are trimmed, but a control character such as 0x7f refuses
  // the whole value.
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
  // /health answers 200 when no token is sent at all, as other tests here check, but a token that
  // is sent has to be right.
  EXPECT_EQ(get("/health", "Authorization: Bearer " + wrong + "\r\n"), "401 {\"error\":\"unauthorized\"}");

  // The stored hash in upper case or padded still verifies; a malformed one never does,
  // and the status says why.
  const std::string hex = token::hash_to_hex(token::hash_token(token));
  std::string upper = hex;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (const std::string& stored : {upper, " " + hex + " "}) {
    ASSERT_TRUE(vs::secret::store(raw_entry(), stored));
    // The store was written without going through the token functions, so the copy of the hash
    // kept in the process is dropped to make the next request read the new text.
    token::drop_hash_copy(entry);
    EXPECT_EQ(get("/today", good).substr(0, 3), "200") << stored;
  }
  // One digit too few and one too many: both are still hex, so it is the length that makes them
  // malformed.
  for (const std::string& stored : {hex.substr(1), hex + "a"}) {
    ASSERT_TRUE(vs::secret::store(raw_entry(), stored));
    token::drop_hash_copy(entry);
    EXPECT_EQ(get("/today", good), "401 {\"error\":\"unauthorized\"}") << stored;
    Value status = call("get_raycast_bridge_status");
    EXPECT_EQ(status["error"], "invalid stored bridge token hash") << status.dump();
    // The server is already running here. The call still fails, because reading the hash comes
    // before any start.
    auto autostart = maybe_start_from_settings(ipc.handle);
    ASSERT_FALSE(autostart);
    EXPECT_EQ(autostart.error().message, "invalid stored bridge token hash");
  }
  // Deleted through the token functions this time, so no copy has to be dropped by hand for the
  // next request to be refused.
  ASSERT_TRUE(token::delete_token_hash(entry));
  EXPECT_EQ(get("/today", good).substr(0, 3), "401");
}

TEST_F(Bridge, RoutesThroughTheRealServer) {
  const std::string token = enable_with_token();
  t.workspace("W1", "One");
  // An id with a slash checks that the path is split before it is decoded: a%2Fb stays one segment
  // and finds the ticket, while a/b makes two and matches no route.
  t.ticket("a/b", "W1", "Slash id", "local_track = 'active'");
  t.ticket("T1", "W1", "Plain");
  const std::string good = "Authorization: Bearer " + token + "\r\n";
  EXPECT_EQ(get("/issues/a%2Fb", good).substr(0, 3), "200");
  EXPECT_NE(get("/issues/a%2Fb", good).find("\"title\":\"Slash id\""), std::string::npos);
  EXPECT_EQ(get("/issues/a/b", good).substr(0, 3), "404");
  // The fixture gave T1 the external key KEY-T1, but the route looks tickets up by id only.
  EXPECT_EQ(get("/issues/KEY-T1", good), "404 {\"error\":\"not_found\"}");
  // The query value decodes to " W1 " and still finds the workspace, so it is trimmed after
  // decoding.
  auto today = request(port, "GET", "/today?workspace_id=%20W1%20", token);
  EXPECT_EQ(today.status, 200);
  // Only a/b was put on the active track, so it is the first active entry although T1 is in the
  // same workspace.
  EXPECT_EQ(vs::json::parse(today.body).value()["active"][0]["id"], "a/b");
  // Text after the first JSON value is ignored and the status is trimmed, so "done" is stored.
  // Case isn't forgiven: "Done" below is a 400.
  auto status = request(port, "POST", "/issues/T1/status", token, R"({"status":" done "} and more)");
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(status.body, R"({"ok":true})");
  EXPECT_EQ(t.text("SELECT status FROM tickets WHERE id = 'T1'"), "done");
  auto bad = request(port, "POST", "/issues/T1/status", token, R"({"status":"Done"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(request(port, "POST", "/issues/T1/comments", token, R"({"body":"hi"})").status, 201);
  // A JSON array is accepted in place of an object, its items taken as the fields in order.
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
  // A new token replaces the stored hash, so the first one stops working while the server and its
  // port stay as they are.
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
  // request() gives status 0 when it gets no answer, which tells a stopped server from one that
  // refuses.
  EXPECT_EQ(request(port, "GET", "/today", token).status, 0);  // nothing listens
  // The flag and port are joined into one text. IFNULL is needed because joining with NULL would
  // make the whole result NULL; "0-" means flag 0 and no port.
  EXPECT_EQ(t.text("SELECT raycast_bridge_enabled || IFNULL(raycast_bridge_port, '-') FROM app_settings"), "0-");

  // On again (the test stores its own port again, as the cleared one would mean 17847):
  // the old token is refused until a new one is made.
  (void)settings::set_bridge_port_conn(t.conn, port);
  Value on = ok("set_raycast_bridge_enabled", Value{{"enabled", true}});
  EXPECT_EQ(on["running"], true);
  EXPECT_EQ(on["hasToken"], false);
  EXPECT_EQ(request(port, "GET", "/today", token).status, 401);
  // Without a stored hash the server still runs and answers /health to a caller with no token,
  // while the other routes refuse.
  EXPECT_EQ(request(port, "GET", "/health").status, 200);
  const std::string third = ok("generate_raycast_bridge_token")["token"].get<std::string>();
  EXPECT_EQ(request(port, "GET", "/today", third).status, 200);

  // Revoke deletes first and disables second.
  EXPECT_EQ(vs::json::dump(ok("revoke_raycast_bridge_token")),
            R"({"enabled":false,"running":false,"port":null,"hasToken":false})");
  EXPECT_FALSE(token::read_stored_hash(entry).value().has_value());
  // Revoking again, with no hash stored and the server stopped, succeeds with the same answer.
  EXPECT_EQ(vs::json::dump(ok("revoke_raycast_bridge_token")),
            R"({"enabled":false,"running":false,"port":null,"hasToken":false})");
}

TEST_F(Bridge, GenerateWhileOffKeepsTheBridgeOff) {
  // The fixture stored a port, so it is cleared to see the answer without one. Once it is back,
  // the answer names it again although nothing is running.
  ASSERT_TRUE(settings::clear_bridge_port_conn(t.conn));
  Value r = ok("generate_raycast_bridge_token");
  EXPECT_EQ(r["token"].get<std::string>().size(), 43u);
  EXPECT_EQ(r["port"], nullptr);
  EXPECT_EQ(r["bridgeUrl"], nullptr);
  ASSERT_TRUE(settings::set_bridge_port_conn(t.conn, port));
  Value again = ok("generate_raycast_bridge_token");
  EXPECT_EQ(again["port"], port);
  // "port" falls back to the stored one when no server is bound, so only "running" tells whether
  // anything listens.
  EXPECT_EQ(vs::json::dump(ok("get_raycast_bridge_status")),
            "{\"enabled\":false,\"running\":false,\"port\":" + std::to_string(port) + ",\"hasToken\":true}");
}

TEST_F(Bridge, PortTakenThenFreedAndPortArguments) {
  int blocker = raycast_bridge::testing::connect_to("127.0.0.1", port);
  // A negative descriptor means the connection was refused, so the port is unused before the
  // holder takes it.
  ASSERT_LT(blocker, 0);  // free so far
  httplib::Server holder;
  ASSERT_TRUE(holder.bind_to_port("127.0.0.1", port));
  auto t0 = Clock::now();
  Value failed = call("set_raycast_bridge_enabled", Value{{"enabled", true}});
  EXPECT_EQ(failed["error"], "raycast bridge server failed to start");
  // The start doesn't give up at once on a taken port; the lower bound is a little under a second
  // to leave room for timer differences.
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(900));
  // The flag is stored before the bind, so a failed start leaves the bridge enabled but not
  // running.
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
  // 1023 fits a port number and is refused by the command's own rule. 65536 doesn't fit 16 bits
  // and already fails when the arguments are read, hence the different message.
  EXPECT_EQ(call("set_raycast_bridge_port", Value{{"port", 1023}})["error"], "Port must be >= 1024");
  EXPECT_NE(call("set_raycast_bridge_port", Value{{"port", 65536}})["error"].get<std::string>().find("invalid args"),
            std::string::npos);
  EXPECT_NE(call("set_raycast_bridge_port", Value::object())["error"].get<std::string>().find("missing field `port`"),
            std::string::npos);
  for (int p : {1024, 65535}) {
    EXPECT_EQ(call("set_raycast_bridge_port", Value{{"port", p}})["value"], nullptr);
    // Read back from the database, to show that both ends of the allowed range are really stored.
    EXPECT_EQ(settings::read_bridge_port_conn(t.conn).value(), p);
  }
}

TEST_F(Bridge, APortChangeRestartsARunningBridgeAndATakenPortKeepsTheOld) {
  const std::string token = enable_with_token();
  const uint16_t next = free_port();
  EXPECT_EQ(call("set_raycast_bridge_port", Value{{"port", next}})["value"], nullptr);
  EXPECT_EQ(manager->bound_port(), next);
  EXPECT_EQ(request(next, "GET", "/today", token).status, 200);
  // The old port no longer answers, so the server has moved and isn't listening on both.
  EXPECT_EQ(request(port, "GET", "/today", token).status, 0);

  const uint16_t taken = free_port();
  httplib::Server holder;
  ASSERT_TRUE(holder.bind_to_port("127.0.0.1", taken));
  // The command fails as a whole: the checks after it find the earlier port bound, stored and
  // answering, with the same token.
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
  // No "Connection: close", so the connection stays open after its answer. Reading that answer
  // below makes sure the client is idle, not still being served, when the stop comes.
  std::string once = "GET /health HTTP/1.1\r\n" + host_line(port) + "\r\n";
  ::send(idle, once.data(), once.size(), MSG_NOSIGNAL);
  char buf[512];
  ASSERT_GT(::recv(idle, buf, sizeof buf, 0), 0);
  int stalled = raycast_bridge::testing::connect_to("127.0.0.1", port);
  ASSERT_GE(stalled, 0);
  // Breaks off inside a header name, so the server never gets a complete request from this client.
  std::string half = "GET /today HTTP/1.1\r\n" + host_line(port) + "Author";
  ::send(stalled, half.data(), half.size(), MSG_NOSIGNAL);

  // A request held by another writer is being handled when the stop comes; it finishes,
  // answered busy once it has waited its 250 ms.
  t.workspace("W1", "One");
  t.ticket("T1", "W1", "x");
  auto other = t.db.open();
  // BEGIN IMMEDIATE takes the write lock at once, without a write of its own, so the comment
  // request below has to wait.
  ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
  // Runs on its own thread because the request blocks while this thread calls stop_server.
  auto busy = std::async(std::launch::async, [&] {
    return request(port, "POST", "/issues/T1/comments", token, R"({"body":"late"})");
  });
  // 100 ms is enough for the request to reach the lock, and leaves about 150 of its 250 ms, so the
  // stop finds it still waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto t0 = Clock::now();
  manager->stop_server();
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1));
  // A 503 means the waiting request got its full answer; a connection cut by the stop would have
  // given 0.
  EXPECT_EQ(busy.get().status, 503);
  ASSERT_TRUE(other.exec("COMMIT"));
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
  // The flag and the hash are both needed. In the first two cases the call still succeeds: having
  // nothing to start is not an error.
  for (const Case& c : {Case{false, true, false}, Case{true, false, false}, Case{true, true, true}}) {
    // Brings bound_port back to 0, so a port seen afterwards can only come from this case's start.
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

// The Part's body answers, for a caller with the token: the body is read and decoded
// only now, capped at 2 MiB in every framing and bounded in members and depth.
TEST_F(Bridge, BodyAnswersWithTheToken) {
  const std::string token = enable_with_token();
  const std::string text = "text/plain; charset=utf-8";
  // 140000 short members come to about 1.57 million bytes, under the cap of 2097152, so this body
  // gets past the length check and has to be refused for its number of members.
  std::string many = "{\"status\":\"todo\"";
  for (int i = 0; i < 140000; ++i) many += ",\"k" + std::to_string(i) + "\":1";
  many += "}";
  struct Case {
    const char* path;
    std::string body;
    const char* content_type;
    int status;
    const char* reply;
  };
  // Text that can't be read as JSON, or goes over the member or depth limit, is a 400; readable
  // JSON that doesn't fit the fields is a 422. No ticket x exists, so a body that passes every
  // check ends in the route's 404, which also shows that the body is checked before the ticket is
  // looked up.
  const Case cases[] = {
      {"/issues/x/status", "{", "application/json", 400, "Failed to parse the request body as JSON: "},
      {"/issues/x/status", "", "application/json", 400, "Failed to parse the request body as JSON: "},
      {"/issues/x/status", "{}", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: missing field `status`"},
      {"/issues/x/status", R"({"status":5})", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: status: invalid type: integer `5`, expected a string"},
      {"/issues/x/status", R"({"status":"a","status":"b"})", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: duplicate field `status`"},
      {"/issues/x/status", R"(["todo"])", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: invalid length 1"},
      {"/issues/x/status", R"(["todo", null, 3])", "application/json", 400, "Failed to parse the request body as JSON: "},
      {"/issues/x/status", many, "application/json", 400,
       "Failed to parse the request body as JSON: more than 64 members and items"},
      {"/issues/x/status", R"({"status":"todo","x":{"y":{"z":1}}})", "application/json", 400,
       "Failed to parse the request body as JSON: JSON nested deeper than 2 levels"},
      {"/issues/x/worklogs", R"({"timeSpentSeconds":1.5})", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: timeSpentSeconds: invalid type: floating point"},
      {"/issues/x/worklogs", R"({"time_spent_seconds":60})", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: missing field `timeSpentSeconds`"},
      {"/issues/x/comments", R"({"body":"x","syncToProvider":"no"})", "application/vnd.api+json", 422,
       "Failed to deserialize the JSON body into the target type: syncToProvider: invalid type: string"},
      {"/issues/x/comments", std::string(2 * 1024 * 1024 + 1, ' '), "application/json", 413,
       "Failed to buffer the request body: length limit exceeded"},
      // Unknown members and text after the value are not examined: on to the route.
      {"/issues/x/status", R"({"status":"todo","extra":[1,2]} trailing)", "application/json", 404, ""},
  };
  for (const Case& c : cases) {
    auto t0 = Clock::now();
    auto r = request(port, "POST", c.path, token, c.body, c.content_type);
    // The time limit is there for the two large bodies, which have to be refused without slow
    // work.
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1)) << c.body.substr(0, 40);
    EXPECT_EQ(r.status, c.status) << c.body.substr(0, 40);
    // The expected reply is only a prefix, as parser messages go on with details. The empty one
    // matches any body.
    EXPECT_EQ(r.body.substr(0, std::string(c.reply).size()), c.reply) << c.body.substr(0, 40);
    if (c.status != 404) {
      EXPECT_EQ(r.content_type, text) << c.body.substr(0, 40);
    }
  }

  // A chunked body is counted as it arrives.
  std::string chunked = "POST /issues/x/comments HTTP/1.1\r\n" + host_line(port) + "Authorization: Bearer " + token +
                        "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  // 64 KiB is 65536 bytes, 10000 in the hex of the chunk header. 32 chunks make exactly 2 MiB and
  // the 33rd goes over, so 40 are plenty. With no Content-Length, the size can't be known from the
  // head.
  const std::string chunk(64 * 1024, ' ');
  for (int i = 0; i < 40; ++i) chunked += "10000\r\n" + chunk + "\r\n";
  chunked += "0\r\n\r\n";
  auto reply = raw_exchange(port, chunked);
  EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 413") << reply.substr(0, 200);
}

// Another process holding the write lock: writes are answered busy after 250 ms, reads
// go on.
TEST_F(Bridge, ABusyDatabaseAnswers503Busy) {
  const std::string token = enable_with_token();
  t.workspace("W1", "One");
  t.ticket("T1", "W1", "x");
  auto other = t.db.open();
  ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
  // An uncommitted change, so the lock is held by a real write while /today is read further down.
  ASSERT_TRUE(other.exec("UPDATE tickets SET title = 'held' WHERE id = 'T1'"));
  for (const char* path : {"/issues/T1/comments", "/issues/T1/status"}) {
    auto t0 = Clock::now();
    // One body serves both routes, since each ignores the member it doesn't know.
    auto r = request(port, "POST", path, token, R"({"body":"b","status":"todo"})");
    const auto took = Clock::now() - t0;
    EXPECT_EQ(r.status, 503) << path;
    EXPECT_EQ(r.body, R"({"error":"busy"})") << path;
    EXPECT_EQ(r.headers.count("Retry-After") ? r.headers.find("Retry-After")->second : "", "1");
    // Ten milliseconds under the 250 ms wait, for timer differences. The upper limit shows that
    // the wait isn't the much longer one of the program's other connections.
    EXPECT_GE(took, std::chrono::milliseconds(240));
    EXPECT_LT(took, std::chrono::milliseconds(900));
  }
  auto t0 = Clock::now();
  EXPECT_EQ(request(port, "GET", "/today", token).status, 200);
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(200));
  ASSERT_TRUE(other.exec("COMMIT"));
  EXPECT_EQ(request(port, "POST", "/issues/T1/comments", token, R"({"body":"b"})").status, 201);
  // One comment, from the request after the commit: the one answered busy left nothing behind.
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM comments WHERE ticket_id = 'T1'"), 1);
}

// A port saved together with a switch-off (the Raycast tab saves the port as the field is
// left) never leaves the bridge on, in either order.
TEST_F(Bridge, PortSaveAndSwitchOffInOneBurstAlwaysEndOff) {
  // A switch-off clears the stored port, so a restart slipping in after it would bind 17847. That
  // port is checked too, but only if no other program was using it before the test.
  const bool default_was_free = raycast_bridge::testing::connect_to("127.0.0.1", kDefaultPort) < 0;
  // The outcome depends on thread timing, hence many rounds. Even rounds give the port save a 50
  // microsecond lead and odd rounds the switch-off.
  for (int round = 0; round < 50; ++round) {
    // The switch-off of the round before cleared the port, so it is stored again before the start.
    ASSERT_TRUE(settings::set_bridge_port_conn(t.conn, port));
    ASSERT_TRUE(manager->start());
    const uint16_t saved = free_port();
    const bool port_first = round % 2 == 0;
    // Both threads wait on this one future, so they are let go together and thread start-up time
    // doesn't decide the order.
    std::promise<void> go;
    std::shared_future<void> ready = go.get_future().share();
    auto save = std::async(std::launch::async, [&] {
      ready.wait();
      if (!port_first) std::this_thread::sleep_for(std::chrono::microseconds(50));
      return commands::set_raycast_bridge_port(*manager, saved);
    });
    auto off = std::async(std::launch::async, [&] {
      ready.wait();
      if (port_first) std::this_thread::sleep_for(std::chrono::microseconds(50));
      return commands::set_raycast_bridge_enabled(*manager, false);
    });
    go.set_value();
    (void)save.get();
    auto answer = off.get();
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ((*answer)["enabled"], false) << round;
    EXPECT_EQ((*answer)["running"], false) << round;
    EXPECT_EQ(manager->bound_port(), 0) << round;
    EXPECT_EQ(t.count("SELECT raycast_bridge_enabled FROM app_settings"), 0) << round;
    // Either port could have been left listening: the old one if the stop was missed, the new one
    // if the save restarted the server after the switch-off.
    for (uint16_t p : {port, saved}) {
      int fd = raycast_bridge::testing::connect_to("127.0.0.1", p);
      EXPECT_LT(fd, 0) << round << " port " << p;
      if (fd >= 0) ::close(fd);
    }
    if (default_was_free) {
      int fd = raycast_bridge::testing::connect_to("127.0.0.1", kDefaultPort);
      EXPECT_LT(fd, 0) << round;
      if (fd >= 0) ::close(fd);
    }
  }
}

// Switch-off and the stop at exit end within a second whatever the clients do: one
// sending its head a byte at a time, idle ones, and one waiting on another writer.
TEST_F(Bridge, SwitchOffAndStopWithinASecondBesideHostileClients) {
  // The first round goes through the switch-off command, which also writes settings; the second
  // only stops the server. They share a database, so the second needs its own workspace and ticket
  // ids.
  for (bool at_exit : {false, true}) {
    const std::string token = enable_with_token();
    t.workspace(at_exit ? "W2" : "W1", "One");
    t.ticket(at_exit ? "T2" : "T1", at_exit ? "W2" : "W1", "x");
    auto other = t.db.open();
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE")) << at_exit;
    std::atomic<bool> done{false};
    int dribbler = raycast_bridge::testing::connect_to("127.0.0.1", port);
    ASSERT_GE(dribbler, 0) << at_exit;
    std::thread drip([&] {
      const std::string head = "GET /today HTTP/1.1\r\n" + host_line(port) + "X-Slow: ";
      ::send(dribbler, head.data(), head.size(), MSG_NOSIGNAL);
      // The header value never ends, so the request never becomes complete although bytes keep
      // coming. The loop ends when the test is done or the server has closed the connection;
      // MSG_NOSIGNAL makes that a failed send and not a signal that kills the process.
      while (!done && ::send(dribbler, "a", 1, MSG_NOSIGNAL) == 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    std::vector<int> idle;
    for (int i = 0; i < 20; ++i) idle.push_back(raycast_bridge::testing::connect_to("127.0.0.1", port));
    // A plain int is enough, because it is read only after the thread has been joined.
    int waited_status = -1;
    std::thread waiting([&] {
      waited_status =
          request(port, "POST", at_exit ? "/issues/T2/comments" : "/issues/T1/comments", token, R"({"body":"b"})").status;
    });
    // The waiting request has then used about 150 of its 250 ms. It gives up some 100 ms into the
    // stop, before the other writer commits at 200 ms, so 503 is the expected status in both
    // rounds.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // The other writer lets go soon after the switch-off began: the switch-off's own
    // settings writes wait for it, the server's stop does not.
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_TRUE(other.exec("COMMIT"));
    });
    auto t0 = Clock::now();
    if (at_exit) {
      manager->stop_server();
    } else {
      EXPECT_EQ(ok("set_raycast_bridge_enabled", Value{{"enabled", false}})["running"], false);
    }
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1)) << at_exit;
    EXPECT_EQ(request(port, "GET", "/health").status, 0);
    done = true;
    drip.join();
    waiting.join();
    release.join();
    EXPECT_EQ(waited_status, 503) << at_exit;
    ::close(dribbler);
    for (int fd : idle) ::close(fd);
    (void)settings::set_bridge_port_conn(t.conn, port);
  }
}

// Requests with the token sent in one write, reads and writes with their bodies, are
// answered in order without the client sending anything more.
TEST_F(Bridge, PipelinedRequestsWithTheTokenAreAnsweredInOrder) {
  const std::string token = enable_with_token();
  t.workspace("W1", "One");
  t.ticket("T1", "W1", "Plain", "local_track = 'active'");
  const std::string head = host_line(port) + "Authorization: Bearer " + token + "\r\n";
  // Hides the fixture's get() here: this one only builds the request text, so several can be
  // joined into one burst.
  auto get = [&](const char* path) { return std::string("GET ") + path + " HTTP/1.1\r\n" + head + "\r\n"; };
  auto post = [&](const char* path, const std::string& body) {
    // The exact Content-Length is what lets the server find where this body ends and the next
    // request begins.
    return std::string("POST ") + path + " HTTP/1.1\r\n" + head +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  // The last request asks for the connection to be closed, which ends the reply. The others leave
  // it open for those behind them.
  const std::string last = "GET /health HTTP/1.1\r\n" + head + "Connection: close\r\n\r\n";
  struct Case {
    const char* name;
    std::string burst;
    std::vector<std::string> statuses;
  };
  // The mixed burst shows that a 404 or a refused body doesn't end the connection or swallow the
  // request after it.
  const Case cases[] = {
      {"reads", get("/today") + get("/today") + get("/workspaces") + get("/issues/T1") + last,
       {"200", "200", "200", "200", "200"}},
      {"writes", post("/issues/T1/comments", R"({"body":"one"})") + post("/issues/T1/comments", R"({"body":"two"})") +
                     post("/issues/T1/status", R"({"status":"todo"})") + last,
       {"201", "201", "200", "200"}},
      {"mixed", get("/nope") + post("/issues/T1/comments", R"({"body":"three"})") + get("/today") +
                    post("/issues/T1/status", "{") + get("/issues/nope") + last,
       {"404", "201", "200", "400", "404", "200"}},
  };
  for (const Case& c : cases) {
    // Without the limit, a server that waits for more bytes before handling requests it already
    // has would hang the test.
    auto reply = raycast_bridge::testing::raw_exchange_within(port, c.burst, std::chrono::seconds(3));
    std::vector<std::string> statuses;
    for (size_t at = reply.find("HTTP/1.1 "); at != std::string::npos; at = reply.find("HTTP/1.1 ", at + 1)) {
      statuses.push_back(reply.substr(at + 9, 3));
    }
    EXPECT_EQ(statuses, c.statuses) << c.name << "\n" << reply.substr(0, 2000);
  }
  // Two comments from the writes burst and one from the mixed one: each POST was handled exactly
  // once.
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM comments WHERE ticket_id = 'T1'"), 3);
}

// Another process holds the write lock for longer than a connection's busy wait: the
// switch-off stops the server at once, and answers once the port is forgotten and the
// flag 0 stored; a port saved meanwhile applies after it; the next start stays off.
TEST_F(Bridge, ASwitchOffWhileAnotherProcessHoldsTheWriteLockEndsOff) {
  enable_with_token();
  // Two pipes keep the processes in step: the child writes to held once it has the lock, and waits
  // on release before letting go.
  int held[2], release[2];
  ASSERT_EQ(pipe(held), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(held[0]);
    close(release[1]);
    // The child opens its own connection, as an SQLite connection must not be carried across a
    // fork.
    auto conn = vs::sqlite::Connection::open(t.db.path(), vs::sqlite::kOpenReadWrite);
    // _exit leaves without running destructors or exit handlers, so the child can't tear down the
    // fixture it inherited from the parent.
    if (!conn || !conn->exec("BEGIN IMMEDIATE")) _exit(2);
    char c = 1;
    if (write(held[1], &c, 1) != 1) _exit(3);
    (void)!read(release[0], &c, 1);
    (void)conn->exec("ROLLBACK");
    _exit(0);
  }
  // With the parent's copy of the write end closed, a child that fails before it has the lock
  // makes the read below return 0, and the test fails there without hanging.
  close(held[1]);
  close(release[0]);
  char c = 0;
  ASSERT_EQ(read(held[0], &c, 1), 1);

  const auto t0 = Clock::now();
  auto off = std::async(std::launch::async, [&] { return commands::set_raycast_bridge_enabled(*manager, false); });
  // Gives the switch-off time to take the command lock first, so the port save started next has to
  // queue behind it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const uint16_t saved = free_port();
  auto save = std::async(std::launch::async, [&] { return commands::set_raycast_bridge_port(*manager, saved); });
  // The server is gone within a second, while the lock is still held.
  bool stopped = false;
  while (!stopped && Clock::now() - t0 < std::chrono::seconds(1)) {
    stopped = request(port, "GET", "/health").status == 0;
    if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(stopped);
  // Longer than the busy wait of a connection of the program's own.
  std::this_thread::sleep_until(t0 + std::chrono::milliseconds(5600));
  // A wait of zero only asks for the state: the command must still be waiting for its write,
  // neither answered nor failed.
  EXPECT_NE(off.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "answered while the lock was held";
  ASSERT_EQ(write(release[1], &c, 1), 1);
  close(release[1]);
  int status = 0;
  waitpid(child, &status, 0);
  close(held[0]);
  // Exit codes 2 and 3 would mean that the child never got the lock or couldn't report it.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  auto answer = off.get();
  ASSERT_TRUE(answer) << answer.error().message;
  // The port is null although a save was queued: the answer is made under the command lock, before
  // the save can run.
  EXPECT_EQ(*answer, (Value{{"enabled", false}, {"running", false}, {"port", nullptr}, {"hasToken", false}}));
  EXPECT_TRUE(save.get());
  EXPECT_EQ(t.count("SELECT raycast_bridge_enabled FROM app_settings"), 0);
  // The saved port is there, so the save ran after the switch-off had cleared the column; in the
  // other order it would be NULL. Saving a port doesn't start a bridge that is off, so bound_port
  // stays 0.
  EXPECT_EQ(t.count("SELECT raycast_bridge_port FROM app_settings"), saved);
  EXPECT_EQ(manager->bound_port(), 0);
  // A token stored again does not bring the bridge back at the next start.
  ASSERT_TRUE(token::store_token_hash("x", entry));
  // A hash is stored again, so only the flag, now 0, can keep this start from happening. The call
  // itself succeeds.
  ASSERT_TRUE(maybe_start_from_settings(ipc.handle));
  EXPECT_EQ(manager->bound_port(), 0);
}

}  // namespace
