/*
 * Runs browser logins with PKCE for three providers and trades the returned code, or a refresh
 * token, for access tokens through an exchange service. A start command stores the verifier,
 * client id, flow id and target in the shared OAuthState, then opens the authorize page with the
 * flow id as "state". The callback link must bring that id back; it then takes the stored values
 * out and spawns a task that posts the code and emits a success or error event. Refreshing stands
 * apart: it uses no pending state and returns its result directly.
 */
#include "desktop/auth/oauth.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>
#include <vector>

#include "desktop/endpoints.hpp"
#include "platform/crypto/crypto.hpp"
#include "platform/ids/cuid2.hpp"
#include "platform/text/text.hpp"

namespace auth {

namespace json = vs::json;

namespace {

// 64 random bytes are 512 bits, which need 86 base64url characters, inside the 43 to 128 that PKCE
// allows for a verifier.
constexpr std::size_t kVerifierBytes = 64;
// Upper limit on how much of an unexpected failure body is quoted in an error message.
constexpr std::size_t kExcerptChars = 200;

// The parts of an absolute URL the callback and the address check look at.
struct UrlParts {
  std::string scheme;  // lower-cased
  bool has_authority = false;
  std::string host;
  std::string path;
  // Empty when the URL has no "?", an empty string when nothing follows it.
  std::optional<std::string> query;
};

bool is_scheme_char(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Cuts a URL from the outside in: scheme, fragment, query, authority, path. No part is
// percent-decoded, and only the scheme changes case. Without "//" everything after the colon is
// path, so "vornsorvel:oauth-callback" gives an empty host and the path "oauth-callback". Text
// without a valid scheme yields nothing.
std::optional<UrlParts> split_url(std::string_view raw) {
  std::string text;
  // Tabs and line breaks inside a URL are dropped, as the URL Standard's parser does.
  for (char c : vs::text::trim(raw)) {
    if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);
  }
  auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(text[i], i == 0)) return std::nullopt;
  }
  UrlParts parts;
  parts.scheme = vs::text::ascii_lower(std::string_view(text).substr(0, colon));
  std::string_view rest = std::string_view(text).substr(colon + 1);
  // The fragment has to go before the query is looked for, because a "?" after "#" belongs to the
  // fragment.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    parts.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    parts.has_authority = true;
    rest.remove_prefix(2);
    auto end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // User information ends at the last "@", so an earlier "@" in it does not end up in the host.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    // A bracketed IPv6 address contains colons of its own, so the cut at the last colon is left
    // out for it.
    if (!host.starts_with('[')) {
      if (auto port = host.rfind(':'); port != std::string_view::npos) host = host.substr(0, port);
    }
    parts.host = std::string(host);
  }
  parts.path = std::string(rest);
  return parts;
}

// Splits at "&" and "=" before decoding, so an escaped separator stays inside its value: "a=b%26c"
// gives the pair a and "b&c". Order and duplicates are kept, empty pieces are skipped, and a name
// without "=" gets an empty value.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  // The bound includes the size itself: after "a=1&" the start is 4, equal to the size, and the
  // last piece is empty and ends the loop.
  while (start <= query.size()) {
    auto amp = query.find('&', start);
    std::string_view piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!piece.empty()) {
      auto eq = piece.find('=');
      // Percent escapes can produce any bytes, so validity as UTF-8 is restored after decoding,
      // not before.
      std::string name = vs::text::to_valid_utf8(vs::text::percent_decode(piece.substr(0, eq), true));
      std::string value = eq == std::string_view::npos
                              ? std::string()
                              : vs::text::to_valid_utf8(vs::text::percent_decode(piece.substr(eq + 1), true));
      pairs.emplace_back(std::move(name), std::move(value));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return pairs;
}

// With duplicates the earliest wins; the callback reads "state" and "code" this way, but "error"
// and its description through last_value.
std::optional<std::string> first_value(const std::vector<std::pair<std::string, std::string>>& pairs,
                                       std::string_view name) {
  for (const auto& [k, v] : pairs) {
    if (k == name) return v;
  }
  return std::nullopt;
}

