/*
 * Serves Linear's GraphQL endpoint from memory. A POST to /graphql enters graphql(), which
 * authenticates the caller, parses the query and checks it against the schema, then has resolve()
 * answer each root field but __typename and projects the result onto the requested selection.
 * Issues live in the vector issues_; by_id_ and by_identifier_ hold positions in it and
 * team_issues_ counts issues per team, so the four must change together. Users and teams must be
 * in place before add_issue() refers to them. Test code fills and reads the same store through
 * seed(), issue() and attachments(), which take the mutex.
 */
#include "testing/fakes/linear_fake.hpp"

#include <fmt/format.h>

#include <regex>
#include <set>

#include "platform/crypto/crypto.hpp"
#include "platform/text/text.hpp"

namespace vs::fakes {
namespace {

// A missing member, one of another type and an empty string all come back as "", which is what
// lets add_issue() treat "" as "use the default".
std::string str_of(const json::Value& obj, const char* key) {
  auto* v = json::find(obj, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// The member's text without a copy; empty when it is not a string.
const std::string& text_of(const json::Value& obj, const char* key) {
  // Static, so the reference stays valid after the return. The other result points into obj and
  // lives only as long as that value is neither changed nor destroyed.
  static const std::string none;
  auto* v = json::find(obj, key);
  return v && v->is_string() ? v->get_ref<const std::string&>() : none;
}

// The extension "type" is "invalid input" whatever the code; an error that needs another type,
// such as the authentication one in graphql(), is built by hand.
json::Value gql_error(const std::string& message, const std::string& code = "INVALID_INPUT") {
  return json::Value{{"message", message}, {"extensions", json::Value{{"code", code}, {"type", "invalid input"}}}};
}

// A null data argument leaves the "data" member out altogether. A reply that must carry "data":
// null cannot be made here.
Reply errors_reply(int status, json::Value error, json::Value data = nullptr) {
  json::Value body{{"errors", json::Value::array({std::move(error)})}};
  if (!data.is_null()) body["data"] = data;
  return Reply::json(status, body);
}

// An explicit operationName wins. Otherwise the name is read from the start of the text: "query
// Viewer { … }" gives "Viewer", while an anonymous operation, or a text that opens with a
// fragment, gives "".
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
  // A seeded null counts as an answer: an issue seeded in "Done" with "completedAt": null keeps
  // null. A value of another type is ignored and the state decides.
  if (auto* v = json::find(in, key); v && (v->is_string() || v->is_null())) return *v;
  return str_of(state, "type") == type ? json::Value(now) : json::Value(nullptr);
}

}  // namespace

// These defaults are there before any seed; seed() adds to them and does not clear them.
LinearFake::LinearFake(FakeEnv env) : FakeService("linear", std::move(env)) {
  api_keys_[std::string(kDefaultApiKey)] = std::string(kDefaultUserId);
  users_.push_back(json::Value{{"id", kDefaultUserId}, {"name", "Lee Linear"}, {"email", "lee@example.com"}});
  users_.push_back(json::Value{{"id", "0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d"}, {"name", "Kim Teammate"},
                               {"email", "kim@example.com"}});
  // add_issue() picks a state by its "name", issueUpdate by its "id", and the "type" decides which
  // of completedAt and canceledAt gets set.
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
        // Names the request after its operation, so "query Viewer { … }" becomes "linear.Viewer".
        // A body that is not a JSON object, or has no operation name, falls back to
        // "linear.graphql".
        auto body = parse_json_body(req);
        std::string op = body && body->is_object() ? operation_of(*body) : std::string();
        return "linear." + (op.empty() ? std::string("graphql") : op);
      });
}

// The route handlers capture this and use the members. The base destructor would run only after
// those members are gone, so the server is stopped here first.
LinearFake::~LinearFake() { stop(); }

