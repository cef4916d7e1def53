#pragma once
// Browser logins with OAuth 2.0 authorization code and PKCE (S256) for Atlassian, Linear
// and GitHub. A start command records the one login in progress in OAuthState and opens
// the provider's authorize page in the system browser; the browser comes back through the
// link "vornsorvel://oauth-callback", and handle_oauth_callback trades the code for tokens
// at the provider's token-exchange service on the async runtime. The outcome reaches the
// front end as "oauth-success" or "oauth-error". There is no client secret anywhere: the
// exchange service completes the grant.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app/handle.hpp"
#include "platform/error/error.hpp"
#include "platform/http/client.hpp"
#include "platform/json/json.hpp"

namespace auth {

inline constexpr std::string_view kRedirectUri = "vornsorvel://oauth-callback";
inline constexpr std::string_view kOAuthSuccessEvent = "oauth-success";
inline constexpr std::string_view kOAuthErrorEvent = "oauth-error";

// The one login in progress: four optional texts, each behind its own lock. No code holds
// two of the locks at once.
class OAuthState {
 public:
  class Field {
   public:
    void set(std::optional<std::string> value) {
      std::lock_guard lock(mu_);
      value_ = std::move(value);
    }
    std::optional<std::string> get() const {
      std::lock_guard lock(mu_);
      return value_;
    }
    std::optional<std::string> take() {
      std::lock_guard lock(mu_);
      return std::exchange(value_, std::nullopt);
    }
    // Takes the value only when it equals `expected` byte for byte; otherwise leaves it.
    // Returns what was held (none when nothing was).
    std::optional<std::string> take_if_equal(std::string_view expected, bool* taken) {
      std::lock_guard lock(mu_);
      *taken = value_ && *value_ == expected;
      if (*taken) return std::exchange(value_, std::nullopt);
      return value_;
    }

   private:
    mutable std::mutex mu_;
    std::optional<std::string> value_;
  };

  Field pending_verifier;
  Field pending_client_id;
  Field pending_flow_id;
  Field pending_target;  // "atlassian", "linear" or "github"

  // Every field to none, one lock at a time.
  void clear();
};

// Where the logins go: the build's settings (desktop/endpoints), or a test's fakes.
struct OAuthEndpoints {
  std::string atlassian_exchange;  // empty: that login is off
  std::string linear_exchange;
  std::string github_exchange;
  std::string atlassian_authorize_origin;  // page path "/authorize"
  std::string linear_authorize_origin;     // page path "/oauth/authorize"
  std::string github_authorize_origin;     // page path "/login/oauth/authorize"
  std::string atlassian_audience;          // the API gateway's host name
  vs::http::ClientOptions client;          // API-call timeouts

  static OAuthEndpoints from_build();
};

struct PkcePair {
  std::string verifier;   // 64 random bytes, base64url without padding: 86 characters
  std::string challenge;  // base64url(SHA-256(verifier)): 43 characters
};
vs::Result<PkcePair> generate_pkce_pair();
// base64url(SHA-256 of the verifier's ASCII text), without padding.
std::string pkce_challenge(std::string_view verifier);

// True when the text is an absolute URL with the scheme "https" (any letter case) and a host.
bool token_exchange_url_is_valid(std::string_view text);

// Opens an address with the system's default handler (the URL opener facility).
using UrlOpener = std::function<vs::Status(const std::string& url)>;
// Set once by the setup step; until then a start command fails naming the missing facility.
void set_url_opener(UrlOpener opener);
UrlOpener url_opener();

// The three start commands: the flow id, or the error text that rejects the call.
vs::Result<std::string> start_oauth_flow(OAuthState& state, std::string_view client_id, const UrlOpener& open,
                                         const OAuthEndpoints& endpoints);
vs::Result<std::string> start_linear_oauth_flow(OAuthState& state, std::string_view client_id, const UrlOpener& open,
                                                const OAuthEndpoints& endpoints);
vs::Result<std::string> start_github_oauth_flow(OAuthState& state, std::string_view client_id, const UrlOpener& open,
                                                const OAuthEndpoints& endpoints);

// Sends "oauth-error" {flow_id (left out for none), message} to every window.
void emit_oauth_error(const vs::app::AppHandle& app, const std::optional<std::string>& flow_id,
                      std::string_view message);

// The deep-link road's handler: the application's OAuthState and the build's endpoints.
// Links that are not OAuth callbacks are dropped silently. Never waits on the network.
void handle_oauth_callback(const vs::app::AppHandle& app, const std::string& url);
// The same with the state and endpoints given.
void handle_oauth_callback(const vs::app::AppHandle& app, OAuthState& state, std::string_view url,
                           const OAuthEndpoints& endpoints);

// Whether the link is "vornsorvel://oauth-callback" (scheme in any case, the name as host
// or as the path between slashes).
bool is_oauth_callback_link(std::string_view url);

struct ExchangeSuccessBody {
  std::string access_token;
  std::optional<std::string> refresh_token;
};

// The code grant at `exchange_url`, as the exchange task sends it; the error is the text
// of the "oauth-error" event.
vs::Result<ExchangeSuccessBody> exchange_authorization_code(const std::string& exchange_url, std::string_view code,
                                                            std::string_view verifier, std::string_view client_id,
                                                            const vs::http::ClientOptions& client);

// A Jira refresh token traded for a new access token at the Atlassian exchange service.
vs::Result<ExchangeSuccessBody> refresh_oauth_access_token(std::string_view refresh_token, std::string_view client_id);
vs::Result<ExchangeSuccessBody> refresh_oauth_access_token(std::string_view refresh_token, std::string_view client_id,
                                                           const OAuthEndpoints& endpoints);

}  // namespace auth
