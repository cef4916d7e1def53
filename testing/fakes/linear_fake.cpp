#include "testing/fakes/linear_fake.hpp"

#include <fmt/format.h>

#include <regex>

#include "platform/crypto/crypto.hpp"
#include "platform/text/text.hpp"

namespace vs::fakes {
namespace {

std::string str_of(const json::Value& obj, const char* key) {
  auto* v = json::find(obj, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

json::Value gql_error(const std::string& message, const std::string& code = "INVALID_INPUT") {
  return json::Value{{"message", message}, {"extensions", json::Value{{"code", code}, {"type", "invalid input"}}}};
}

Reply errors_reply(int status, json::Value error, json::Value data = nullptr) {
  json::Value body{{"errors", json::Value::array({std::move(error)})}};
  if (!data.is_null()) body["data"] = data;
  return Reply::json(status, body);
}

// Variables an operation declares as required (its "$name: Type!" list).
const std::map<std::string, std::vector<std::pair<std::string, std::string>>>& required_variables() {
  static const std::map<std::string, std::vector<std::pair<std::string, std::string>>> table = {
      {"ViewerPing", {}},
      {"AssignedIssues", {{"first", "Int!"}}},
      {"IssueByIdImport", {{"id", "String!"}}},
      {"IssuesByIdentifierImport", {{"ident", "String!"}}},
      {"IssueUpdatedAt", {{"id", "String!"}}},
      {"IssueTeam", {{"id", "String!"}}},
      {"TeamWorkflowStates", {{"id", "String!"}}},
      {"IssueUpdate", {{"id", "String!"}, {"input", "IssueUpdateInput!"}}},
      {"CommentCreate", {{"input", "CommentCreateInput!"}}},
      {"IssueComments", {{"id", "String!"}}},
      {"AttachmentLinkURL", {{"issueId", "String!"}, {"url", "String!"}}},
  };
  return table;
}

std::string operation_of(const json::Value& body) {
  std::string name = str_of(body, "operationName");
  if (!name.empty()) return name;
  static const std::regex op(R"(^\s*(?:query|mutation)\s+([A-Za-z_][A-Za-z0-9_]*))");
  std::smatch m;
  std::string query = str_of(body, "query");
  if (std::regex_search(query, m, op)) return m[1].str();
  return {};
}

// completedAt / canceledAt: as seeded, else the creation time when the issue starts in
// that kind of state.
json::Value closing_time(const json::Value& in, const char* key, const json::Value& state, const char* type,
                         const std::string& now) {
  if (auto* v = json::find(in, key); v && (v->is_string() || v->is_null())) return *v;
  return str_of(state, "type") == type ? json::Value(now) : json::Value(nullptr);
}

}  // namespace

LinearFake::LinearFake(FakeEnv env) : FakeService("linear", std::move(env)) {
  api_keys_[std::string(kDefaultApiKey)] = std::string(kDefaultUserId);
  users_.push_back(json::Value{{"id", kDefaultUserId}, {"name", "Lee Linear"}, {"email", "lee@example.com"}});
  users_.push_back(json::Value{{"id", "0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d"}, {"name", "Kim Teammate"},
                               {"email", "kim@example.com"}});
  teams_.push_back(json::Value{{"id", kDefaultTeamId},
                               {"key", "ENG"},
                               {"name", "Engineering"},
                               {"states", json::Value::array({
                                              json::Value{{"id", "st-backlog"}, {"name", "Backlog"}, {"type", "backlog"}},
                                              json::Value{{"id", "st-todo"}, {"name", "Todo"}, {"type", "unstarted"}},
                                              json::Value{{"id", "st-progress"}, {"name", "In Progress"}, {"type", "started"}},
                                              json::Value{{"id", "st-done"}, {"name", "Done"}, {"type", "completed"}},
                                              json::Value{{"id", "st-canceled"}, {"name", "Canceled"}, {"type", "canceled"}},
                                          })}});
  route(
      "POST", "/graphql", "linear.graphql", [this](const httplib::Request& req) { return graphql(req); },
      [](const httplib::Request& req) {
        auto body = parse_json_body(req);
        std::string op = body && body->is_object() ? operation_of(*body) : std::string();
        return "linear." + (op.empty() ? std::string("graphql") : op);
      });
}

LinearFake::~LinearFake() { stop(); }

json::Value LinearFake::log_extra(const httplib::Request& req) const {
  auto body = parse_json_body(req);
  if (!body || !body->is_object()) return json::Value{{"query", nullptr}, {"variables", nullptr}, {"operationName", nullptr}};
  return json::Value{{"query", body->contains("query") ? (*body)["query"] : json::Value(nullptr)},
                     {"variables", body->contains("variables") ? (*body)["variables"] : json::Value(nullptr)},
                     {"operationName", operation_of(*body)}};
}

std::string LinearFake::new_id() {
  auto bytes = crypto::sha256(fmt::format("linear-{}", ++counter_));
  std::string hex = crypto::to_hex(std::span<const uint8_t>(bytes.data(), 16));
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-4" + hex.substr(13, 3) + "-8" + hex.substr(17, 3) + "-" +
         hex.substr(20, 12);
}

void LinearFake::add_api_key(const std::string& key, const std::string& user_id) {
  std::lock_guard lock(mutex());
  api_keys_[key] = user_id;
}

const json::Value* LinearFake::team(const std::string& id) const {
  for (const auto& t : teams_)
    if (str_of(t, "id") == id) return &t;
  return nullptr;
}

Result<std::string> LinearFake::add_issue(const json::Value& in) {
  std::lock_guard lock(mutex());
  std::string team_id = str_of(in, "team").empty() ? std::string(kDefaultTeamId) : str_of(in, "team");
  const json::Value* t = team(team_id);
  if (!t) return fail("linear issue: unknown team " + team_id);
  std::string state_name = str_of(in, "state").empty() ? "Todo" : str_of(in, "state");
  json::Value state;
  for (const auto& s : (*t)["states"])
    if (str_of(s, "name") == state_name) state = s;
  if (state.is_null()) return fail("linear issue: unknown state " + state_name);
  std::string id = str_of(in, "id").empty() ? new_id() : str_of(in, "id");
  size_t count = 0;
  for (const auto& i : issues_) count += str_of(i["team"], "id") == team_id;
  std::string identifier = str_of(in, "identifier").empty() ? fmt::format("{}-{}", str_of(*t, "key"), count + 1)
                                                           : str_of(in, "identifier");
  std::string now = linear_time(clock().now());
  json::Value assignee = nullptr;
  for (const auto& u : users_)
    if (str_of(u, "id") == str_of(in, "assignee")) assignee = json::Value{{"id", u["id"]}, {"name", u["name"]}};
  json::Value comments = json::Value::array();
  if (auto* cs = json::find(in, "comments"); cs && cs->is_array())
    for (const auto& c : *cs) {
      std::string user_name = "Unknown";
      for (const auto& u : users_)
        if (str_of(u, "id") == str_of(c, "user")) user_name = str_of(u, "name");
      comments.push_back(json::Value{{"id", new_id()},
                                     {"body", str_of(c, "body")},
                                     {"createdAt", str_of(c, "createdAt").empty() ? now : str_of(c, "createdAt")},
                                     {"user", json::Value{{"name", user_name}}}});
    }
  json::Value issue{{"id", id},
                    {"identifier", identifier},
                    {"title", str_of(in, "title")},
                    {"description", in.contains("description") ? in["description"] : json::Value(nullptr)},
                    {"priority", in.contains("priority") ? in["priority"] : json::Value(0)},
                    {"updatedAt", str_of(in, "updatedAt").empty() ? now : str_of(in, "updatedAt")},
                    {"completedAt", closing_time(in, "completedAt", state, "completed", now)},
                    {"canceledAt", closing_time(in, "canceledAt", state, "canceled", now)},
                    {"team", json::Value{{"id", team_id}}},
                    {"state", state},
                    {"assignee", assignee},
                    {"comments", comments},
                    {"archived", in.contains("archived") && in["archived"] == true}};
  std::erase_if(issues_, [&](const json::Value& i) { return str_of(i, "id") == id; });
  issues_.push_back(std::move(issue));
  return id;
}

Status LinearFake::seed(const json::Value& data) {
  if (!data.is_object()) return fail("linear seed: expected an object");
  {
    std::lock_guard lock(mutex());
    if (auto* keys = json::find(data, "api_keys"); keys && keys->is_object())
      for (auto it = keys->begin(); it != keys->end(); ++it)
        if (it.value().is_string()) api_keys_[it.key()] = it.value().get<std::string>();
    if (auto* us = json::find(data, "users"); us && us->is_array())
      for (const auto& u : *us) users_.push_back(u);
    if (auto* ts = json::find(data, "teams"); ts && ts->is_array())
      for (const auto& t : *ts) teams_.push_back(t);
  }
  if (auto* is = json::find(data, "issues"); is && is->is_array())
    for (const auto& i : *is) VS_TRY(add_issue(i));
  return {};
}

json::Value* LinearFake::find_issue(const std::string& key) {
  for (auto& i : issues_)
    if (str_of(i, "id") == key || str_of(i, "identifier") == key) return &i;
  return nullptr;
}

json::Value LinearFake::node(const json::Value& issue) const {
  json::Value out = issue;
  out.erase("archived");
  // Linear keeps at most the first 50 comments in the answer to comments(first: 50).
  json::Value nodes = json::Value::array();
  for (size_t i = 0; i < issue["comments"].size() && i < 50; ++i) nodes.push_back(issue["comments"][i]);
  out["comments"] = json::Value{{"nodes", nodes}};
  return out;
}

json::Value LinearFake::issue(const std::string& key) {
  std::lock_guard lock(mutex());
  json::Value* i = find_issue(key);
  return i ? node(*i) : json::Value(nullptr);
}

json::Value LinearFake::attachments(const std::string& issue_id) {
  std::lock_guard lock(mutex());
  return json::Value(attachments_[issue_id]);
}

std::optional<std::string> LinearFake::viewer_of(const httplib::Request& req) {
  std::string auth = req.get_header_value("Authorization");
  if (auth.starts_with("Bearer ")) {
    // Personal keys are refused in the Bearer form, as Linear does.
    auto token = tokens().check("linear", auth.substr(7), clock().now());
    if (token) return token->subject;
    return std::nullopt;
  }
  auto it = api_keys_.find(auth);
  if (it != api_keys_.end()) return it->second;
  return std::nullopt;
}

Reply LinearFake::graphql(const httplib::Request& req) {
  auto body = parse_json_body(req);
  if (!body || !body->is_object() || str_of(*body, "query").empty()) {
    Reply r = errors_reply(400, gql_error("Must provide query string.", "GRAPHQL_VALIDATION_FAILED"));
    return r;
  }
  std::string op = operation_of(*body);
  json::Value variables = body->contains("variables") && (*body)["variables"].is_object() ? (*body)["variables"]
                                                                                          : json::Value::object();
  auto answer = [](Reply r) { return r; };
  auto viewer = viewer_of(req);
  if (!viewer)
    return answer(errors_reply(400, json::Value{{"message", "Authentication required, not authenticated"},
                                                {"extensions", json::Value{{"type", "authentication error"},
                                                                           {"code", "AUTHENTICATION_ERROR"},
                                                                           {"userPresentableMessage",
                                                                            "You need to authenticate to access this "
                                                                            "operation."}}}}));
  auto known = required_variables().find(op);
  if (known == required_variables().end())
    return answer(errors_reply(400, gql_error("Unknown operation \"" + op + "\".", "GRAPHQL_VALIDATION_FAILED")));
  for (const auto& [name, type] : known->second) {
    auto* v = json::find(variables, name);
    if (!v || v->is_null())
      return answer(errors_reply(
          400, gql_error("Variable \"$" + name + "\" of required type \"" + type + "\" was not provided.",
                         "GRAPHQL_VALIDATION_FAILED")));
  }
  auto var = [&](const char* name) { return str_of(variables, name); };
  auto data = [&](json::Value d) { return answer(Reply::json(200, json::Value{{"data", std::move(d)}})); };
  auto not_found = [&](const char* what) {
    return answer(Reply::json(200, json::Value{{"errors", json::Value::array({gql_error(std::string("Entity not found: ") + what)})},
                                               {"data", nullptr}}));
  };

  if (op == "ViewerPing") return data(json::Value{{"viewer", json::Value{{"id", *viewer}}}});

  if (op == "AssignedIssues") {
    const auto& first_v = variables["first"];
    if (!first_v.is_number_integer() || first_v.get<long>() < 1 || first_v.get<long>() > 250)
      return answer(errors_reply(400, gql_error("first must be between 1 and 250")));
    long first = first_v.get<long>();
    std::vector<const json::Value*> mine;
    for (const auto& i : issues_)
      if (!i["archived"].get<bool>() && i["assignee"].is_object() && str_of(i["assignee"], "id") == *viewer)
        mine.push_back(&i);
    size_t start = 0;
    if (auto* after = json::find(variables, "after"); after && !after->is_null()) {
      bool found = false;
      for (size_t k = 0; k < mine.size() && after->is_string(); ++k)
        if (crypto::base64url_encode(crypto::as_bytes(str_of(*mine[k], "id"))) == after->get<std::string>()) {
          start = k + 1;
          found = true;
        }
      if (!found) return answer(errors_reply(400, gql_error("Invalid cursor")));
    }
    json::Value nodes = json::Value::array();
    size_t end = std::min(mine.size(), start + size_t(first));
    for (size_t k = start; k < end; ++k) nodes.push_back(node(*mine[k]));
    json::Value page{{"hasNextPage", end < mine.size()},
                     {"endCursor", end > start ? json::Value(crypto::base64url_encode(
                                                      crypto::as_bytes(str_of(*mine[end - 1], "id"))))
                                               : json::Value(nullptr)}};
    return data(json::Value{
        {"viewer", json::Value{{"assignedIssues", json::Value{{"pageInfo", page}, {"nodes", nodes}}}}}});
  }

  if (op == "IssueByIdImport" || op == "IssueUpdatedAt" || op == "IssueTeam") {
    json::Value* i = find_issue(var("id"));
    if (!i) return not_found("Issue");
    json::Value n = node(*i);
    if (op == "IssueTeam") return data(json::Value{{"issue", json::Value{{"team", n["team"]}}}});
    if (op == "IssueUpdatedAt")
      return data(json::Value{{"issue", json::Value{{"id", n["id"]},
                                                    {"identifier", n["identifier"]},
                                                    {"title", n["title"]},
                                                    {"description", n["description"]},
                                                    {"updatedAt", n["updatedAt"]},
                                                    {"state", json::Value{{"name", n["state"]["name"]},
                                                                          {"type", n["state"]["type"]}}}}}});
    return data(json::Value{{"issue", n}});
  }

  if (op == "IssuesByIdentifierImport") {
    json::Value nodes = json::Value::array();
    for (const auto& i : issues_)
      if (str_of(i, "identifier") == var("ident")) nodes.push_back(node(i));
    return data(json::Value{{"issues", json::Value{{"nodes", nodes}}}});
  }

  if (op == "IssueComments") {
    json::Value* i = find_issue(var("id"));
    if (!i) return not_found("Issue");
    json::Value nodes = json::Value::array();
    for (const auto& c : (*i)["comments"])
      nodes.push_back(json::Value{{"id", c["id"]},
                                  {"body", c["body"]},
                                  {"createdAt", c["createdAt"]},
                                  {"user", c.contains("user") && c["user"].contains("id")
                                               ? json::Value{{"id", c["user"]["id"]}}
                                               : json::Value(nullptr)}});
    return data(json::Value{{"issue", json::Value{{"comments", json::Value{{"nodes", nodes}}}}}});
  }

  if (op == "TeamWorkflowStates") {
    const json::Value* t = team(var("id"));
    if (!t) return not_found("Team");
    return data(json::Value{{"team", json::Value{{"id", (*t)["id"]}, {"states", json::Value{{"nodes", (*t)["states"]}}}}}});
  }

  if (op == "IssueUpdate") {
    json::Value* i = find_issue(var("id"));
    if (!i) return not_found("Issue");
    const json::Value& input = variables["input"];
    if (!input.is_object()) return answer(errors_reply(400, gql_error("Argument Validation Error")));
    static const std::set<std::string> allowed{"title", "description", "stateId", "assigneeId", "priority"};
    for (auto it = input.begin(); it != input.end(); ++it)
      if (!allowed.contains(it.key()))
        return answer(errors_reply(400, gql_error("Field \"" + it.key() + "\" is not defined by type \"IssueUpdateInput\".",
                                                  "GRAPHQL_VALIDATION_FAILED")));
    json::Value updated = *i;
    if (input.contains("title")) {
      if (!input["title"].is_string() || text::is_blank(input["title"].get<std::string>()))
        return answer(errors_reply(400, gql_error("Argument Validation Error: title should not be empty")));
      updated["title"] = input["title"];
    }
    if (input.contains("description")) updated["description"] = input["description"];
    if (input.contains("priority")) updated["priority"] = input["priority"];
    if (input.contains("stateId")) {
      const json::Value* t = team(str_of(updated["team"], "id"));
      json::Value state;
      for (const auto& s : (*t)["states"])
        if (input["stateId"].is_string() && str_of(s, "id") == input["stateId"].get<std::string>()) state = s;
      if (state.is_null()) return not_found("WorkflowState");
      if (str_of(updated["state"], "id") != str_of(state, "id")) {
        const std::string at = linear_time(clock().now());
        updated["completedAt"] = str_of(state, "type") == "completed" ? json::Value(at) : json::Value(nullptr);
        updated["canceledAt"] = str_of(state, "type") == "canceled" ? json::Value(at) : json::Value(nullptr);
      }
      updated["state"] = state;
    }
    if (input.contains("assigneeId")) {
      json::Value a = nullptr;
      for (const auto& u : users_)
        if (input["assigneeId"].is_string() && str_of(u, "id") == input["assigneeId"].get<std::string>())
          a = json::Value{{"id", u["id"]}, {"name", u["name"]}};
      if (a.is_null() && !input["assigneeId"].is_null()) return not_found("User");
      updated["assignee"] = a;
    }
    updated["updatedAt"] = linear_time(clock().now());
    *i = std::move(updated);
    return data(json::Value{{"issueUpdate", json::Value{{"success", true},
                                                        {"issue", json::Value{{"id", (*i)["id"]},
                                                                              {"identifier", (*i)["identifier"]},
                                                                              {"updatedAt", (*i)["updatedAt"]}}}}}});
  }

  if (op == "CommentCreate") {
    const json::Value& input = variables["input"];
    json::Value* i = input.is_object() ? find_issue(str_of(input, "issueId")) : nullptr;
    if (!i) return not_found("Issue");
    if (text::is_blank(str_of(input, "body")))
      return answer(errors_reply(400, gql_error("Argument Validation Error: body should not be empty")));
    std::string name;
    for (const auto& u : users_)
      if (str_of(u, "id") == *viewer) name = str_of(u, "name");
    std::string id = new_id();
    (*i)["comments"].push_back(json::Value{{"id", id},
                                           {"body", input["body"]},
                                           {"createdAt", linear_time(clock().now())},
                                           {"user", json::Value{{"id", *viewer}, {"name", name}}}});
    (*i)["updatedAt"] = linear_time(clock().now());
    return data(json::Value{{"commentCreate", json::Value{{"success", true}, {"comment", json::Value{{"id", id}}}}}});
  }

  // AttachmentLinkURL
  json::Value* i = find_issue(var("issueId"));
  if (!i) return not_found("Issue");
  std::string url = var("url");
  if (url.find("://") == std::string::npos)
    return answer(errors_reply(400, gql_error("Argument Validation Error: url must be a URL address")));
  std::string id = new_id();
  attachments_[str_of(*i, "id")].push_back(json::Value{{"id", id}, {"url", url}, {"title", variables.contains("title") ? variables["title"] : json::Value(nullptr)}});
  return data(json::Value{{"attachmentLinkURL", json::Value{{"success", true}, {"attachment", json::Value{{"id", id}}}}}});
}

}  // namespace vs::fakes
