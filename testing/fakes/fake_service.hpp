#pragma once
// The common frame of every loopback fake: a real HTTPS server on 127.0.0.1 with the
// test CA's certificate, a settable clock, a settable latency, per-route faults, a
// request log for tests and, when VORN_FAKE_LOG names a file, every exchange appended to
// it as one JSON line.
//
// Each fake (Jira, OAuth, GitHub, Linear, updates) derives from FakeService, registers
// its routes with route() and keeps its data under mutex(). Routes are named
// ("jira.search", "github.issues.list", "linear.AssignedIssues" …: see each fake's
// header) so that a test can make exactly one of them fail:
//   fake.set_fault("jira.search", {.status = 429, .headers = {{"Retry-After", "120"}}});
//   fake.set_fault("github.user", {.hang = true});
//   fake.set_fault("linear.IssueUpdate", {.status = 200, .body = R"({"errors":[{"message":"x"}]})", .times = 1});
//   fake.set_fault("jira.comment", {.reset_after = true, .times = 1});   // posted, answer lost
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/error/error.hpp"
#include "platform/http/server.hpp"
#include "platform/json/json.hpp"
#include "platform/time/time.hpp"
#include "testing/test_ca.hpp"

namespace vs::fakes {

// Wall time unless a test sets or moves it; every fake of one world shares it.
class FakeClock {
 public:
  time::Instant now() const;
  void set(time::Instant t);      // stands still from here on
  void advance(time::Duration d);  // moves the fixed time, or shifts the wall time
  void follow_wall_clock();

 private:
  mutable std::mutex m_;
  std::optional<time::Instant> fixed_;
  time::Duration shift_{0};
};

// Jira's "2021-01-17T12:34:00.000+0000", Linear's "…:00.000Z", GitHub's "…:00Z".
std::string jira_time(time::Instant t);
std::string linear_time(time::Instant t);
std::string github_time(time::Instant t);

// Access tokens the OAuth fake issued (or a test seeded), shared by the API fakes.
class TokenBook {
 public:
  struct Token {
    std::string provider;  // "atlassian", "linear", "github"
    std::string subject;   // whose token: an account id, user id or login
    std::optional<time::Instant> expires_at;
    // What the user granted at the login; none: what the program's own login asks for
    // (a test's token stands for one of this program's logins).
    std::optional<std::vector<std::string>> scopes = std::nullopt;
  };
  void add(std::string token, Token info);
  void revoke(const std::string& token);
  // The token's entry when it is known for that provider and not expired at now.
  std::optional<Token> check(const std::string& provider, const std::string& token, time::Instant now) const;

 private:
  mutable std::mutex m_;
  std::map<std::string, Token> tokens_;
};

struct Fault {
  int status = 0;  // 0: the route's own status
  std::vector<std::pair<std::string, std::string>> headers = {};
  std::optional<std::string> body = std::nullopt;  // replaces the route's body
  bool hang = false;                // no answer until the fake stops
  bool truncate = false;            // announce a longer body than is sent, then close
  bool non_json = false;            // an HTML page in place of the JSON body
  bool reset_after = false;         // the work done, the status line sent, then the connection closed
  std::chrono::milliseconds stall_after{0};  // the work done, the answer held back this long
  int times = -1;                   // requests it applies to; -1: every one
};
// A fault with a status of 300 or more, or a body, replaces the answer: the route's own
// work is not done (a refused PUT changes nothing). Header-only, truncate, non_json,
// reset_after and stall_after faults garble or withhold the answer of work that was done
// (a stall past the client's timeout: the client gives up on a request the service
// carried out).

// One request and its answer as the log keeps it.
struct Exchange {
  std::string method;
  std::string url;  // path and query
  json::Value headers;  // lower-case name → value
  json::Value body;     // parsed JSON, else the text
  int status = 0;
  json::Value response;  // parsed JSON, else the text
  json::Value extra;     // per fake: Linear adds query, variables, operationName
  std::string route;     // the route's fault and log name
  std::string fault;     // the fault that shaped the answer ("status", "truncate" …), empty for none
};
json::Value to_json(const Exchange& exchange);

// What a route handler answers.
struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;

  static Reply json(int status, const json::Value& body);
  static Reply empty(int status);  // 204 and friends
  static Reply redirect(std::string location);
};

struct FakeEnv {
  testing::TestCa ca;
  std::shared_ptr<FakeClock> clock;
  std::shared_ptr<TokenBook> tokens;
  static FakeEnv make();  // the process CA, a fresh clock and token book
};

class FakeService {
 public:
  FakeService(std::string name, FakeEnv env);
  virtual ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  Result<int> start(int port = 0);
  void stop();
  const std::string& name() const { return name_; }
  std::string origin() const { return server_.origin(); }
  int port() const { return server_.port(); }

  void set_latency(std::chrono::milliseconds latency);
  void set_fault(std::string route, Fault fault);
  void clear_faults();
  std::vector<Exchange> log() const;
  // Only the exchanges of one route name.
  std::vector<Exchange> log_of(std::string_view route) const;
  void clear_log();

  FakeClock& clock() { return *env_.clock; }
  TokenBook& tokens() { return *env_.tokens; }

  // Loads data from a JSON document (the standalone program's control route); each
  // fake documents its shape. The base class knows none.
  virtual Status seed(const json::Value& data);

  // Members a fake adds to each line of its log (Linear: query, variables, operationName).
  virtual json::Value log_extra(const httplib::Request& req) const;

 protected:
  using Handler = std::function<Reply(const httplib::Request&)>;
  using KeyOf = std::function<std::string(const httplib::Request&)>;
  // pattern is a regular expression over the path; captures are in req.matches.
  void route(const std::string& method, const std::string& pattern, std::string name, Handler handler,
             KeyOf key_of = {});
  std::mutex& mutex() { return data_mutex_; }
  const FakeEnv& env() const { return env_; }

 private:
  void serve(const std::string& name, const Handler& handler, const KeyOf& key_of, const httplib::Request& req,
             httplib::Response& res);
  std::optional<Fault> take_fault(const std::string& key);
  bool wait_or_stop(std::chrono::milliseconds d);  // false when the fake stops first

  std::string name_;
  FakeEnv env_;
  http::LoopbackServer server_;
  std::mutex data_mutex_;

  mutable std::mutex state_mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::chrono::milliseconds latency_{0};
  std::map<std::string, Fault> faults_;
  // An answer is kept as its text and read as JSON only when the log is asked for: reading
  // every page of issues as it went out was a tenth of a pass through a fake.
  struct Logged {
    std::string route;
    Exchange exchange;
    std::string response_text;
  };
  static Exchange read_back(const Logged& logged);
  std::vector<Logged> log_;
  std::string log_file_;
  std::string log_dir_;
};

// The request log: when VORN_FAKE_LOG_DIR names a folder, every fake appends each
// exchange to "<folder>/<service>-<pid>.jsonl" (the first line of a file names the
// process), for the check of every exchange against the trackers' published definitions
// (testing/api-definitions/validate-log.mjs). Credentials are written as their scheme only.
std::string request_log_dir();
json::Value request_log_line(const std::string& service, const Exchange& exchange, const httplib::Request& req);
void append_request_log(const std::string& dir, const std::string& service, const json::Value& line);

// Helpers for handlers.
std::optional<json::Value> parse_json_body(const httplib::Request& req);
std::string query_param(const httplib::Request& req, const std::string& name);

}  // namespace vs::fakes
