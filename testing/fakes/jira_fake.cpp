/*
 * Answers Jira REST calls from issues, accounts and custom fields held in memory. jira_route
 * registers each call at the site's own path and behind the OAuth gateway; its wrapper
 * authenticates the request, checks the scope and hands a Call with the path captures and the
 * account to the handler. Handlers look the issue up with find_issue, check the body before
 * changing anything, and most writes end in touch so that the search order follows. Issues,
 * comments, work logs, links and page tokens draw on one counter, next_id_. Tests fill the state
 * with seed, accounts before the issues that name them, and read it back through the locked
 * accessors at the end.
 */
#include "testing/fakes/jira_fake.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <regex>

#include "platform/crypto/crypto.hpp"
#include "platform/text/text.hpp"

namespace vs::fakes {
namespace {

// The whole workflow. id, name and category form the status an issue carries, while transition_id
// is what a client posts to get there: In Progress is "3" in an issue but "21" in a transition.
// status_json finds a row by its exact name and add_issue falls back to the name "To Do", so
// renaming that row means changing the fallback too.
struct StatusDef {
  const char* id;
  const char* name;
  const char* category_key;
  const char* category_name;
  const char* transition_id;
};
constexpr StatusDef kStatuses[] = {
    {"10000", "To Do", "new", "To Do", "11"},
    {"3", "In Progress", "indeterminate", "In Progress", "21"},
    {"10001", "Done", "done", "Done", "31"},
};

// errorMessages holds complaints about the request as a whole, errors those tied to one field,
// keyed by its name. Handlers that fill errors pass an empty message list, so a client has to look
// at both.
Reply jira_error(int status, std::vector<std::string> messages, json::Value errors = json::Value::object()) {
  return Reply::json(status, json::Value{{"errorMessages", messages}, {"errors", errors}});
}

Reply not_found_issue() {
  return jira_error(404, {"Issue does not exist or you do not have permission to see it."});
}

// A missing key and a value of another type both come back as "", so callers test for empty and
// cannot tell these cases from an empty string. An id given as a number therefore counts as
// absent.
std::string str_of(const json::Value& obj, const char* key) {
  auto* v = json::find(obj, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// Wraps plain text as the smallest document: one paragraph with one text node, line breaks kept
// inside the text. Used where plain text comes in (version 2 comments, seeded comment bodies) so
// that stored comments share one form.
json::Value adf_text(const std::string& text) {
  return json::Value{{"type", "doc"},
                     {"version", 1},
                     {"content", json::Value::array({json::Value{
                                     {"type", "paragraph"},
                                     {"content", json::Value::array({json::Value{{"type", "text"}, {"text", text}}})}}})}};
}

// Walks the tree depth first and returns the first problem found. The text "empty text node" is
// more than a message: post_worklog and post_comment compare against it to choose their
// INVALID_INPUT answer, so it has to change in all three places together. Unknown node types,
// marks and attributes pass unchecked.
std::optional<std::string> node_problem(const json::Value& node) {
  if (!node.is_object()) return "a node must be an object";
  auto* type = json::find(node, "type");
  if (!type || !type->is_string() || type->get<std::string>().empty()) return "a node has no type";
  if (type->get<std::string>() == "text") {
    auto* t = json::find(node, "text");
    if (!t || !t->is_string() || t->get<std::string>().empty()) return "empty text node";
  }
  // Children are optional below the root, so a node without content passes; for the root,
  // adf_problem insists on the array.
  if (auto* c = json::find(node, "content")) {
    if (!c->is_array()) return "content must be an array";
    for (const auto& child : *c)
      if (auto p = node_problem(child)) return p;
  }
  return std::nullopt;
}

// Splits at commas, trims each piece and drops empty ones: "summary, ,status" gives summary and
// status, and "" gives an empty list. After a trailing comma i equals list.size(), where substr is
// still valid and yields an empty piece. Serves the fields parameter as well as the lists inside a
// JQL "in (...)".
std::vector<std::string> split_fields(const std::string& list) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= list.size()) {
    size_t j = list.find(',', i);
    std::string one(text::trim(list.substr(i, j == std::string::npos ? std::string::npos : j - i)));
    if (!one.empty()) out.push_back(one);
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return out;
}

// Checks the shape of the whole string, not the calendar. "2024-05-01T09:30:00.000+0000" passes; a
// "Z", an offset written "+00:00" or missing milliseconds fail, while a month 13 would pass.
bool started_form_ok(const std::string& s) {
  static const std::regex form(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}[+-]\d{4})");
  return std::regex_match(s, form);
}

}  // namespace

// Returns the first problem, or nullopt for a document that can be stored. An empty content array
// passes, since the loop then has nothing to refuse.
std::optional<std::string> adf_problem(const json::Value& value) {
  if (!value.is_object()) return "not an object";
  if (str_of(value, "type") != "doc") return "type must be doc";
  auto* version = json::find(value, "version");
  // The integer test comes first, so a version written as "1" or 1.0 is refused before get<int>
  // could throw or convert it.
  if (!version || !version->is_number_integer() || version->get<int>() != 1) return "version must be 1";
  auto* content = json::find(value, "content");
  if (!content || !content->is_array()) return "content must be an array";
  for (const auto& child : *content)
    if (auto p = node_problem(child)) return p;
  return std::nullopt;
}

// Sets up the accounts first, then one jira_route per call. Patterns match a whole path and
// "([^/]+)" takes one segment, so the plain issue route does not swallow the longer ones such as
// /transitions, whichever is registered first.
JiraFake::JiraFake(FakeEnv env) : FakeService("jira", std::move(env)), cloud_id_(kDefaultCloudId) {
  add_account(json::Value{{"accountId", kDefaultAccountId},
                          {"displayName", "Dana Developer"},
                          {"emailAddress", kDefaultEmail},
                          {"api_token", kDefaultApiToken}});
  // This account has no api_token, so authenticate cannot match it with Basic credentials. It is
  // there to be assigned issues and to be found by the user search.
  add_account(json::Value{{"accountId", "712020:8a1b2c3d-0000-4e5f-9a8b-7c6d5e4f3a2b"},
                          {"displayName", "Sam Reviewer"},
                          {"emailAddress", "sam@example.com"}});
  custom_fields_ = {json::Value{{"id", "customfield_10016"}, {"name", "Story point estimate"}},
                    json::Value{{"id", "customfield_10020"}, {"name", "Sprint"}}};

  // The scope named in each registration is what an OAuth token must hold for the call: this
  // search is a POST and still needs just the read scope, because it changes nothing.
  jira_route("POST", "/rest/api/3/search/jql", "jira.search", kRead, [this](auto& r, auto& c) { return search(r, c); });
  jira_route("POST", "/rest/api/3/issue/bulkfetch", "jira.bulkfetch", kRead, [this](auto& r, auto&) { return bulkfetch(r); });
  jira_route("GET", "/rest/api/3/issue/([^/]+)/transitions", "jira.transitions.get", kRead,
             [this](auto&, auto& c) { return get_transitions(c); });
  jira_route("POST", "/rest/api/3/issue/([^/]+)/transitions", "jira.transitions.post", kWrite,
             [this](auto& r, auto& c) { return post_transition(r, c); });
  jira_route("PUT", "/rest/api/3/issue/([^/]+)/assignee", "jira.assignee", kWrite,
             [this](auto& r, auto& c) { return put_assignee(r, c); });
  jira_route("POST", "/rest/api/3/issue/([^/]+)/worklog", "jira.worklog", kWrite,
             [this](auto& r, auto& c) { return post_worklog(r, c); });
  jira_route("POST", "/rest/api/3/issue/([^/]+)/comment", "jira.comment", kWrite,
             [this](auto& r, auto& c) { return post_comment(r, c, true); });
  jira_route("POST", "/rest/api/2/issue/([^/]+)/comment", "jira.comment.v2", kWrite,
             [this](auto& r, auto& c) { return post_comment(r, c, false); });
  jira_route("POST", "/rest/api/3/issue/([^/]+)/remotelink", "jira.remotelink", kWrite,
             [this](auto& r, auto& c) { return post_remotelink(r, c); });
  // The look-ups of a post whose answer was lost: an issue's work logs and comments, and
  // whose credentials these are.
  jira_route("GET", "/rest/api/3/issue/([^/]+)/worklog", "jira.worklogs", kRead, [this](auto&, auto& c) {
    // The whole list goes out as one page, hence maxResults equal to total; paging parameters in
    // the request are not read.
    Issue* issue = find_issue(c.params.at(0));
    if (!issue) return not_found_issue();
    return Reply::json(200, json::Value{{"startAt", 0},
                                        {"maxResults", issue->worklogs.size()},
                                        {"total", issue->worklogs.size()},
                                        {"worklogs", json::Value(issue->worklogs)}});
  });
  jira_route("GET", "/rest/api/3/issue/([^/]+)/comment", "jira.comments", kRead, [this](auto&, auto& c) {
    Issue* issue = find_issue(c.params.at(0));
    if (!issue) return not_found_issue();
    return Reply::json(200, json::Value{{"startAt", 0},
                                        {"maxResults", issue->comments.size()},
                                        {"total", issue->comments.size()},
                                        {"comments", json::Value(issue->comments)}});
  });
  // Answers with the account that authenticate resolved, so the same route tells a Basic and an
  // OAuth caller who they are.
  jira_route("GET", "/rest/api/3/myself", "jira.myself", kReadUser, [this](auto&, auto& c) {
    return Reply::json(200, user_json(c.account));
  });
  jira_route("GET", "/rest/api/3/issue/([^/]+)", "jira.issue.get", kRead, [this](auto& r, auto& c) { return get_issue(r, c); });
  jira_route("PUT", "/rest/api/3/issue/([^/]+)", "jira.issue.put", kWrite, [this](auto& r, auto& c) { return put_issue(r, c); });
  jira_route("GET", "/rest/api/3/user/search", "jira.user.search", kReadUser, [this](auto& r, auto&) { return user_search(r); });
  jira_route("GET", "/rest/api/3/field", "jira.field", kRead, [this](auto&, auto&) { return fields_list(); });
  // Registered with plain route because this call has no gateway twin and no cloud id yet: a
  // client asks here to learn the id. The handler therefore checks the bearer token itself.
  route("GET", "/oauth/token/accessible-resources", "jira.accessible-resources",
        [this](const httplib::Request& r) { return accessible_resources(r); });
  // Has to stay the last registration. Its "/.*" pattern matches everything, and httplib tries
  // handlers in the order they were added, so a GET, POST or PUT route added below it would not be
  // reached.
  route_encoded_segments();
}

// Stops the server while this class's members still exist. The handlers capture this and use
// issues_ and accounts_, which are destroyed before the base class destructor runs.
JiraFake::~JiraFake() { stop(); }

std::string JiraFake::cloud_id() const { return cloud_id_; }
// Has to match the "/ex/jira/([^/]+)" prefix in jira_route; the id at its end is the one
// authenticate compares with.
std::string JiraFake::gateway_base() const { return origin() + "/ex/jira/" + cloud_id_; }
std::string JiraFake::site_domain() const { return "127.0.0.1:" + std::to_string(port()); }
// The links in answers use the site's own address, also when the request came through the gateway.
std::string JiraFake::self_base() const { return origin() + "/rest/api/3"; }

// Registers one call twice, at the site and behind the gateway, and keeps both in raw_routes_ for
// paths with encoded segments. The handler sees the same Call either way and runs only after
// authentication and the scope check have passed.
void JiraFake::jira_route(const std::string& method, const std::string& rest, const std::string& name,
                          std::string_view scope, JiraHandler h) {
  // scope is copied into a string because the lambdas outlive this call, and a string_view might
  // then point at nothing.
  auto wrap = [this, h, scope = std::string(scope)](bool gateway) -> Captured {
    return [this, h, gateway, scope](const httplib::Request& req, const std::vector<std::string>& captures) {
      Call call;
      call.gateway = gateway;
      std::string cloud = gateway ? captures.at(0) : std::string();
      // The gateway pattern captures the cloud id first. It is dropped here so that params.at(0)
      // is the issue in both forms: "/ex/jira/abc/rest/api/3/issue/KAN-1" captures abc and KAN-1,
      // and params holds KAN-1 alone.
      call.params.assign(captures.begin() + (gateway ? 1 : 0), captures.end());
      // Stays empty for Basic credentials, which is how the check below knows to apply scopes to
      // OAuth tokens alone.
      std::optional<std::vector<std::string>> granted;
      auto account = authenticate(req, gateway, cloud, granted);
      // An OAuth token reaches only the operations its scopes cover (API tokens act as
      // the account, with its permissions).
      if (account && granted && std::find(granted->begin(), granted->end(), scope) == granted->end())
        return jira_error(403, {"Unauthorized; scope does not match"});
      if (!account) {
        // The two entrances refuse differently: the gateway with a JSON body, the site with plain
        // text and a Basic challenge. A client that parses each error body as JSON would trip over
        // the second.
        if (gateway) return Reply::json(401, json::Value{{"code", 401}, {"message", "Unauthorized"}});
        Reply r;
        r.status = 401;
        r.content_type = "text/plain";
        r.body = "Client must be authenticated to access this resource.";
        r.headers.emplace_back("WWW-Authenticate", "Basic realm=\"protected-area\"");
        return r;
      }
      call.account = *account;
      return h(req, call);
    };
  };
  for (bool gateway : {false, true}) {
    const std::string pattern = gateway ? "/ex/jira/([^/]+)" + rest : rest;
    Captured serve = wrap(gateway);
    route(method, pattern, name, [serve](const httplib::Request& req) {
      std::vector<std::string> captures;
      // matches[0] is the whole path, so the captures begin at 1.
      for (size_t i = 1; i < req.matches.size(); ++i) captures.push_back(req.matches[i].str());
      return serve(req, captures);
    });
    // Shares serve with the route above, so a request found by its encoded path goes through the
    // same authentication and scope check.
    raw_routes_.push_back(RawRoute{method, std::regex(pattern), name, serve});
  }
}

// Matches the path as it was sent, before decoding, and decodes each capture afterwards.
// "/rest/api/3/issue/A%2FB" thus fits the one-segment pattern and gives the capture "A/B". Returns
// null when nothing fits and then leaves captures untouched; the result points into raw_routes_,
// so it holds as long as no route is added.
const JiraFake::RawRoute* JiraFake::raw_route(const httplib::Request& req, std::vector<std::string>& captures) const {
  // Without a query find gives npos, and substr then keeps the whole target.
  const std::string raw = req.target.substr(0, req.target.find('?'));
  for (const auto& r : raw_routes_) {
    std::smatch m;
    if (r.method != req.method || !std::regex_match(raw, m, r.pattern)) continue;
    captures.clear();
    // The false keeps a "+" as it is: in a path it is a plain character, not a space.
    for (size_t i = 1; i < m.size(); ++i) captures.push_back(httplib::detail::decode_url(m[i].str(), false));
    return &r;
  }
  return nullptr;
}

// Registered last: httplib matches the decoded path, where an encoded "/" inside a key has
// become a separator and no route takes it. Here the still-encoded path picks the route.
void JiraFake::route_encoded_segments() {
  // Looks the route up just for its name, so that a request served by the catch-all goes by the
  // name of its real route, such as jira.issue.get, and by jira.unrouted when there is none.
  auto key_of = [this](const httplib::Request& req) {
    std::vector<std::string> captures;
    const RawRoute* r = raw_route(req, captures);
    return r ? r->name : std::string("jira.unrouted");
  };
  auto handler = [this](const httplib::Request& req) {
    std::vector<std::string> captures;
    if (const RawRoute* r = raw_route(req, captures)) return r->serve(req, captures);
    // An unknown path gets this 404 without any look at its credentials, as authentication is part
    // of a route's serve.
    return jira_error(404, {"No resource matches this address."});
  };
  for (const char* method : {"GET", "POST", "PUT"}) route(method, "/.*", "jira.unrouted", handler, key_of);
}

// Returns the account id, or nullopt when the request is to be refused. Bearer tokens count at the
// gateway alone, Basic credentials at both entrances. scopes is filled for a bearer token and left
// as it was otherwise.
std::optional<std::string> JiraFake::authenticate(const httplib::Request& req, bool gateway, const std::string& cloud,
                                                  std::optional<std::vector<std::string>>& scopes) {
  std::string auth = req.get_header_value("Authorization");
  // Comes before the credentials are read, so a good token sent to another cloud id is refused as
  // well. After seed has changed cloud_id_, gateway addresses built earlier stop working.
  if (gateway && cloud != cloud_id_) return std::nullopt;
  if (auth.starts_with("Bearer ")) {
    // OAuth tokens are good only through the gateway, never at the site itself.
    if (!gateway) return std::nullopt;
    auto token = tokens().check("atlassian", auth.substr(7), clock().now());
    if (!token) return std::nullopt;
    // A token stored without scopes counts as holding all of kLoginScopes; one stored with an
    // empty list holds none and fails every scope check.
    scopes = token->scopes.value_or(std::vector<std::string>(kLoginScopes.begin(), kLoginScopes.end()));
    return token->subject;
  }
  if (auth.starts_with("Basic ")) {
    std::string encoded = auth.substr(6);
    // Basic uses the standard alphabet; base64url_decode takes it once mapped.
    std::replace(encoded.begin(), encoded.end(), '+', '-');
    std::replace(encoded.begin(), encoded.end(), '/', '_');
    while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
    auto raw = crypto::base64url_decode(encoded);
    if (!raw) return std::nullopt;
    std::string pair(raw->begin(), raw->end());
    // The first colon divides the pair, so an API token may contain colons and an address may not.
    auto colon = pair.find(':');
    if (colon == std::string::npos) return std::nullopt;
    // The address and token have to belong to the same account. The test for an empty api_token
    // keeps accounts without one from matching an empty password.
    for (const auto& a : accounts_)
      if (str_of(a, "emailAddress") == pair.substr(0, colon) && !str_of(a, "api_token").empty() &&
          str_of(a, "api_token") == pair.substr(colon + 1))
        return str_of(a, "accountId");
  }
  return std::nullopt;
}

void JiraFake::add_account(const json::Value& account) {
  std::lock_guard lock(mutex());
  accounts_.push_back(account);
}

// Adds to what is there: the default accounts and custom fields stay. Stops at the first issue
// that fails, with the accounts and the issues before it already stored.
Status JiraFake::seed(const json::Value& data) {
  if (!data.is_object()) return fail("jira seed: expected an object");
  {
    // The lock covers this block alone because add_issue takes it again. Accounts go in before the
    // issues because add_issue resolves assignees and comment authors at once, and an id not known
    // by then is stored as null.
    std::lock_guard lock(mutex());
    if (auto id = str_of(data, "cloud_id"); !id.empty()) cloud_id_ = id;
    if (auto* a = json::find(data, "accounts"); a && a->is_array())
      for (const auto& acc : *a) accounts_.push_back(acc);
    if (auto* f = json::find(data, "custom_fields"); f && f->is_array())
      for (const auto& x : *f) custom_fields_.push_back(x);
  }
  if (auto* issues = json::find(data, "issues"); issues && issues->is_array())
    for (const auto& i : *issues) VS_TRY(add_issue(i));
  return {};
}

// The match is exact, including case. A name outside kStatuses, say "In Review", is still
// accepted: it gets id "1", no self link and the category To Do, so a search for that category
// finds the issue.
json::Value JiraFake::status_json(const std::string& name) const {
  for (const auto& s : kStatuses)
    if (name == s.name)
      return json::Value{{"self", self_base() + "/status/" + s.id},
                         {"id", s.id},
                         {"name", s.name},
                         {"statusCategory", json::Value{{"key", s.category_key}, {"name", s.category_name}}}};
  return json::Value{{"id", "1"}, {"name", name}, {"statusCategory", json::Value{{"key", "new"}, {"name", "To Do"}}}};
}

// Returns JSON null for an unknown id; put_assignee relies on this to refuse one, while the other
// callers store or send the null. The first account with the id wins, so seeding a second one
// under the same id does not change the answer. The API token is not part of the result.
json::Value JiraFake::user_json(const std::string& account_id) const {
  for (const auto& a : accounts_)
    if (str_of(a, "accountId") == account_id)
      return json::Value{{"self", self_base() + "/user?accountId=" + account_id},
                         {"accountId", account_id},
                         {"displayName", str_of(a, "displayName")},
                         {"emailAddress", str_of(a, "emailAddress")},
                         {"avatarUrls", json::Value{{"48x48", "https://avatar.example/" + account_id + "/48"}}},
                         {"active", true},
                         {"accountType", "atlassian"}};
  return nullptr;
}

// Builds the fields from the short seed form and replaces an issue of the same key as a whole,
// including its work logs and links. Only the key is required; a missing summary becomes "", a
// missing type Task and a missing status To Do.
Status JiraFake::add_issue(const json::Value& in) {
  std::lock_guard lock(mutex());
  std::string key = str_of(in, "key");
  if (key.empty()) return fail("jira issue: key is required");
  Issue issue;
  issue.key = key;
  issue.id = str_of(in, "id");
  if (issue.id.empty()) issue.id = std::to_string(++next_id_);
  std::string status = str_of(in, "status");
  if (status.empty()) status = "To Do";
  json::Value f = json::Value::object();
  f["summary"] = str_of(in, "summary");
  f["status"] = status_json(status);
  // search reads this value as a string and sorts by it as text, so a seeded time should have the
  // form jira_time writes.
  f["updated"] = str_of(in, "updated").empty() ? jira_time(clock().now()) : str_of(in, "updated");
  f["created"] = f["updated"];
  auto* d = json::find(in, "description");
  f["description"] = d ? *d : json::Value(nullptr);
  std::string priority = str_of(in, "priority");
  f["priority"] = priority.empty() ? json::Value(nullptr) : json::Value{{"name", priority}};
  std::string type = str_of(in, "issuetype");
  f["issuetype"] = json::Value{{"name", type.empty() ? "Task" : type}};
  std::string assignee = str_of(in, "assignee");
  f["assignee"] = assignee.empty() ? json::Value(nullptr) : user_json(assignee);
  // Runs after the defaults so that raw "fields" override them, unchecked. A status given this way
  // has to bring its own statusCategory, because search reads the category from there.
  if (auto* extra = json::find(in, "fields"); extra && extra->is_object())
    for (auto it = extra->begin(); it != extra->end(); ++it) f[it.key()] = it.value();
  issue.fields = std::move(f);
  if (auto* cs = json::find(in, "comments"); cs && cs->is_array())
    for (const auto& c : *cs) {
      std::string id = str_of(c, "id");
      if (id.empty()) id = std::to_string(++next_id_);
      auto* body = json::find(c, "body");
      // A string body is wrapped into a document, another value is stored as it is, and a missing
      // one becomes a document with empty text. A comment without a time takes the issue's
      // "updated", which is why issue.fields has to be filled by now.
      issue.comments.push_back(json::Value{{"id", id},
                                           {"author", user_json(str_of(c, "author"))},
                                           {"body", body ? (body->is_string() ? adf_text(body->get<std::string>()) : *body)
                                                         : adf_text("")},
                                           {"created", str_of(c, "created").empty() ? issue.fields["updated"]
                                                                                  : json::Value(str_of(c, "created"))}});
    }
  // Erasing comes just before the append, after everything that could refuse the issue, so a
  // failed call leaves the old one in place. The new issue goes to the end, which decides its
  // place among issues of equal time.
  std::erase_if(issues_, [&](const Issue& i) { return i.key == key; });
  issues_.push_back(std::move(issue));
  return {};
}

// Takes the key or the id, compared exactly, and returns null when there is none. The pointer goes
// into issues_, which add_issue erases from and appends to, so it must not be kept beyond the
// current call.
JiraFake::Issue* JiraFake::find_issue(const std::string& id_or_key) {
  for (auto& i : issues_)
    if (i.key == id_or_key || i.id == id_or_key) return &i;
  return nullptr;
}

// Also moves the issue to the front of later searches, since they sort by this field.
void JiraFake::touch(Issue& issue) { issue.fields["updated"] = jira_time(clock().now()); }

// Cuts an issue down to the asked fields. An empty list means all of them, as do "*all" and
// "*navigable". A custom field the issue lacks comes back as null, while other unknown names are
// left out, so a client can meet both forms of "no value".
json::Value JiraFake::render(const Issue& issue, const std::vector<std::string>& fields) const {
  bool all = fields.empty() ||
             std::any_of(fields.begin(), fields.end(), [](auto& f) { return f == "*all" || f == "*navigable"; });
  // Comments live outside issue.fields and are put in here, so a "comment" entry among the seeded
  // fields is covered by the real list.
  json::Value comment{{"comments", issue.comments},
                      {"maxResults", issue.comments.size()},
                      {"total", issue.comments.size()},
                      {"startAt", 0}};
  json::Value out_fields = json::Value::object();
  if (all) {
    out_fields = issue.fields;
    out_fields["comment"] = comment;
  } else {
    for (const auto& name : fields) {
      if (name == "comment") {
        out_fields["comment"] = comment;
      } else if (issue.fields.contains(name)) {
        out_fields[name] = issue.fields.at(name);
      } else if (name.starts_with("customfield_")) {
        out_fields[name] = nullptr;
      }
    }
  }
  return json::Value{{"expand", "renderedFields,names,schema,operations,editmeta,changelog,versionedRepresentations"},
                     {"id", issue.id},
                     {"self", self_base() + "/issue/" + issue.id},
                     {"key", issue.key},
                     {"fields", out_fields}};
}

// Filters all issues, sorts them newest first and cuts out one page. The JQL is not parsed: three
// kinds of clause are picked out by pattern and combined with AND, and anything else, such as a
// project clause, has no effect on the result.
Reply JiraFake::search(const httplib::Request& req, const Call& call) {
  auto body = parse_json_body(req);
  if (!body || !body->is_object())
    return jira_error(400, {"Invalid request payload. Refer to the REST API documentation and try again."});
  static const std::set<std::string> known{"jql", "maxResults", "fields", "nextPageToken", "expand",
                                           "properties", "fieldsByKeys", "failFast", "reconcileIssues"};
  // A misspelt or outdated parameter gets a 400 instead of being ignored, so a client's mistake
  // shows up in its test.
  for (auto it = body->begin(); it != body->end(); ++it)
    if (!known.contains(it.key()))
      return jira_error(400, {"Invalid request payload. Refer to the REST API documentation and try again."});
  auto* jql_v = json::find(*body, "jql");
  if (jql_v && !jql_v->is_string())
    return jira_error(400, {"Invalid request payload. Refer to the REST API documentation and try again."});
  std::string jql = jql_v ? jql_v->get<std::string>() : std::string();
  if (text::is_blank(jql))
    return jira_error(400, {"Unbounded JQL queries are not allowed here. Please add a search restriction to your query."});
  long max_results = 50;
  if (auto* m = json::find(*body, "maxResults")) {
    if (!m->is_number_integer() || m->get<long>() < 0)
      return jira_error(400, {"Invalid request payload. Refer to the REST API documentation and try again."});
    // Larger requests are cut to 5000, not refused. Zero is allowed and gives an empty page, with
    // a token for the same offset when there are hits.
    max_results = std::min<long>(m->get<long>(), 5000);
  }
  // Without a "fields" array render is asked for "id" alone, which is normally not among an
  // issue's fields, so issues arrive with an empty fields object. An empty array in the request
  // does the opposite: the list is empty and render returns everything.
  std::vector<std::string> fields{"id"};
  if (auto* f = json::find(*body, "fields"); f && f->is_array()) {
    fields.clear();
    for (const auto& x : *f)
      if (x.is_string()) fields.push_back(x.get<std::string>());
  }
  size_t offset = 0;
  if (auto* t = json::find(*body, "nextPageToken"); t && !t->is_null()) {
    auto it = t->is_string() ? page_tokens_.find(t->get<std::string>()) : page_tokens_.end();
    // A token belongs to the exact JQL text it was issued for; a changed space is enough to refuse
    // it. Tokens are not used up, so a client may repeat a page.
    if (it == page_tokens_.end() || it->second.first != jql)
      return jira_error(400, {"The provided next page token is invalid or expired."});
    offset = it->second.second;
  }

  // The few clauses the default query uses.
  std::string lower = text::ascii_lower(jql);
  std::vector<const Issue*> hits;
  std::vector<std::string> keys;
  std::smatch m;
  static const std::regex key_eq(R"re(\bkey\s*=\s*"?([A-Za-z0-9_-]+)"?)re", std::regex::icase);
  static const std::regex key_in(R"(\bkey\s+in\s*\(([^)]*)\))", std::regex::icase);
  static const std::regex cat_in(R"(statuscategory\s+in\s*\(([^)]*)\))");
  // The list form is tried first and the single key only when it is absent. Keys compare with
  // their case, so key = kan-1 does not find KAN-1.
  if (std::regex_search(jql, m, key_in)) {
    for (auto k : split_fields(m[1].str())) {
      std::erase(k, '"');
      keys.push_back(k);
    }
  } else if (std::regex_search(jql, m, key_eq)) {
    keys.push_back(m[1].str());
  }
  std::vector<std::string> categories;
  // Runs on the lowered text, which is why cat_in needs no icase flag and the category names are
  // lowered before comparing. statusCategory in ("To Do", Done) gives "to do" and "done".
  if (std::regex_search(lower, m, cat_in))
    for (auto c : split_fields(m[1].str())) {
      std::erase(c, '"');
      categories.push_back(c);
    }
  // Only these two spellings of the clause are recognised; with other spacing the search is not
  // limited to the caller's issues.
  bool mine = lower.find("assignee = currentuser()") != std::string::npos ||
              lower.find("assignee=currentuser()") != std::string::npos;
  for (const auto& i : issues_) {
    if (!keys.empty() && std::find(keys.begin(), keys.end(), i.key) == keys.end()) continue;
    if (mine) {
      const json::Value* a = json::find(i.fields, "assignee");
      const json::Value* account = a && a->is_object() ? json::find(*a, "accountId") : nullptr;
      // An unassigned issue has null here, so account is null and the issue is skipped.
      if (!account || !account->is_string() || account->get_ref<const std::string&>() != call.account) continue;
    }
    if (!categories.empty()) {
      std::string cat = text::ascii_lower(str_of(i.fields["status"]["statusCategory"], "name"));
      if (std::find(categories.begin(), categories.end(), cat) == categories.end()) continue;
    }
    hits.push_back(&i);
  }
  // ORDER BY updated DESC is what every caller asks for; the text form sorts as time.
  // Each time read once, not at every comparison: a search of 10,000 issues sorts them all.
  std::vector<std::pair<const std::string*, const Issue*>> by_time;
  by_time.reserve(hits.size());
  for (const Issue* i : hits) by_time.emplace_back(&i->fields["updated"].get_ref<const std::string&>(), i);
  std::stable_sort(by_time.begin(), by_time.end(), [](const auto& a, const auto& b) { return *a.first > *b.first; });
  for (size_t k = 0; k < hits.size(); ++k) hits[k] = by_time[k].second;

  json::Value issues = json::Value::array();
  // An offset past the last hit, possible when issues changed between two pages, makes end smaller
  // than offset: the loop does not run and the answer is an empty last page.
  size_t end = std::min(hits.size(), offset + size_t(max_results));
  for (size_t i = offset; i < end; ++i) issues.push_back(render(*hits[i], fields));
  json::Value out{{"issues", issues}};
  if (end < hits.size()) {
    // The counter goes into the hash so that the same query asked twice gets different tokens.
    // What is remembered is an offset, not a list of hits: with 120 hits at 50 a page the tokens
    // hold 50 and 100, and each page filters and sorts afresh.
    std::string token = crypto::base64url_encode(crypto::sha256(fmt::format("{}|{}|{}", jql, end, ++next_id_)));
    page_tokens_[token] = {jql, end};
    out["nextPageToken"] = token;
    out["isLast"] = false;
  } else {
    out["isLast"] = true;
  }
  return Reply::json(200, out);
}

// Returns the issues in the order asked, a repeated id repeated. Ids that match nothing are left
// out and issueErrors stays empty, so a client finds the missing ones by comparing with its
// request.
Reply JiraFake::bulkfetch(const httplib::Request& req) {
  auto body = parse_json_body(req);
  auto* ids = body && body->is_object() ? json::find(*body, "issueIdsOrKeys") : nullptr;
  if (!ids || !ids->is_array() || ids->empty())
    return jira_error(400, {"issueIdsOrKeys must contain at least one issue id or key."});
  // Exactly 100 ids still pass.
  if (ids->size() > 100) return jira_error(400, {"The number of issue ids or keys must not exceed 100."});
  std::vector<std::string> fields;
  if (auto* f = json::find(*body, "fields"); f && f->is_array())
    for (const auto& x : *f)
      if (x.is_string()) fields.push_back(x.get<std::string>());
  if (fields.empty()) fields = {"*navigable"};
  json::Value issues = json::Value::array();
  for (const auto& id : *ids) {
    // An id sent as a number is turned into its text, so 10001 can find the issue with id "10001".
    std::string k = id.is_string() ? id.get<std::string>() : json::dump(id);
    if (const Issue* i = find_issue(k)) issues.push_back(render(*i, fields));
  }
  return Reply::json(200, json::Value{{"expand", "schema,names"}, {"issues", issues}, {"issueErrors", json::Value::array()}});
}

Reply JiraFake::get_issue(const httplib::Request& req, const Call& call) {
  const Issue* issue = find_issue(call.params.at(0));
  if (!issue) return not_found_issue();
  // No fields parameter gives an empty list, which render takes as all fields.
  std::vector<std::string> fields = split_fields(query_param(req, "fields"));
  return Reply::json(200, render(*issue, fields));
}

// Works in two passes, first checking each field and then writing, so one bad field leaves the
// issue wholly unchanged. Status and assignee are refused here, as they have calls of their own. A
// body without "fields" changes nothing else but still counts as an update.
Reply JiraFake::put_issue(const httplib::Request& req, const Call& call) {
  Issue* issue = find_issue(call.params.at(0));
  if (!issue) return not_found_issue();
  auto body = parse_json_body(req);
  if (!body || !body->is_object()) return jira_error(400, {"Invalid request payload."});
  auto* f = json::find(*body, "fields");
  if (f && !f->is_object()) return jira_error(400, {"Invalid request payload."});
  json::Value errors = json::Value::object();
  if (f) {
    for (auto it = f->begin(); it != f->end(); ++it) {
      const std::string& name = it.key();
      const auto& v = it.value();
      if (name == "summary") {
        if (!v.is_string() || text::is_blank(v.get<std::string>()))
          errors["summary"] = "You must specify a summary of the issue.";
      } else if (name == "description") {
        // Null clears the description; anything else has to be a full document, so plain text is
        // refused.
        if (!v.is_null() && adf_problem(v))
          errors["description"] = "Operation value must be an Atlassian Document (see the Atlassian Document Format)";
      } else if (name == "priority" || name == "labels" || name == "duedate" || name.starts_with("customfield_")) {
      } else {
        // Priority, labels, duedate and custom fields fall into the empty branch above and are
        // stored later just as they were sent.
        errors[name] = "Field '" + name + "' cannot be set. It is not on the appropriate screen, or unknown.";
      }
    }
  }
  if (!errors.empty()) return jira_error(400, {}, errors);
  if (f)
    for (auto it = f->begin(); it != f->end(); ++it) issue->fields[it.key()] = it.value();
  touch(*issue);
  return Reply::empty(204);
}

// Offers all three statuses whatever the current one is, including the one the issue is already
// in.
Reply JiraFake::get_transitions(const Call& call) {
  const Issue* issue = find_issue(call.params.at(0));
  if (!issue) return not_found_issue();
  json::Value list = json::Value::array();
  for (const auto& s : kStatuses)
    list.push_back(json::Value{{"id", s.transition_id},
                               {"name", s.name},
                               {"to", status_json(s.name)},
                               {"hasScreen", false},
                               {"isGlobal", true},
                               {"isInitial", false},
                               {"isConditional", false}});
  return Reply::json(200, json::Value{{"expand", "transitions"}, {"transitions", list}});
}

Reply JiraFake::post_transition(const httplib::Request& req, const Call& call) {
  Issue* issue = find_issue(call.params.at(0));
  if (!issue) return not_found_issue();
  auto body = parse_json_body(req);
  const json::Value* t = body && body->is_object() ? json::find(*body, "transition") : nullptr;
  const json::Value* id = t && t->is_object() ? json::find(*t, "id") : nullptr;
  // The id has to be a string: "21" moves the issue to In Progress, the number 21 gets this error.
  if (!id || !id->is_string()) return jira_error(400, {"Missing 'transition' identifier"});
  for (const auto& s : kStatuses)
    if (id->get<std::string>() == s.transition_id) {
      issue->fields["status"] = status_json(s.name);
      touch(*issue);
      return Reply::empty(204);
    }
  return jira_error(400, {"Transition id '" + id->get<std::string>() + "' is not valid for this issue."});
}

// Null and a missing accountId mean different things: null takes the assignee away, a missing one
// is an error.
Reply JiraFake::put_assignee(const httplib::Request& req, const Call& call) {
  Issue* issue = find_issue(call.params.at(0));
  if (!issue) return not_found_issue();
  auto body = parse_json_body(req);
  const json::Value* id = body && body->is_object() ? json::find(*body, "accountId") : nullptr;
  if (!id || !(id->is_string() || id->is_null())) return jira_error(400, {"accountId is required."});
  if (id->is_null()) {
    issue->fields["assignee"] = nullptr;
  } else {
    json::Value user = user_json(id->get<std::string>());
    if (user.is_null())
      return jira_error(400, {}, json::Value{{"assignee", "User '" + id->get<std::string>() + "' cannot be assigned issues."}});
    // Stores a copy of the user as it is now. search compares the accountId inside it with the
    // caller's.
    issue->fields["assignee"] = user;
  }
  touch(*issue);
  return Reply::empty(204);
}

// Collects the complaints about the time, the duration and the comment into one answer, and takes
// an id only when there are none. The comment is optional.
Reply JiraFake::post_worklog(const httplib::Request& req, const Call& call) {
  Issue* issue = find_issue(call.params.at(0));
  if (!issue) return not_found_issue();
  auto body = parse_json_body(req);
  if (!body || !body->is_object()) return jira_error(400, {"Invalid request payload."});
  json::Value errors = json::Value::object();
  std::string started = str_of(*body, "started");
  if (!started_form_ok(started))
    errors["started"] = "Invalid date format. Please enter the date in the format \"yyyy-MM-dd'T'HH:mm:ss.SSSZ\".";
  auto* secs = json::find(*body, "timeSpentSeconds");
  if (!secs || !secs->is_number_integer() || secs->get<long>() <= 0)
    errors["timeLogged"] = "You must indicate the time spent working.";
  if (auto* c = json::find(*body, "comment")) {
    if (auto p = adf_problem(*c)) {
      // Ends the call at once, so a wrong start time or duration in the same request is not
      // reported.
      if (*p == "empty text node") return jira_error(400, {"INVALID_INPUT"});
      errors["comment"] = "Comment: Operation value must be an Atlassian Document (see the Atlassian Document Format)";
    }
  }
  if (!errors.empty()) return jira_error(400, {}, errors);
  std::string id = std::to_string(++next_id_);
  // secs may be null or of the wrong type up to here; the return on errors is what makes this read
  // possible.
  long s = secs->get<long>();
  // timeSpent is in whole minutes, rounded down, so 5400 seconds give "90m" and 90 give "1m";
  // timeSpentSeconds keeps the exact number.
  json::Value log{{"self", self_base() + "/issue/" + issue->id + "/worklog/" + id},
                  {"author", user_json(call.account)},
                  {"started", started},
                  {"timeSpent", fmt::format("{}m", s / 60)},
                  {"timeSpentSeconds", s},
                  {"id", id},
                  {"issueId", issue->id},
                  {"created", jira_time(clock().now())},
                  {"updated", jira_time(clock().now())}};
  if (auto* c = json::find(*body, "comment")) log["comment"] = *c;
  issue->worklogs.push_back(log);
  touch(*issue);
  return Reply::json(201, log);
}

// Serves both API versions: version 3 takes a document, version 2 plain text. Both are stored as
// documents, so the comment list and render give one form whichever way a comment came in.
Reply JiraFake::post_comment(const httplib::Request& req, const Call& call, bool v3) {
  Issue* issue = find_issue(call.params.at(0));
  if (!issue) return not_found_issue();
  auto body = parse_json_body(req);
  const json::Value* b = body && body->is_object() ? json::find(*body, "body") : nullptr;
  json::Value stored;
  if (v3) {
    if (!b) return jira_error(400, {}, json::Value{{"comment", "Comment body can not be empty!"}});
    if (auto p = adf_problem(*b)) {
      if (*p == "empty text node") return jira_error(400, {"INVALID_INPUT"});
      return jira_error(400, {}, json::Value{{"comment", "Comment body is not valid!"}});
    }
    stored = *b;
  } else {
    if (!b || !b->is_string() || text::is_blank(b->get<std::string>()))
      return jira_error(400, {}, json::Value{{"comment", "Comment body can not be empty!"}});
    stored = adf_text(b->get<std::string>());
  }
  std::string id = std::to_string(++next_id_);
  std::string now = jira_time(clock().now());
  json::Value comment{{"self", self_base() + "/issue/" + issue->id + "/comment/" + id},
                      {"id", id},
                      {"author", user_json(call.account)},
                      {"body", stored},
                      {"created", now},
                      {"updated", now}};
  issue->comments.push_back(comment);
  touch(*issue);
  json::Value answer = comment;
  // b is not null here, since both branches above return when the body is missing.
  if (!v3) answer["body"] = *b;  // version 2 speaks plain text
  return Reply::json(201, answer);
}

// With a globalId the call can be repeated: a second post replaces the first link, keeps its id
// and answers 200 instead of 201. Without one, each post adds a link. Unlike the other writes it
// does not touch the issue, so the search order stays.
Reply JiraFake::post_remotelink(const httplib::Request& req, const Call& call) {
  Issue* issue = find_issue(call.params.at(0));
  if (!issue) return not_found_issue();
  auto body = parse_json_body(req);
  const json::Value* object = body && body->is_object() ? json::find(*body, "object") : nullptr;
  json::Value errors = json::Value::object();
  if (!object || !object->is_object() || str_of(*object, "url").empty()) errors["url"] = "'url' is required";
  if (!object || !object->is_object() || str_of(*object, "title").empty()) errors["title"] = "'title' is required";
  if (!errors.empty()) return jira_error(400, {}, errors);
  std::string global = str_of(*body, "globalId");
  for (auto& link : issue->links)
    if (!global.empty() && str_of(link, "globalId") == global) {
      // Copied out before the assignment, which overwrites the whole link including its id.
      json::Value id = link["id"];
      link = *body;
      link["id"] = id;
      return Reply::json(200, json::Value{{"id", id}, {"self", self_base() + "/issue/" + issue->key + "/remotelink/" +
                                                               std::to_string(id.get<long>())}});
    }
  long id = ++next_id_;
  json::Value stored = *body;
  // Replaces an "id" the client may have sent in the body.
  stored["id"] = id;
  issue->links.push_back(stored);
  return Reply::json(201, json::Value{{"id", id}, {"self", self_base() + "/issue/" + issue->key + "/remotelink/" +
                                                           std::to_string(id)}});
}

// A non-empty accountId wins over query and has to match exactly. Otherwise the query is looked
// for, without regard to case, anywhere in the display name or the address.
Reply JiraFake::user_search(const httplib::Request& req) {
  if (!req.has_param("query") && !req.has_param("accountId"))
    return jira_error(400, {"One of 'accountId' or 'query' must be specified."});
  // An empty query is found in every string, so "?query=" lists all accounts.
  std::string q = text::ascii_lower(query_param(req, "query"));
  std::string id = query_param(req, "accountId");
  json::Value out = json::Value::array();
  for (const auto& a : accounts_) {
    std::string acc = str_of(a, "accountId");
    bool hit = !id.empty() ? acc == id
                           : (text::ascii_lower(str_of(a, "displayName")).find(q) != std::string::npos ||
                              text::ascii_lower(str_of(a, "emailAddress")).find(q) != std::string::npos);
    if (hit) out.push_back(user_json(acc));
  }
  return Reply::json(200, out);
}

// Lists the built-in fields, each named by its id with a capital first letter ("issuetype" becomes
// "Issuetype"), then the custom fields. A client finds the id of a custom field by its name here.
Reply JiraFake::fields_list() {
  json::Value out = json::Value::array();
  for (const char* f : {"summary", "status", "assignee", "updated", "description", "priority", "issuetype", "comment"})
    out.push_back(json::Value{{"id", f}, {"key", f}, {"name", std::string(1, char(std::toupper(f[0]))) + (f + 1)},
                              {"custom", false}, {"orderable", true}, {"navigable", true}, {"searchable", true}});
  for (const auto& c : custom_fields_) {
    // Works on a copy, so custom_fields_ keeps just what was seeded.
    json::Value item = c;
    item["key"] = str_of(c, "id");
    item["custom"] = true;
    item["schema"] = json::Value{{"type", "number"}, {"custom", "com.atlassian.jira.plugin.system.customfieldtypes:float"}};
    out.push_back(item);
  }
  return Reply::json(200, out);
}

// Needs a valid token but no particular scope. The id it gives is the current cloud_id_, the one
// that the gateway addresses must carry.
Reply JiraFake::accessible_resources(const httplib::Request& req) {
  std::string auth = req.get_header_value("Authorization");
  if (!auth.starts_with("Bearer ") || !tokens().check("atlassian", auth.substr(7), clock().now()))
    return Reply::json(401, json::Value{{"code", 401}, {"message", "Unauthorized"}});
  return Reply::json(200, json::Value::array({json::Value{
                              {"id", cloud_id_},
                              {"url", origin()},
                              {"name", "fake-site"},
                              {"scopes", json::Value::array({"read:jira-work", "write:jira-work"})},
                              {"avatarUrl", "https://site-admin-avatar-cdn.example/avatars/240/rocket.png"}}}));
}

// For tests: takes the lock itself and returns a copy with all fields and comments, or null when
// the issue does not exist.
json::Value JiraFake::issue(const std::string& key) {
  std::lock_guard lock(mutex());
  const Issue* i = find_issue(key);
  return i ? render(*i, {"*all"}) : json::Value(nullptr);
}

// Null means there is no such issue, an empty array one without work logs. remote_links keeps the
// same distinction.
json::Value JiraFake::worklogs(const std::string& key) {
  std::lock_guard lock(mutex());
  const Issue* i = find_issue(key);
  return i ? json::Value(i->worklogs) : json::Value(nullptr);
}

json::Value JiraFake::remote_links(const std::string& key) {
  std::lock_guard lock(mutex());
  const Issue* i = find_issue(key);
  return i ? json::Value(i->links) : json::Value(nullptr);
}

// Writes past the checks of put_issue and without touch, so "updated" stays unless it is the field
// being set. Keep the shapes search reads: a string in "updated" and a statusCategory inside
// "status". An unknown key is ignored without a sign.
void JiraFake::set_issue_field(const std::string& key, const std::string& field, json::Value value) {
  std::lock_guard lock(mutex());
  if (Issue* i = find_issue(key)) i->fields[field] = std::move(value);
}

}  // namespace vs::fakes
