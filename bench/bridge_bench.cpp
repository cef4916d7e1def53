// GET /today through the launcher bridge: 200 tickets on the lanes and in done, one
// keep-alive client, 1,000 requests after a warm-up, the token checked against the real
// Secret Service. Beside it, in the same run and in alternating blocks, a minimal server
// answering a fixed body of the same size: the ratio of the two p50s is the handler's
// cost over the transport (goal <= 3). The board does not change between those requests,
// so the bridge gives its kept reply; a second series changes the board before each
// request, so each is read from the rows again. Also p99, max and one uncached hash read.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "desktop/db/core/connection.hpp"
#include "desktop/raycast_bridge/routes.hpp"
#include "desktop/raycast_bridge/server.hpp"
#include "desktop/raycast_bridge/settings.hpp"
#include "desktop/raycast_bridge/token.hpp"
#include "platform/time/time.hpp"
#include "testing/temp_db.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main() {
  vs::testing::TempDb db;
  {
    auto conn = db.open();
    (void)conn.exec("INSERT INTO workspaces (id, name, slug, provider_type) VALUES ('W', 'Bench', 'bench', 'local')");
    const std::string today = vs::time::format_rfc3339_utc(vs::time::system_clock().now());
    const char* lanes[] = {"active", "stuck", "next"};
    (void)conn.exec("BEGIN");
    for (int i = 0; i < 200; ++i) {
      std::string id = "T" + std::to_string(i);
      std::string lane = i < 150 ? std::string("'") + lanes[i % 3] + "'" : "NULL";
      std::string done = i < 150 ? "NULL" : "'" + today + "'";
      (void)conn.exec("INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, "
                      "priority, local_track, completed_at, status) VALUES ('" + id + "', 'W', 'local', 'B-" +
                      std::to_string(i) + "', 'e" + id + "', 'Bench ticket number " + std::to_string(i) +
                      " with a title of ordinary length', 'Medium', " + lane + ", " + done + ", " +
                      (i < 150 ? "'todo'" : "'done'") + ")");
    }
    (void)conn.exec("COMMIT");
  }

  std::random_device rd;
  raycast_bridge::token::HashEntry entry{"vorn-sorvel-bench-bridge", "token-hash-" + std::to_string(rd())};
  const std::string token = raycast_bridge::token::generate_plaintext_token().value();
  if (auto s = raycast_bridge::token::store_token_hash(token, entry); !s) {
    std::printf("cannot store the token hash (is a Secret Service running?): %s\n", s.error().message.c_str());
    return 1;
  }
  auto read_start = Clock::now();
  auto read = raycast_bridge::token::read_stored_hash(entry);
  const double uncached_ms = ms(Clock::now() - read_start);

  auto state = std::make_shared<DbState>(db.state());
  raycast_bridge::RaycastBridgeManager manager(vs::app::AppHandle{}, state, entry);
  // A free port of our own rather than the default.
  int port = 0;
  {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port = ntohs(addr.sin_port);
    }
    ::close(fd);
  }
  {
    auto conn = db.open();
    (void)raycast_bridge::settings::set_bridge_port_conn(conn, static_cast<uint16_t>(port));
  }
  auto started = manager.start();
  if (!started || !read) {
    std::printf("bridge did not start: %s\n", started ? read.error().message.c_str() : started.error().message.c_str());
    return 1;
  }

  httplib::Client client("127.0.0.1", *started);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  httplib::Headers headers{{"Authorization", "Bearer " + token}};
  size_t body_size = 0;
  for (int i = 0; i < 50; ++i) {
    auto r = client.Get("/today", headers);
    if (!r || r->status != 200) {
      std::printf("warm-up request failed\n");
      return 1;
    }
    body_size = r->body.size();
  }
  // The peer: the same client settings against a server that only sends the bytes.
  httplib::Server peer;
  peer.set_tcp_nodelay(true);  // as the bridge sets it: no delayed-ACK stall on the reply
  const std::string fixed(body_size, 'x');
  peer.Get("/today", [&](const httplib::Request&, httplib::Response& res) { res.set_content(fixed, "application/json"); });
  const int peer_port = peer.bind_to_any_port("127.0.0.1");
  std::thread peer_thread([&] { peer.listen_after_bind(); });
  httplib::Client peer_client("127.0.0.1", peer_port);
  peer_client.set_keep_alive(true);
  peer_client.set_tcp_nodelay(true);
  for (int i = 0; i < 50; ++i) (void)peer_client.Get("/today", headers);

  std::vector<double> times;
  std::vector<double> peer_times;
  times.reserve(1000);
  peer_times.reserve(1000);
  for (int block = 0; block < 10; ++block) {
    for (int i = 0; i < 100; ++i) {
      auto t0 = Clock::now();
      auto r = client.Get("/today", headers);
      times.push_back(ms(Clock::now() - t0));
      if (!r || r->status != 200) {
        std::printf("request %d failed\n", block * 100 + i);
        return 1;
      }
    }
    for (int i = 0; i < 100; ++i) {
      auto t0 = Clock::now();
      auto r = peer_client.Get("/today", headers);
      peer_times.push_back(ms(Clock::now() - t0));
      if (!r || r->status != 200 || r->body.size() != body_size) {
        std::printf("peer request %d failed\n", block * 100 + i);
        return 1;
      }
    }
  }
  // The board changed before each request (a title written by another connection, outside
  // the clock): every reply is read from the rows again, beside the same peer.
  std::vector<double> changed;
  std::vector<double> changed_peer;
  {
    auto writer = db.open();
    for (int i = 0; i < 300; ++i) {
      (void)writer.execute("UPDATE tickets SET title = ?1 WHERE id = 'T0'", "Bench ticket renamed " + std::to_string(i));
      auto t0 = Clock::now();
      auto r = client.Get("/today", headers);
      changed.push_back(ms(Clock::now() - t0));
      if (!r || r->status != 200 || r->body.find("renamed " + std::to_string(i) + "\"") == std::string::npos) {
        std::printf("request after change %d failed\n", i);
        return 1;
      }
      t0 = Clock::now();
      (void)peer_client.Get("/today", headers);
      changed_peer.push_back(ms(Clock::now() - t0));
    }
  }
  std::sort(changed.begin(), changed.end());
  std::sort(changed_peer.begin(), changed_peer.end());
  peer.stop();
  peer_thread.join();
  std::sort(peer_times.begin(), peer_times.end());
  // The frame alone: the authorised health reply is a few bytes.
  std::vector<double> small;
  for (int i = 0; i < 300; ++i) {
    auto t0 = Clock::now();
    auto r = client.Get("/health", headers);
    small.push_back(ms(Clock::now() - t0));
  }
  std::sort(small.begin(), small.end());
  // The handler alone on one reused connection: what the bridge adds over the transport.
  std::vector<double> handler;
  {
    auto conn = db::open(db.path());
    if (!conn) return 1;
    for (int i = 0; i < 1000; ++i) {
      auto t0 = Clock::now();
      auto r = raycast_bridge::routes::today_handler(*conn, {});
      handler.push_back(ms(Clock::now() - t0));
      if (!r) return 1;
    }
  }
  std::sort(handler.begin(), handler.end());
  // What a request would pay to open the database itself; requests reuse their connections.
  std::vector<double> opens;
  for (int i = 0; i < 200; ++i) {
    auto t0 = Clock::now();
    auto conn = db::open(db.path());
    opens.push_back(ms(Clock::now() - t0));
  }
  std::sort(opens.begin(), opens.end());
  std::sort(times.begin(), times.end());
  const double p50 = times[times.size() / 2];
  const double p99 = times[times.size() * 99 / 100];
  const double max = times.back();
  const double peer_p50 = peer_times[peer_times.size() / 2];
  const double peer_p99 = peer_times[peer_times.size() * 99 / 100];
  const double ratio = p50 / peer_p50;
  std::printf("GET /today, 200 tickets (%zu-byte reply), one keep-alive client, 1000 requests:\n", body_size);
  std::printf("  bridge             p50 %.3f ms, p99 %.3f ms\n", p50, p99);
  std::printf("  fixed-body server  p50 %.3f ms, p99 %.3f ms (same size, same run)\n", peer_p50, peer_p99);
  std::printf("  ratio at p50 %.2f (goal <= 3: %s); at p99 %.2f\n", ratio, ratio <= 3.0 ? "met" : "MISSED",
              p99 / peer_p99);
  std::printf("  max %.3f ms (goal < 40 ms: %s)\n", max, max < 40.0 ? "met" : "MISSED");
  std::printf("  board changed before each request (read again from the rows): p50 %.3f ms beside the peer's "
              "%.3f ms in the same rounds, ratio %.2f; to the peer's p50 above %.2f\n",
              changed[changed.size() / 2], changed_peer[changed_peer.size() / 2],
              changed[changed.size() / 2] / changed_peer[changed_peer.size() / 2], changed[changed.size() / 2] / peer_p50);
  std::printf("  GET /health with the token, p50 %.3f ms\n", small[small.size() / 2]);
  std::printf("  the /today handler alone, in process, p50 %.3f ms\n", handler[handler.size() / 2]);
  std::printf("  one database open (saved by the reused connections), p50 %.3f ms\n", opens[opens.size() / 2]);
  std::printf("  one uncached token-hash read from the Secret Service: %.3f ms\n", uncached_ms);
  manager.stop_server();
  (void)raycast_bridge::token::delete_token_hash(entry);
  return 0;
}
