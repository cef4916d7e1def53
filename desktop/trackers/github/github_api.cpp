/*
 * Sends GitHub REST requests and turns the JSON answers into typed records. Apart from
 * check_repo_access, every operation goes through call, which adds the headers, requires a 2xx
 * status and parses the body. A reader such as read_issue then checks the fields, and each layer
 * puts its own prefix before the error text, so a message tells which request and which field
 * failed. For the two posts, call and read_as also share the answer_lost flag. Nothing is kept
 * between operations: client, origin and token come in with each one.
 */
#include "desktop/trackers/github/github_api.hpp"

#include "desktop/secure_tokens.hpp"
#include "desktop/trackers/common/post_once.hpp"
#include "desktop/trackers/common/push_rules.hpp"
#include "desktop/sync.hpp"
#include "platform/text/text.hpp"

// These three macros fill a field that already exists, so VS_TRY_DECL gets a plain assignment
// target instead of a declaration. On a bad field they return the error from the enclosing reader,
// so they fit only in functions returning a vs::Result. The do/while makes each use one statement
// with its own scope.
#define GH_READ_INT(dst, obj, key) \
  do {                             \
    VS_TRY_DECL(dst, vs::json::integer<int64_t>(obj, key)); \
  } while (0)
#define GH_READ_TEXT(dst, obj, key) \
  do {                              \
    VS_TRY_DECL(dst, vs::json::text(obj, key)); \
  } while (0)
#define GH_READ_OPT(dst, obj, key) \
  do {                             \
    VS_TRY_DECL(dst, vs::json::opt_text(obj, key)); \
  } while (0)

