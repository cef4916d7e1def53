/*
 * Answers GitHub's REST calls for users, repositories, issues and comments from data held in
 * memory. A request passes the header and token checks of gh_route, then a handler that finds the
 * repository and issue by the path's captures, validates the input and reads or changes the stored
 * JSON. Issues and comments are kept in the very form they are sent, built once at insertion, so
 * reading one is a plain copy. Tests fill the same store through seed() and the add methods, which
 * take mutex(); ids of repositories, issues and comments come from one counter, and new times from
 * the shared clock.
 */
#include "testing/fakes/github_fake.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "platform/text/text.hpp"

namespace vs::fakes {
namespace {

// The status is repeated in the body as text, "404" for example. errors is left out of the body
// altogether when it is null, as opposed to being sent as null.
Reply gh_error(int status, const std::string& message, json::Value errors = nullptr) {
  json::Value body{{"message", message}, {"documentation_url", "https://docs.github.com/rest"},
                   {"status", std::to_string(status)}};
  if (!errors.is_null()) body["errors"] = errors;
  return Reply::json(status, body);
}

Reply not_found() { return gh_error(404, "Not Found"); }

// A 422 with exactly one entry in errors. The handlers pass the code "missing_field" for a
// required text that is absent or empty on creation, and "invalid" for a value outside the
// accepted ones.
Reply validation_failed(const std::string& resource, const std::string& field, const std::string& code) {
  return gh_error(422, "Validation Failed",
                  json::Value::array({json::Value{{"resource", resource}, {"code", code}, {"field", field}}}));
}

// Absent, null and wrongly typed members all come back as an empty string, so callers test for
// empty to apply a default and cannot tell these cases apart.
std::string str_of(const json::Value& obj, const char* key) {
  auto* v = json::find(obj, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// Three outcomes: a missing parameter or a zero gives the fallback, a plain number gives itself,
// and anything else gives none, which the callers turn into a 400. With a fallback of 30, "0"
// gives 30, "50" gives 50, and "-5" or "abc" gives none.
std::optional<long> positive(const httplib::Request& req, const char* name, long fallback) {
  if (!req.has_param(name)) return fallback;
  std::string v = req.get_param_value(name);
  // The limit of nine digits keeps std::stol from throwing, since 999999999 fits a long even where
  // that has 32 bits. The minus sign is not a digit, so negative numbers stop here too.
  if (v.empty() || v.size() > 9 || !std::all_of(v.begin(), v.end(), ::isdigit)) return std::nullopt;
  long n = std::stol(v);
  return n < 1 ? fallback : n;
}

// The same address with another page number; the other pairs stay as sent.
std::string page_link(const std::string& base, const httplib::Request& req, long page) {
  std::string out = base + req.path + "?";
  bool first = true;
  for (const auto& [k, v] : req.params) {
    // The old page pair is dropped and the new one added at the end, so the address holds just
    // one. From "?page=2&state=all", page 3 gives "?state=all&page=3".
    if (k == "page") continue;
    out += (first ? "" : "&") + text::percent_encode(k) + "=" + text::percent_encode(v);
    first = false;
  }
  return out + (first ? "" : "&") + "page=" + std::to_string(page);
}

}  // namespace

// In the patterns, captures 1 and 2 are the owner and the repository name, which find_repo reads,
// and capture 3 is the issue number. Changing the groups of a pattern therefore breaks the
// handlers behind it.
GitHubFake::GitHubFake(FakeEnv env) : FakeService("github", std::move(env)) {
  // This user exists without any seeding, so a test can call the API with the default token
  // straight away; insert_issue also names this login as the author of issues.
  add_user(std::string(kDefaultLogin), 583231, std::string(kDefaultToken));

  gh_route("GET", "/user", "github.user", [this](auto&, const std::string& login) {
    return Reply::json(200, private_user_json(login));
  });
  gh_route("GET", "/repos/([^/]+)/([^/]+)", "github.repo", [this](auto& req, auto&) {
    Repo* repo = find_repo(req);
    if (!repo) return not_found();
    return Reply::json(200, repo_json(*repo));
  });
  gh_route("GET", "/repos/([^/]+)/([^/]+)/issues", "github.issues.list", [this](auto& r, auto&) { return list_issues(r); });
  gh_route("POST", "/repos/([^/]+)/([^/]+)/issues", "github.issues.create",
           [this](auto& r, auto& login) { return create_issue(r, login); });
  gh_route("GET", "/repos/([^/]+)/([^/]+)/issues/(\\d+)", "github.issue.get", [this](auto& req, auto&) {
    Repo* repo = find_repo(req);
    json::Value* issue = repo ? find_issue(*repo, std::stol(req.matches[3].str())) : nullptr;
    if (!issue) return not_found();
    return Reply::json(200, *issue);
  });
  gh_route("PATCH", "/repos/([^/]+)/([^/]+)/issues/(\\d+)", "github.issue.patch",
           [this](auto& r, auto&) { return patch_issue(r); });
  gh_route("GET", "/repos/([^/]+)/([^/]+)/issues/(\\d+)/comments", "github.comments.list",
           [this](auto& r, auto&) { return list_comments(r); });
  gh_route("POST", "/repos/([^/]+)/([^/]+)/issues/(\\d+)/comments", "github.comments.create",
           [this](auto& r, auto& login) { return create_comment(r, login); });
}

// The server must be stopped here and not left to the base class: by the time the base destructor
// runs, the users and repositories that running handlers use are already destroyed.
GitHubFake::~GitHubFake() { stop(); }

// Wraps a handler in the checks shared by the GitHub routes. Their order decides the answer when
// several things are wrong: token (401), User-Agent (403), Accept (415), API version (400). The
// handler runs only when all four pass. h is captured by copy because the route outlives this
// call.
void GitHubFake::gh_route(const std::string& method, const std::string& pattern, const std::string& name, GhHandler h) {
  route(method, pattern, name, [this, h](const httplib::Request& req) {
    std::string auth = req.get_header_value("Authorization");
    std::string token;
    // Both spellings of the scheme are taken, with the prefix compared case by case. With another
    // scheme or no header the token stays empty.
    if (auth.starts_with("Bearer ")) token = auth.substr(7);
    else if (auth.starts_with("token ")) token = auth.substr(6);
    // Expiry is judged by the shared fake clock, so a test that advances it sees a token with an
    // end turn into a 401.
    auto known = tokens().check("github", token, clock().now());
    if (!known) return gh_error(401, "Bad credentials");
    // This refusal is plain text, not JSON, so a client that parses every error body as JSON meets
    // a case where it cannot.
    if (req.get_header_value("User-Agent").empty()) {
      Reply r;
      r.status = 403;
      r.content_type = "text/plain";
      r.body = "Request forbidden by administrative rules. Please make sure your request has a User-Agent header.";
      return r;
    }
    if (req.get_header_value("Accept") != "application/vnd.github+json")
      return gh_error(415, "Unsupported 'Accept' header: the client must ask for application/vnd.github+json");
    if (req.get_header_value("X-GitHub-Api-Version") != "2022-11-28")
      return gh_error(400, "Unsupported API version: '" + req.get_header_value("X-GitHub-Api-Version") + "'");
    // The token's subject is the login the handler acts for; nothing in the request can name
    // another user. The headers below go on whatever the handler answers, its 404 and 422
    // included, but not on the refusals above.
    Reply reply = h(req, known->subject);
    reply.headers.emplace_back("X-GitHub-Api-Version-Selected", "2022-11-28");
    reply.headers.emplace_back("X-RateLimit-Limit", "5000");
    reply.headers.emplace_back("X-RateLimit-Remaining", "4999");
    return reply;
  });
}

// Adding a login again replaces its id. An empty token registers the user without a way to log in;
// a given one is entered without an expiry.
void GitHubFake::add_user(const std::string& login, long id, const std::string& token) {
  {
    // The inner block ends the lock before the token book is called, so mutex() is not held while
    // the book takes its own lock.
    std::lock_guard lock(mutex());
    users_[login] = id;
  }
  if (!token.empty()) tokens().add(token, TokenBook::Token{"github", login, std::nullopt});
}

// Does nothing when the repository is already there, so add_issue and seed can call it each time
// without losing issues. It locks mutex(), so it must not be called with that mutex held.
void GitHubFake::add_repo(const std::string& owner, const std::string& repo) {
  std::lock_guard lock(mutex());
  for (const auto& r : repos_)
    if (r.owner == owner && r.name == repo) return;
  Repo r;
  r.id = ++next_id_;
  r.owner = owner;
  r.name = repo;
  repos_.push_back(std::move(r));
}

// GitHub's simple-user: every member its description requires.
json::Value GitHubFake::user_json(const std::string& login) const {
  // An unknown login gets id 1 instead of an error, so an issue can be assigned to a name that was
  // never added. Reads users_ without locking, as insert_issue calls it with the mutex already
  // held.
  auto it = users_.find(login);
  long id = it == users_.end() ? 1 : it->second;
  const std::string base = api("/users/" + login);
  return json::Value{{"login", login},
                     {"id", id},
                     {"node_id", "U_" + login},
                     {"avatar_url", "https://avatars.github.example/u/" + std::to_string(id) + "?v=4"},
                     {"gravatar_id", ""},
                     {"url", base},
                     {"html_url", "https://github.example/" + login},
                     {"followers_url", base + "/followers"},
                     {"following_url", base + "/following{/other_user}"},
                     {"gists_url", base + "/gists{/gist_id}"},
                     {"starred_url", base + "/starred{/owner}{/repo}"},
                     {"subscriptions_url", base + "/subscriptions"},
                     {"organizations_url", base + "/orgs"},
                     {"repos_url", base + "/repos"},
                     {"events_url", base + "/events{/privacy}"},
                     {"received_events_url", base + "/received_events"},
                     {"type", "User"},
                     {"user_view_type", "public"},
                     {"site_admin", false}};
}

// The authenticated user as GET /user answers it (GitHub's private-user).
json::Value GitHubFake::private_user_json(const std::string& login) const {
  // Starts from the public form and overwrites or adds members, so a change to user_json shows
  // here as well.
  json::Value u = user_json(login);
  u["user_view_type"] = "private";
  for (const char* k : {"name", "company", "blog", "location", "email", "hireable", "bio", "twitter_username"})
    u[k] = nullptr;
  // Replaces the null that the loop above gave blog, so this line has to stay after it.
  u["blog"] = "";
  for (const char* k : {"public_repos", "public_gists", "followers", "following", "private_gists", "total_private_repos",
                        "owned_private_repos", "disk_usage", "collaborators"})
    u[k] = 0;
  u["two_factor_authentication"] = true;
  u["created_at"] = "2011-01-25T18:44:36Z";
  u["updated_at"] = "2011-01-25T18:44:36Z";
  return u;
}

// GitHub's full-repository for GET /repos/{owner}/{repo}.
json::Value GitHubFake::repo_json(const Repo& repo) const {
  const std::string base = api("/repos/" + repo.owner + "/" + repo.name);
  json::Value r{{"id", repo.id},
                {"node_id", fmt::format("R_fake{}", repo.id)},
                {"name", repo.name},
                {"full_name", repo.owner + "/" + repo.name},
                {"private", true},
                {"owner", user_json(repo.owner)},
                {"html_url", "https://github.example/" + repo.owner + "/" + repo.name},
                {"description", nullptr},
                {"fork", false},
                {"url", base},
                {"homepage", nullptr},
                {"language", nullptr},
                {"mirror_url", nullptr},
                {"license", nullptr},
                {"default_branch", "main"},
                {"clone_url", "https://github.example/" + repo.owner + "/" + repo.name + ".git"},
                {"git_url", "git://github.example/" + repo.owner + "/" + repo.name + ".git"},
                {"ssh_url", "git@github.example:" + repo.owner + "/" + repo.name + ".git"},
                {"svn_url", "https://github.example/" + repo.owner + "/" + repo.name},
                {"has_issues", true},
                {"has_projects", true},
                {"has_wiki", true},
                {"has_pages", false},
                {"has_discussions", false},
                {"archived", false},
                {"disabled", false},
                {"visibility", "private"},
                {"pushed_at", "2026-01-01T00:00:00Z"},
                {"created_at", "2026-01-01T00:00:00Z"},
                {"updated_at", "2026-01-01T00:00:00Z"},
                {"permissions", json::Value{{"admin", false}, {"maintain", false}, {"push", true}, {"triage", true},
                                            {"pull", true}}}};
  // Fixed zeros, not derived from the stored data: open_issues stays 0 however many issues the
  // repository holds.
  for (const char* k : {"forks", "forks_count", "open_issues", "open_issues_count", "size", "stargazers_count",
                        "watchers", "watchers_count", "network_count", "subscribers_count"})
    r[k] = 0;
  // The API addresses, as GitHub writes them (URI templates where they take arguments).
  const std::vector<std::pair<const char*, const char*>> urls = {
      {"archive_url", "/{archive_format}{/ref}"}, {"assignees_url", "/assignees{/user}"},
      {"blobs_url", "/git/blobs{/sha}"},          {"branches_url", "/branches{/branch}"},
      {"collaborators_url", "/collaborators{/collaborator}"}, {"comments_url", "/comments{/number}"},
      {"commits_url", "/commits{/sha}"},          {"compare_url", "/compare/{base}...{head}"},
      {"contents_url", "/contents/{+path}"},      {"contributors_url", "/contributors"},
      {"deployments_url", "/deployments"},        {"downloads_url", "/downloads"},
      {"events_url", "/events"},                  {"forks_url", "/forks"},
      {"git_commits_url", "/git/commits{/sha}"},  {"git_refs_url", "/git/refs{/sha}"},
      {"git_tags_url", "/git/tags{/sha}"},        {"hooks_url", "/hooks"},
      {"issue_comment_url", "/issues/comments{/number}"}, {"issue_events_url", "/issues/events{/number}"},
      {"issues_url", "/issues{/number}"},         {"keys_url", "/keys{/key_id}"},
      {"labels_url", "/labels{/name}"},           {"languages_url", "/languages"},
      {"merges_url", "/merges"},                  {"milestones_url", "/milestones{/number}"},
      {"notifications_url", "/notifications{?since,all,participating}"}, {"pulls_url", "/pulls{/number}"},
      {"releases_url", "/releases{/id}"},         {"stargazers_url", "/stargazers"},
      {"statuses_url", "/statuses/{sha}"},        {"subscribers_url", "/subscribers"},
      {"subscription_url", "/subscription"},      {"tags_url", "/tags"},
      {"teams_url", "/teams"},                    {"trees_url", "/git/trees{/sha}"}};
  // Each address is the repository's own with the suffix added, so for owner o and name r
  // labels_url ends in "/repos/o/r/labels{/name}". The braces are sent as they stand for the
  // client to expand.
  for (const auto& [k, suffix] : urls) r[k] = base + suffix;
  return r;
}

// Matches owner and name exactly, case included. The result points at the stored repository, so
// handlers change live data through it; null leads to their 404.
GitHubFake::Repo* GitHubFake::find_repo(const httplib::Request& req) {
  for (auto& r : repos_)
    if (r.owner == req.matches[1].str() && r.name == req.matches[2].str()) return &r;
  return nullptr;
}

// Gives the stored issue itself, which patch_issue and create_comment write to directly. Null
// means that the repository has no issue with this number.
json::Value* GitHubFake::find_issue(Repo& repo, long number) {
  for (auto& i : repo.issues)
    if (i["number"].get<long>() == number) return &i;
  return nullptr;
}

// Creates the repository when needed, then inserts the issue. add_repo has to run before the lock
// is taken: it locks the same std::mutex, which a thread cannot lock twice.
Result<long> GitHubFake::add_issue(const std::string& owner, const std::string& repo_name, const json::Value& in) {
  add_repo(owner, repo_name);
  std::lock_guard lock(mutex());
  for (auto& r : repos_)
    if (r.owner == owner && r.name == repo_name) return insert_issue(r, in);
  return fail("github: no repository " + owner + "/" + repo_name);
}

// GitHub's issue-comment.
json::Value GitHubFake::comment_json(long id, const json::Value& issue, const std::string& body,
                                     const std::string& login, const std::string& at) const {
  // The addresses are derived from the issue's members, so repository_url, html_url and url must
  // be set before a comment is built. Comment 7 of an issue gets that issue's html_url plus
  // "#issuecomment-7".
  const std::string repo_url = issue["repository_url"].get<std::string>();
  return json::Value{{"id", id},
                     {"node_id", fmt::format("IC_fake{}", id)},
                     {"url", repo_url + fmt::format("/issues/comments/{}", id)},
                     {"html_url", issue["html_url"].get<std::string>() + fmt::format("#issuecomment-{}", id)},
                     {"issue_url", issue["url"]},
                     {"body", body},
                     {"user", user_json(login)},
                     {"author_association", "OWNER"},
                     {"created_at", at},
                     {"updated_at", at}};
}

// Builds the full issue from the few members a test or create_issue gives, stores it and returns
// its number. It takes no lock itself; add_issue holds mutex() around the call.
long GitHubFake::insert_issue(Repo& repo_ref, const json::Value& in) {
  Repo* repo = &repo_ref;
  const std::string& owner = repo->owner;
  const std::string& repo_name = repo->name;
  // A given number is used as it is, otherwise the next free one. With next_number at 4, number 10
  // raises it to 11, number 2 leaves it at 4, and no number takes 4 and raises it to 5.
  long number = in.contains("number") && in["number"].is_number_integer() ? in["number"].get<long>() : repo->next_number;
  // Has to be worked out before the next statement: once next_number is raised, it is above number
  // in every case and the test would say nothing.
  const bool numbered_before = number < repo->next_number;  // else no issue can hold the number yet
  repo->next_number = std::max(repo->next_number, number + 1);
  std::string now = github_time(clock().now());
  // One time serves three members: created_at, updated_at and, for a closed issue, closed_at. A
  // seeded updated_at therefore dates the creation as well.
  std::string updated = str_of(in, "updated_at").empty() ? now : str_of(in, "updated_at");
  std::string state = str_of(in, "state").empty() ? "open" : str_of(in, "state");
  std::string assignee = str_of(in, "assignee");
  const std::string url = api(fmt::format("/repos/{}/{}/issues/{}", owner, repo_name, number));
  // Members of a braced list are evaluated from left to right, so node_id sees the counter already
  // raised by id and both carry the same number. Keep id ahead of node_id.
  json::Value issue{{"id", ++next_id_},
                    {"node_id", fmt::format("I_fake{}", next_id_)},
                    {"url", url},
                    {"repository_url", api(fmt::format("/repos/{}/{}", owner, repo_name))},
                    {"labels_url", url + "/labels{/name}"},
                    {"comments_url", url + "/comments"},
                    {"events_url", url + "/events"},
                    {"milestone", nullptr},
                    {"locked", false},
                    {"active_lock_reason", nullptr},
                    {"author_association", "OWNER"},
                    {"html_url", fmt::format("https://github.example/{}/{}/issues/{}", owner, repo_name, number)},
                    {"number", number},
                    {"state", state},
                    {"state_reason", state == "closed" ? json::Value("completed") : json::Value(nullptr)},
                    {"title", str_of(in, "title")},
                    {"body", in.contains("body") ? in["body"] : json::Value(nullptr)},
                    {"user", user_json(std::string(kDefaultLogin))},
                    {"labels", json::Value::array()},
                    {"assignee", assignee.empty() ? json::Value(nullptr) : user_json(assignee)},
                    {"assignees", assignee.empty() ? json::Value::array() : json::Value::array({user_json(assignee)})},
                    {"comments", 0},
                    {"created_at", updated},
                    {"updated_at", updated},
                    {"closed_at", state == "closed" ? json::Value(updated) : json::Value(nullptr)}};
  // Only a literal true marks the issue as a pull request. It stays among the issues, and
  // list_issues returns it with the rest, so a client has to tell them apart by this member.
  if (in.contains("pull_request") && in["pull_request"] == true)
    issue["pull_request"] = json::Value{
        {"url", api(fmt::format("/repos/{}/{}/pulls/{}", owner, repo_name, number))},
        {"html_url", fmt::format("https://github.example/{}/{}/pull/{}", owner, repo_name, number)},
        {"diff_url", fmt::format("https://github.example/{}/{}/pull/{}.diff", owner, repo_name, number)},
        {"patch_url", fmt::format("https://github.example/{}/{}/pull/{}.patch", owner, repo_name, number)},
        {"merged_at", nullptr}};
  // Comments are kept by issue number beside the issue, and the entry is made here on first use.
  // An issue added again under its number keeps the comments it had, and new ones go after them.
  auto& comments = repo->comments[number];
  if (auto* cs = json::find(in, "comments"); cs && cs->is_array())
    for (const auto& c : *cs) {
      std::string user = str_of(c, "user").empty() ? std::string(kDefaultLogin) : str_of(c, "user");
      std::string created = str_of(c, "created_at").empty() ? now : str_of(c, "created_at");
      // Each comment takes the next id of the shared counter. The issue is complete enough by now
      // for comment_json to read its addresses.
      comments.push_back(comment_json(++next_id_, issue, str_of(c, "body"), user, created));
    }
  // Counted after the loop, so the figure covers comments from an earlier insertion too; it
  // replaces the 0 set above.
  issue["comments"] = comments.size();
  // An issue with a number used before replaces the old one and moves to the end of the list. For
  // a fresh number the scan is skipped, which keeps adding many issues cheap.
  if (numbered_before)
    std::erase_if(repo->issues, [&](const json::Value& i) { return i["number"].get<long>() == number; });
  repo->issues.push_back(std::move(issue));
  return number;
}

// Reads {"users": [{login, id, token}], "repos": [{owner, repo, issues}]}. Members that are not
// arrays are passed over. The first issue that fails ends the call, and what was added before it
// stays.
Status GitHubFake::seed(const json::Value& data) {
  if (!data.is_object()) return fail("github seed: expected an object");
  // Users go before repositories because insert_issue copies the user's JSON into the issue: a
  // login added later would stay there with id 1.
  if (auto* users = json::find(data, "users"); users && users->is_array())
    for (const auto& u : *users)
      add_user(str_of(u, "login"), u.contains("id") && u["id"].is_number_integer() ? u["id"].get<long>() : 1,
               str_of(u, "token"));
  if (auto* repos = json::find(data, "repos"); repos && repos->is_array())
    for (const auto& r : *repos) {
      // Called even though add_issue does the same, so that a repository listed without issues
      // exists too.
      add_repo(str_of(r, "owner"), str_of(r, "repo"));
      if (auto* issues = json::find(r, "issues"); issues && issues->is_array())
        for (const auto& i : *issues) VS_TRY(add_issue(str_of(r, "owner"), str_of(r, "repo"), i));
    }
  return {};
}

// Returns a copy made under the lock, so a test can look at it while requests go on changing the
// original. Null when the repository or the issue is not there.
json::Value GitHubFake::issue(const std::string& owner, const std::string& repo, long number) {
  std::lock_guard lock(mutex());
  for (auto& r : repos_)
    if (r.owner == owner && r.name == repo)
      if (json::Value* i = find_issue(r, number)) return *i;
  return nullptr;
}

// Null means an unknown repository. For a number without comments the index creates the entry, so
// the call does not fail there.
json::Value GitHubFake::comments(const std::string& owner, const std::string& repo, long number) {
  std::lock_guard lock(mutex());
  for (auto& r : repos_)
    if (r.owner == owner && r.name == repo) return json::Value(r.comments[number]);
  return nullptr;
}

// Validates the query, filters, sorts, cuts out one page and adds the Link header. The parameters
// are checked before any issue is looked at, and the first bad one decides the error.
Reply GitHubFake::list_issues(const httplib::Request& req) {
  Repo* repo = find_repo(req);
  if (!repo) return not_found();
  std::string state = req.has_param("state") ? req.get_param_value("state") : "open";
  if (state != "open" && state != "closed" && state != "all") return validation_failed("Issue", "state", "invalid");
  std::string sort = req.has_param("sort") ? req.get_param_value("sort") : "created";
  if (sort != "created" && sort != "updated" && sort != "comments") return validation_failed("Issue", "sort", "invalid");
  std::string direction = req.has_param("direction") ? req.get_param_value("direction") : "desc";
  if (direction != "asc" && direction != "desc") return validation_failed("Issue", "direction", "invalid");
  auto per_page = positive(req, "per_page", 30);
  auto page = positive(req, "page", 1);
  if (!per_page || !page) return gh_error(400, "Invalid page or per_page");
  // A larger per_page is cut to 100, not refused. The links still carry the value as sent:
  // per_page=500 stays in them and is cut again on the next request.
  long size = std::min(*per_page, 100L);
  std::string assignee = req.has_param("assignee") ? req.get_param_value("assignee") : std::string();

  std::vector<const json::Value*> hits;
  for (const auto& i : repo->issues) {
    if (state != "all" && i["state"].get<std::string>() != state) continue;
    // The filter has four forms: no value takes every issue, "none" those without an assignee, "*"
    // those with one, and another value is a login looked for among all assignees, not just the
    // first.
    if (assignee == "none" && !i["assignee"].is_null()) continue;
    if (assignee == "*" && i["assignee"].is_null()) continue;
    if (!assignee.empty() && assignee != "none" && assignee != "*") {
      bool found = false;
      for (const auto& a : i["assignees"]) found = found || a["login"].get<std::string>() == assignee;
      if (!found) continue;
    }
    hits.push_back(&i);
  }
  // Each key made once, not at every comparison.
  std::vector<std::pair<std::string, const json::Value*>> keyed;
  keyed.reserve(hits.size());
  for (const json::Value* x : hits) {
    // Keys are compared as text. Comment counts are padded to 12 digits so that 9 ("000000000009")
    // sorts before 10 ("000000000010"); unpadded, "9" would come after "10". Times need no padding
    // while they share the fixed-width form of github_time, whose text order is the time order.
    keyed.emplace_back(sort == "comments" ? fmt::format("{:012}", (*x)["comments"].get<long>())
                                          : (*x)[sort == "updated" ? "updated_at" : "created_at"].get<std::string>(),
                       x);
  }
  // Issues with equal keys keep their stored order in both directions, so pages do not shuffle
  // between requests. Both comparisons must stay strict, as the sort requires.
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    return direction == "desc" ? a.first > b.first : a.first < b.first;
  });
  for (size_t k = 0; k < hits.size(); ++k) hits[k] = keyed[k].second;
  json::Value out = json::Value::array();
  // Page 3 at size 30 starts at index 60 and ends before 90. A page past the end gives an empty
  // array with status 200.
  size_t from = size_t((*page - 1) * size);
  for (size_t i = from; i < hits.size() && i < from + size_t(size); ++i) out.push_back(*hits[i]);
  Reply reply = Reply::json(200, out);
  // Rounds up: 61 hits at size 30 give (61 + 29) / 30 = 3 pages. No hits would give 0, which the
  // max raises to 1.
  long last = std::max<long>(1, (long(hits.size()) + size - 1) / size);
  std::vector<std::string> links;
  // Page 2 of 3 gets all four links, page 1 only next and last, page 3 only prev and first. When
  // everything fits on page 1 there are none, and the header is left out.
  if (*page < last) {
    links.push_back("<" + page_link(origin(), req, *page + 1) + ">; rel=\"next\"");
    links.push_back("<" + page_link(origin(), req, last) + ">; rel=\"last\"");
  }
  if (*page > 1) {
    links.push_back("<" + page_link(origin(), req, *page - 1) + ">; rel=\"prev\"");
    links.push_back("<" + page_link(origin(), req, 1) + ">; rel=\"first\"");
  }
  if (!links.empty()) {
    std::string joined;
    for (const auto& l : links) joined += (joined.empty() ? "" : ", ") + l;
    reply.headers.emplace_back("Link", joined);
  }
  return reply;
}

Reply GitHubFake::create_issue(const httplib::Request& req, const std::string&) {
  Repo* repo = find_repo(req);
  if (!repo) return not_found();
  auto body = parse_json_body(req);
  if (!body || !body->is_object()) return gh_error(400, "Problems parsing JSON");
  auto* title = json::find(*body, "title");
  if (!title || !title->is_string() || title->get<std::string>().empty())
    return validation_failed("Issue", "title", "missing_field");
  // The body is optional: a missing one and an explicit null are both stored as null, while a
  // number or an object is refused.
  auto* b = json::find(*body, "body");
  if (b && !b->is_string() && !b->is_null()) return gh_error(422, "Invalid request.\n\nFor 'properties/body', it is not a string.");
  // Only title and body are passed on, so a client cannot choose the number or the state;
  // insert_issue gives the next free number and "open".
  long number = insert_issue(*repo, json::Value{{"title", *title}, {"body", b ? *b : json::Value(nullptr)}});
  // Looked up again because insert_issue moves the issue into the list and hands back only its
  // number.
  return Reply::json(201, *find_issue(*repo, number));
}

// Title, body and state are all checked before the first write, so a refused request leaves the
// issue as it was, even if its other members were fine.
Reply GitHubFake::patch_issue(const httplib::Request& req) {
  Repo* repo = find_repo(req);
  json::Value* issue = repo ? find_issue(*repo, std::stol(req.matches[3].str())) : nullptr;
  if (!issue) return not_found();
  auto body = parse_json_body(req);
  if (!body || !body->is_object()) return gh_error(400, "Problems parsing JSON");
  if (auto* t = json::find(*body, "title"); t && (!t->is_string() || t->get<std::string>().empty()))
    return validation_failed("Issue", "title", "invalid");
  if (auto* b = json::find(*body, "body"); b && !b->is_string() && !b->is_null())
    return gh_error(422, "Invalid request.\n\nFor 'properties/body', it is not a string or null.");
  if (auto* s = json::find(*body, "state"); s && (!s->is_string() || (*s != "open" && *s != "closed")))
    return validation_failed("Issue", "state", "invalid");
  // Read once, so closed_at and updated_at of one request agree. updated_at moves on each accepted
  // request, even for an empty {}.
  std::string now = github_time(clock().now());
  // Members not named in this chain are ignored without an error.
  for (auto it = body->begin(); it != body->end(); ++it) {
    const std::string& k = it.key();
    if (k == "title" || k == "body" || k == "labels" || k == "milestone") {
      (*issue)[k] = it.value();
    } else if (k == "state") {
      // The old state is read before it is overwritten, since the steps below depend on the change
      // and not just on the new value.
      std::string was = (*issue)["state"].get<std::string>();
      (*issue)["state"] = it.value();
      // Only a real change touches closed_at: closing an issue that is already closed keeps its
      // first closing time, and opening an open one does not mark it as reopened.
      if (it.value() == "closed" && was != "closed") {
        (*issue)["closed_at"] = now;
        (*issue)["state_reason"] = "completed";
      } else if (it.value() == "open" && was == "closed") {
        (*issue)["closed_at"] = nullptr;
        (*issue)["state_reason"] = "reopened";
      }
    } else if (k == "state_reason") {
      (*issue)["state_reason"] = it.value();
    } else if (k == "assignees" && it.value().is_array()) {
      // The list replaces the old assignees as a whole, and entries that are not strings are
      // dropped. assignee mirrors the first entry, so an empty list clears both.
      json::Value list = json::Value::array();
      for (const auto& a : it.value())
        if (a.is_string()) list.push_back(user_json(a.get<std::string>()));
      (*issue)["assignees"] = list;
      (*issue)["assignee"] = list.empty() ? json::Value(nullptr) : list[0];
    }
  }
  (*issue)["updated_at"] = now;
  return Reply::json(200, *issue);
}

// Gives comments in the order they were stored, with the paging rules of list_issues but only a
// next link.
Reply GitHubFake::list_comments(const httplib::Request& req) {
  Repo* repo = find_repo(req);
  long number = std::stol(req.matches[3].str());
  // The issue is checked first because indexing comments below would otherwise create an entry for
  // a number that has no issue.
  if (!repo || !find_issue(*repo, number)) return not_found();
  auto per_page = positive(req, "per_page", 30);
  auto page = positive(req, "page", 1);
  if (!per_page || !page) return gh_error(400, "Invalid page or per_page");
  long size = std::min(*per_page, 100L);
  const auto& all = repo->comments[number];
  json::Value out = json::Value::array();
  size_t from = size_t((*page - 1) * size);
  for (size_t i = from; i < all.size() && i < from + size_t(size); ++i) out.push_back(all[i]);
  Reply reply = Reply::json(200, out);
  // Offered only while something is left: with 60 comments at size 30, page 1 has a next link (30
  // < 60) and page 2 has none (60 is not below 60).
  if (from + size_t(size) < all.size())
    reply.headers.emplace_back("Link", "<" + page_link(origin(), req, *page + 1) + ">; rel=\"next\"");
  return reply;
}

// The author is the login behind the token, handed in by gh_route. Nothing is stored until the
// issue is found and the text is known to be a non-empty string.
Reply GitHubFake::create_comment(const httplib::Request& req, const std::string& login) {
  Repo* repo = find_repo(req);
  long number = std::stol(req.matches[3].str());
  json::Value* issue = repo ? find_issue(*repo, number) : nullptr;
  if (!issue) return not_found();
  auto body = parse_json_body(req);
  if (!body || !body->is_object()) return gh_error(400, "Problems parsing JSON");
  auto* b = json::find(*body, "body");
  if (!b || !b->is_string() || b->get<std::string>().empty())
    return validation_failed("IssueComment", "body", "missing_field");
  std::string now = github_time(clock().now());
  long id = ++next_id_;
  json::Value comment = comment_json(id, *issue, b->get<std::string>(), login, now);
  // The count is taken from the list after the comment is in it, so the two cannot drift apart.
  // The issue's updated_at moves as well, which brings it to the front of a list sorted by
  // "updated".
  repo->comments[number].push_back(comment);
  (*issue)["comments"] = repo->comments[number].size();
  (*issue)["updated_at"] = now;
  return Reply::json(201, comment);
}

}  // namespace vs::fakes
