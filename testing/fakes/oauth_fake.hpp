#pragma once
// The three OAuth authorize pages and the three token-exchange services, in one fake so
// that a code handed out by a page is the code its exchange accepts.
//
// Routes (fault and log names in brackets):
//   GET  /authorize               Atlassian page  [oauth.atlassian.authorize]
//   GET  /oauth/authorize         Linear page     [oauth.linear.authorize]
//   GET  /login/oauth/authorize   GitHub page     [oauth.github.authorize]
//   POST /exchange/atlassian      [oauth.atlassian.exchange]
//   POST /exchange/linear         [oauth.linear.exchange]
//   POST /exchange/github         [oauth.github.exchange]
//
// A page checks its query pairs as the provider does (the Atlassian audience must be
// api.atlassian.com, or 127.0.0.1: the host of the fake gateway a test-hook build
// names) and answers 302 to
// "vornsorvel://oauth-callback?code=…&state=…", or with error=… (and error_description)
// when a pair is wrong or the user declines (decline_next). An unknown client_id or a
// foreign redirect_uri gets an error page (400), as the providers never redirect then.
//
// An exchange takes JSON. Code grant {code, code_verifier, client_id, redirect_uri}: the
// code must come from that provider's page for that client and redirect_uri, unused and
// at most ten minutes old, and SHA-256 of the verifier (base64url) must equal the page's
// code_challenge. Refresh grant {grant_type: "refresh_token", refresh_token, client_id}:
// each refresh token works once; the answer carries a new one. Success: {access_token,
// refresh_token, expires_in, token_type, scope}; failure: 400 {"error": "invalid_grant"}
// (or "invalid_request", "unsupported_grant_type"). Access tokens go into the shared
// TokenBook, so the API fakes accept them until they expire on the fake clock.
#include <map>
#include <optional>
#include <string>

#include "testing/fakes/fake_service.hpp"

namespace vs::fakes {

inline constexpr std::string_view kOAuthRedirectUri = "vornsorvel://oauth-callback";

class OAuthFake final : public FakeService {
 public:
  struct Options {
    std::string atlassian_client_id = "atlassian-test-client";
    std::string linear_client_id = "linear-test-client";
    std::string github_client_id = "github-test-client";
    std::string atlassian_audience = "api.atlassian.com";
    std::chrono::seconds access_lifetime{3600};
  };
  OAuthFake(FakeEnv env, Options options);
  explicit OAuthFake(FakeEnv env) : OAuthFake(std::move(env), Options{}) {}
  ~OAuthFake() override;

  // The page's answer to the next login of that provider is error=access_denied.
  void decline_next(const std::string& provider);
  // Refresh answers leave out refresh_token (the caller keeps its old one).
  void set_refresh_without_new_token(bool on);
  // Whose tokens a provider's logins give (the TokenBook subject); by default the API
  // fakes' default user of each provider.
  void set_subject(const std::string& provider, std::string subject);
  // A refresh token the exchange will honour once, as if a login had given it.
  std::string issue_refresh_token(const std::string& provider, const std::string& client_id);
  // The access tokens handed out, newest last.
  std::vector<std::string> issued_access_tokens() const;
  std::string authorize_url(const std::string& provider) const;  // the page's full address
  std::string exchange_url(const std::string& provider) const;

  Status seed(const json::Value& data) override;  // {"decline_next": [provider…], "subjects": {provider: subject}}

 private:
  struct Code {
    std::string provider, client_id, redirect_uri, challenge;
    time::Instant issued;
    std::vector<std::string> scopes;  // as asked for at the authorize page
    bool used = false;
  };
  struct Refresh {
    std::string provider, client_id;
    std::optional<std::vector<std::string>> scopes;  // none: the program's login scopes
    bool used = false;
  };
  Reply authorize(const std::string& provider, const httplib::Request& req);
  Reply exchange(const std::string& provider, const httplib::Request& req);
  json::Value issue_tokens(const std::string& provider, const std::string& client_id,
                           const std::optional<std::vector<std::string>>& scopes, bool with_refresh);
  const std::string& client_of(const std::string& provider) const;

  Options options_;
  std::map<std::string, bool> decline_next_;
  std::map<std::string, std::string> subjects_;
  std::map<std::string, Code> codes_;
  std::map<std::string, Refresh> refresh_;
  std::vector<std::string> issued_access_;
  bool refresh_without_new_token_ = false;
  int counter_ = 0;
};

}  // namespace vs::fakes