namespace github_api {
namespace {

using vs::json::Value;

// Owner and repo come from the user's settings: escaped so that a "/", "?" or "#" in them
// cannot point the request at another path. GitHub's own names never need it.
std::string encode_component(std::string_view s) { return vs::text::percent_encode(s); }

// Both names are trimmed before they are escaped, so stray spaces in the settings don't become
// part of the path. For example " team " and "a/b" give "/repos/team/a%2Fb", still two path
// segments after "/repos".
std::string repo_path(std::string_view owner, std::string_view repo) {
  return "/repos/" + encode_component(vs::text::trim(owner)) + "/" + encode_component(vs::text::trim(repo));
}

// Error prefixes for the four ways a call can fail: the request got no answer, the body could not
// be read, the status was not 2xx, the body was not JSON. The views must outlive the call; the
// callers here pass string literals.
struct Texts {
  std::string_view not_sent, body, status, json;
};

// Send, require 2xx, parse the body as JSON.
// `answer_lost`, when given, says whether a failed call may still have been carried out
// (the request left, the answer did not arrive whole or is not what GitHub answers).
vs::Result<Value> call(const Api& api, std::string_view token, vs::http::Request request, const Texts& texts,
                       bool* answer_lost = nullptr) {
  // Cleared first, so that a value left from an earlier call can't survive and an early return,
  // such as for an empty token, reports that nothing was sent.
  if (answer_lost != nullptr) *answer_lost = false;
  VS_TRY_DECL(auto headers, headers_with_bearer(token));
  // set is used so that the common headers take the place of any value the request already has
  // under the same name.
  for (const auto& f : headers.fields()) request.headers.set(f.name, f.value);
  auto response = api.client.send_detailed(request);
  if (!response) {
    // The kind of failure decides the flag: only failures that can happen after the request has
    // left make the outcome uncertain. The caller must then look the result up rather than simply
    // post again.
    if (answer_lost != nullptr) *answer_lost = trackers::may_have_arrived(response.error().kind);
    // The client reads the body with the answer: a cut or oversized body is a body failure.
    const auto kind = response.error().kind;
    const bool body = kind == vs::http::FailureKind::Truncated || kind == vs::http::FailureKind::TooLarge;
    return vs::fail(std::string(body ? texts.body : texts.not_sent) + response.error().error.message);
  }
  // An error status is itself a whole answer, so answer_lost stays false here. The start of the
  // body goes into the message because it usually holds the server's own explanation.
  if (!response->ok()) {
    return vs::fail(std::string(texts.status) + std::to_string(response->status) + ": " +
                    truncate_err(response->body));
  }
  auto json = vs::json::parse(response->body);
  if (!json) {
    // The status was already 2xx, so the request was accepted even though its answer can't be
    // used. Reporting a plain failure would invite the caller to post a second time.
    if (answer_lost != nullptr) *answer_lost = true;
    return vs::fail(std::string(texts.json) + json.error().message);
  }
  return std::move(*json);
}

// Second half of an operation: takes the result of call and runs the reader on it. An error from
// call passes through unchanged, with answer_lost as call left it; this function only ever raises
// the flag and never clears it, so the two can be chained on one variable.
template <class T>
vs::Result<T> read_as(const vs::Result<Value>& json, std::string_view prefix,
                      vs::Result<T> (*reader)(const Value&), bool* answer_lost = nullptr) {
  if (!json) return std::unexpected(json.error());
  auto record = reader(*json);
  if (!record) {
    if (answer_lost != nullptr) *answer_lost = true;  // taken, but not answered as GitHub does
    return vs::fail(std::string(prefix) + record.error().message);
  }
  return record;
}

// Errors are returned by hand instead of through VS_TRY_DECL so that "assignee." can be put in
// front, giving the full path of the bad field within the issue.
vs::Result<GitHubAssignee> read_assignee(const Value& v) {
  if (!v.is_object()) return vs::fail("assignee: expected an object, found " + std::string(vs::json::kind_name(v)));
  auto login = vs::json::text(v, "login");
  if (!login) return vs::fail("assignee." + login.error().message);
  auto id = vs::json::integer<int64_t>(v, "id");
  if (!id) return vs::fail("assignee." + id.error().message);
  return GitHubAssignee{*login, *id};
}


}  // namespace

// Both fields are required. The login is what github_comment_arrived compares comment authors
// with, so an answer without it has to fail rather than yield an empty name.
vs::Result<GitHubUser> read_user(const Value& v) {
  if (!v.is_object()) return vs::fail("expected an object, found " + std::string(vs::json::kind_name(v)));
  VS_TRY_DECL(auto login, vs::json::text(v, "login"));
  VS_TRY_DECL(auto id, vs::json::integer<int64_t>(v, "id"));
  return GitHubUser{login, id};
}

// Reads the fields in order and stops at the first bad one, so the caller gets a complete issue or
// an error, never a half-filled record. Fields read with GH_READ_OPT may be absent.
vs::Result<GitHubIssue> read_issue(const Value& v) {
  if (!v.is_object()) return vs::fail("expected an object, found " + std::string(vs::json::kind_name(v)));
  GitHubIssue out;
  GH_READ_INT(out.id, v, "id");
  GH_READ_INT(out.number, v, "number");
  GH_READ_TEXT(out.state, v, "state");
  GH_READ_TEXT(out.title, v, "title");
  GH_READ_OPT(out.body, v, "body");
  GH_READ_TEXT(out.html_url, v, "html_url");
  // A missing assignee and a null one both mean unassigned. An assignee that is present but
  // malformed fails the whole issue, so it can't be mistaken for unassigned.
  if (const Value* a = vs::json::find(v, "assignee"); a != nullptr && !a->is_null()) {
    VS_TRY_DECL(auto assignee, read_assignee(*a));
    out.assignee = std::move(assignee);
  }
  GH_READ_OPT(out.updated_at, v, "updated_at");
  // The raw value is kept as it came, not checked or interpreted, since snapshot_json writes it
  // back out unchanged.
  if (const Value* pr = vs::json::find(v, "pull_request"); pr != nullptr && !pr->is_null()) out.pull_request = *pr;
  GH_READ_OPT(out.closed_at, v, "closed_at");
  return out;
}

vs::Result<GitHubComment> read_comment(const Value& v) {
  if (!v.is_object()) return vs::fail("expected an object, found " + std::string(vs::json::kind_name(v)));
  GitHubComment out;
  GH_READ_INT(out.id, v, "id");
  GH_READ_OPT(out.body, v, "body");
  // A comment without a user, or with a null one, is still valid and leaves the optional empty.
  // Code that matches on the author must test the optional before reading the login.
  if (const Value* u = vs::json::find(v, "user"); u != nullptr && !u->is_null()) {
    if (!u->is_object()) return vs::fail("user: expected an object, found " + std::string(vs::json::kind_name(*u)));
    auto login = vs::json::text(*u, "login");
    if (!login) return vs::fail("user." + login.error().message);
    out.user = GitHubCommentUser{*login};
  }
  GH_READ_TEXT(out.created_at, v, "created_at");
  return out;
}

// Absent values are written as null instead of being skipped, so two snapshots always have the
// same keys and differ only in values. Adding, removing or renaming a key here changes what the
// conflict views read.
std::string snapshot_json(const GitHubIssue& issue) {
  Value v = Value::object();
  v["id"] = issue.id;
  v["number"] = issue.number;
  v["state"] = issue.state;
  v["title"] = issue.title;
  v["body"] = issue.body ? Value(*issue.body) : Value(nullptr);
  v["html_url"] = issue.html_url;
  if (issue.assignee) {
    Value a = Value::object();
    a["login"] = issue.assignee->login;
    a["id"] = issue.assignee->id;
    v["assignee"] = std::move(a);
  } else {
    v["assignee"] = nullptr;
  }
  v["updated_at"] = issue.updated_at ? Value(*issue.updated_at) : Value(nullptr);
  v["pull_request"] = issue.pull_request ? *issue.pull_request : Value(nullptr);
  return vs::json::dump(v);
}

vs::Result<std::string> resolve_github_bearer(const sync_engine::SyncServices& services,
                                              std::string_view workspace_id) {
  return trackers::workspace_access_token(services, workspace_id, "GitHub is not connected (missing OAuth token).");
}

// Builds the headers every request carries. The token is trimmed first, and an empty or unusable
// one fails here, before anything is sent.
vs::Result<vs::http::Headers> headers_with_bearer(std::string_view token) {
  auto trimmed = vs::text::trim(token);
  if (trimmed.empty()) return vs::fail("GitHub bearer token is empty");
  std::string authorization = "Bearer " + std::string(trimmed);
  // Refuses control characters except tab (9), and also 127, since a line break inside the token
  // could end the header and begin another. The loop variable must be unsigned: with a signed
  // char, bytes from 128 up would be negative and be caught by c <= 8.
  for (unsigned char c : authorization) {
    if ((c <= 8) || (c >= 10 && c <= 31) || c == 127) {
      return vs::fail("invalid GitHub auth header: failed to parse header value");
    }
  }
  vs::http::Headers h;
  h.add("Authorization", std::move(authorization));
  h.add("Accept", "application/vnd.github+json");
  h.add("X-GitHub-Api-Version", "2022-11-28");
  h.add("User-Agent", std::string(kUserAgent));
  return h;
}

// Reads the pair from the "github" object of the workspace config and trims both names. For
// example {"github":{"owner":" team ","repo":"app"}} gives "team" and "app". No config, bad JSON,
// a missing section and missing names each get their own error.
vs::Result<std::pair<std::string, std::string>> parse_github_owner_repo(
    const std::optional<std::string>& config_json) {
  if (!config_json || vs::text::is_blank(*config_json)) return vs::fail("GitHub workspace has no config.");
  VS_TRY_DECL(auto root, vs::json::parse(vs::text::trim(*config_json)));
  const Value* gh = vs::json::find(root, "github");
  if (gh == nullptr || !gh->is_object()) return vs::fail("config_json.github is required for GitHub workspaces.");
  // Missing, non-string and blank members all come back as an empty string, so the single check
  // below covers every case.
  auto member = [&](std::string_view key) {
    const Value* m = vs::json::find(*gh, key);
    return m != nullptr && m->is_string() ? vs::text::trimmed(m->get_ref<const std::string&>()) : std::string();
  };
  std::string owner = member("owner");
  std::string repo = member("repo");
  if (owner.empty() || repo.empty()) return vs::fail("GitHub owner and repo must be set in workspace settings.");
  return std::pair{std::move(owner), std::move(repo)};
}

// Keeps error messages short when a server answers with a long page. Up to 400 bytes pass
// unchanged; beyond that the text is cut and an ellipsis is added.
std::string truncate_err(std::string_view body) {
  if (body.size() <= 400) return std::string(body);
  // Reading body[400] is within range because the size is at least 401 here. If a three-byte
  // character fills bytes 399 to 401, byte 400 is a continuation byte, so cut moves back to 399
  // and the whole character is dropped.
  std::size_t cut = 400;
  // Back off continuation bytes so that the cut falls between characters.
  while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
  return std::string(body.substr(0, cut)) + "\u2026";
}

vs::Result<GitHubUser> get_authenticated_user(const Api& api, std::string_view token) {
  auto json = call(api, token, vs::http::Request::get(api.base + "/user"),
                   {"GitHub GET /user failed: ", "GitHub /user body: ", "GitHub /user HTTP ", "GitHub /user JSON: "});
  return read_as<GitHubUser>(json, "GitHub /user JSON: ", &read_user);
}

// Fetches one page, most recently updated first, and leaves out pull requests, which GitHub
// returns in the same list as issues. One bad element doesn't spoil the page: it is counted and
// skipped.
vs::Result<std::vector<GitHubIssue>> list_repo_issues_for_assignee(const Api& api, std::string_view token,
                                                                   std::string_view owner, std::string_view repo,
                                                                   std::string_view assignee, uint32_t page,
                                                                   std::size_t* raw_count, std::size_t* unreadable) {
  std::string url = api.base + repo_path(owner, repo) + "/issues?state=all&per_page=100&page=" +
                    std::to_string(page) + "&assignee=" + vs::text::form_urlencode(assignee) + "&sort=updated&direction=desc";
  auto request = vs::http::Request::get(std::move(url));
  request.kind = vs::http::Kind::Page;
  VS_TRY_DECL(auto json, call(api, token, std::move(request),
                   {"GitHub list issues failed: ", "GitHub issues body: ", "GitHub issues HTTP ", "GitHub issues JSON: "}));
  if (!json.is_array()) {
    return vs::fail("GitHub issues JSON: expected an array, found " + std::string(vs::json::kind_name(json)));
  }
  // Taken before filtering, because a full page can return fewer issues. With 100 elements, 30 of
  // them pull requests and 2 unreadable, the result has 68 issues while raw_count is 100, so
  // paging must go on. It is not written when the call fails.
  if (raw_count != nullptr) *raw_count = json.size();
  std::vector<GitHubIssue> out;
  out.reserve(json.size());
  for (const Value& element : json) {
    if (element.is_object()) {
      const Value* pr = vs::json::find(element, "pull_request");
      // Pull requests are dropped before read_issue runs, so one that wouldn't parse doesn't add
      // to the unreadable count.
      if (pr != nullptr && pr->is_object()) continue;
    }
    auto issue = read_issue(element);
    if (issue) {
      out.push_back(std::move(*issue));
    } else if (unreadable != nullptr) {
      // Added to, not set, so one counter can run over several pages; the caller must start it at
      // zero.
      ++*unreadable;
    }
  }
  return out;
}

vs::Result<GitHubIssue> get_issue(const Api& api, std::string_view token, std::string_view owner,
                                  std::string_view repo, int64_t number) {
  auto json = call(api, token, vs::http::Request::get(api.base + repo_path(owner, repo) + "/issues/" +
                                                      std::to_string(number)),
                   {"GitHub get issue failed: ", "GitHub issue body: ", "GitHub issue HTTP ", "GitHub issue JSON: "});
  return read_as<GitHubIssue>(json, "GitHub issue JSON: ", &read_issue);
}

// Nothing is filtered or skipped, so on success the result has as many entries as the page had
// elements. Callers can therefore take a result shorter than per_page as the last page.
vs::Result<std::vector<GitHubComment>> list_issue_comments(const Api& api, std::string_view token,
                                                           std::string_view owner, std::string_view repo,
                                                           int64_t number, uint32_t page, uint32_t per_page,
                                                           std::string_view since) {
  VS_TRY_DECL(auto json, call(api, token,
                   vs::http::Request::get(api.base + repo_path(owner, repo) + "/issues/" + std::to_string(number) +
                                          "/comments?per_page=" + std::to_string(per_page) +
                                          "&page=" + std::to_string(page) +
                                          (since.empty() ? std::string() : "&since=" + vs::text::form_urlencode(since))),
                   {"GitHub list comments failed: ", "GitHub comments body: ", "GitHub comments HTTP ",
                    "GitHub comments JSON: "}));
  if (!json.is_array()) {
    return vs::fail("GitHub comments JSON: expected an array, found " + std::string(vs::json::kind_name(json)));
  }
  std::vector<GitHubComment> out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    auto comment = read_comment((json)[i]);
    // The index in the message is the zero-based position within this page, not within the whole
    // list of comments.
    if (!comment) return vs::fail("GitHub comments JSON: [" + std::to_string(i) + "]: " + comment.error().message);
    out.push_back(std::move(*comment));
  }
  return out;
}