// The three members are present for every request, null where the body lacks them. With an object
// body an operation without a name is logged as "", not null.
json::Value LinearFake::log_extra(const httplib::Request& req) const {
  auto body = parse_json_body(req);
  if (!body || !body->is_object()) return json::Value{{"query", nullptr}, {"variables", nullptr}, {"operationName", nullptr}};
  return json::Value{{"query", body->contains("query") ? (*body)["query"] : json::Value(nullptr)},
                     {"variables", body->contains("variables") ? (*body)["variables"] : json::Value(nullptr)},
                     {"operationName", operation_of(*body)}};
}

// Ids are repeatable: the same sequence of calls gives the same ids. The first 16 hash bytes make
// 32 hex digits, and the digits at positions 12 and 16 are replaced by "4" and "8" to give the
// shape of a version 4 UUID. The mutations also advance counter_ for lastSyncId, so they shift the
// ids that follow.
std::string LinearFake::new_id() {
  auto bytes = crypto::sha256(fmt::format("linear-{}", ++counter_));
  std::string hex = crypto::to_hex(std::span<const uint8_t>(bytes.data(), 16));
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-4" + hex.substr(13, 3) + "-8" + hex.substr(17, 3) + "-" +
         hex.substr(20, 12);
}

// A key already known is moved to the new user. The user id is not checked against users_; the
// viewer query answers an unknown one with a blank name and e-mail.
void LinearFake::add_api_key(const std::string& key, const std::string& user_id) {
  std::lock_guard lock(mutex());
  api_keys_[key] = user_id;
}

// The first team with the id wins. The pointer goes into teams_, so it must not be kept across a
// seed() that adds teams.
const json::Value* LinearFake::team(const std::string& id) const {
  for (const auto& t : teams_)
    if (str_of(t, "id") == id) return &t;
  return nullptr;
}

// Unknown teams and states are refused before an id is drawn or anything is stored, so a failed
// call leaves the store and the id sequence as they were.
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
  // Read before this issue is counted: the first issue of team ENG sees 0 and becomes "ENG-1".
  const size_t count = team_issues_[team_id];
  std::string identifier = str_of(in, "identifier").empty() ? fmt::format("{}-{}", str_of(*t, "key"), count + 1)
                                                           : str_of(in, "identifier");
  // Linear's identifier is the team key and the issue's number within the team.
  long number = long(count + 1);
  // A seeded identifier sets the number too: "ENG-42" gives 42, taken after the last dash. Without
  // a dash, or when the rest is no number or too large for a long, the number stays count + 1.
  if (size_t dash = identifier.rfind('-'); dash != std::string::npos) {
    try {
      number = std::stol(identifier.substr(dash + 1));
    } catch (const std::exception&) {
    }
  }
  std::string now = linear_time(clock().now());
  // Unlike an unknown team or state, an unknown assignee is no failure: the issue is stored
  // unassigned. The loop runs to the end, so the last user with a matching id is taken.
  json::Value assignee = nullptr;
  for (const auto& u : users_)
    if (str_of(u, "id") == str_of(in, "assignee")) assignee = json::Value{{"id", u["id"]}, {"name", u["name"]}};
  json::Value comments = json::Value::array();
  if (auto* cs = json::find(in, "comments"); cs && cs->is_array())
    for (const auto& c : *cs) {
      // A comment whose author Linear does not know has a null user.
      json::Value user = nullptr;
      for (const auto& u : users_)
        if (str_of(u, "id") == str_of(c, "user")) user = json::Value{{"id", u["id"]}, {"name", u["name"]}};
      // Comments get a fresh id even when the seed gives one.
      comments.push_back(json::Value{{"id", new_id()},
                                     {"body", str_of(c, "body")},
                                     {"createdAt", str_of(c, "createdAt").empty() ? now : str_of(c, "createdAt")},
                                     {"user", user}});
    }
  // "archived" becomes a real boolean, true only for a JSON true, because the list queries read it
  // with get<bool>(), which throws on other types. "number" is stored so that the issues filter
  // can compare it without parsing the identifier.
  json::Value issue{{"id", id},
                    {"identifier", identifier},
                    {"title", str_of(in, "title")},
                    {"description", in.contains("description") ? in["description"] : json::Value(nullptr)},
                    {"priority", in.contains("priority") ? in["priority"] : json::Value(0)},
                    {"updatedAt", str_of(in, "updatedAt").empty() ? now : str_of(in, "updatedAt")},
                    {"completedAt", closing_time(in, "completedAt", state, "completed", now)},
                    {"canceledAt", closing_time(in, "canceledAt", state, "canceled", now)},
                    {"number", number},
                    {"team", json::Value{{"id", team_id}, {"key", (*t)["key"]}, {"name", (*t)["name"]}}},
                    {"state", state},
                    {"assignee", assignee},
                    {"comments", comments},
                    {"archived", in.contains("archived") && in["archived"] == true}};
  ++team_issues_[team_id];
  // Erasing shifts the position of each later issue, so the indexes have to be rebuilt: with A, B,
  // C at 0, 1, 2, adding A again gives B, C, A. A new id only appends, and two index entries are
  // enough. Attachments are kept by issue id and so survive the replacement.
  if (auto old = by_id_.find(id); old != by_id_.end()) {
    // Added again: the new copy goes last, as a new issue would.
    issues_.erase(issues_.begin() + std::ptrdiff_t(old->second));
    issues_.push_back(std::move(issue));
    index_issues();
  } else {
    by_id_.emplace(id, issues_.size());
    by_identifier_.emplace(identifier, issues_.size());
    issues_.push_back(std::move(issue));
  }
  return id;
}

