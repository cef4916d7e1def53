#pragma once
// GitHub's REST API as a loopback fake.
//
// Every request must carry the four headers the client sends: Authorization
// "Bearer <token>" (or "token <token>") of a known token (TokenBook provider "github",
// subject = the login) — else 401 {"message": "Bad credentials"}; Accept
// "application/vnd.github+json" — else 415; X-GitHub-Api-Version "2022-11-28" — else
// 400; a User-Agent — else 403.
//
// Routes [fault and log names]:
//   GET   /user                                  [github.user]
//   GET   /repos/{o}/{r}                         [github.repo]
//   GET   /repos/{o}/{r}/issues                  [github.issues.list]   state (open|closed|all,
//         default open), per_page (≤ 100, default 30), page, assignee (login|none|*), sort
//         (created|updated|comments), direction; Link rel="next"/"last"/"prev"/"first";
//         pull requests are listed too (with a "pull_request" object), as GitHub does
//   POST  /repos/{o}/{r}/issues                  [github.issues.create] 201; title required (422)
//   GET   /repos/{o}/{r}/issues/{n}              [github.issue.get]
//   PATCH /repos/{o}/{r}/issues/{n}              [github.issue.patch]   title, body, state, state_reason, assignees, labels
//   GET   /repos/{o}/{r}/issues/{n}/comments     [github.comments.list] per_page, page
//   POST  /repos/{o}/{r}/issues/{n}/comments     [github.comments.create] 201; body required (422)
//
// Seed shape: {"users": [{"login", "id", "token"}],
//              "repos": [{"owner", "repo", "issues": [{"number", "title", "body", "state",
//                         "assignee": login, "updated_at", "pull_request": true,
//                         "comments": [{"body", "user": login, "created_at"}]}]}]}
#include <map>
#include <string>
#include <vector>

#include "testing/fakes/fake_service.hpp"

namespace vs::fakes {

class GitHubFake final : public FakeService {
 public:
  static constexpr std::string_view kDefaultLogin = "octocat";
  static constexpr std::string_view kDefaultToken = "gho_fake_octocat_token";

  explicit GitHubFake(FakeEnv env);
  ~GitHubFake() override;

  Status seed(const json::Value& data) override;
  void add_user(const std::string& login, long id, const std::string& token);
  void add_repo(const std::string& owner, const std::string& repo);
  // Returns the issue number.
  Result<long> add_issue(const std::string& owner, const std::string& repo, const json::Value& issue);
  json::Value issue(const std::string& owner, const std::string& repo, long number);
  json::Value comments(const std::string& owner, const std::string& repo, long number);

 private:
  struct Repo {
    long id = 0;
    std::string owner, name;
    std::vector<json::Value> issues;
    std::map<long, std::vector<json::Value>> comments;
    long next_number = 1;
  };
  using GhHandler = std::function<Reply(const httplib::Request&, const std::string& login)>;
  void gh_route(const std::string& method, const std::string& pattern, const std::string& name, GhHandler h);
  Repo* find_repo(const httplib::Request& req);
  json::Value* find_issue(Repo& repo, long number);
  long insert_issue(Repo& repo, const json::Value& issue);  // under the lock
  // GitHub's objects with the members its OpenAPI description requires.
  json::Value user_json(const std::string& login) const;
  json::Value private_user_json(const std::string& login) const;
  json::Value repo_json(const Repo& repo) const;
  json::Value comment_json(long id, const json::Value& issue, const std::string& body, const std::string& login,
                           const std::string& at) const;
  std::string api(const std::string& path) const { return origin() + path; }

  Reply list_issues(const httplib::Request& req);
  Reply create_issue(const httplib::Request& req, const std::string& login);
  Reply patch_issue(const httplib::Request& req);
  Reply list_comments(const httplib::Request& req);
  Reply create_comment(const httplib::Request& req, const std::string& login);

  std::map<std::string, long> users_;  // login → id
  std::vector<Repo> repos_;
  long next_id_ = 1000000;
};

}  // namespace vs::fakes
