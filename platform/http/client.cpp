/*
 * Sends HTTPS requests through one reused libcurl easy handle and turns the outcome into a
 * Response or a Failure with its kind. send_detailed checks the URL and headers, takes the lock,
 * resets the handle, sets the options and runs the transfer, during which callbacks in Impl
 * collect headers and body on the calling thread. Then curl's result code is mapped to a
 * FailureKind, or the collected data is moved into the Response. Headers and the Request builders
 * prepare the input, and send wraps send_detailed without the kind. Handle and buffers are shared
 * between calls, so a transfer holds the mutex from reset to result.
 */
#include "platform/http/client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/text/text.hpp"

namespace vs::http {
namespace {

// Safe to call from several threads: call_once makes later callers wait until the first one has
// finished, so no Client creates its handle before curl is set up.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
// Owns a string handed out by curl_url_get, which must go back through curl_free. A p that is
// still null is fine to free, so the early returns in parse_url need no clean-up.
struct CurlStr {
  char* p = nullptr;
  ~CurlStr() { curl_free(p); }
};

struct ParsedUrl {
  std::string scheme;
  std::string host;  // with ":port" when the URL names one
};

std::optional<ParsedUrl> parse_url(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return std::nullopt;
  // Only absolute URLs: no guessing of a scheme from a bare host name.
  if (curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return std::nullopt;
  CurlStr scheme, host, port;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme.p, 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_get(u.get(), CURLUPART_HOST, &host.p, 0) != CURLUE_OK) return std::nullopt;
  ParsedUrl out{text::ascii_lower(scheme.p), host.p};
  if (curl_url_get(u.get(), CURLUPART_PORT, &port.p, 0) == CURLUE_OK && port.p) {
    out.host += ":";
    out.host += port.p;
  }
  return out;
}

// Three bytes become four characters, and a rest of one or two bytes is padded with '='. "Man"
// gives "TWFu", "Ma" gives "TWE=", "M" gives "TQ==", and empty input gives an empty string.
std::string base64(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    // The casts to uint8_t matter: where char is signed, a byte from 0x80 up would be
    // sign-extended and spoil the bits of its neighbours.
    unsigned v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i + 1 == in.size()) {
    // For "M" (0x4D) v is 0x4D0000: the top six bits are 19, 'T', and the next six are 16, 'Q'.
    unsigned v = uint8_t(in[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    unsigned v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Also true for a NUL: header lines go to curl as C strings, which would be cut off there.
bool holds_line_break(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos || s.find('\0') != std::string_view::npos;
}

}  // namespace

// ---- Headers ----

void Headers::add(std::string name, std::string value) { fields_.push_back({std::move(name), std::move(value)}); }

// The old fields go first, while name is still intact; add then moves it away. The new field lands
// at the end of the list, not in the old one's place.
void Headers::set(std::string name, std::string value) {
  remove(name);
  add(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return text::equals_ascii_ci(f.name, name); });
}

// The view points into the stored field, so it must not be used after the headers are changed or
// destroyed. A field with an empty value gives an empty view, not nullopt.
std::optional<std::string_view> Headers::first(std::string_view name) const {
  for (const auto& f : fields_)
    if (text::equals_ascii_ci(f.name, name)) return std::string_view(f.value);
  return std::nullopt;
}

// The views point into the stored fields, with the same lifetime as those of first.
std::vector<std::string_view> Headers::all(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& f : fields_)
    if (text::equals_ascii_ci(f.name, name)) out.emplace_back(f.value);
  return out;
}

std::string_view to_text(Method method) {
  switch (method) {
    case Method::Get: return "GET";
    case Method::Post: return "POST";
    case Method::Put: return "PUT";
    case Method::Patch: return "PATCH";
    case Method::Delete: return "DELETE";
  }
  return "GET";
}

// Each text continues the words "HTTPS request" in send_detailed, as in "HTTPS request timed out
// [localhost:8443]", so a new one must read on from there.
std::string_view to_text(FailureKind kind) {
  switch (kind) {
    case FailureKind::BadUrl: return "not an absolute https:// address";
    case FailureKind::NotHttps: return "refused: only https:// is allowed";
    case FailureKind::Resolve: return "host name not found";
    case FailureKind::Connect: return "could not connect";
    case FailureKind::Tls: return "TLS handshake or certificate check failed";
    case FailureKind::Timeout: return "timed out";
    case FailureKind::TooSlow: return "stalled: the answer arrived too slowly";
    case FailureKind::TooLarge: return "answer too large";
    case FailureKind::TooManyRedirects: return "too many redirects";
    case FailureKind::Truncated: return "connection closed before the whole answer arrived";
    case FailureKind::Other: return "request failed";
  }
  return "request failed";
}

// ---- Request / Response ----

Request Request::get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

// Content-Type is replaced, but an Accept that the caller set before stays as it is.
Request& Request::with_json(const json::Value& value) {
  body = json::dump(value);
  headers.set("Content-Type", "application/json");
  if (!headers.contains("Accept")) headers.add("Accept", "application/json");
  return *this;
}

Request Request::post_json(std::string url, const json::Value& value) {
  Request r;
  r.method = Method::Post;
  r.url = std::move(url);
  r.with_json(value);
  return r;
}

// Built as a POST first, so body and headers come from one place; then just the method changes.
Request Request::put_json(std::string url, const json::Value& value) {
  Request r = post_json(std::move(url), value);
  r.method = Method::Put;
  return r;
}

Request Request::patch_json(std::string url, const json::Value& value) {
  Request r = post_json(std::move(url), value);
  r.method = Method::Patch;
  return r;
}

// User "a" with password "b" becomes "a:b" and then "Basic YTpi". It shares the Authorization
// header with with_bearer, so whichever is called last wins.
Request& Request::with_basic_auth(std::string_view user, std::string_view password) {
  std::string pair(user);
  pair += ':';
  pair += password;
  headers.set("Authorization", "Basic " + base64(pair));
  return *this;
}

Request& Request::with_bearer(std::string_view token) {
  headers.set("Authorization", "Bearer " + std::string(token));
  return *this;
}

// The status is not looked at: an error answer with a JSON body parses too, so callers check ok()
// themselves.
Result<json::Value> Response::json() const {
  auto parsed = json::parse(body);
  if (!parsed) return fail("response is not JSON: " + parsed.error().message);
  return parsed;
}

std::string host_of(std::string_view url) {
  auto parsed = parse_url(url);
  return parsed ? parsed->host : std::string();
}

// ---- Client ----

struct Client::Impl {
  // Held for the whole transfer, because the callbacks write the per-request fields below while
  // curl_easy_perform runs.
  std::mutex mutex;
  // Null when curl_easy_init failed in the constructor; send_detailed reports that on use.
  std::unique_ptr<CURL, EasyDeleter> easy;
  std::string extra_ca_pem;  // the file's text, read once

