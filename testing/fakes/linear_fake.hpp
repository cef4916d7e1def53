#pragma once
// Linear's GraphQL API as a loopback fake: POST /graphql. Every document is parsed and
// validated against Linear's published schema (graphql_lite.hpp); what the schema refuses
// is answered 400 with the validation errors, as Linear does, and an answer holds only
// the fields the query selects. Fault and log names are "linear.<operation name>".
//
// Root fields it answers: viewer (with assignedIssues(first ≤ 250, after)), issue(id: an
// id or identifier), issues(filter: team.key.eq, number.eq, id.eq; first), team(id)
// (with states), issueUpdate, commentCreate, attachmentLinkURL; a connection holds its
// first n nodes (Linear's 50 when not given). A valid query for
// anything else, or for a field the fake does not hold, answers 500 naming it.
// Failures answer {"errors": [{"message", "extensions"}]}. Every logged exchange also
// carries query, variables and operationName.
//
// Credentials, as Linear takes them: a personal API key only as "Authorization: <key>",
// an OAuth token (TokenBook provider "linear") only as "Authorization: Bearer <token>".
// Anything else answers 400 with an AUTHENTICATION_ERROR.
//
// Seed shape: {"api_keys": {"lin_api_…": userId},
//   "users": [{"id", "name", "email"}],
//   "teams": [{"id", "key", "name", "states": [{"id", "name", "type"}]}],
//   "issues": [{"id", "identifier", "title", "description", "priority", "updatedAt",
//               "completedAt", "canceledAt" (default: the creation time in such a state),
//               "team": teamId, "state": stateName, "assignee": userId,
//               "comments": [{"body", "user": userId, "createdAt"}]}]}
#include <map>
#include <string>
#include <vector>

#include <unordered_map>

#include "testing/fakes/fake_service.hpp"
#include "testing/fakes/graphql_lite.hpp"

namespace vs::fakes {

class LinearFake final : public FakeService {
 public:
  static constexpr std::string_view kDefaultApiKey = "lin_api_fakepersonalkey0000000000000000000000";
  static constexpr std::string_view kDefaultUserId = "8f6a3e1c-2b4d-4c5e-9f70-1a2b3c4d5e6f";
  static constexpr std::string_view kDefaultTeamId = "c3d4e5f6-a7b8-4c9d-8e0f-112233445566";

  explicit LinearFake(FakeEnv env);
  ~LinearFake() override;

  Status seed(const json::Value& data) override;
  json::Value log_extra(const httplib::Request& req) const override;
  void add_api_key(const std::string& key, const std::string& user_id);
  // Returns the issue's id.
  Result<std::string> add_issue(const json::Value& issue);
  json::Value issue(const std::string& id_or_identifier);     // the issue node, null when unknown
  json::Value attachments(const std::string& issue_id);
  std::string graphql_url() const { return origin() + "/graphql"; }

 private:
  struct Resolved {
    json::Value value;
    json::Value error;  // null when resolved
    int status = 200;
  };
  Reply graphql(const httplib::Request& req);
  Resolved resolve(const gql::Field& field, const json::Value& variables, const std::string& viewer);
  std::optional<std::string> viewer_of(const httplib::Request& req);
  json::Value* find_issue(const std::string& id_or_identifier);
  json::Value node(const json::Value& issue) const;
  const json::Value* team(const std::string& id) const;
  std::string new_id();

  std::map<std::string, std::string> api_keys_;  // key → user id
  std::vector<json::Value> users_;
  std::vector<json::Value> teams_;
  std::vector<json::Value> issues_;  // stored with "comments" as a plain array, "archived"
  // Where each issue is in issues_ by id, and the first by identifier; how many each
  // team holds (its next number). Kept with issues_ so that a fake of 10,000 issues is set
  // up and looked up without a walk over all of them.
  std::unordered_map<std::string, size_t> by_id_, by_identifier_;
  std::unordered_map<std::string, size_t> team_issues_;
  void index_issues();
  std::map<std::string, std::vector<json::Value>> attachments_;
  long counter_ = 0;
};

}  // namespace vs::fakes