std::optional<std::string> last_value(const std::vector<std::pair<std::string, std::string>>& pairs,
                                      std::string_view name) {
  std::optional<std::string> found;
  for (const auto& [k, v] : pairs) {
    if (k == name) found = v;
  }
  return found;
}

// The pairs are views and own nothing, so the strings behind them must live until this returns.
// Both names and values are encoded, which lets scopes with spaces and the redirect address pass
// through whole.
std::string query_of(const std::vector<std::pair<std::string_view, std::string_view>>& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += vs::text::form_urlencode(k);
    out.push_back('=');
    out += vs::text::form_urlencode(v);
  }
  return out;
}

// A function-local static is built on first use, so it does not depend on the start-up order of
// other globals. Callers hold opener_mu while they touch it.
UrlOpener& opener_cell() {
  static UrlOpener opener;
  return opener;
}
std::mutex& opener_mu() {
  static std::mutex mu;
  return mu;
}

// What the provider tables differ in.
struct Provider {
  std::string_view target;
  std::string exchange_url;
  std::string_view not_configured;
  std::string_view not_https;
};

// Steps shared by the three start commands once the exchange address is known.
vs::Result<std::string> start_flow(OAuthState& state, const std::string& client_id, const Provider& provider,
                                   const UrlOpener& open,
                                   const std::function<std::string(const std::string& flow_id,
                                                                   const std::string& challenge)>& authorize_url) {
  // The address is checked and the PKCE pair made before the state is written, so a failure up to
  // that point leaves an earlier pending login as it was.
  const std::string exchange = vs::text::trimmed(provider.exchange_url);
  if (exchange.empty()) return vs::fail(std::string(provider.not_configured));
  if (!token_exchange_url_is_valid(exchange)) return vs::fail(std::string(provider.not_https));

  const std::string flow_id = vs::ids::cuid2();
  VS_TRY_DECL(auto pkce, generate_pkce_pair());

  // Stored before the browser opens, since the callback can arrive as soon as the page is shown.
  // There is one set of slots for all three providers: starting a second login replaces the first,
  // whose callback then fails the "state" comparison.
  state.pending_verifier.set(pkce.verifier);
  state.pending_client_id.set(client_id);
  state.pending_flow_id.set(flow_id);
  state.pending_target.set(std::string(provider.target));

  const std::string url = authorize_url(flow_id, pkce.challenge);
  // An empty opener is treated like one that failed, so the state is cleared in that case too.
  vs::Status opened = open ? open(url) : vs::fail("the URL opener facility is not installed");
  if (!opened) {
    // A login whose page never opened must not be finished by a stray callback.
    state.clear();
    return std::unexpected(opened.error());
  }
  return flow_id;
}

std::string excerpt(std::string_view body) { return std::string(vs::text::truncate_chars(body, kExcerptChars)); }

// Reads a 2xx body: "access_token" a string, "refresh_token" a string, null or absent.
std::optional<ExchangeSuccessBody> read_success_body(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto access = json::text(*parsed, "access_token");
  if (!access) return std::nullopt;
  // A refresh_token of the wrong type rejects the whole answer instead of counting as absent.
  auto refresh = json::opt_text(*parsed, "refresh_token");
  if (!refresh) return std::nullopt;
  return ExchangeSuccessBody{std::move(*access), std::move(*refresh)};
}

// The "error" text of a failure body, when it has that shape.
std::optional<std::string> read_error_body(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto error = json::text(*parsed, "error");
  if (!error) return std::nullopt;
  return *error;
}

// One POST to the exchange service; the failure text as both grants word it.
vs::Result<vs::http::Response> post_to_exchange(const std::string& url, const json::Value& body,
                                                const vs::http::ClientOptions& options) {
  vs::http::Client client(options);
  auto request = vs::http::Request::post_json(url, body);
  request.kind = vs::http::Kind::Api;
  auto response = client.send(request);
  // Only a failed send is an error here; a reply with a failure status is returned as a response
  // and judged by read_exchange_answer.
  if (!response) return vs::fail("Could not reach token exchange service: " + response.error().message);
  return std::move(*response);
}

