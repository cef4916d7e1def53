#pragma once
// Jira Cloud REST v3 as a loopback fake: one server that is both the Jira site
// (https://127.0.0.1:<port>/rest/…) and the Atlassian API gateway
// (…/ex/jira/{cloudId}/rest/… and /oauth/token/accessible-resources).
//
// Credentials: the site takes Basic (e-mail and API token of a seeded account); the
// gateway takes Bearer tokens of the shared TokenBook (provider "atlassian") for the
// right cloud id, and Basic as well. A wrong one answers 401. A Bearer token whose scopes
// lack the operation's (read:jira-work, write:jira-work, read:jira-user for the user
// search) answers 403; a token without a scope list has the program's login scopes.
//
// Routes [fault and log names]:
//   POST /rest/api/3/search/jql                 [jira.search]      jql, maxResults (≤ 5000,
//        default 50), fields, nextPageToken → issues, nextPageToken, isLast; no startAt
//   POST /rest/api/3/issue/bulkfetch            [jira.bulkfetch]   issueIdsOrKeys (1…100),
//        fields → issues, issueErrors; unknown ones left out
//   GET  /rest/api/3/issue/{key}?fields=…       [jira.issue.get]
//   PUT  /rest/api/3/issue/{key}                [jira.issue.put]   204
//   GET  /rest/api/3/issue/{key}/transitions    [jira.transitions.get]
//   POST /rest/api/3/issue/{key}/transitions    [jira.transitions.post] 204
//   PUT  /rest/api/3/issue/{key}/assignee       [jira.assignee]    204
//   POST /rest/api/3/issue/{key}/worklog        [jira.worklog]     201 {"id": "…"}
//   POST /rest/api/3/issue/{key}/comment        [jira.comment]     201 {"id": "…"}
//   POST /rest/api/2/issue/{key}/comment        [jira.comment.v2]  201 {"id": "…"}
//   GET  /rest/api/3/issue/{key}/worklog        [jira.worklogs]    {"worklogs": […]}
//   GET  /rest/api/3/issue/{key}/comment        [jira.comments]    {"comments": […]}
//   GET  /rest/api/3/myself                     [jira.myself]      the caller's user
//   POST /rest/api/3/issue/{key}/remotelink     [jira.remotelink]  201, 200 for a known globalId
//   GET  /rest/api/3/user/search?query=         [jira.user.search]
//   GET  /rest/api/3/field                      [jira.field]
//   GET  /oauth/token/accessible-resources      [jira.accessible-resources] (gateway)
//
// A path segment is decoded after the path is split, as Jira does: a key holding "/" or "?"
// sent as one encoded segment ("ENG-1%2Fx") reaches its route as that key (and is an
// unknown issue); a path no route takes answers Jira's 404 [jira.unrouted].
//
// It refuses what Jira refuses: a worklog "started" not in the form
// "2021-01-17T12:34:00.000+0000", a worklog comment or v3 comment body that is not an
// Atlassian document, an empty text node, an empty JQL. Errors have Jira's shape
// {"errorMessages": […], "errors": {…}}. A 429 with Retry-After is a fault:
//   jira.set_fault("jira.search", {.status = 429, .headers = {{"Retry-After", "30"}}});
//
// The JQL is read only as far as the default query needs: "assignee = currentUser()",
// "statusCategory in (…)", "key = K" / "key in (…)" and "ORDER BY updated DESC"; other
// clauses are ignored (every issue matches them).
//
// Seed / add_issue shape:
//   {"cloud_id": "…", "accounts": [{"accountId", "displayName", "emailAddress", "api_token"}],
//    "issues": [{"key": "ENG-1", "id": "10001", "summary", "status": "To Do", "description": ADF,
//                "priority": "High", "issuetype": "Task", "assignee": accountId, "updated": "…",
//                "comments": [{"id", "body": ADF, "author": accountId, "created"}],
//                "fields": {"customfield_10016": 5}}],
//    "custom_fields": [{"id": "customfield_10016", "name": "Story points"}]}
// Statuses: "To Do" (new), "In Progress" (indeterminate), "Done" (done), with the
// transitions "11", "21", "31" that lead to them.
#include <array>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "testing/fakes/fake_service.hpp"

