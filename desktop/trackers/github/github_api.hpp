#pragma once
// GitHub's REST API for one workspace's repository: the token, the headers and the
// repository coordinates every caller prepares first, and the operations, each one
// request with no retry. Any status outside 200..299 is an error of the operation.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error/error.hpp"
#include "platform/http/client.hpp"
#include "platform/json/json.hpp"
#include "vs/version.hpp"

namespace sync_engine {
struct SyncServices;
}

namespace github_api {

inline constexpr std::string_view kUserAgent = vs::kUserAgent;

struct GitHubUser {
  std::string login;
  int64_t id = 0;
};

struct GitHubAssignee {
  std::string login;
  int64_t id = 0;
};

struct GitHubIssue {
  int64_t id = 0;
  int64_t number = 0;
  std::string state;
  std::string title;
  std::optional<std::string> body;
  std::string html_url;
  std::optional<GitHubAssignee> assignee;
  std::optional<std::string> updated_at;
  std::optional<vs::json::Value> pull_request;
  // Read but kept out of the snapshot, whose nine keys the conflict views rely on.
  std::optional<std::string> closed_at;
};

struct GitHubCommentUser {
  std::string login;
};

struct GitHubComment {
  int64_t id = 0;
  std::optional<std::string> body;
  std::optional<GitHubCommentUser> user;
  std::string created_at;
};

vs::Result<GitHubUser> read_user(const vs::json::Value& v);
vs::Result<GitHubIssue> read_issue(const vs::json::Value& v);
vs::Result<GitHubComment> read_comment(const vs::json::Value& v);
// The conflict snapshot: compact JSON, the nine keys in record order, absent values null.
std::string snapshot_json(const GitHubIssue& issue);

struct NewIssueBody {
  std::string title;
  std::optional<std::string> body;  // the key is left out when absent
};
struct IssuePatchBody {
  std::string title;
  std::optional<std::string> body;  // null when absent
  std::string state;                // "open" or "closed"
};

// Where requests go: the REST origin (no trailing "/") and the caller's client.
struct Api {
  vs::http::Client& client;
  std::string base;
};

vs::Result<std::string> resolve_github_bearer(const sync_engine::SyncServices& services,
                                              std::string_view workspace_id);
vs::Result<vs::http::Headers> headers_with_bearer(std::string_view token);
vs::Result<std::pair<std::string, std::string>> parse_github_owner_repo(const std::optional<std::string>& config_json);
std::string truncate_err(std::string_view body);

vs::Result<GitHubUser> get_authenticated_user(const Api& api, std::string_view token);
// `raw_count`, when given, receives the number of elements of the page before pull
// requests and unreadable elements were removed (paging stops on it); `unreadable`, the
// number of elements (not pull requests) that could not be read as issues.
vs::Result<std::vector<GitHubIssue>> list_repo_issues_for_assignee(const Api& api, std::string_view token,
                                                                   std::string_view owner, std::string_view repo,
                                                                   std::string_view assignee, uint32_t page,
                                                                   std::size_t* raw_count = nullptr,
                                                                   std::size_t* unreadable = nullptr);
vs::Result<GitHubIssue> get_issue(const Api& api, std::string_view token, std::string_view owner,
                                  std::string_view repo, int64_t number);
// One page of an issue's comments; one unreadable element makes the page unreadable.
// `since` (RFC 3339), when not empty: only comments updated at or after it.
vs::Result<std::vector<GitHubComment>> list_issue_comments(const Api& api, std::string_view token,
                                                           std::string_view owner, std::string_view repo,
                                                           int64_t number, uint32_t page, uint32_t per_page,
                                                           std::string_view since = {});
// The posts: `answer_lost`, when given, is set when a failure may still have been carried
// out by GitHub (the request left, its answer did not arrive whole or cannot be read).
vs::Result<GitHubComment> create_issue_comment(const Api& api, std::string_view token, std::string_view owner,
                                               std::string_view repo, int64_t number, const std::string& comment,
                                               bool* answer_lost = nullptr);
vs::Result<GitHubIssue> create_issue(const Api& api, std::string_view token, std::string_view owner,
                                     std::string_view repo, const NewIssueBody& body, bool* answer_lost = nullptr);
// The JSON a create sends.
vs::json::Value new_issue_json(const NewIssueBody& body);

// An issue with who opened it and when, as the look-up for a lost create answer reads it.
struct CreatedIssue {
  GitHubIssue issue;
  std::string creator;     // the login
  std::string created_at;
};
// One page (100, newest first) of the repository's issues opened by `creator` and
// updated since `since`; pull requests left out.
vs::Result<std::vector<CreatedIssue>> list_issues_created_since(const Api& api, std::string_view token,
                                                                std::string_view owner, std::string_view repo,
                                                                std::string_view creator, std::string_view since,
                                                                uint32_t page);
vs::Result<GitHubIssue> patch_issue(const Api& api, std::string_view token, std::string_view owner,
                                    std::string_view repo, int64_t number, const IssuePatchBody& body);
// GET /repos/{owner}/{repo}: the repository access check of the connection test.
vs::Status check_repo_access(const Api& api, std::string_view token, std::string_view owner, std::string_view repo);

}  // namespace github_api