// Picks the most specific failure text available. With status 400, the body
// {"error":"invalid_grant"} gives just "invalid_grant", an empty body gives "Token exchange failed
// (HTTP 400)", and other text is appended to that after a colon, shortened.
vs::Result<ExchangeSuccessBody> read_exchange_answer(const vs::http::Response& response, std::string_view failed_prefix,
                                                     std::string_view invalid_success) {
  if (!response.ok()) {
    if (auto error = read_error_body(response.body)) return vs::fail(*error);
    if (response.body.empty()) return vs::fail(fmt::format("{} (HTTP {})", failed_prefix, response.status));
    return vs::fail(fmt::format("{} (HTTP {}): {}", failed_prefix, response.status, excerpt(response.body)));
  }
  auto success = read_success_body(response.body);
  // This message is fixed and quotes nothing from the body, which may contain tokens even when its
  // shape is wrong.
  if (!success) return vs::fail(std::string(invalid_success));
  return std::move(*success);
}

// Unknown targets count as Atlassian, the same fallback the callback uses when it picks the
// exchange address; the two must stay in step.
std::string_view provider_of_target(std::string_view target) {
  if (target == "linear") return "linear";
  if (target == "github") return "github";
  return "atlassian";
}

}  // namespace

// Afterwards a callback finds no pending flow id and is answered with the "session was incomplete"
// error.
void OAuthState::clear() {
  pending_verifier.set(std::nullopt);
  pending_client_id.set(std::nullopt);
  pending_flow_id.set(std::nullopt);
  pending_target.set(std::nullopt);
}

// Gathers the addresses and client options into one value, so the flow functions take them as a
// parameter and can run against other servers.
OAuthEndpoints OAuthEndpoints::from_build() {
  namespace ep = desktop::endpoints;
  OAuthEndpoints e;
  e.atlassian_exchange = ep::atlassian_token_exchange_url();
  e.linear_exchange = ep::linear_token_exchange_url();
  e.github_exchange = ep::github_token_exchange_url();
  e.atlassian_authorize_origin = ep::atlassian_auth_origin();
  e.linear_authorize_origin = ep::linear_auth_origin();
  e.github_authorize_origin = ep::github_auth_origin();
  e.atlassian_audience = ep::atlassian_audience();
  e.client = ep::http_client_options();
  return e;
}

// Hashes the verifier's text, not the random bytes behind it, because the server repeats the hash
// over the text it receives. The 32-byte digest needs 43 base64url characters.
std::string pkce_challenge(std::string_view verifier) {
  auto digest = vs::crypto::sha256(verifier);
  return vs::crypto::base64url_encode(digest);
}

vs::Result<PkcePair> generate_pkce_pair() {
  VS_TRY_DECL(auto bytes, vs::crypto::random_bytes(kVerifierBytes));
  PkcePair pair;
  pair.verifier = vs::crypto::base64url_encode(bytes);
  // Wipes the raw bytes once they are encoded. The verifier itself has to live on until the
  // exchange.
  vs::crypto::cleanse(bytes.data(), bytes.size());
  pair.challenge = pkce_challenge(pair.verifier);
  return pair;
}

bool token_exchange_url_is_valid(std::string_view text) {
  auto parts = split_url(text);
  return parts && parts->scheme == "https" && parts->has_authority && !parts->host.empty();
}

void set_url_opener(UrlOpener opener) {
  std::lock_guard lock(opener_mu());
  opener_cell() = std::move(opener);
}

// Returns a copy made under the lock, so the caller can run the opener without holding the mutex.
UrlOpener url_opener() {
  std::lock_guard lock(opener_mu());
  return opener_cell();
}

