// The client against real HTTPS servers on 127.0.0.1 with a throwaway CA.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/http/client.hpp"
#include "platform/http/server.hpp"
#include "testing/test_ca.hpp"

namespace {

using namespace std::chrono_literals;
using vs::http::Client;
using vs::http::ClientOptions;
using vs::http::FailureKind;
using vs::http::Request;

// Goes out both as a bearer token and in the query string, so the failure test can search error
// messages for either leak.
constexpr std::string_view kSecret = "s3cr3t-t0ken";

// Handlers that wait until the test ends (or the server stops).
struct Gate {
  // Once opened it stays open: a handler that arrives after release() passes straight through.
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock lock(m);
    // The predicate covers spurious wake-ups and a release that came before the wait. The 20 s
    // limit frees the handler thread even if nobody calls release().
    cv.wait_for(lock, 20s, [&] { return open; });
  }
  void release() {
    std::lock_guard lock(m);
    open = true;
    cv.notify_all();
  }
};

// Two HTTPS servers under the same test CA and one plain HTTP server. Handlers run on server
// threads and report back through seen_auth_ and plain_hits_, which the tests read after their
// requests have returned.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Routes are registered before listen(). Handlers that redirect to another server ask for its
    // port when a request comes in, by which time that server is listening.
    const auto& ca = vs::testing::process_test_ca();
    auto& r = server_.routes();
    r.Get("/ok", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("Link", "<https://x/?page=2>; rel=\"next\"");
      res.set_header("Link", "<https://x/?page=9>; rel=\"last\"");
      // The body carries the client's own port, which identifies the TCP connection; the reuse
      // test compares two of these bodies.
      res.set_content("{\"port\":" + std::to_string(req.remote_port) + "}", "application/json");
    });
    r.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 201;
      res.set_content(req.body, "application/json");
    });
    r.Get("/hang", [this](const httplib::Request&, httplib::Response& res) {
      // No byte of the answer is sent before the gate opens, so the client has to give up by its
      // own clock.
      gate_.wait();
      res.set_content("late", "text/plain");
    });
    r.Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
        // One byte per 100 ms is about 10 bytes a second, far under the 1024 set in the failure
        // test. Left alone, the loop lasts about 10 s.
        for (int i = 0; i < 100 && !gate_.open; ++i) {
          sink.write("x", 1);
          std::this_thread::sleep_for(100ms);
        }
        sink.done();
        return true;
      });
    });
    // Far above the low-speed rule (1 MiB/s), but 10 s in all; a type the server does
    // not compress, so the bytes arrive as sent.
    r.Get("/drip", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink& sink) {
        const std::string block(50 * 1024, 'x');
        for (int i = 0; i < 200 && !gate_.open; ++i) {
          sink.write(block.data(), block.size());
          std::this_thread::sleep_for(50ms);
        }
        sink.done();
        return true;
      });
    });
    r.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(4096, 'a'), "text/plain");
    });
    r.Get("/big-chunked", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
        // Eight writes of 1024 bytes make 8192. A chunked answer announces no length, so the
        // client can only notice the 1024-byte cap by counting what arrives.
        for (int i = 0; i < 8; ++i) sink.write(std::string(1024, 'b').data(), 1024);
        sink.done();
        return true;
      });
    });
    r.Get("/truncated", [](const httplib::Request&, httplib::Response& res) {
      // Declares 100 bytes. The first call delivers ten at offset 0, and the next call comes with
      // offset 10 and fails.
      res.set_content_provider(100, "application/json", [](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset > 0) return false;  // drops the connection after ten of the hundred bytes
        sink.write("{\"issues\":", 10);
        return true;
      });
    });
    r.Get("/auth", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(seen_mutex_);
      // A request without the header is recorded as an empty string, so each hit leaves an entry
      // either way.
      seen_auth_.push_back(req.get_header_value("Authorization"));
      res.set_content("{}", "application/json");
    });
    r.Get("/to-plain", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://127.0.0.1:" + std::to_string(plain_.port()) + "/auth");
    });
    r.Get("/to-same", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/auth"); });
    r.Get("/to-other", [this](const httplib::Request&, httplib::Response& res) {
      // Reaches the same machine, but under another host name and port, which is what makes it a
      // different host to the client.
      res.set_redirect("https://localhost:" + std::to_string(other_.port()) + "/auth");
    });
    r.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    other_.routes().Get("/auth", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(seen_mutex_);
      // The prefix tells this server's hits from those of server_ in the shared list.
      seen_auth_.push_back("other:" + req.get_header_value("Authorization"));
      res.set_content("{}", "application/json");
    });
    plain_.routes().Get("/auth", [this](const httplib::Request&, httplib::Response& res) {
      plain_hits_++;
      res.set_content("{}", "application/json");
    });
    // A fatal failure here makes the framework skip the test body, so no test runs against a
    // server that is not up.
    ASSERT_TRUE(server_.listen());
    ASSERT_TRUE(other_.listen());
    ASSERT_TRUE(plain_.listen());
    options_.extra_ca_file = ca.ca_file;
  }

  void TearDown() override {
    // Must come before the stops: a handler still parked in wait() would otherwise hold its thread
    // for up to 20 s.
    gate_.release();
    server_.stop();
    other_.stop();
    plain_.stop();
  }

  std::string url(std::string_view path) const { return server_.origin() + std::string(path); }

  // Members are destroyed in reverse order, so the gate and the records below go before the
  // servers. TearDown therefore stops the servers while everything the handlers use still exists.
  vs::http::LoopbackServer server_{vs::http::ServerTls{vs::testing::process_test_ca().cert_file,
                                                       vs::testing::process_test_ca().key_file}};
  vs::http::LoopbackServer other_{vs::http::ServerTls{vs::testing::process_test_ca().cert_file,
                                                      vs::testing::process_test_ca().key_file}};
  vs::http::LoopbackServer plain_;
  Gate gate_;
  // Guards seen_auth_, which server threads append to and the test thread reads.
  std::mutex seen_mutex_;
  std::vector<std::string> seen_auth_;
  // Atomic because a server thread increments it while the test thread reads it without a lock.
  std::atomic<int> plain_hits_{0};
  ClientOptions options_;
};