// answer_lost goes through both steps: call resets it and sets it for transport or parse trouble,
// then read_as sets it if the JSON isn't a comment. After a failure, false means the caller may
// report the error directly, and true means it should first look for the comment.
vs::Result<GitHubComment> create_issue_comment(const Api& api, std::string_view token, std::string_view owner,
                                               std::string_view repo, int64_t number, const std::string& comment,
                                               bool* answer_lost) {
  Value body = Value::object();
  body["body"] = comment;
  auto json = call(api, token,
                   vs::http::Request::post_json(
                       api.base + repo_path(owner, repo) + "/issues/" + std::to_string(number) + "/comments", body),
                   {"GitHub create comment failed: ", "GitHub comment body: ", "GitHub comment HTTP ",
                    "GitHub comment JSON: "},
                   answer_lost);
  return read_as<GitHubComment>(json, "GitHub comment JSON: ", &read_comment, answer_lost);
}

// Follows the same two steps as create_issue_comment. When the answer is lost,
// list_issues_created_since gives the caller the creator and creation time needed to find the
// issue.
vs::Result<GitHubIssue> create_issue(const Api& api, std::string_view token, std::string_view owner,
                                     std::string_view repo, const NewIssueBody& body, bool* answer_lost) {
  auto json = call(api, token,
                   vs::http::Request::post_json(api.base + repo_path(owner, repo) + "/issues", new_issue_json(body)),
                   {"GitHub create issue failed: ", "GitHub create body: ", "GitHub create HTTP ",
                    "GitHub create JSON: "},
                   answer_lost);
  return read_as<GitHubIssue>(json, "GitHub create JSON: ", &read_issue, answer_lost);
}