vs::Result<std::string> start_oauth_flow(OAuthState& state, std::string_view client_id, const UrlOpener& open,
                                         const OAuthEndpoints& endpoints) {
  const std::string id = vs::text::trimmed(client_id);
  if (id.empty()) return vs::fail("client_id is required");
  Provider provider{
      "atlassian", endpoints.atlassian_exchange,
      "OAuth token exchange URL is not configured. Set VORN_SORVEL_ATLASSIAN_TOKEN_EXCHANGE_URL in a repo-root .env "
      "file (see .env.example), rebuild, and deploy the Firebase BFF (docs/FIREBASE_ATLASSIAN_TOKEN_EXCHANGE.md).",
      "VORN_SORVEL_ATLASSIAN_TOKEN_EXCHANGE_URL must be an https:// URL."};
  // The lambda captures by reference, which works because start_flow calls it before returning and
  // does not keep it.
  return start_flow(state, id, provider, open, [&](const std::string& flow_id, const std::string& challenge) {
    return endpoints.atlassian_authorize_origin + "/authorize?" +
           query_of({{"audience", endpoints.atlassian_audience},
                     {"client_id", id},
                     {"scope", "read:jira-work write:jira-work read:jira-user offline_access"},
                     {"redirect_uri", kRedirectUri},
                     {"state", flow_id},
                     {"response_type", "code"},
                     {"prompt", "consent"},
                     {"code_challenge", challenge},
                     {"code_challenge_method", "S256"}});
  });
}

// Follows the same steps as the Atlassian start but sends no audience or prompt, and its scopes
// are joined by a comma rather than spaces.
vs::Result<std::string> start_linear_oauth_flow(OAuthState& state, std::string_view client_id, const UrlOpener& open,
                                                const OAuthEndpoints& endpoints) {
  const std::string id = vs::text::trimmed(client_id);
  if (id.empty()) return vs::fail("client_id is required");
  Provider provider{
      "linear", endpoints.linear_exchange,
      "Linear OAuth token exchange URL is not configured. Set VORN_SORVEL_LINEAR_TOKEN_EXCHANGE_URL in repo-root .env "
      "(see .env.example), rebuild, and deploy the BFF (docs/LINEAR_OAUTH_BFF.md).",
      "VORN_SORVEL_LINEAR_TOKEN_EXCHANGE_URL must be an https:// URL."};
  return start_flow(state, id, provider, open, [&](const std::string& flow_id, const std::string& challenge) {
    return endpoints.linear_authorize_origin + "/oauth/authorize?" +
           query_of({{"client_id", id},
                     {"redirect_uri", kRedirectUri},
                     {"response_type", "code"},
                     {"scope", "read,write"},
                     {"state", flow_id},
                     {"code_challenge", challenge},
                     {"code_challenge_method", "S256"}});
  });
}

// The stored target "github" is what later leads the callback to the GitHub exchange address; the
// callback link itself does not name the provider.
vs::Result<std::string> start_github_oauth_flow(OAuthState& state, std::string_view client_id, const UrlOpener& open,
                                                const OAuthEndpoints& endpoints) {
  const std::string id = vs::text::trimmed(client_id);
  if (id.empty()) return vs::fail("client_id is required");
  Provider provider{"github", endpoints.github_exchange,
                    "GitHub OAuth token exchange URL is not configured. Set VORN_SORVEL_GITHUB_TOKEN_EXCHANGE_URL in "
                    "repo-root .env, rebuild, and deploy a small BFF that exchanges the code for tokens.",
                    "VORN_SORVEL_GITHUB_TOKEN_EXCHANGE_URL must be an https:// URL."};
  return start_flow(state, id, provider, open, [&](const std::string& flow_id, const std::string& challenge) {
    return endpoints.github_authorize_origin + "/login/oauth/authorize?" +
           query_of({{"client_id", id},
                     {"redirect_uri", kRedirectUri},
                     {"scope", "repo"},
                     {"state", flow_id},
                     {"code_challenge", challenge},
                     {"code_challenge_method", "S256"}});
  });
}