TEST_F(ClientTest, AnswersKeepStatusBodyAndEveryRepeatedHeader) {
  Client client(options_);
  auto response = client.send(Request::get(url("/ok")));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);
  EXPECT_TRUE(response->ok());
  // Asked for in capitals though the server sent "Link": lookup ignores case and returns the
  // values in the order they were sent.
  auto links = response->headers.all("LINK");
  // Fatal on purpose, since the next lines index both entries.
  ASSERT_EQ(links.size(), 2u);
  EXPECT_NE(links[0].find("rel=\"next\""), std::string_view::npos);
  EXPECT_NE(links[1].find("rel=\"last\""), std::string_view::npos);
  EXPECT_EQ(response->headers.first("content-type").value_or(""), "application/json");
  ASSERT_TRUE(response->json());

  auto posted = client.send(Request::post_json(url("/echo"), vs::json::Value{{"a", 1}}));
  ASSERT_TRUE(posted) << posted.error().message;
  EXPECT_EQ(posted->status, 201);
  // The echoed text also shows that the request body was written compactly, with no spaces.
  EXPECT_EQ(posted->body, "{\"a\":1}");
}

TEST_F(ClientTest, ReusesItsConnectionForTheSameHost) {
  Client client(options_);
  auto a = client.send(Request::get(url("/ok")));
  auto b = client.send(Request::get(url("/ok")));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->body, b->body);  // the same client port: one connection, one handshake
}