// Takes no lock itself; add_issue() calls it with the mutex held. emplace keeps an existing entry,
// so of two issues sharing an identifier the earlier one is found by it. The team counts are
// recomputed from what is held, which undoes the extra count of a replaced issue.
void LinearFake::index_issues() {
  by_id_.clear();
  by_identifier_.clear();
  team_issues_.clear();
  for (size_t k = 0; k < issues_.size(); ++k) {
    by_id_.emplace(text_of(issues_[k], "id"), k);
    by_identifier_.emplace(text_of(issues_[k], "identifier"), k);
    ++team_issues_[text_of(issues_[k]["team"], "id")];
  }
}

// Not all or nothing: keys, users and teams added before an issue is refused stay in the store.
Status LinearFake::seed(const json::Value& data) {
  if (!data.is_object()) return fail("linear seed: expected an object");
  {
    // This block ends before the issues are added because add_issue() locks the same mutex itself.
    // It also puts users and teams in first, since add_issue() looks them up.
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

// Accepts an id or an identifier such as "ENG-1", the id first. The pointer goes into issues_ and
// is good only until an issue is added or replaced. Archived issues are found as well.
json::Value* LinearFake::find_issue(const std::string& key) {
  auto at = by_id_.find(key);
  if (at == by_id_.end()) at = by_identifier_.find(key);
  return at == by_identifier_.end() ? nullptr : &issues_[at->second];
}

// Turns a stored issue into its GraphQL form, as a copy: the internal "archived" flag is dropped
// and the comment array is wrapped as {"nodes": […]}.
json::Value LinearFake::node(const json::Value& issue) const {
  json::Value out = json::Value::object();
  for (auto it = issue.begin(); it != issue.end(); ++it) {
    if (it.key() == "archived") continue;
    // The answer takes the first n of them (the connection's "first").
    out[it.key()] = it.key() == "comments" ? json::Value{{"nodes", it.value()}} : it.value();
  }
  return out;
}

json::Value LinearFake::issue(const std::string& key) {
  std::lock_guard lock(mutex());
  json::Value* i = find_issue(key);
  return i ? node(*i) : json::Value(nullptr);
}

// Looks up by the issue's id, under which attachmentLinkURL stores them, even when that mutation
// was called with the identifier.
json::Value LinearFake::attachments(const std::string& issue_id) {
  std::lock_guard lock(mutex());
  return json::Value(attachments_[issue_id]);
}

// Gives the user id behind the request, or nothing when it is refused. An API key is the whole
// header value with no scheme before it; a value starting with "Bearer " is looked up only in the
// token book.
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

// The order of the checks decides which error a client sees: missing query, authentication,
// syntax, choice of operation, schema, variables. Nothing is resolved until all have passed.
// Failed authentication answers 400, so a client has to read the error's code and not just the
// status.
Reply LinearFake::graphql(const httplib::Request& req) {
  auto body = parse_json_body(req);
  if (!body || !body->is_object() || str_of(*body, "query").empty())
    return errors_reply(400, gql_error("Must provide query string.", "GRAPHQL_VALIDATION_FAILED"));
  // Missing or non-object variables become {}, so that the later lookups have an object to read.
  json::Value variables = body->contains("variables") && (*body)["variables"].is_object() ? (*body)["variables"]
                                                                                          : json::Value::object();
  auto viewer = viewer_of(req);
  if (!viewer)
    return errors_reply(400, json::Value{{"message", "Authentication required, not authenticated"},
                                         {"extensions", json::Value{{"type", "authentication error"},
                                                                    {"code", "AUTHENTICATION_ERROR"},
                                                                    {"userPresentableMessage",
                                                                     "You need to authenticate to access this "
                                                                     "operation."}}}});
  auto schema = gql::linear_schema();
  if (!schema) return errors_reply(500, gql_error(schema.error().message, "INTERNAL_SERVER_ERROR"));
  auto ops = gql::parse(str_of(*body, "query"));
  if (!ops) return errors_reply(400, gql_error(ops.error().message, "GRAPHQL_PARSE_FAILED"));
  // Without an operationName the document must hold exactly one operation; with one, the name must
  // match exactly.
  const std::string wanted = str_of(*body, "operationName");
  const gql::Operation* op = nullptr;
  for (const auto& o : *ops)
    if (wanted.empty() ? ops->size() == 1 : o.name == wanted) op = &o;
  if (!op)
    return errors_reply(400, gql_error(wanted.empty() ? "Must provide operation name if query contains multiple operations."
                                                      : "Unknown operation named \"" + wanted + "\".",
                                       "GRAPHQL_VALIDATION_FAILED"));
  auto refused = [](const std::vector<std::string>& messages, const char* code) {
    json::Value errors = json::Value::array();
    for (const auto& m : messages) errors.push_back(gql_error(m, code));
    return Reply::json(400, json::Value{{"errors", errors}});
  };
  if (auto errors = (*schema)->validate(*op); !errors.empty()) return refused(errors, "GRAPHQL_VALIDATION_FAILED");
  if (auto errors = (*schema)->check_variables(*op, variables); !errors.empty()) return refused(errors, "BAD_USER_INPUT");
  // From here op points at run, so run has to outlive the loop below.
  const gql::Operation run = (*schema)->executable(*op, variables);
  op = &run;

  const std::string root = op->kind == "mutation" ? "Mutation" : "Query";
  json::Value data = json::Value::object();
  // Root fields run in order and the first error ends the request. Changes made by earlier fields
  // stay: if the second of two issueUpdate fields fails, the first is still applied though the
  // reply's data is null.
  for (const gql::Field& field : op->selection) {
    if (field.name == "__typename") {
      data[field.alias] = root;
      continue;
    }
    auto resolved = resolve(field, variables, *viewer);
    if (!resolved.error.is_null()) {
      // Built by hand because errors_reply() would drop the null data. The status comes from
      // resolve(): 200 for an entity not found, 400 for a refused argument, 500 for something the
      // fake does not answer.
      Reply r = Reply::json(resolved.status, json::Value{{"errors", json::Value::array({resolved.error})}, {"data", nullptr}});
      return r;
    }
    // resolve() returns whole objects whatever was asked for; the projection works from the
    // field's schema type and selection.
    auto type = (*schema)->field_type(root, field.name);
    auto projected = (*schema)->project(resolved.value, field.selection, type.value_or("String"), variables);
    if (!projected) return errors_reply(500, gql_error(projected.error().message, "INTERNAL_SERVER_ERROR"));
    data[field.alias] = std::move(*projected);
  }
  return Reply::json(200, json::Value{{"data", std::move(data)}});
}

// Each branch answers one root field, and mutations change the store directly. On failure the
// error is set and the value is null, so the caller must test the error first.
LinearFake::Resolved LinearFake::resolve(const gql::Field& field, const json::Value& variables,
                                         const std::string& viewer) {
  // An argument left out and one given as null both read as null.
  auto arg = [&](std::string_view name) {
    const gql::Literal* l = field.argument(name);
    return l ? gql::value_of(*l, variables) : json::Value(nullptr);
  };
  auto ok = [](json::Value v) { return Resolved{std::move(v), nullptr, 200}; };
  auto refused = [](const std::string& message) { return Resolved{nullptr, gql_error(message), 400}; };
  auto not_found = [](const char* what) {
    return Resolved{nullptr, gql_error(std::string("Entity not found: ") + what), 200};
  };
  auto unknown = [&](const std::string& what) {
    return Resolved{nullptr, gql_error("the Linear fake does not answer " + what, "INTERNAL_SERVER_ERROR"), 500};
  };

  if (field.name == "viewer") {
    json::Value out;
    for (const auto& u : users_)
      if (str_of(u, "id") == viewer) out = u;
    if (out.is_null()) out = json::Value{{"id", viewer}, {"name", ""}, {"email", ""}};
    // Plain user fields are already in the copied user; only the assignedIssues connection has to
    // be computed.
    for (const gql::Field& sub : field.selection) {
      if (sub.name != "assignedIssues") continue;
      auto sub_arg = [&](std::string_view name) {
        const gql::Literal* l = sub.argument(name);
        return l ? gql::value_of(*l, variables) : json::Value(nullptr);
      };
      // "first" is required here: leaving it out reads as null and is refused, as are 0 and 251,
      // while 1 and 250 pass.
      json::Value first_v = sub_arg("first");
      if (!first_v.is_number_integer() || first_v.get<long>() < 1 || first_v.get<long>() > 250)
        return refused("first must be between 1 and 250");
      long first = first_v.get<long>();
      // Holds pointers, so only the issues on the requested page are copied. Paging counts within
      // this filtered list, not within issues_.
      std::vector<const json::Value*> mine;
      for (const auto& i : issues_) {
        const json::Value* assignee = json::find(i, "assignee");
        if (!i["archived"].get<bool>() && assignee && assignee->is_object() && text_of(*assignee, "id") == viewer)
          mine.push_back(&i);
      }
      size_t start = 0;
      if (json::Value after = sub_arg("after"); !after.is_null()) {
        // The cursor is the last issue's id: read once, then looked for.
        std::optional<std::string> id;
        // The decoded id must encode back to the same text, so a variant spelling of a cursor is
        // refused even if it decodes to a known id.
        if (after.is_string()) {
          if (auto decoded = crypto::base64url_decode(after.get<std::string>())) {
            id = std::string(decoded->begin(), decoded->end());
            if (crypto::base64url_encode(crypto::as_bytes(*id)) != after.get<std::string>()) id.reset();
          }
        }
        bool found = false;
        // The page starts after the cursor's issue. An issue that has since been archived or
        // reassigned is no longer in the list, which makes its cursor invalid.
        for (size_t k = 0; k < mine.size() && id; ++k)
          if (text_of(*mine[k], "id") == *id) {
            start = k + 1;
            found = true;
          }
        if (!found) return refused("Invalid cursor");
      }
      json::Value nodes = json::Value::array();
      // With five issues, first = 2 and a cursor on the second, start is 2 and end is 4: the third
      // and fourth are returned and hasNextPage is true. A cursor on the last issue gives start =
      // end = 5, an empty page with null cursors.
      size_t end = std::min(mine.size(), start + size_t(first));
      for (size_t k = start; k < end; ++k) nodes.push_back(node(*mine[k]));
      json::Value page{{"hasNextPage", end < mine.size()},
                       {"hasPreviousPage", start > 0},
                       {"startCursor", end > start ? json::Value(crypto::base64url_encode(
                                                         crypto::as_bytes(str_of(*mine[start], "id"))))
                                                   : json::Value(nullptr)},
                       {"endCursor", end > start ? json::Value(crypto::base64url_encode(
                                                       crypto::as_bytes(str_of(*mine[end - 1], "id"))))
                                                 : json::Value(nullptr)}};
      out["assignedIssues"] = json::Value{{"pageInfo", page}, {"nodes", nodes}};
    }
    return ok(std::move(out));
  }

  if (field.name == "issue") {
    json::Value id = arg("id");
    json::Value* i = id.is_string() ? find_issue(id.get<std::string>()) : nullptr;
    if (!i) return not_found("Issue");
    return ok(node(*i));
  }

  if (field.name == "issues") {
    // The filters the client uses: by team key and number, or by id.
    json::Value filter = arg("filter");
    std::optional<std::string> team_key, id;
    std::optional<double> number;
    if (filter.is_object()) {
      // Only these exact shapes are read, and those given must all match. Any other filter, or an
      // extra condition beside "eq", answers 500 instead of being ignored, which would return too
      // many issues.
      for (auto it = filter.begin(); it != filter.end(); ++it) {
        const json::Value& f = it.value();
        if (it.key() == "team" && f.is_object() && f.size() == 1 && f.contains("key") && f["key"].is_object() &&
            f["key"].size() == 1 && f["key"].contains("eq") && f["key"]["eq"].is_string()) {
          team_key = f["key"]["eq"].get<std::string>();
        } else if (it.key() == "number" && f.is_object() && f.size() == 1 && f.contains("eq") && f["eq"].is_number()) {
          number = f["eq"].get<double>();
        } else if (it.key() == "id" && f.is_object() && f.size() == 1 && f.contains("eq") && f["eq"].is_string()) {
          id = f["eq"].get<std::string>();
        } else {
          return unknown("the issue filter " + it.key() + ": " + json::dump(f));
        }
      }
    } else if (!filter.is_null()) {
      return unknown("the issue filter " + json::dump(filter));
    }
    // Unlike in assignedIssues, a missing "first" means 50 here, and a negative one counts as 0
    // and gives an empty list.
    json::Value first_v = arg("first");
    size_t first = first_v.is_number_integer() ? size_t(std::max<long>(0, first_v.get<long>())) : 50;
    json::Value nodes = json::Value::array();
    for (const auto& i : issues_) {
      if (nodes.size() >= first) break;
      if (i["archived"].get<bool>()) continue;
      if (team_key && str_of(i["team"], "key") != *team_key) continue;
      if (number && i["number"].get<double>() != *number) continue;
      if (id && str_of(i, "id") != *id) continue;
      nodes.push_back(node(i));
    }
    return ok(json::Value{{"nodes", nodes},
                          {"pageInfo", json::Value{{"hasNextPage", false}, {"hasPreviousPage", false},
                                                   {"startCursor", nullptr}, {"endCursor", nullptr}}}});
  }

  if (field.name == "team") {
    json::Value id = arg("id");
    const json::Value* t = id.is_string() ? team(id.get<std::string>()) : nullptr;
    if (!t) return not_found("Team");
    return ok(json::Value{{"id", (*t)["id"]}, {"key", (*t)["key"]}, {"name", (*t)["name"]},
                          {"states", json::Value{{"nodes", (*t)["states"]}}}});
  }

  if (field.name == "issueUpdate") {
    json::Value id = arg("id");
    json::Value* i = id.is_string() ? find_issue(id.get<std::string>()) : nullptr;
    if (!i) return not_found("Issue");
    json::Value input = arg("input");
    // The input fields this fake can store. Another one answers 500, so a client does not get
    // success for a change that was not kept.
    static const std::set<std::string> held{"title", "description", "stateId", "assigneeId", "priority"};
    for (auto it = input.begin(); it != input.end(); ++it)
      if (!held.contains(it.key())) return unknown("IssueUpdateInput." + it.key());
    // All changes go into a copy that replaces the stored issue only at the end. A bad assigneeId
    // after a valid title therefore leaves the title unchanged.
    json::Value updated = *i;
    if (input.contains("title")) {
      if (!input["title"].is_string() || text::is_blank(input["title"].get<std::string>()))
        return refused("Argument Validation Error: title should not be empty");
      updated["title"] = input["title"];
    }
    if (input.contains("description")) updated["description"] = input["description"];
    if (input.contains("priority")) updated["priority"] = input["priority"];
    if (input.contains("stateId")) {
      // States are looked up in the issue's own team, so a state id known only to another team is
      // not found.
      const json::Value* t = team(str_of(updated["team"], "id"));
      json::Value state;
      for (const auto& st : (*t)["states"])
        if (input["stateId"].is_string() && str_of(st, "id") == input["stateId"].get<std::string>()) state = st;
      if (state.is_null()) return not_found("WorkflowState");
      // Setting the state it already has keeps the old times. A real change resets both: moving to
      // "Done" sets completedAt to now and canceledAt to null, and moving on to "In Progress"
      // clears both.
      if (str_of(updated["state"], "id") != str_of(state, "id")) {
        const std::string at = linear_time(clock().now());
        updated["completedAt"] = str_of(state, "type") == "completed" ? json::Value(at) : json::Value(nullptr);
        updated["canceledAt"] = str_of(state, "type") == "canceled" ? json::Value(at) : json::Value(nullptr);
      }
      updated["state"] = state;
    }
    // An explicit null unassigns the issue; an id that is not a known user is an error, unlike in
    // add_issue().
    if (input.contains("assigneeId")) {
      json::Value a = nullptr;
      for (const auto& u : users_)
        if (input["assigneeId"].is_string() && str_of(u, "id") == input["assigneeId"].get<std::string>())
          a = json::Value{{"id", u["id"]}, {"name", u["name"]}};
      if (a.is_null() && !input["assigneeId"].is_null()) return not_found("User");
      updated["assignee"] = a;
    }
    // Runs even when the input names no field, so each successful update moves updatedAt.
    updated["updatedAt"] = linear_time(clock().now());
    *i = std::move(updated);
    return ok(json::Value{{"success", true}, {"lastSyncId", ++counter_}, {"issue", node(*i)}});
  }

  if (field.name == "commentCreate") {
    json::Value input = arg("input");
    json::Value* i = input.is_object() ? find_issue(str_of(input, "issueId")) : nullptr;
    if (!i) return not_found("Issue");
    if (text::is_blank(str_of(input, "body"))) return refused("Argument Validation Error: body should not be empty");
    // Stays empty when the viewer's id is not among the users; the comment still carries that id,
    // whereas a seeded comment by an unknown author has a null user.
    std::string name;
    for (const auto& u : users_)
      if (str_of(u, "id") == viewer) name = str_of(u, "name");
    std::string id = new_id();
    json::Value comment{{"id", id},
                        {"body", input["body"]},
                        {"createdAt", linear_time(clock().now())},
                        {"user", json::Value{{"id", viewer}, {"name", name}}}};
    (*i)["comments"].push_back(comment);
    (*i)["updatedAt"] = linear_time(clock().now());
    return ok(json::Value{{"success", true}, {"lastSyncId", ++counter_}, {"comment", comment}});
  }

  if (field.name == "attachmentLinkURL") {
    json::Value issue_id = arg("issueId");
    json::Value* i = issue_id.is_string() ? find_issue(issue_id.get<std::string>()) : nullptr;
    if (!i) return not_found("Issue");
    json::Value url = arg("url");
    // The only test of the URL is that it contains "://".
    if (!url.is_string() || url.get<std::string>().find("://") == std::string::npos)
      return refused("Argument Validation Error: url must be a URL address");
    // Linking the same URL again adds another attachment with its own id. The issue's updatedAt is
    // left alone, unlike after a comment.
    json::Value attachment{{"id", new_id()}, {"url", url}, {"title", arg("title")}};
    attachments_[str_of(*i, "id")].push_back(attachment);
    return ok(json::Value{{"success", true}, {"lastSyncId", ++counter_}, {"attachment", attachment}});
  }

  // Reached by root fields that pass the schema check but have no branch above; they answer 500.
  return unknown("Query or Mutation field " + field.name);
}

}  // namespace vs::fakes