void emit_oauth_error(const vs::app::AppHandle& app, const std::optional<std::string>& flow_id,
                      std::string_view message) {
  json::Value payload = json::Value::object();
  // The key is left out, not set to null, when the failure cannot be tied to a login.
  if (flow_id) payload["flow_id"] = *flow_id;
  payload["message"] = std::string(message);
  app.emit(std::string(kOAuthErrorEvent), std::move(payload));
}

bool is_oauth_callback_link(std::string_view url) {
  auto parts = split_url(url);
  if (!parts || parts->scheme != "vornsorvel") return false;
  std::string_view path = parts->path;
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  return parts->host == "oauth-callback" || path == "oauth-callback";
}

// Other links are ignored without an event, so this can be handed any URL the app receives.
void handle_oauth_callback(const vs::app::AppHandle& app, const std::string& url) {
  if (!is_oauth_callback_link(url)) return;
  auto state = app.state<OAuthState>();
  if (!state) {
    emit_oauth_error(app, std::nullopt, "OAuth session was incomplete. Close the browser tab and use Connect again from this app.");
    return;
  }
  handle_oauth_callback(app, *state, url, OAuthEndpoints::from_build());
}

void handle_oauth_callback(const vs::app::AppHandle& app, OAuthState& state, std::string_view url,
                           const OAuthEndpoints& endpoints) {
  // Repeated for direct callers of this overload; it also guarantees that the split below has a
  // value to dereference.
  if (!is_oauth_callback_link(url)) return;
  const auto parts = split_url(url);
  const auto pairs = form_pairs(parts->query.value_or(""));

  // A callback may end only the login it belongs to: its "state" must equal the pending
  // flow id before anything is taken, so a stale or forged link leaves a login in
  // progress untouched.
  const std::string callback_state = first_value(pairs, "state").value_or("");
  bool taken = false;
  // A blank "state" only looks at the pending id, so taken stays false and the login survives.
  // Otherwise, no id back means no login is pending, and an id with taken still false means a
  // mismatch. With "f1" pending, "f2" gets the mismatch error and "f1" can still finish.
  std::optional<std::string> flow_id = vs::text::is_blank(callback_state)
                                           ? state.pending_flow_id.get()
                                           : state.pending_flow_id.take_if_equal(callback_state, &taken);
  if (!flow_id) {
    emit_oauth_error(app, std::nullopt,
                     "OAuth session was incomplete. Close the browser tab and use Connect again from this app.");
    return;
  }
  if (!taken) {
    emit_oauth_error(app, std::nullopt,
                     vs::text::is_blank(callback_state)
                         ? "OAuth callback missing `state`. Close the browser tab and try Connect again."
                         : "OAuth `state` did not match this login attempt. Close the browser tab and try Connect again.");
    return;
  }
  // From here the login is used up, whatever the outcome. The same link delivered twice finds no
  // flow id the second time, and a failed attempt needs a new start.
  std::optional<std::string> verifier = state.pending_verifier.take();
  std::optional<std::string> client_id = state.pending_client_id.take();
  const std::string target = state.pending_target.take().value_or("atlassian");

  // Looked at before the code, so a refusal by the provider is reported in its own words and not
  // as a missing code.
  if (auto error = last_value(pairs, "error")) {
    auto description = last_value(pairs, "error_description");
    emit_oauth_error(app, flow_id,
                     description ? fmt::format("OAuth authorization failed: {}: {}", *error, *description)
                                 : fmt::format("OAuth authorization failed: {}", *error));
    return;
  }
  auto code = first_value(pairs, "code");
  if (!code) {
    emit_oauth_error(app, flow_id,
                     "OAuth callback had no authorization code. Close the browser tab and try Connect again.");
    return;
  }
  std::string exchange;
  std::string_view not_configured;
  if (target == "linear") {
    exchange = vs::text::trimmed(endpoints.linear_exchange);
    not_configured = "Linear OAuth token exchange URL is not configured in this build.";
  } else if (target == "github") {
    exchange = vs::text::trimmed(endpoints.github_exchange);
    not_configured = "GitHub OAuth token exchange URL is not configured in this build.";
  } else {
    exchange = vs::text::trimmed(endpoints.atlassian_exchange);
    not_configured = "OAuth token exchange URL is not configured in this build.";
  }
  if (exchange.empty()) {
    emit_oauth_error(app, flow_id, not_configured);
    return;
  }
  // Has to come before the task is built, because its captures dereference both values.
  if (!verifier || !client_id) {
    emit_oauth_error(app, flow_id,
                     "OAuth login could not finish: this app instance did not start the login (PKCE state missing). "
                     "Often the OS opened a different Vorn Sorvel install than the one you clicked from\u2014close "
                     "other builds, run only this app, then use Connect again.");
    return;
  }

  // The exchange task: owns its copies, is never awaited, ends after its one event.
  app.runtime().spawn([app, exchange = std::move(exchange), code = std::move(*code), verifier = std::move(*verifier),
                       client_id = std::move(*client_id), flow_id = *flow_id, target, options = endpoints.client] {
    // The network call runs inside the task, so the caller handling the link does not wait for it.
    // Failures come back as one message and carry the flow id, which lets a listener match them to
    // its login.
    auto result = exchange_authorization_code(exchange, code, verifier, client_id, options);
    if (!result) {
      emit_oauth_error(app, flow_id, result.error().message);
      return;
    }
    json::Value payload = json::Value::object();
    payload["flow_id"] = flow_id;
    payload["access_token"] = result->access_token;
    // The key is present in every success event, as null when the service sent no refresh token.
    payload["refresh_token"] = result->refresh_token ? json::Value(*result->refresh_token) : json::Value(nullptr);
    payload["oauthProvider"] = std::string(provider_of_target(target));
    app.emit(std::string(kOAuthSuccessEvent), std::move(payload));
  });
}