// Every failure: its kind, the host named, and nothing of the request's secrets.
TEST_F(ClientTest, FailuresNameTheirKindAndHostButNoSecret) {
  // A listener that completes TCP but never answers the TLS handshake.
  int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so the kernel picks a free one at bind(); getsockname() then reads it back
  // for the URL.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Nothing calls accept(). The kernel completes TCP connections from the backlog by itself, so
  // the client gets as far as sending its TLS hello and then waits.
  ASSERT_EQ(::listen(silent, 8), 0);
  socklen_t len = sizeof addr;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string silent_origin = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  // Only the connect case gets a short connect timeout: a TLS handshake under the
  // sanitizers on a busy machine can take longer than a few hundred milliseconds.
  ClientOptions fast_connect = options_;
  fast_connect.connect_timeout = 300ms;
  ClientOptions fast = options_;
  // These limits are spaced so that each case meets its own. /hang runs into the 3 s total, and
  // /trickle falls below 1024 bytes a second within the 1 s window. /drip is quick enough to pass
  // that rule and, as a page, is cut at 2 s.
  fast.total_timeout = 3s;
  fast.low_speed_bytes_per_second = 1024;
  fast.low_speed_window = 1s;
  fast.page_deadline = 2s;
  ClientOptions wrong_ca = options_;
  // A second, unrelated CA in a directory of its own. The servers' certificate does not chain to
  // it, so the handshake must fail.
  auto other_ca = vs::testing::make_test_ca(vs::testing::process_test_ca().dir + "/other");
  ASSERT_TRUE(other_ca);
  wrong_ca.extra_ca_file = other_ca->ca_file;
  ClientOptions system_roots_only = options_;
  // Without the extra file the client does not know the test CA, and the same server must be
  // refused.
  system_roots_only.extra_ca_file.clear();

  struct Case {
    const char* name;
    // Points at the option sets above, which outlive the loop.
    ClientOptions* options;
    std::string url;
    vs::http::Kind kind;
    std::size_t cap;
    FailureKind expected;
  };
  const std::size_t cap = vs::http::kDefaultResponseCap;
  // Kind matters as much as the URL: /trickle must be TooSlow both as a transfer and as a page,
  // while /drip ends in Timeout because pages have a deadline.
  std::vector<Case> cases = {
      {"connect timeout", &fast_connect, silent_origin + "/x", vs::http::Kind::Api, cap, FailureKind::Connect},
      {"total timeout", &fast, url("/hang"), vs::http::Kind::Api, cap, FailureKind::Timeout},
      {"low-speed abort", &fast, url("/trickle"), vs::http::Kind::Transfer, cap, FailureKind::TooSlow},
      {"low-speed abort, page", &fast, url("/trickle"), vs::http::Kind::Page, cap, FailureKind::TooSlow},
      {"page deadline", &fast, url("/drip"), vs::http::Kind::Page, cap, FailureKind::Timeout},
      {"wrong CA", &wrong_ca, url("/ok"), vs::http::Kind::Api, cap, FailureKind::Tls},
      {"system roots only", &system_roots_only, url("/ok"), vs::http::Kind::Api, cap, FailureKind::Tls},
      {"plain http", &options_, plain_.origin() + "/auth", vs::http::Kind::Api, cap, FailureKind::NotHttps},
      {"redirect to plain http", &options_, url("/to-plain"), vs::http::Kind::Api, cap, FailureKind::NotHttps},
      {"redirect loop", &options_, url("/loop"), vs::http::Kind::Api, cap, FailureKind::TooManyRedirects},
      {"size cap", &options_, url("/big"), vs::http::Kind::Api, 1024, FailureKind::TooLarge},
      {"size cap, chunked", &options_, url("/big-chunked"), vs::http::Kind::Transfer, 1024, FailureKind::TooLarge},
      {"truncated body", &options_, url("/truncated"), vs::http::Kind::Api, cap, FailureKind::Truncated},
      {"not a URL", &options_, "api.github.com/user", vs::http::Kind::Api, cap, FailureKind::BadUrl},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(*c.options);
    Request request;
    request.method = vs::http::Method::Get;
    // Puts the secret into the query as well, for example /hang?token=..., so a message that
    // quoted the full URL would be caught below.
    request.url = c.url + (c.url.find('?') == std::string::npos ? "?token=" : "&token=") + std::string(kSecret);
    request.with_bearer(kSecret);
    request.kind = c.kind;
    request.max_response_bytes = c.cap;
    auto started = std::chrono::steady_clock::now();
    auto result = client.send_detailed(request);
    auto took = std::chrono::steady_clock::now() - started;
    // Fatal, because reading error() from a successful result is not allowed.
    ASSERT_FALSE(result) << "status " << result->status;
    EXPECT_EQ(result.error().kind, c.expected) << result.error().error.message;
    const auto& message = result.error().error.message;
    EXPECT_EQ(message.find(kSecret), std::string::npos) << message;
    EXPECT_EQ(message.find("token="), std::string::npos) << message;
    // Text without a scheme yields no host, so there is none to name.
    if (c.expected != FailureKind::BadUrl) {
      EXPECT_NE(message.find("127.0.0.1"), std::string::npos) << message;
    }
    // Below the roughly 10 s of /trickle and /drip and the 20 s of /hang, so passing means the
    // client gave up rather than the server finishing.
    EXPECT_LT(took, 8s);
  }
  ::close(silent);
  // Covers both the direct http URL and the redirect to one: the refusal must come before the
  // request is sent.
  EXPECT_EQ(plain_hits_.load(), 0) << "nothing may go out over plain http";
}