  // Per request.
  std::string body;
  Headers headers;
  std::size_t cap = 0;
  // Set by on_body so that a write error it caused can be reported as TooLarge rather than Other.
  bool over_cap = false;
  bool in_headers_of_final = true;

  // Checks the cap before appending, so body never grows past it. With a cap of 10 and 8 bytes
  // held, a chunk of 2 is taken and a chunk of 3 ends the transfer.
  static size_t on_body(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    size_t n = size * count;
    if (self->body.size() + n > self->cap) {
      self->over_cap = true;
      return 0;  // curl ends the transfer with CURLE_WRITE_ERROR
    }
    self->body.append(data, n);
    return n;
  }

  // curl hands over one header line per call, line ending included. The return value must be n for
  // skipped lines too, since another count makes curl abort the transfer.
  static size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      // A new status line: an earlier answer was a redirect or an interim one.
      self->headers = Headers{};
      return n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return n;
    std::string name(line.substr(0, colon));
    std::string value(text::trim(line.substr(colon + 1)));
    self->headers.add(std::move(name), std::move(value));
    return n;
  }

  // Adds the extra roots to the store curl has prepared for this connection, next to what it
  // already holds. The result goes back to curl, where anything but CURLE_OK fails the connection.
  static CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    // The BIO reads straight from extra_ca_pem without a copy, so the string must stay unchanged
    // until BIO_free.
    BIO* bio = BIO_new_mem_buf(self->extra_ca_pem.data(), int(self->extra_ca_pem.size()));
    if (!bio) return CURLE_SSL_CERTPROBLEM;
    int added = 0;
    // The reader returns null at the end of the text or at a block it cannot read, which ends the
    // loop either way.
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
      if (X509_STORE_add_cert(store, cert) == 1) ++added;
      // The store takes a reference of its own, so the one from the reader is released whether or
      // not adding worked.
      X509_free(cert);
    }
    BIO_free(bio);
    // Text without a single usable certificate fails the connection instead of quietly going on
    // without the extra roots.
    return added > 0 ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
  }
};