Value new_issue_json(const NewIssueBody& body) {
  Value v = Value::object();
  v["title"] = body.title;
  if (body.body) v["body"] = *body.body;
  return v;
}

// Unlike list_repo_issues_for_assignee, this drops unreadable elements without counting them, so a
// result under 100 entries doesn't prove that the page was the last.
vs::Result<std::vector<CreatedIssue>> list_issues_created_since(const Api& api, std::string_view token,
                                                                std::string_view owner, std::string_view repo,
                                                                std::string_view creator, std::string_view since,
                                                                uint32_t page) {
  std::string url = api.base + repo_path(owner, repo) + "/issues?state=all&per_page=100&page=" +
                    std::to_string(page) + "&creator=" + vs::text::form_urlencode(creator) + "&since=" +
                    vs::text::form_urlencode(since) + "&sort=created&direction=desc";
  VS_TRY_DECL(auto json, call(api, token, vs::http::Request::get(std::move(url)),
                   {"GitHub list issues failed: ", "GitHub issues body: ", "GitHub issues HTTP ", "GitHub issues JSON: "}));
  if (!json.is_array()) {
    return vs::fail("GitHub issues JSON: expected an array, found " + std::string(vs::json::kind_name(json)));
  }
  std::vector<CreatedIssue> out;
  for (const Value& element : json) {
    if (!element.is_object()) continue;
    const Value* pr = vs::json::find(element, "pull_request");
    if (pr != nullptr && pr->is_object()) continue;
    auto issue = read_issue(element);
    if (!issue) continue;
    // The creator and creation time are read from the raw element because GitHubIssue doesn't hold
    // them. If either is missing or not a string it stays empty and the issue is still returned,
    // so callers must allow for empty values.
    CreatedIssue created{std::move(*issue), {}, {}};
    if (const Value* user = vs::json::find(element, "user"); user != nullptr && user->is_object()) {
      if (const Value* login = vs::json::find(*user, "login"); login != nullptr && login->is_string()) {
        created.creator = login->get<std::string>();
      }
    }
    if (const Value* at = vs::json::find(element, "created_at"); at != nullptr && at->is_string()) {
      created.created_at = at->get<std::string>();
    }
    out.push_back(std::move(created));
  }
  return out;
}

