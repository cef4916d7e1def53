#pragma once
// The bridge's routes after the prelude: each takes the request's own connection and its
// decoded inputs and gives the reply, or the error the frame renders.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/json.hpp"
#include "platform/sqlite/sqlite.hpp"
#include "platform/time/time.hpp"

namespace raycast_bridge {

// The error of every route. Internal carries no detail: nothing of the database reaches
// the client.
enum class BridgeErrorKind { Unauthorized, BridgeDisabled, NotFound, BadRequest, Internal };
struct BridgeError {
  BridgeErrorKind kind;
  std::string message;  // BadRequest only
  static BridgeError bad_request(std::string m) { return {BridgeErrorKind::BadRequest, std::move(m)}; }
  static BridgeError internal() { return {BridgeErrorKind::Internal, {}}; }
  static BridgeError not_found() { return {BridgeErrorKind::NotFound, {}}; }
};
int status_of(const BridgeError& e);
// {"error":"..."}
std::string error_body(const BridgeError& e);

struct HttpReply {
  int status = 200;
  std::string body;
  std::string content_type;  // empty: no body
  std::vector<std::pair<std::string, std::string>> headers;
};
HttpReply json_reply(int status, const vs::json::Value& value);
HttpReply error_reply(const BridgeError& e);

using RouteResult = std::expected<HttpReply, BridgeError>;

namespace routes {

struct TodayQuery {
  std::optional<std::string> workspace_id;
};
struct SearchQuery {
  std::optional<std::string> q;
  std::optional<std::string> workspace_id;
  std::optional<uint32_t> limit;
};
struct UpdateStatusBody {
  std::string status;
  std::optional<std::string> title;
};
struct AddCommentBody {
  std::string body;
  std::optional<bool> sync_to_provider;
};
struct AddWorklogBody {
  std::optional<std::string> started_at;
  int64_t time_spent_seconds = 0;
  std::optional<std::string> comment;
};

inline constexpr std::string_view kStatusVocabularyMessage =
    "status must be one of backlog, todo, in_progress, done, canceled";

// Free text to an FTS5 match: each word a quoted prefix phrase, the characters FTS5 would
// read as syntax removed.
std::string build_fts_query(std::string_view text);

// The last /today reply a connection gave, given again while nothing was committed to the
// database (by any connection, this one included) and the day and the workspace asked for
// are the same: a launcher asks for the board far more often than it changes.
struct TodayMemo {
  uint64_t connection = 0;  // the serial of the connection it was read on
  int64_t data_version = -1;
  int64_t own_changes = -1;
  std::string date;
  vs::time::Instant day_start{};
  std::string workspace;
  std::string body;
};

// With a memo an unchanged board is not read again; a memo read on another connection is
// read again (the commit mark only means something on the connection that took it).
RouteResult today_handler(vs::sqlite::Connection& conn, const TodayQuery& query,
                          const vs::time::Clock& clock = vs::time::system_clock(), TodayMemo* memo = nullptr);
RouteResult search_handler(vs::sqlite::Connection& conn, const SearchQuery& query);
RouteResult workspaces_handler(vs::sqlite::Connection& conn);
RouteResult issue_detail_handler(vs::sqlite::Connection& conn, const std::string& id);
RouteResult update_status_handler(vs::sqlite::Connection& conn, const std::string& id, const UpdateStatusBody& body,
                                  const vs::time::Clock& clock = vs::time::system_clock());
RouteResult add_comment_handler(vs::sqlite::Connection& conn, const std::string& id, const AddCommentBody& body);
RouteResult add_worklog_handler(vs::sqlite::Connection& conn, const std::string& id, const AddWorklogBody& body,
                                const vs::time::Clock& clock = vs::time::system_clock());

}  // namespace routes
}  // namespace raycast_bridge