vs::Result<ExchangeSuccessBody> exchange_authorization_code(const std::string& exchange_url, std::string_view code,
                                                            std::string_view verifier, std::string_view client_id,
                                                            const vs::http::ClientOptions& client) {
  json::Value body = json::Value::object();
  body["code"] = std::string(code);
  body["code_verifier"] = std::string(verifier);
  body["client_id"] = std::string(client_id);
  // OAuth servers compare this with the redirect address of the authorize request, so both places
  // use the same constant.
  body["redirect_uri"] = std::string(kRedirectUri);
  VS_TRY_DECL(auto response, post_to_exchange(exchange_url, body, client));
  return read_exchange_answer(response, "Token exchange failed",
                              "Invalid success JSON from token exchange service. Try Connect again.");
}

vs::Result<ExchangeSuccessBody> refresh_oauth_access_token(std::string_view refresh_token, std::string_view client_id) {
  return refresh_oauth_access_token(refresh_token, client_id, OAuthEndpoints::from_build());
}

// Goes to the Atlassian exchange address only, and names its grant type in the body, which the
// code exchange does not. Input and configuration are checked before anything is sent. The result
// has no refresh token when the answer leaves it out or sends null.
vs::Result<ExchangeSuccessBody> refresh_oauth_access_token(std::string_view refresh_token, std::string_view client_id,
                                                           const OAuthEndpoints& endpoints) {
  const std::string token = vs::text::trimmed(refresh_token);
  if (token.empty()) return vs::fail("refresh_token is required");
  const std::string id = vs::text::trimmed(client_id);
  if (id.empty()) return vs::fail("client_id is required");
  const std::string exchange = vs::text::trimmed(endpoints.atlassian_exchange);
  if (exchange.empty()) return vs::fail("OAuth token exchange URL is not configured in this build.");
  json::Value body = json::Value::object();
  body["grant_type"] = "refresh_token";
  body["refresh_token"] = token;
  body["client_id"] = id;
  VS_TRY_DECL(auto response, post_to_exchange(exchange, body, endpoints.client));
  return read_exchange_answer(response, "Token refresh failed",
                              "Invalid success JSON from token exchange service during refresh.");
}

}  // namespace auth