// The two requests run one after the other, so the entries in seen_auth_ follow the order of the
// sends.
TEST_F(ClientTest, RedirectKeepsCredentialsOnlyOnTheSameHost) {
  Client client(options_);
  auto same = client.send(Request::get(url("/to-same")).with_bearer(kSecret));
  ASSERT_TRUE(same) << same.error().message;
  auto other = client.send(Request::get(url("/to-other")).with_bearer(kSecret));
  ASSERT_TRUE(other) << other.error().message;
  EXPECT_EQ(other->status, 200);
  std::lock_guard lock(seen_mutex_);
  ASSERT_EQ(seen_auth_.size(), 2u);
  EXPECT_EQ(seen_auth_[0], "Bearer " + std::string(kSecret));
  // The bare prefix means the second server received an empty Authorization header or none.
  EXPECT_EQ(seen_auth_[1], "other:");
}

TEST_F(ClientTest, RefusesHeaderValuesThatWouldWriteHeadersOfTheirOwn) {
  Client client(options_);
  auto request = Request::get(url("/auth"));
  // Written out as it stands, the CR LF would end X-Note and start an Authorization line.
  request.headers.add("X-Note", "a\r\nAuthorization: Bearer x");
  auto result = client.send_detailed(request);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, FailureKind::Other);
  std::lock_guard lock(seen_mutex_);
  // An empty list shows that the request was refused before reaching the handler, not merely
  // answered with an error.
  EXPECT_TRUE(seen_auth_.empty());
}

TEST(HttpBasics, BasicAuthAndHostOf) {
  auto r = Request::get("https://x.example/a").with_basic_auth("me@example.com", "tok:en");
  // RFC 7617's own example encoding, with a colon inside the password kept.
  EXPECT_EQ(r.headers.first("authorization").value_or(""), "Basic bWVAZXhhbXBsZS5jb206dG9rOmVu");
  EXPECT_EQ(vs::http::host_of("https://api.github.com/repos/a/b?token=x"), "api.github.com");
  // An explicit port belongs to the host; path and query do not. Text that is no URL gives an
  // empty string.
  EXPECT_EQ(vs::http::host_of("https://127.0.0.1:8443/x"), "127.0.0.1:8443");
  EXPECT_EQ(vs::http::host_of("not a url"), "");
}

}  // namespace