// Title, body and state are sent every time, so this overwrites all three rather than only what
// changed. An absent body goes out as null, where new_issue_json would leave the key out. The
// returned issue is read from GitHub's answer, not from what was sent.
vs::Result<GitHubIssue> patch_issue(const Api& api, std::string_view token, std::string_view owner,
                                    std::string_view repo, int64_t number, const IssuePatchBody& body) {
  Value v = Value::object();
  v["title"] = body.title;
  v["body"] = body.body ? Value(*body.body) : Value(nullptr);
  v["state"] = body.state;
  auto json = call(api, token,
                   vs::http::Request::patch_json(api.base + repo_path(owner, repo) + "/issues/" + std::to_string(number), v),
                   {"GitHub patch issue failed: ", "GitHub patch body: ", "GitHub patch HTTP ", "GitHub patch JSON: "});
  return read_as<GitHubIssue>(json, "GitHub patch JSON: ", &read_issue);
}

// Goes to the client directly instead of through call, since only the status matters and the body
// of a success is never parsed. A refusal reads like "Cannot access team/app (HTTP 404): "
// followed by the start of the body.
vs::Status check_repo_access(const Api& api, std::string_view token, std::string_view owner, std::string_view repo) {
  VS_TRY_DECL(auto headers, headers_with_bearer(token));
  auto request = vs::http::Request::get(api.base + repo_path(owner, repo));
  for (const auto& f : headers.fields()) request.headers.set(f.name, f.value);
  auto response = api.client.send(request);
  if (!response) return vs::fail("GitHub repo check failed: " + response.error().message);
  if (response->ok()) return {};
  return vs::fail("Cannot access " + vs::text::trimmed(owner) + "/" + vs::text::trimmed(repo) + " (HTTP " +
                  std::to_string(response->status) + "): " + truncate_err(response->body));
}

}  // namespace github_api