// Does not report problems itself: a handle that could not be made, or a CA file that gave no
// text, surfaces as a Failure from send_detailed.
Client::Client(ClientOptions options) : options_(std::move(options)), impl_(std::make_unique<Impl>()) {
  global_init_once();
  impl_->easy.reset(curl_easy_init());
  if (!options_.extra_ca_file.empty()) {
    std::ifstream in(options_.extra_ca_file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    impl_->extra_ca_pem = text.str();
  }
}

// Defined here because unique_ptr needs the complete Impl to destroy it, and the header just
// declares it.
Client::~Client() = default;

Result<Response> Client::send(const Request& request) {
  auto out = send_detailed(request);
  if (!out) return std::unexpected(std::move(out.error().error));
  return std::move(*out);
}

// A bad URL or header is refused before the lock, so it fails at once even while another thread's
// transfer is running.
std::expected<Response, Client::Failure> Client::send_detailed(const Request& request) {
  // Builds texts such as "HTTPS request could not connect (connect timed out) [localhost:8443]".
  // Whatever is passed as detail ends up in the message, so it must not carry a path, query,
  // header or body.
  auto failure = [](FailureKind kind, std::string_view host, std::string_view detail = {}) {
    std::string message = fmt::format("HTTPS request {}", to_text(kind));
    if (!detail.empty()) message += fmt::format(" ({})", detail);
    if (!host.empty()) message += fmt::format(" [{}]", host);
    return std::unexpected(Failure{kind, Error{std::move(message), 0}});
  };

  auto parsed = parse_url(request.url);
  if (!parsed) return failure(FailureKind::BadUrl, "");
  if (parsed->scheme != "https") return failure(FailureKind::NotHttps, parsed->host);
  for (const auto& f : request.headers.fields()) {
    // A line break in a header would let the value write headers of its own.
    if (holds_line_break(f.name) || holds_line_break(f.value) || f.name.find(':') != std::string::npos)
      return failure(FailureKind::Other, parsed->host, "a request header holds a line break or colon");
  }

  std::lock_guard lock(impl_->mutex);
  CURL* easy = impl_->easy.get();
  if (!easy) return failure(FailureKind::Other, parsed->host, "libcurl could not start");
  // Reset keeps the connection cache, so the next request to the same host reuses it.
  curl_easy_reset(easy);
  // A failed transfer leaves its partial body and headers behind, so both are emptied before the
  // callbacks run again.
  impl_->body.clear();
  impl_->headers = Headers{};
  impl_->cap = request.max_response_bytes;
  impl_->over_cap = false;

  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  // curl_slist_append returns the head of the list, which is the same pointer once the list has an
  // entry. Ownership is therefore released before reset; a plain reset would free the list just
  // extended. On null the old list is untouched and still owned.
  auto append = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(header_list.get(), line.c_str());
    if (next) {
      (void)header_list.release();
      header_list.reset(next);
    }
  };
  for (const auto& f : request.headers.fields()) {
    // "Name:" alone tells curl to drop a header; an empty value needs "Name;".
    append(f.value.empty() ? f.name + ";" : f.name + ": " + f.value);
  }
  append("Expect:");  // no 100-continue round trip for larger bodies

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  // The scheme check above covers the first address; these two options make curl refuse a redirect
  // to another scheme, which comes back as CURLE_UNSUPPORTED_PROTOCOL.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, options_.max_redirects);
  // Credentials stay with the host they were meant for (curl's default; stated so that
  // nobody turns it on by accident).
  curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
  // Keeps curl from using signals for its timeouts, which does not go well with several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(options_.connect_timeout.count()));
  if (request.kind == Kind::Api) {
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(options_.total_timeout.count()));
  } else {
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, options_.low_speed_bytes_per_second);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, long(options_.low_speed_window.count()));
    // No total limit would be 0 as well; a page always has one.
    if (request.kind == Kind::Page) {
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(std::max<std::int64_t>(1, options_.page_deadline.count())));
    }
  }
  // Lets curl give up early when the declared length is over the cap. A body without a declared
  // length is caught by on_body while it arrives.
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(request.max_response_bytes));
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_USERAGENT, options_.user_agent.c_str());
  // curl keeps the pointer and does not copy the list, so header_list has to live until the
  // transfer is over.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, impl_.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, impl_.get());
  if (!impl_->extra_ca_pem.empty()) {
    // The store curl caches between transfers would keep the added roots; build it fresh.
    curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &Impl::on_ssl_ctx);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, impl_.get());
  } else if (!options_.extra_ca_file.empty()) {
    // Reached when a CA file was named but gave no text. The request is refused rather than sent
    // with the system's roots alone.
    return failure(FailureKind::Tls, parsed->host, "the extra CA file could not be read");
  }

  switch (request.method) {
    // A body set on a Get request is not sent.
    case Method::Get: curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L); break;
    case Method::Post:
    case Method::Put:
    case Method::Patch:
    case Method::Delete:
      // PUT, PATCH and a DELETE with a body go out through curl's POST handling, with just the
      // verb replaced.
      if (request.method != Method::Post)
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, std::string(to_text(request.method)).c_str());
      // POST, PUT and PATCH set the fields even for an empty body, which sends a length of 0. A
      // DELETE without a body skips them and sends none.
      if (request.method != Method::Delete || !request.body.empty()) {
        // Without an explicit size curl would measure the body with strlen and cut it at the first
        // NUL.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
        // curl does not copy these bytes; request outlives the transfer, so the pointer stays
        // valid.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
      }
      break;
  }

  // Only read to tell a page's deadline from its low-speed abort (one code for both).
  char curl_error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, curl_error);
  CURLcode rc = curl_easy_perform(easy);
  // curl_error is a local array while the handle lives on, so curl must let go of it before this
  // function returns.
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);

  char* effective = nullptr;
  // The string belongs to the handle, hence the copy into final_url. After a redirect it is the
  // last address tried, so an error names the host that failed and not the one first asked.
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
  std::string final_url = effective ? effective : request.url;
  std::string host = host_of(final_url);
  if (host.empty()) host = parsed->host;

  if (rc != CURLE_OK) {
    // Zero until the request could go out: the connection (TCP and TLS) never stood. A
    // reused connection has no connect time of its own, so that measure would not do.
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    switch (rc) {
      case CURLE_UNSUPPORTED_PROTOCOL: return failure(FailureKind::NotHttps, host, "redirect");
      case CURLE_URL_MALFORMAT: return failure(FailureKind::BadUrl, host);
      case CURLE_COULDNT_RESOLVE_HOST: return failure(FailureKind::Resolve, host);
      case CURLE_COULDNT_CONNECT: return failure(FailureKind::Connect, host);
      case CURLE_OPERATION_TIMEDOUT:
        // Comes before the split by kind: an Api request whose total timeout runs out during the
        // TLS handshake is reported as Connect, not Timeout.
        if (pretransfer == 0) return failure(FailureKind::Connect, host, "connect timed out");
        if (request.kind == Kind::Page) {
          // One code for both limits; curl's own text says which ("Operation too slow. …").
          const bool slow = std::string_view(curl_error).starts_with("Operation too slow");
          return failure(slow ? FailureKind::TooSlow : FailureKind::Timeout, host);
        }
        // With Page handled above, the limit follows from the kind: Api has just the total
        // timeout, Transfer just the low-speed limit.
        return failure(request.kind == Kind::Api ? FailureKind::Timeout : FailureKind::TooSlow, host);
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_ISSUER_ERROR:
      case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      case CURLE_SSL_INVALIDCERTSTATUS:
        // curl_easy_strerror gives a fixed text per code, so nothing of the request gets into the
        // message.
        return failure(FailureKind::Tls, host, curl_easy_strerror(rc));
      case CURLE_FILESIZE_EXCEEDED: return failure(FailureKind::TooLarge, host);
      case CURLE_WRITE_ERROR:
        // on_body refused a chunk because of the cap; a write error without that flag has another
        // cause.
        if (impl_->over_cap) return failure(FailureKind::TooLarge, host);
        return failure(FailureKind::Other, host, curl_easy_strerror(rc));
      case CURLE_TOO_MANY_REDIRECTS: return failure(FailureKind::TooManyRedirects, host);
      // These codes are grouped as an answer that did not arrive whole or could not be decoded;
      // the part already in body is not handed out.
      case CURLE_PARTIAL_FILE:
      case CURLE_RECV_ERROR:
      case CURLE_GOT_NOTHING:
      case CURLE_BAD_CONTENT_ENCODING:
        return failure(FailureKind::Truncated, host);
      default: return failure(FailureKind::Other, host, curl_easy_strerror(rc));
    }
  }

  // Any status, 404 and 500 included, is a Response from here on.
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  Response response;
  response.status = int(status);
  response.headers = std::move(impl_->headers);
  response.body = std::move(impl_->body);
  response.final_url = std::move(final_url);
  // A moved-from string has an unspecified value; the assignment leaves body truly empty.
  impl_->body = std::string();
  return response;
}

}  // namespace vs::http