namespace vs::fakes {

class JiraFake final : public FakeService {
 public:
  static constexpr std::string_view kDefaultCloudId = "3f1c2a9e-5d7b-4c61-9b0e-2a8f6e4d1c37";
  static constexpr std::string_view kDefaultEmail = "dev@example.com";
  static constexpr std::string_view kDefaultApiToken = "jira-api-token-1";
  static constexpr std::string_view kDefaultAccountId = "5b10ac8d82e05b22cc7d4ef5";
  // Atlassian's classic scopes, as each operation's reference names them.
  static constexpr std::string_view kRead = "read:jira-work";
  static constexpr std::string_view kWrite = "write:jira-work";
  static constexpr std::string_view kReadUser = "read:jira-user";
  // What a token without its own scope list was granted: the program's login.
  static constexpr std::array<std::string_view, 4> kLoginScopes = {"read:jira-work", "write:jira-work",
                                                                   "read:jira-user", "offline_access"};

  explicit JiraFake(FakeEnv env);
  ~JiraFake() override;

  Status seed(const json::Value& data) override;
  Status add_issue(const json::Value& issue);
  void add_account(const json::Value& account);
  std::string cloud_id() const;
  std::string gateway_base() const;  // origin + "/ex/jira/" + cloud id
  std::string site_domain() const;   // "127.0.0.1:<port>"

  // The issue as GET …/issue/{key} answers it with every field; null when unknown.
  json::Value issue(const std::string& key);
  json::Value worklogs(const std::string& key);
  json::Value remote_links(const std::string& key);
  void set_issue_field(const std::string& key, const std::string& field, json::Value value);

 private:
  struct Issue {
    std::string id, key;
    json::Value fields;  // every stored field but "comment"
    std::vector<json::Value> comments, worklogs, links;
  };
  struct Call {
    std::string account;              // who is calling
    std::vector<std::string> params;  // path captures after the cloud id
    bool gateway = false;
  };
  using JiraHandler = std::function<Reply(const httplib::Request&, const Call&)>;
  // Regex groups of a route (the cloud id first at the gateway), already decoded.
  using Captured = std::function<Reply(const httplib::Request&, const std::vector<std::string>&)>;
  struct RawRoute {
    std::string method;
    std::regex pattern;
    std::string name;
    Captured serve;
  };
  void jira_route(const std::string& method, const std::string& rest, const std::string& name, std::string_view scope,
                  JiraHandler h);
  // The route whose pattern takes the still-encoded path of the request, and its groups.
  const RawRoute* raw_route(const httplib::Request& req, std::vector<std::string>& captures) const;
  void route_encoded_segments();
  std::optional<std::string> authenticate(const httplib::Request& req, bool gateway, const std::string& cloud,
                                          std::optional<std::vector<std::string>>& scopes);

  Issue* find_issue(const std::string& id_or_key);
  json::Value render(const Issue& issue, const std::vector<std::string>& fields) const;
  json::Value user_json(const std::string& account_id) const;
  json::Value status_json(const std::string& name) const;
  std::string self_base() const;
  void touch(Issue& issue);

  Reply search(const httplib::Request& req, const Call& call);
  Reply bulkfetch(const httplib::Request& req);
  Reply get_issue(const httplib::Request& req, const Call& call);
  Reply put_issue(const httplib::Request& req, const Call& call);
  Reply get_transitions(const Call& call);
  Reply post_transition(const httplib::Request& req, const Call& call);
  Reply put_assignee(const httplib::Request& req, const Call& call);
  Reply post_worklog(const httplib::Request& req, const Call& call);
  Reply post_comment(const httplib::Request& req, const Call& call, bool v3);
  Reply post_remotelink(const httplib::Request& req, const Call& call);
  Reply user_search(const httplib::Request& req);
  Reply fields_list();
  Reply accessible_resources(const httplib::Request& req);

  std::string cloud_id_;
  std::vector<json::Value> accounts_;  // accountId, displayName, emailAddress, api_token
  std::vector<Issue> issues_;
  std::vector<json::Value> custom_fields_;
  std::map<std::string, std::pair<std::string, size_t>> page_tokens_;
  std::vector<RawRoute> raw_routes_;  // token → (jql, offset)
  int next_id_ = 10000;
};

// A JSON value that Jira accepts as an Atlassian document; the reason otherwise.
std::optional<std::string> adf_problem(const json::Value& value);

}  // namespace vs::fakes
