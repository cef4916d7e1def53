/*
 * Plays the OAuth sign-in servers of Atlassian, Linear and GitHub on one origin. A GET to a
 * provider's authorize route checks the request and redirects back with a code. A POST to its
 * exchange route turns that code, or a refresh token, into a new access token. The two steps meet
 * in the stored code: authorize records the client, redirect URI, challenge and scopes, and
 * exchange demands matching values before it spends the code. Access tokens are also entered in
 * the shared token book, and one counter numbers codes and tokens alike.
 */
#include "testing/fakes/oauth_fake.hpp"

#include <fmt/format.h>

#include <set>

#include "platform/crypto/crypto.hpp"
#include "platform/text/text.hpp"

namespace vs::fakes {
namespace {

// Appends the pairs in the order given, the first after '?' and the rest after '&', so code X and
// state Y end as "?code=X&state=Y". The redirect URI must therefore carry no query of its own.
std::string callback(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out(kOAuthRedirectUri);
  char sep = '?';
  for (const auto& [k, v] : pairs) {
    out += sep;
    out += text::percent_encode(k) + "=" + text::percent_encode(v);
    sep = '&';
  }
  return out;
}

// Answers errors found before the client and redirect URI are confirmed, when there is no agreed
// address to redirect to.
Reply error_page(const std::string& why) {
  Reply r;
  r.status = 400;
  r.content_type = "text/html";
  r.body = "<html><body><h1>Something went wrong</h1><p>" + why + "</p></body></html>";
  return r;
}

// An empty description leaves error_description out of the body altogether.
Reply oauth_error(const std::string& code, const std::string& description = {}) {
  json::Value body{{"error", code}};
  if (!description.empty()) body["error_description"] = description;
  return Reply::json(400, body);
}

bool valid_verifier(const std::string& v) {
  if (v.size() < 43 || v.size() > 128) return false;
  // The unsigned type matters: std::isalnum is undefined for negative values, which a plain char
  // can hold for bytes above 127.
  for (unsigned char c : v)
    if (!(std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')) return false;
  return true;
}

}  // namespace

OAuthFake::OAuthFake(FakeEnv env, Options options) : FakeService("oauth", std::move(env)), options_(std::move(options)) {
  subjects_ = {{"atlassian", "5b10ac8d82e05b22cc7d4ef5"}, {"linear", "8f6a3e1c-2b4d-4c5e-9f70-1a2b3c4d5e6f"}, {"github", "octocat"}};
  route("GET", "/authorize", "oauth.atlassian.authorize", [this](const auto& r) { return authorize("atlassian", r); });
  route("GET", "/oauth/authorize", "oauth.linear.authorize", [this](const auto& r) { return authorize("linear", r); });
  route("GET", "/login/oauth/authorize", "oauth.github.authorize",
        [this](const auto& r) { return authorize("github", r); });
  // p is captured by value because the loop variable is gone before any request arrives.
  for (std::string p : {"atlassian", "linear", "github"})
    route("POST", "/exchange/" + p, "oauth." + p + ".exchange", [this, p](const auto& r) { return exchange(p, r); });
}

// The handlers capture this and use members of this class, which no longer exist once the base
// destructor runs, so the stop has to happen here.
OAuthFake::~OAuthFake() { stop(); }

// Any name other than linear or github falls through to Atlassian's client.
const std::string& OAuthFake::client_of(const std::string& provider) const {
  if (provider == "linear") return options_.linear_client_id;
  if (provider == "github") return options_.github_client_id;
  return options_.atlassian_client_id;
}

std::string OAuthFake::authorize_url(const std::string& provider) const {
  if (provider == "linear") return origin() + "/oauth/authorize";
  if (provider == "github") return origin() + "/login/oauth/authorize";
  return origin() + "/authorize";
}

std::string OAuthFake::exchange_url(const std::string& provider) const { return origin() + "/exchange/" + provider; }

// Applies to one authorization only. The flag is consumed by the next request that passes every
// check; a request refused earlier leaves it set.
void OAuthFake::decline_next(const std::string& provider) {
  std::lock_guard lock(mutex());
  decline_next_[provider] = true;
}

// Affects only the refresh grant: a code exchange still returns a refresh token. The refresh token
// presented is spent either way.
void OAuthFake::set_refresh_without_new_token(bool on) {
  std::lock_guard lock(mutex());
  refresh_without_new_token_ = on;
}

// Read at the moment a token is issued, so set it before the exchange whose token should carry it.
void OAuthFake::set_subject(const std::string& provider, std::string subject) {
  std::lock_guard lock(mutex());
  subjects_[provider] = std::move(subject);
}

// Lets a caller start at the refresh step without a sign-in. The refresh must name the same
// client_id, and as no scopes are recorded, the answer reports the provider's default ones.
std::string OAuthFake::issue_refresh_token(const std::string& provider, const std::string& client_id) {
  std::lock_guard lock(mutex());
  std::string token = fmt::format("fake-{}-refresh-{}", provider, ++counter_);
  refresh_[token] = Refresh{provider, client_id, std::nullopt, false};
  return token;
}

std::vector<std::string> OAuthFake::issued_access_tokens() const {
  // mutex() is not const, hence the cast; the list is copied out while the lock is held.
  std::lock_guard lock(const_cast<OAuthFake*>(this)->mutex());
  return issued_access_;
}

// Adds to the current settings and does not reset them. Entries of the wrong type are skipped
// silently; only a value that is not an object fails.
Status OAuthFake::seed(const json::Value& data) {
  if (!data.is_object()) return fail("oauth seed: expected an object");
  std::lock_guard lock(mutex());
  if (auto* d = json::find(data, "decline_next"); d && d->is_array())
    for (const auto& p : *d)
      if (p.is_string()) decline_next_[p.get<std::string>()] = true;
  if (auto* s = json::find(data, "subjects"); s && s->is_object())
    for (auto it = s->begin(); it != s->end(); ++it)
      if (it.value().is_string()) subjects_[it.key()] = it.value().get<std::string>();
  return {};
}

Reply OAuthFake::authorize(const std::string& provider, const httplib::Request& req) {
  std::map<std::string, std::string> q;
  // req.params is a multimap, so a repeated parameter shows up here as a second entry with the
  // same key.
  for (const auto& [k, v] : req.params) {
    if (q.contains(k)) return error_page("The parameter " + k + " is given twice.");
    q[k] = v;
  }
  // A missing parameter reads as empty, so the checks below treat the two alike; where the
  // difference matters they ask q.contains.
  auto get = [&](const char* k) { return q.contains(k) ? q[k] : std::string(); };
  if (get("client_id") != client_of(provider)) return error_page("Unknown client_id.");
  if (get("redirect_uri") != kOAuthRedirectUri) return error_page("The redirect_uri does not match the app's callback.");

  std::string state = get("state");
  // From here on the client and redirect URI are known to be good, so errors travel back through
  // the callback. The check for a missing state comes later, which is why state is added only when
  // there is one.
  auto refuse = [&](const std::string& code, const std::string& description) {
    std::vector<std::pair<std::string, std::string>> pairs{{"error", code}, {"error_description", description}};
    if (!state.empty()) pairs.emplace_back("state", state);
    return Reply::redirect(callback(pairs));
  };

  std::set<std::string> allowed;
  if (provider == "atlassian") {
    allowed = {"audience", "client_id", "scope", "redirect_uri", "state", "response_type", "prompt",
               "code_challenge", "code_challenge_method"};
    // A test-hook build names the fake gateway's host as its audience.
    if (get("audience") != options_.atlassian_audience && get("audience") != "127.0.0.1")
      return refuse("invalid_request", "audience is not valid");
    std::set<std::string> known{"read:jira-work", "write:jira-work", "read:jira-user", "manage:jira-project",
                                "manage:jira-configuration", "offline_access", "read:me"};
    std::string scope = get("scope");
    if (scope.empty()) return refuse("invalid_scope", "scope is required");
    // Each single space ends a scope. "read:me offline_access" gives two names, while a doubled
    // space gives an empty name, which is refused as unknown. One trailing space passes, because i
    // then equals the size and the loop ends.
    for (size_t i = 0; i < scope.size();) {
      size_t j = scope.find(' ', i);
      std::string one = scope.substr(i, j == std::string::npos ? std::string::npos : j - i);
      if (!known.contains(one)) return refuse("invalid_scope", "unknown scope " + one);
      if (j == std::string::npos) break;
      i = j + 1;
    }
    if (q.contains("prompt") && get("prompt") != "consent" && get("prompt") != "none")
      return refuse("invalid_request", "prompt is not valid");
  } else if (provider == "linear") {
    allowed = {"client_id", "redirect_uri", "response_type", "scope", "state", "code_challenge",
               "code_challenge_method", "prompt", "actor"};
    std::set<std::string> known{"read", "write", "issues:create", "comments:create", "timeSchedule:write", "admin"};
    std::string scope = get("scope");
    // Only commas separate here, so "read write" is looked up as one name and refused. An empty
    // scope skips the loop and is accepted, unlike for Atlassian.
    for (size_t i = 0; i < scope.size();) {
      size_t j = scope.find(',', i);
      std::string one = scope.substr(i, j == std::string::npos ? std::string::npos : j - i);
      if (!known.contains(one)) return refuse("invalid_scope", "unknown scope " + one);
      if (j == std::string::npos) break;
      i = j + 1;
    }
  } else {
    allowed = {"client_id", "redirect_uri", "scope", "state", "code_challenge", "code_challenge_method",
               "allow_signup", "login", "prompt", "response_type"};
  }
  for (const auto& [k, _] : q)
    if (!allowed.contains(k)) return refuse("invalid_request", "unexpected parameter " + k);
  // GitHub may leave response_type out, but if it is sent it must still be "code".
  if (provider != "github" || q.contains("response_type"))
    if (get("response_type") != "code") return refuse("unsupported_response_type", "response_type must be code");
  if (state.empty()) return refuse("invalid_request", "state is required");
  std::string challenge = get("code_challenge");
  // A SHA-256 digest is 32 bytes, or 256 bits; at 6 bits a character, unpadded base64url needs 43
  // characters.
  if (challenge.size() != 43) return refuse("invalid_request", "code_challenge must be 43 characters");
  if (get("code_challenge_method") != "S256") return refuse("invalid_request", "code_challenge_method must be S256");

  if (decline_next_[provider]) {
    decline_next_[provider] = false;
    return refuse("access_denied", "The user declined");
  }
  std::string code = fmt::format("fake-{}-code-{}", provider, ++counter_);
  // The scopes the user grants: what the page asked for (Atlassian separates them by
  // spaces, Linear by commas).
  std::vector<std::string> scopes;
  const std::string scope = get("scope");
  const char sep = provider == "linear" ? ',' : ' ';
  for (size_t i = 0; i < scope.size();) {
    size_t j = scope.find(sep, i);
    // Empty pieces are dropped. For Linear, "read,write" gives j = 4, then i = 5 and no further
    // comma, so the list is "read" and "write". An empty scope stores an empty list, which is not
    // the same as no list.
    if (j != i) scopes.push_back(scope.substr(i, j == std::string::npos ? std::string::npos : j - i));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  codes_[code] = Code{provider, get("client_id"), get("redirect_uri"), challenge, clock().now(), scopes};
  return Reply::redirect(callback({{"code", code}, {"state", state}}));
}

// Absent scopes mean none were recorded, and the answer then names the provider's defaults, while
// the token book still receives the absent value. On a fresh fake a Linear sign-in yields code 1,
// access token 2 and refresh token 3.
json::Value OAuthFake::issue_tokens(const std::string& provider, const std::string& client_id,
                                    const std::optional<std::vector<std::string>>& scopes, bool with_refresh) {
  std::string access = fmt::format("fake-{}-access-{}", provider, ++counter_);
  tokens().add(access, TokenBook::Token{provider, subjects_[provider], clock().now() + options_.access_lifetime, scopes});
  issued_access_.push_back(access);
  json::Value out{{"access_token", access}};
  if (with_refresh) {
    std::string refresh = fmt::format("fake-{}-refresh-{}", provider, ++counter_);
    refresh_[refresh] = Refresh{provider, client_id, scopes, false};
    out["refresh_token"] = refresh;
  }
  out["expires_in"] = options_.access_lifetime.count();
  out["token_type"] = "Bearer";
  std::string granted;
  if (scopes) {
    for (const auto& one : *scopes) granted += (granted.empty() ? "" : (provider == "linear" ? "," : " ")) + one;
  } else {
    granted = provider == "atlassian" ? "read:jira-work write:jira-work read:jira-user offline_access"
                                      : (provider == "linear" ? "read,write" : "repo");
  }
  out["scope"] = provider == "github" && granted.empty() ? std::string("repo") : granted;
  return out;
}

Reply OAuthFake::exchange(const std::string& provider, const httplib::Request& req) {
  auto body = parse_json_body(req);
  if (!body || !body->is_object()) return oauth_error("invalid_request", "the body must be a JSON object");
  // Missing and non-string values read as empty, so they fail the lookups and comparisons below
  // instead of throwing.
  auto str = [&](const char* k) {
    auto* v = json::find(*body, k);
    return v && v->is_string() ? v->get<std::string>() : std::string();
  };
  std::string grant = str("grant_type");
  if (grant == "refresh_token") {
    auto it = refresh_.find(str("refresh_token"));
    if (it == refresh_.end() || it->second.provider != provider) return oauth_error("invalid_grant", "unknown refresh token");
    // Used tokens stay in the map, so a replay is told apart from a token that was never issued.
    if (it->second.used) return oauth_error("invalid_grant", "refresh token already used");
    if (it->second.client_id != str("client_id")) return oauth_error("invalid_grant", "client_id does not match");
    // Marked only after every check, so an attempt with the wrong client_id does not spend the
    // token.
    it->second.used = true;
    // The scopes are passed by reference into refresh_ while issue_tokens adds an entry to it, so
    // the container must keep its elements in place on insertion.
    return Reply::json(200, issue_tokens(provider, str("client_id"), it->second.scopes, !refresh_without_new_token_));
  }
  // A body without grant_type is treated as a code exchange.
  if (!grant.empty() && grant != "authorization_code") return oauth_error("unsupported_grant_type");
  auto it = codes_.find(str("code"));
  if (it == codes_.end() || it->second.provider != provider) return oauth_error("invalid_grant", "unknown code");
  Code& code = it->second;
  if (code.used) return oauth_error("invalid_grant", "code already used");
  // Age is measured on the fake's own clock; a code exactly ten minutes old is still accepted.
  if (clock().now() - code.issued > std::chrono::minutes(10)) return oauth_error("invalid_grant", "code expired");
  if (code.client_id != str("client_id")) return oauth_error("invalid_grant", "client_id does not match");
  if (code.redirect_uri != str("redirect_uri")) return oauth_error("invalid_grant", "redirect_uri does not match");
  std::string verifier = str("code_verifier");
  // Only the client that began the sign-in knows the verifier whose hash was sent as the
  // challenge, so the hash is recomputed and compared here.
  if (!valid_verifier(verifier) || crypto::base64url_encode(crypto::sha256(verifier)) != code.challenge)
    return oauth_error("invalid_grant", "code_verifier does not match the code_challenge");
  // Set last, so a failed attempt leaves the code usable for a correct one.
  code.used = true;
  return Reply::json(200, issue_tokens(provider, code.client_id, code.scopes, true));
}

}  // namespace vs::fakes
