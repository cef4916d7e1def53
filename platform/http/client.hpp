#pragma once
// HTTPS client on libcurl, the one way the programs talk to outside services.
//
// Rules every request follows, whoever sends it:
//   - https:// only, for the first address and for every redirect (at most 5 hops);
//   - the system's trusted roots, plus the PEM file of ClientOptions::extra_ca_file when
//     one is given (only test builds fill it in: see desktop/endpoints.hpp);
//   - a connect timeout (10 s), and then either a total timeout (Kind::Api, 30 s) or a
//     low-speed abort (Kind::Transfer: below 1 KiB/s for 30 s, no total limit; Kind::Page:
//     the same and at most 5 minutes in all) — one hung or dripping request must never
//     stop a caller for good;
//   - a response cap (32 MiB unless the request sets its own), checked while the body
//     arrives, so an endless body fails instead of filling memory;
//   - on a redirect to another host (or port) the Authorization header is not sent on;
//   - error texts name the failure kind and the host, never the path, query, headers or
//     body (they may carry tokens).
//
// A Client keeps its connections open between requests (same host: no new TLS
// handshake). It serves one request at a time; a second thread calling send() waits.
// Create one per thread of work (the sync loop has one for its whole life).
//
// Example (a provider call):
//   vs::http::Client client(options);
//   auto request = vs::http::Request::post_json(base + "/rest/api/3/search/jql", body);
//   request.headers.add("Authorization", "Bearer " + token);
//   auto response = client.send(request);
//   if (!response) return vs::fail(response.error());          // "… timed out (api.atlassian.com)"
//   if (!response->ok()) … response->status, response->headers.first("Retry-After") …
//   auto json = response->json();                              // strict parse of the body
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.hpp"
#include "platform/json/json.hpp"

namespace vs::http {

inline constexpr std::size_t kDefaultResponseCap = 32u * 1024u * 1024u;

// Header names compare without regard to ASCII case; every value is kept in the order
// received, so repeated headers (Link, Set-Cookie, Retry-After) all stay readable.
class Headers {
 public:
  struct Field {
    std::string name;
    std::string value;
  };

  void add(std::string name, std::string value);
  // Replaces every field of that name with one.
  void set(std::string name, std::string value);
  void remove(std::string_view name);
  // The first value of that name, or none.
  std::optional<std::string_view> first(std::string_view name) const;
  std::vector<std::string_view> all(std::string_view name) const;
  bool contains(std::string_view name) const { return first(name).has_value(); }
  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

enum class Method { Get, Post, Put, Patch, Delete };
std::string_view to_text(Method method);

enum class Kind {
  Api,       // a JSON call: total timeout
  Transfer,  // a download: low-speed abort, no total timeout
  Page,      // one page of a pull: low-speed abort and a total deadline (a slow drip ends too)
};

struct Request {
  Method method = Method::Get;
  std::string url;
  Headers headers;
  std::string body;
  Kind kind = Kind::Api;
  std::size_t max_response_bytes = kDefaultResponseCap;
  // false: a 3xx is the answer (its Location header says where), as an OAuth page's
  // redirect to the program's own scheme must be read rather than followed.
  bool follow_redirects = true;

  static Request get(std::string url);
  // The body is the compact JSON text; Content-Type and Accept become application/json.
  static Request post_json(std::string url, const json::Value& body);
  static Request put_json(std::string url, const json::Value& body);
  static Request patch_json(std::string url, const json::Value& body);
  Request& with_json(const json::Value& body);  // sets body and Content-Type
  // Authorization: Basic base64(user ":" password), as RFC 7617 writes it.
  Request& with_basic_auth(std::string_view user, std::string_view password);
  Request& with_bearer(std::string_view token);
};

struct Response {
  int status = 0;
  Headers headers;
  std::string body;
  std::string final_url;  // after redirects; for the caller's own use, never for error texts

  bool ok() const { return status >= 200 && status <= 299; }
  // The body read strictly as one JSON value ("response is not JSON: …" otherwise).
  Result<json::Value> json() const;
};

// Why a request failed; the error text starts with its description.
enum class FailureKind {
  BadUrl,        // not an absolute https:// address
  NotHttps,      // another scheme, also after a redirect
  Resolve,       // host name not found
  Connect,       // no connection (refused, unreachable, connect timeout)
  Tls,           // handshake or certificate check failed
  Timeout,       // the total timeout (or a page's deadline) ran out
  TooSlow,       // the low-speed limit was hit
  TooLarge,      // the body passed the response cap
  TooManyRedirects,
  Truncated,     // the connection closed before the whole body arrived
  Other,
};
std::string_view to_text(FailureKind kind);

struct ClientOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{30'000};      // Kind::Api
  long low_speed_bytes_per_second = 1024;               // Kind::Transfer, Kind::Page
  std::chrono::seconds low_speed_window{30};            // Kind::Transfer, Kind::Page
  std::chrono::milliseconds page_deadline{300'000};     // Kind::Page
  long max_redirects = 5;
  // Extra trusted roots (PEM) next to the system's; empty: the system's alone.
  std::string extra_ca_file;
  // Sent when the request has no User-Agent of its own.
  std::string user_agent = "vorn-sorvel";
};

class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Any status is a Response; only a request that got no whole answer is an error.
  Result<Response> send(const Request& request);
  // The same, with the kind of failure kept apart from the text.
  struct Failure {
    FailureKind kind;
    Error error;
  };
  std::expected<Response, Failure> send_detailed(const Request& request);

  const ClientOptions& options() const { return options_; }

 private:
  struct Impl;
  ClientOptions options_;
  std::unique_ptr<Impl> impl_;
};

// The host (and port when one is written) of an absolute URL, for error texts; empty
// when the text does not parse.
std::string host_of(std::string_view url);

}  // namespace vs::http
