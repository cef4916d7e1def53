#include "desktop/raycast_bridge/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "desktop/raycast_bridge/routes.hpp"
#include "platform/sqlite/connection_pool.hpp"
#include "platform/json/json.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

namespace raycast_bridge {

using vs::json::Value;

namespace {

constexpr size_t kBodyLimit = 2 * 1024 * 1024;
constexpr const char* kTextPlain = "text/plain; charset=utf-8";
constexpr int kStartChecks = 50;
constexpr auto kStartPause = std::chrono::milliseconds(20);

HttpReply text_reply(int status, std::string body) { return HttpReply{status, std::move(body), kTextPlain, {}}; }

// How long a request waits for another writer's lock before it is answered "busy".
constexpr auto kBusyWait = std::chrono::milliseconds(250);

// The wait for a lock, one request at a time: the library's busy timeout would wait 5 s
// and say nothing about having waited. Per thread: a request runs on one thread from
// start to end, whichever pooled connection it holds.
struct BusyWait {
  std::chrono::steady_clock::time_point deadline;
  bool gave_up = false;

  static int on_busy(void*, int);
};
thread_local BusyWait t_busy;

int BusyWait::on_busy(void*, int) {
  BusyWait& w = t_busy;
  const auto now = std::chrono::steady_clock::now();
  if (now >= w.deadline) {
    w.gave_up = true;
    return 0;
  }
  std::this_thread::sleep_for(
      std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(2), w.deadline - now));
  return 1;
}

// Database connections handed from one request to the next (the program's pool kind,
// an instance of the bridge's own: its connections wait for locks in their own way).
std::shared_ptr<vs::sqlite::ConnectionPool> bridge_pool(const std::string& path) {
  return vs::sqlite::ConnectionPool::create(path, [](const std::string& p) -> vs::Result<vs::sqlite::Connection> {
    VS_TRY_DECL(auto conn, db::open_unpooled(p));
    sqlite3_busy_handler(conn.handle(), &BusyWait::on_busy, nullptr);
    return conn;
  });
}

// One request's connection, back to the pool at the end of the request.
class PooledConnection {
 public:
  explicit PooledConnection(vs::sqlite::ConnectionPool& pool) {
    if (auto c = pool.take()) {
      db_ = std::move(*c);
      t_busy.deadline = std::chrono::steady_clock::now() + kBusyWait;
      t_busy.gave_up = false;
    }
  }
  PooledConnection(const PooledConnection&) = delete;
  PooledConnection& operator=(const PooledConnection&) = delete;
  explicit operator bool() const { return db_.has_value(); }
  vs::sqlite::Connection& operator*() { return *db_; }
  // A request runs on one worker from start to end; the memo knows which connection it
  // was read on, so one per worker is enough.
  routes::TodayMemo* today_memo() {
    thread_local routes::TodayMemo memo;
    return &memo;
  }
  // The request gave up waiting for another connection's lock.
  bool gave_up_waiting() const { return db_ && t_busy.gave_up; }

 private:
  std::optional<vs::sqlite::Connection> db_;
};

// ---- route table on the raw target ----

enum class Route { health, search, today, workspaces, issue, status, comments, worklogs };

struct PathMatch {
  Route route;
  bool post;
  std::string raw_id;
};

std::optional<PathMatch> match_path(std::string_view path) {
  if (path == "/health") return PathMatch{Route::health, false, {}};
  if (path == "/search") return PathMatch{Route::search, false, {}};
  if (path == "/today") return PathMatch{Route::today, false, {}};
  if (path == "/workspaces") return PathMatch{Route::workspaces, false, {}};
  constexpr std::string_view kIssues = "/issues/";
  if (!path.starts_with(kIssues)) return std::nullopt;
  std::string_view rest = path.substr(kIssues.size());
  size_t slash = rest.find('/');
  std::string_view id = rest.substr(0, slash);
  if (id.empty()) return std::nullopt;
  if (slash == std::string_view::npos) return PathMatch{Route::issue, false, std::string(id)};
  std::string_view tail = rest.substr(slash + 1);
  if (tail == "status") return PathMatch{Route::status, true, std::string(id)};
  if (tail == "comments") return PathMatch{Route::comments, true, std::string(id)};
  if (tail == "worklogs") return PathMatch{Route::worklogs, true, std::string(id)};
  return std::nullopt;
}

// ---- query strings (form encoding) ----

std::string form_decode(std::string_view s) { return vs::text::to_valid_utf8(vs::text::percent_decode(s, true)); }

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs form_pairs(std::string_view query) {
  Pairs pairs;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (part.empty()) continue;
    size_t eq = part.find('=');
    std::string_view name = part.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
    pairs.emplace_back(form_decode(name), form_decode(value));
  }
  return pairs;
}

using QueryError = std::string;

std::expected<uint32_t, QueryError> parse_u32(std::string_view s) {
  if (s.empty()) return std::unexpected("cannot parse integer from empty string");
  if (s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::unexpected("invalid digit found in string");
  uint64_t v = 0;
  bool too_large = false;
  for (char c : s) {
    if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
    if (!too_large) {
      v = v * 10 + static_cast<uint64_t>(c - '0');
      if (v > UINT32_MAX) too_large = true;
    }
  }
  if (too_large) return std::unexpected("number too large to fit in target type");
  return static_cast<uint32_t>(v);
}

// Fills the named text fields; a name given twice is refused.
std::expected<void, QueryError> take_field(const std::pair<std::string, std::string>& pair, std::string_view name,
                                           std::optional<std::string>& field, std::set<std::string>& seen) {
  if (pair.first != name) return {};
  if (!seen.insert(pair.first).second) return std::unexpected("duplicate field `" + pair.first + "`");
  field = pair.second;
  return {};
}

std::expected<routes::TodayQuery, QueryError> today_query(std::string_view raw) {
  routes::TodayQuery q;
  std::set<std::string> seen;
  for (const auto& pair : form_pairs(raw)) {
    VS_TRY(take_field(pair, "workspace_id", q.workspace_id, seen));
  }
  return q;
}

std::expected<routes::SearchQuery, QueryError> search_query(std::string_view raw) {
  routes::SearchQuery q;
  std::set<std::string> seen;
  std::optional<std::string> limit;
  for (const auto& pair : form_pairs(raw)) {
    for (auto [name, field] : {std::pair{"q", &q.q}, std::pair{"workspace_id", &q.workspace_id},
                               std::pair{"limit", &limit}}) {
      VS_TRY(take_field(pair, name, *field, seen));
    }
  }
  if (limit) {
    VS_TRY_DECL(q.limit, parse_u32(*limit));
  }
  return q;
}

// ---- JSON bodies ----

bool is_json_content_type(const std::string& value) {
  std::string type = vs::text::ascii_lower(vs::text::trim(std::string_view(value).substr(0, value.find(';'))));
  if (!type.starts_with("application/")) return false;
  std::string_view sub = std::string_view(type).substr(12);
  return sub == "json" || (sub.size() > 5 && sub.ends_with("+json"));
}

struct BodyError {
  int status;
  std::string message;
};

std::unexpected<BodyError> shape_error(std::string message) {
  return std::unexpected(BodyError{422, "Failed to deserialize the JSON body into the target type: " + message});
}

std::string describe(const Value& v) {
  if (v.is_string()) return "string " + vs::json::dump(v);
  if (v.is_boolean()) return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
  if (v.is_number_integer() || v.is_number_unsigned()) return "integer `" + vs::json::dump(v) + "`";
  if (v.is_number_float()) return "floating point `" + vs::json::dump(v) + "`";
  if (v.is_null()) return "null";
  if (v.is_object()) return "map";
  return "sequence";
}

struct Field {
  const char* key;
  const Value* value;  // nullptr: absent
};

// The fields of a body in declaration order, from an object or a positional array.
std::expected<std::vector<Field>, BodyError> body_fields(const Value& root, std::string_view type_name,
                                                         std::initializer_list<const char*> keys) {
  std::vector<Field> fields;
  if (root.is_object()) {
    for (const char* k : keys) {
      auto it = root.find(k);
      fields.push_back({k, it == root.end() ? nullptr : &*it});
    }
    return fields;
  }
  if (root.is_array()) {
    if (root.size() < keys.size()) {
      return shape_error(fmt::format("invalid length {}, expected struct {} with {} elements", root.size(), type_name,
                                     keys.size()));
    }
    if (root.size() > keys.size()) {
      return std::unexpected(BodyError{400, "Failed to parse the request body as JSON: trailing characters: "
                                            "invalid length " + std::to_string(root.size()) +
                                                ", expected fewer elements in array"});
    }
    size_t i = 0;
    for (const char* k : keys) fields.push_back({k, &root[i++]});
    return fields;
  }
  return shape_error(fmt::format("invalid type: {}, expected struct {}", describe(root), type_name));
}

std::expected<std::string, BodyError> required_text(const Field& f) {
  if (f.value == nullptr) return shape_error(fmt::format("missing field `{}`", f.key));
  if (!f.value->is_string()) return shape_error(fmt::format("{}: invalid type: {}, expected a string", f.key, describe(*f.value)));
  return f.value->get<std::string>();
}

std::expected<std::optional<std::string>, BodyError> optional_text(const Field& f) {
  if (f.value == nullptr || f.value->is_null()) return std::optional<std::string>{};
  if (!f.value->is_string()) return shape_error(fmt::format("{}: invalid type: {}, expected a string", f.key, describe(*f.value)));
  return std::optional<std::string>(f.value->get<std::string>());
}

std::expected<std::optional<bool>, BodyError> optional_bool(const Field& f) {
  if (f.value == nullptr || f.value->is_null()) return std::optional<bool>{};
  if (!f.value->is_boolean()) {
    return shape_error(fmt::format("{}: invalid type: {}, expected a boolean", f.key, describe(*f.value)));
  }
  return std::optional<bool>(f.value->get<bool>());
}

std::expected<int64_t, BodyError> required_i64(const Field& f) {
  if (f.value == nullptr) return shape_error(fmt::format("missing field `{}`", f.key));
  if (f.value->is_number_integer() && !f.value->is_number_unsigned()) return f.value->get<int64_t>();
  if (f.value->is_number_unsigned() && f.value->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
    return static_cast<int64_t>(f.value->get<uint64_t>());
  }
  if (f.value->is_number_unsigned()) {
    return shape_error(fmt::format("{}: invalid value: {}, expected i64", f.key, describe(*f.value)));
  }
  return shape_error(fmt::format("{}: invalid type: {}, expected i64", f.key, describe(*f.value)));
}

// The first JSON value of the body; what follows it is not examined. The bound keeps a
// body of many members or deep nesting from costing more than a small one: no body of
// these routes has more than three fields.
constexpr vs::json::Bounds kBodyBounds{.max_depth = 2, .max_values = 64, .first_value_only = true};

std::expected<Value, BodyError> parse_body(const std::string& body) {
  std::string duplicate;
  auto root = vs::json::parse_bounded(body, kBodyBounds, &duplicate);
  if (!root) {
    if (!duplicate.empty()) return shape_error(fmt::format("duplicate field `{}`", duplicate));
    return std::unexpected(BodyError{400, "Failed to parse the request body as JSON: " + root.error().message});
  }
  return std::move(*root);
}

#define BODY_TRY(decl, expr)                              \
  auto VS_TRY_CAT_(body_r_, __LINE__) = (expr);           \
  if (!VS_TRY_CAT_(body_r_, __LINE__))                    \
    return std::unexpected(VS_TRY_CAT_(body_r_, __LINE__).error()); \
  decl = std::move(*VS_TRY_CAT_(body_r_, __LINE__))

std::expected<routes::UpdateStatusBody, BodyError> status_body(const std::string& text) {
  BODY_TRY(Value root, parse_body(text));
  BODY_TRY(auto fields, body_fields(root, "UpdateStatusBody", {"status", "title"}));
  routes::UpdateStatusBody b;
  BODY_TRY(b.status, required_text(fields[0]));
  BODY_TRY(b.title, optional_text(fields[1]));
  return b;
}

std::expected<routes::AddCommentBody, BodyError> comment_body(const std::string& text) {
  BODY_TRY(Value root, parse_body(text));
  BODY_TRY(auto fields, body_fields(root, "AddCommentBody", {"body", "syncToProvider"}));
  routes::AddCommentBody b;
  BODY_TRY(b.body, required_text(fields[0]));
  BODY_TRY(b.sync_to_provider, optional_bool(fields[1]));
  return b;
}

std::expected<routes::AddWorklogBody, BodyError> worklog_body(const std::string& text) {
  BODY_TRY(Value root, parse_body(text));
  BODY_TRY(auto fields, body_fields(root, "AddWorklogBody", {"startedAt", "timeSpentSeconds", "comment"}));
  routes::AddWorklogBody b;
  BODY_TRY(b.started_at, optional_text(fields[0]));
  BODY_TRY(b.time_spent_seconds, required_i64(fields[1]));
  BODY_TRY(b.comment, optional_text(fields[2]));
  return b;
}

// ---- the frame ----

bool authorized(const BridgeAppState& state, const std::optional<std::string>& authorization) {
  auto token = server::parse_bearer(authorization);
  if (!token) return false;
  auto ok = token::verify_bearer(*token, state.hash_entry);
  return ok && *ok;
}

HttpReply health(const BridgeAppState& state, vs::sqlite::Connection& conn,
                 const std::optional<std::string>& authorization) {
  uint16_t port = 0;
  if (auto p = settings::read_bridge_port_conn(conn); p && *p) port = **p;
  if (!server::parse_bearer(authorization)) {
    Value body = Value::object();
    body["ok"] = true;
    body["bridge"] = "enabled";
    return json_reply(200, body);
  }
  if (!authorized(state, authorization)) return error_reply({BridgeErrorKind::Unauthorized, {}});
  Value active = nullptr;
  if (auto row = conn.query_row("SELECT active_workspace_id FROM app_settings WHERE id = 1"); row && *row) {
    if ((*row)->column_kind(0) == vs::sqlite::Kind::Text) active = (*row)->text(0);
  }
  Value body = Value::object();
  body["ok"] = true;
  body["bridge"] = "enabled";
  body["version"] = state.app_version;
  body["port"] = port;
  body["active_workspace_id"] = active;
  return json_reply(200, body);
}

HttpReply busy_reply() { return HttpReply{503, R"({"error":"busy"})", "application/json", {{"Retry-After", "1"}}}; }

// One request as it goes through the frame's stages.
struct Request {
  enum class Stage { head, auth, body, route };
  uint64_t peer = 0;
  std::string target;  // as sent: the path still percent-encoded, the query with it
  Stage stage = Stage::head;
  bool seen_head = false;
  bool after_head_wait = false;
  bool too_large = false;
  uint64_t dropped = 0;
  PathMatch match{Route::health, false, {}};
  std::string id;
  std::optional<routes::TodayQuery> today;
  std::optional<routes::SearchQuery> search;
  std::optional<std::string> authorization;
  std::optional<uint64_t> content_length;
  std::string body;
  std::optional<HttpReply> reply;  // set by a stage that answers
};

// The checks of the request head that need neither the database nor the secret store, in
// their order; an answer ends the request.
std::optional<HttpReply> head_checks(Request& r, const std::string& method, uint16_t port,
                                     const std::optional<std::string>& host, bool has_origin,
                                     const std::optional<std::string>& content_type) {
  // A page in a browser reaches 127.0.0.1 too (through a rebound name): only requests
  // addressed to the bridge itself, and none sent on behalf of a web origin, go on.
  const std::string p = ":" + std::to_string(port);
  const bool host_ok = host && (*host == "127.0.0.1" + p || vs::text::equals_ascii_ci(*host, "localhost" + p));
  if (!host_ok || has_origin) return HttpReply{403, {}, {}, {}};

  std::string_view target = r.target;
  size_t qmark = target.find('?');
  std::string_view raw_path = target.substr(0, qmark);
  std::string_view raw_query = qmark == std::string_view::npos ? std::string_view() : target.substr(qmark + 1);
  auto match = match_path(raw_path);
  if (!match) return HttpReply{404, {}, {}, {}};
  const bool method_ok = match->post ? method == "POST" : (method == "GET" || method == "HEAD");
  if (!method_ok) return HttpReply{405, {}, {}, {{"Allow", match->post ? "POST" : "GET,HEAD"}}};
  r.match = *match;

  if (match->route == Route::today) {
    auto q = today_query(raw_query);
    if (!q) return text_reply(400, "Failed to deserialize query string: " + q.error());
    r.today = *q;
  } else if (match->route == Route::search) {
    auto q = search_query(raw_query);
    if (!q) return text_reply(400, "Failed to deserialize query string: " + q.error());
    r.search = *q;
  }
  if (!match->raw_id.empty()) {
    r.id = vs::text::percent_decode(match->raw_id);
    if (!vs::text::is_valid_utf8(r.id)) return text_reply(400, "Invalid URL: Invalid UTF-8 in `id`");
  }
  if (match->post && (!content_type || !is_json_content_type(*content_type))) {
    return text_reply(415, "Expected request with `Content-Type: application/json`");
  }
  return std::nullopt;
}

// The enabled check and the token. Answers the health route whole; for the others an
// answer means refused.
std::optional<HttpReply> auth_stage(const BridgeAppState& state, vs::sqlite::ConnectionPool& pool, const Request& r) {
  PooledConnection conn(pool);
  // Failing to open the connection counts as the bridge being off.
  if (!conn) return error_reply({BridgeErrorKind::BridgeDisabled, {}});
  auto enabled = settings::read_bridge_enabled_conn(*conn);
  if (!enabled || !*enabled) return error_reply({BridgeErrorKind::BridgeDisabled, {}});
  if (r.match.route == Route::health) return health(state, *conn, r.authorization);
  if (!authorized(state, r.authorization)) return error_reply({BridgeErrorKind::Unauthorized, {}});
  return std::nullopt;
}

HttpReply route_stage(vs::sqlite::ConnectionPool& pool, const Request& r) {
  std::optional<routes::UpdateStatusBody> status_in;
  std::optional<routes::AddCommentBody> comment_in;
  std::optional<routes::AddWorklogBody> worklog_in;
  if (r.match.post) {
    std::optional<BodyError> bad;
    if (r.match.route == Route::status) {
      if (auto b = status_body(r.body)) status_in = std::move(*b); else bad = b.error();
    } else if (r.match.route == Route::comments) {
      if (auto b = comment_body(r.body)) comment_in = std::move(*b); else bad = b.error();
    } else {
      if (auto b = worklog_body(r.body)) worklog_in = std::move(*b); else bad = b.error();
    }
    if (bad) return text_reply(bad->status, bad->message);
  }
  PooledConnection conn(pool);
  if (!conn) return error_reply(BridgeError::internal());
  RouteResult result = [&]() -> RouteResult {
    switch (r.match.route) {
      case Route::today: return routes::today_handler(*conn, *r.today, vs::time::system_clock(), conn.today_memo());
      case Route::search: return routes::search_handler(*conn, *r.search);
      case Route::workspaces: return routes::workspaces_handler(*conn);
      case Route::issue: return routes::issue_detail_handler(*conn, r.id);
      case Route::status: return routes::update_status_handler(*conn, r.id, *status_in);
      case Route::comments: return routes::add_comment_handler(*conn, r.id, *comment_in);
      case Route::worklogs: return routes::add_worklog_handler(*conn, r.id, *worklog_in);
      case Route::health: break;
    }
    return std::unexpected(BridgeError::internal());
  }();
  if (result) return std::move(*result);
  // A launcher tells "try again" from a fault.
  if (result.error().kind == BridgeErrorKind::Internal && conn.gave_up_waiting()) return busy_reply();
  return error_reply(result.error());
}

// ---- the HTTP server ----
//
// libmicrohttpd serves the connections from one event thread; no thread is tied to an
// idle or slow socket. Database and secret-store work runs on a few workers while the
// request's connection is suspended, so a request waiting on a lock stalls no other
// client. The library's own connection limit refuses new connections, and its timeout
// is one of inactivity (a client sending a byte now and then never meets it), so the
// program accepts connections itself: at the cap the oldest idle one is closed to make
// room, and a request head not complete in time is answered 408 and closed.

using SteadyClock = std::chrono::steady_clock;

constexpr size_t kMaxConnections = 64;
constexpr auto kHeadDeadline = std::chrono::seconds(5);
constexpr size_t kHeadBytes = 64 * 1024;
// The library's per-connection memory: the head must fit in it (else its own 431), so it
// is larger than kHeadBytes, which the frame checks exactly.
constexpr size_t kConnectionMemory = 160 * 1024;
constexpr unsigned kInactivitySeconds = 10;
constexpr int kWorkers = 8;
constexpr auto kSweepEvery = std::chrono::milliseconds(100);
// A connection shut down here that the library has not reported closed after this long
// is dropped from the table.
constexpr auto kForgetClosing = std::chrono::seconds(2);
constexpr auto kLinger = std::chrono::seconds(1);
constexpr size_t kLingerBytes = 8 * 1024 * 1024;
constexpr size_t kMaxLingering = 256;

class HttpServer {
 public:
  explicit HttpServer(BridgeAppState state) : state_(std::move(state)), pool_(bridge_pool(state_.db_path)) {}
  ~HttpServer() { stop(); }
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 127.0.0.1:port and starts serving. A bind failure is its reason.
  vs::Status start(uint16_t port);
  uint16_t port() const { return port_; }
  // Ends every connection and every thread: requests being handled finish, queued ones
  // are answered 503, open sockets are closed.
  void stop();

 private:
  enum class Phase { idle, head, request };
  struct Peer {
    int fd = -1;  // the program's own descriptor of the socket (a dup of the library's)
    SteadyClock::time_point ready_since;  // accepted, or the last reply sent
    Phase phase = Phase::idle;
    bool closing = false;
    SteadyClock::time_point closing_since;
  };

  static MHD_Result on_access(void* cls, MHD_Connection* c, const char* url, const char* method, const char* version,
                              const char* upload, size_t* upload_size, void** con_cls);
  static void* on_uri(void* cls, const char* uri, MHD_Connection* c);
  static void on_completed(void* cls, MHD_Connection* c, void** con_cls, MHD_RequestTerminationCode toe);
  static void on_connection(void* cls, MHD_Connection* c, void** socket_context, MHD_ConnectionNotificationCode toe);

  MHD_Result access(MHD_Connection* c, const char* method, const char* upload, size_t* upload_size, Request& r);
  MHD_Result answer(MHD_Connection* c, const HttpReply& reply);
  MHD_Result submit(MHD_Connection* c, Request& r, std::function<void(Request&)> work);
  void set_phase(uint64_t peer, Phase phase);
  void accept_loop();
  void admit(int fd, const sockaddr_in& addr);
  void sweep();
  void close_peer(Peer& p);
  void linger(int fd);  // under peers_mu_
  void drain_lingering();  // under peers_mu_
  void worker_loop();

  BridgeAppState state_;
  std::shared_ptr<vs::sqlite::ConnectionPool> pool_;
  uint16_t port_ = 0;
  MHD_Daemon* daemon_ = nullptr;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::thread acceptor_;
  bool stopped_ = false;

  std::mutex peers_mu_;
  uint64_t next_peer_ = 1;
  std::map<uint64_t, Peer> peers_;
  std::map<int, uint64_t> unbound_;  // the library's descriptor → peer, until it reports the connection
  struct Lingering {
    int fd;
    SteadyClock::time_point until;
    size_t dropped;
  };
  std::vector<Lingering> lingering_;

  std::mutex work_mu_;
  std::condition_variable work_cv_;
  std::deque<std::function<void()>> work_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

vs::Status HttpServer::start(uint16_t port) {
  port_ = port;
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0) return vs::fail(fmt::format("{} (os error {})", std::strerror(errno), errno));
  // Not SO_REUSEPORT: a second program binding the same port must fail instead of taking
  // part of the launcher's requests.
  int yes = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 128) != 0) {
    int err = errno;
    ::close(listen_fd_);
    listen_fd_ = -1;
    return vs::fail(fmt::format("{} (os error {})", std::strerror(err), err));
  }
  socklen_t len = sizeof addr;
  if (::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) port_ = ntohs(addr.sin_port);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  daemon_ = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_NO_LISTEN_SOCKET |
          MHD_USE_TURBO,
      0, nullptr, nullptr, &HttpServer::on_access, this,
      MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(4 * kMaxConnections),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
      MHD_OPTION_CONNECTION_TIMEOUT, kInactivitySeconds,
      MHD_OPTION_URI_LOG_CALLBACK, &HttpServer::on_uri, this,
      MHD_OPTION_NOTIFY_COMPLETED, &HttpServer::on_completed, this,
      MHD_OPTION_NOTIFY_CONNECTION, &HttpServer::on_connection, this,
      MHD_OPTION_END);
  if (daemon_ == nullptr || wake_fd_ < 0) {
    stop();
    return vs::fail("the HTTP server could not be started");
  }
  for (int i = 0; i < kWorkers; ++i) workers_.emplace_back([this] { worker_loop(); });
  acceptor_ = std::thread([this] { accept_loop(); });
  return {};
}

void HttpServer::stop() {
  if (stopped_) return;
  stopped_ = true;
  if (acceptor_.joinable()) {
    uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    acceptor_.join();
  }
  {
    std::lock_guard lock(work_mu_);
    stopping_ = true;
  }
  work_cv_.notify_all();
  for (auto& w : workers_) w.join();
  workers_.clear();
  if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
  {
    std::lock_guard lock(peers_mu_);
    for (auto& [id, p] : peers_) {
      if (p.fd >= 0) ::close(p.fd);
    }
    peers_.clear();
    unbound_.clear();
    for (auto& l : lingering_) ::close(l.fd);
    lingering_.clear();
  }
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
  listen_fd_ = wake_fd_ = -1;
}

void HttpServer::worker_loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(work_mu_);
      work_cv_.wait(lock, [&] { return stopping_ || !work_.empty(); });
      if (work_.empty()) return;
      task = std::move(work_.front());
      work_.pop_front();
    }
    task();
  }
}

MHD_Result HttpServer::submit(MHD_Connection* c, Request& r, std::function<void(Request&)> work) {
  {
    std::lock_guard lock(work_mu_);
    // Once the workers are told to end, nothing new is handed to them: a connection
    // suspended now would never be resumed.
    if (stopping_) {
      r.reply = error_reply({BridgeErrorKind::BridgeDisabled, {}});
    } else {
      MHD_suspend_connection(c);
      work_.push_back([this, c, &r, work = std::move(work)] {
        bool stopping;
        {
          std::lock_guard l(work_mu_);
          stopping = stopping_;
        }
        // Queued when the stop came: answered at once, so the stop waits only for the
        // requests being handled.
        if (stopping) {
          r.reply = error_reply({BridgeErrorKind::BridgeDisabled, {}});
        } else {
          work(r);
        }
        MHD_resume_connection(c);
      });
    }
  }
  if (r.reply) return answer(c, *r.reply);
  work_cv_.notify_one();
  return MHD_YES;
}

MHD_Result HttpServer::answer(MHD_Connection* c, const HttpReply& reply) {
  MHD_Response* res =
      MHD_create_response_from_buffer(reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
  if (res == nullptr) return MHD_NO;
  if (!reply.content_type.empty()) MHD_add_response_header(res, "Content-Type", reply.content_type.c_str());
  for (const auto& [name, value] : reply.headers) MHD_add_response_header(res, name.c_str(), value.c_str());
  MHD_Result queued = MHD_queue_response(c, static_cast<unsigned>(reply.status), res);
  MHD_destroy_response(res);
  return queued;
}

void* HttpServer::on_uri(void* cls, const char* uri, MHD_Connection* c) {
  auto* self = static_cast<HttpServer*>(cls);
  auto* r = new Request;
  r->target = uri;
  if (const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT)) {
    r->peer = reinterpret_cast<uintptr_t>(info->socket_context);
  }
  self->set_phase(r->peer, Phase::head);
  return r;
}

void HttpServer::on_completed(void* cls, MHD_Connection*, void** con_cls, MHD_RequestTerminationCode) {
  auto* self = static_cast<HttpServer*>(cls);
  auto* r = static_cast<Request*>(*con_cls);
  if (r == nullptr) return;
  self->set_phase(r->peer, Phase::idle);
  delete r;
  *con_cls = nullptr;
}

void HttpServer::on_connection(void* cls, MHD_Connection* c, void** socket_context,
                               MHD_ConnectionNotificationCode toe) {
  auto* self = static_cast<HttpServer*>(cls);
  std::lock_guard lock(self->peers_mu_);
  if (toe == MHD_CONNECTION_NOTIFY_STARTED) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info == nullptr) return;
    auto it = self->unbound_.find(info->connect_fd);
    if (it == self->unbound_.end()) return;
    *socket_context = reinterpret_cast<void*>(static_cast<uintptr_t>(it->second));
    self->unbound_.erase(it);
    return;
  }
  auto id = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(*socket_context));
  auto it = self->peers_.find(id);
  if (it == self->peers_.end()) return;
  self->linger(it->second.fd);
  self->peers_.erase(it);
}

// A socket closed with unread bytes in it is reset, and a client still sending its body
// then loses the reply sent just before. So the program's own descriptor stays open for a
// moment, its write side shut, reading and dropping what still comes.
void HttpServer::linger(int fd) {
  if (fd < 0) return;
  if (lingering_.size() >= kMaxLingering || stopped_) {
    ::close(fd);
    return;
  }
  ::shutdown(fd, SHUT_WR);
  lingering_.push_back(Lingering{fd, SteadyClock::now() + kLinger, 0});
}

void HttpServer::drain_lingering() {
  const auto now = SteadyClock::now();
  char buf[16384];
  for (auto it = lingering_.begin(); it != lingering_.end();) {
    bool done = now >= it->until || it->dropped > kLingerBytes;
    while (!done) {
      ssize_t n = ::recv(it->fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        it->dropped += static_cast<size_t>(n);
        done = it->dropped > kLingerBytes;
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) done = true;
      break;
    }
    if (done) {
      ::close(it->fd);
      it = lingering_.erase(it);
    } else {
      ++it;
    }
  }
}

void HttpServer::set_phase(uint64_t peer, Phase phase) {
  std::lock_guard lock(peers_mu_);
  auto it = peers_.find(peer);
  if (it == peers_.end()) return;
  it->second.phase = phase;
  if (phase == Phase::idle) it->second.ready_since = SteadyClock::now();
}

MHD_Result HttpServer::on_access(void* cls, MHD_Connection* c, const char*, const char* method, const char*,
                                 const char* upload, size_t* upload_size, void** con_cls) {
  auto* self = static_cast<HttpServer*>(cls);
  auto* r = static_cast<Request*>(*con_cls);
  if (r == nullptr) return MHD_NO;
  return self->access(c, method, upload, upload_size, *r);
}

std::optional<std::string> header(MHD_Connection* c, const char* name) {
  const char* v = MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

MHD_Result HttpServer::access(MHD_Connection* c, const char* method, const char* upload, size_t* upload_size,
                              Request& r) {
  // The library queues a reply only from the head's call (and then closes the
  // connection once it is sent) or once the whole request is in; not in between. So a
  // GET waits for its second call; a POST has the token checked from the head's call, and
  // its body is read only after that.
  if (!r.seen_head) {
    r.seen_head = true;
    set_phase(r.peer, Phase::request);
    size_t head_bytes = r.target.size() + std::strlen(method);
    MHD_get_connection_values(
        c, MHD_HEADER_KIND,
        [](void* total, MHD_ValueKind, const char* key, const char* value) -> MHD_Result {
          *static_cast<size_t*>(total) += std::strlen(key) + (value ? std::strlen(value) : 0) + 4;
          return MHD_YES;
        },
        &head_bytes);
    if (head_bytes > kHeadBytes) {
      r.reply = HttpReply{431, {}, {}, {}};
      return answer(c, *r.reply);
    }
    if (auto length = header(c, "Content-Length")) {
      uint64_t n = 0;
      auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
      if (ec == std::errc() && end == length->data() + length->size()) r.content_length = n;
    }
    const bool body_follows = (r.content_length && *r.content_length > 0) ||
                              MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Transfer-Encoding") != nullptr;
    const bool has_origin = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Origin") != nullptr;
    if (auto refused = head_checks(r, method, port_, header(c, "Host"), has_origin, header(c, "Content-Type"))) {
      r.reply = std::move(*refused);
      if (body_follows) return answer(c, *r.reply);
      return MHD_YES;
    }
    r.authorization = header(c, "Authorization");
    r.stage = Request::Stage::auth;
    if (!r.match.post) return MHD_YES;
    r.stage = Request::Stage::body;
    r.after_head_wait = true;
    return submit(c, r, [this](Request& req) {
      if (auto refused = auth_stage(state_, *pool_, req)) {
        req.reply = std::move(*refused);
      } else if (req.content_length && *req.content_length > kBodyLimit) {
        req.reply = text_reply(413, "Failed to buffer the request body: length limit exceeded");
      }
    });
  }
  if (r.reply) {
    // A write refused before its body: a body of a stated length within the cap is read
    // and dropped first, so the connection stays open for the requests sent behind it
    // (answered at once, the library would close it with the body unread).
    if (r.stage == Request::Stage::body && r.content_length && *r.content_length > 0 &&
        *r.content_length <= kBodyLimit) {
      if (r.after_head_wait) {
        r.after_head_wait = false;
        if (*upload_size == 0) return MHD_YES;
      }
      if (*upload_size > 0) {
        *upload_size = 0;
        return MHD_YES;
      }
    }
    *upload_size = 0;
    return answer(c, *r.reply);
  }
  switch (r.stage) {
    case Request::Stage::head:
      return MHD_NO;
    case Request::Stage::auth:
      return submit(c, r, [this](Request& req) {
        if (auto refused = auth_stage(state_, *pool_, req)) {
          req.reply = std::move(*refused);
        } else {
          req.reply = route_stage(*pool_, req);
        }
      });
    case Request::Stage::body:
      if (r.after_head_wait) {
        // The head's call again, after the token check: the body comes next.
        r.after_head_wait = false;
        if (*upload_size == 0) return MHD_YES;
      }
      if (*upload_size > 0) {
        // Counted as it arrives, whatever the framing. Past the cap the rest is read and
        // dropped, for a while, so the 413 can be sent; then the connection is cut.
        if (r.body.size() + *upload_size > kBodyLimit || r.too_large) {
          if (!r.too_large) {
            r.too_large = true;
            r.body.clear();
            r.body.shrink_to_fit();
          }
          r.dropped += *upload_size;
          *upload_size = 0;
          return r.dropped > kBodyLimit ? MHD_NO : MHD_YES;
        }
        r.body.append(upload, *upload_size);
        *upload_size = 0;
        return MHD_YES;
      }
      if (r.too_large) {
        r.reply = text_reply(413, "Failed to buffer the request body: length limit exceeded");
        return answer(c, *r.reply);
      }
      r.stage = Request::Stage::route;
      return submit(c, r, [this](Request& req) { req.reply = route_stage(*pool_, req); });
    case Request::Stage::route:
      *upload_size = 0;
      return MHD_YES;
  }
  return MHD_NO;
}

void HttpServer::accept_loop() {
  std::vector<pollfd> fds;
  for (;;) {
    fds.assign({{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}});
    {
      std::lock_guard lock(peers_mu_);
      for (const auto& l : lingering_) fds.push_back({l.fd, POLLIN, 0});
    }
    const int wait = fds.size() > 2 ? 20 : static_cast<int>(kSweepEvery.count());
    int n = ::poll(fds.data(), fds.size(), wait);
    if (n < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;
    sweep();
    if (n > 0 && (fds[0].revents & POLLIN)) {
      for (;;) {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        admit(fd, addr);
      }
    }
  }
}

void HttpServer::close_peer(Peer& p) {
  if (p.closing) return;
  p.closing = true;
  p.closing_since = SteadyClock::now();
  // The library sees the end of the stream and closes its side itself.
  ::shutdown(p.fd, SHUT_RDWR);
}

void HttpServer::admit(int fd, const sockaddr_in& addr) {
  {
    std::lock_guard lock(peers_mu_);
    size_t open = 0;
    Peer* oldest_idle = nullptr;
    for (auto& [id, p] : peers_) {
      if (p.closing) continue;
      ++open;
      if (p.phase == Phase::idle && (oldest_idle == nullptr || p.ready_since < oldest_idle->ready_since)) {
        oldest_idle = &p;
      }
    }
    if (open >= kMaxConnections) {
      if (oldest_idle == nullptr) {  // every connection is in a request
        ::close(fd);
        return;
      }
      close_peer(*oldest_idle);
    }
    int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
      ::close(fd);
      return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const uint64_t id = next_peer_++;
    peers_[id] = Peer{own, SteadyClock::now(), Phase::idle, false, {}};
    unbound_[fd] = id;
  }
  // The library closes the socket when it cannot take it; the peer is then forgotten by
  // the sweep.
  if (MHD_add_connection(daemon_, fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != MHD_YES) {
    std::lock_guard lock(peers_mu_);
    for (auto it = unbound_.begin(); it != unbound_.end(); ++it) {
      if (it->first == fd) {
        auto p = peers_.find(it->second);
        if (p != peers_.end()) {
          ::close(p->second.fd);
          peers_.erase(p);
        }
        unbound_.erase(it);
        break;
      }
    }
  }
}

void HttpServer::sweep() {
  static constexpr std::string_view k408 =
      "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  const auto now = SteadyClock::now();
  std::lock_guard lock(peers_mu_);
  drain_lingering();
  for (auto it = peers_.begin(); it != peers_.end();) {
    Peer& p = it->second;
    if (p.closing) {
      if (now - p.closing_since > kForgetClosing) {
        ::close(p.fd);
        for (auto u = unbound_.begin(); u != unbound_.end(); ++u) {
          if (u->second == it->first) {
            unbound_.erase(u);
            break;
          }
        }
        it = peers_.erase(it);
        continue;
      }
    } else if (p.phase != Phase::request && now - p.ready_since > kHeadDeadline) {
      // A head begun and not finished hears why; an idle keep-alive connection is just closed.
      if (p.phase == Phase::head) (void)!::send(p.fd, k408.data(), k408.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      close_peer(p);
    }
    ++it;
  }
}

}  // namespace

// ---- shutdown signal ----

void ShutdownSignal::fire() {
  std::lock_guard lock(mu_);
  fired_ = true;
  cv_.notify_all();
}

void ShutdownSignal::wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return fired_; });
}

namespace server {

std::optional<std::string> parse_bearer(const std::optional<std::string>& authorization) {
  if (!authorization) return std::nullopt;
  for (unsigned char c : *authorization) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  }
  constexpr std::string_view kScheme = "Bearer ";
  if (!std::string_view(*authorization).starts_with(kScheme)) return std::nullopt;
  std::string rest = vs::text::trimmed(std::string_view(*authorization).substr(kScheme.size()));
  if (rest.empty()) return std::nullopt;
  return rest;
}

vs::Status run_server(BridgeAppState state, std::shared_ptr<std::atomic<uint16_t>> bound_port,
                      std::shared_ptr<ShutdownSignal> shutdown, uint16_t port) {
  HttpServer server(std::move(state));
  if (auto started = server.start(port); !started) {
    return vs::fail(fmt::format("failed to bind 127.0.0.1:{}: {}", port, started.error().message));
  }
  bound_port->store(server.port());
  shutdown->wait();
  server.stop();
  return {};
}

}  // namespace server

// ---- manager ----

RaycastBridgeManager::RaycastBridgeManager(const vs::app::AppHandle& app, std::shared_ptr<DbState> db,
                                           token::HashEntry hash_entry)
    : app_version_(app.valid() ? app.info().version : std::string()),
      db_(std::move(db)),
      hash_entry_(std::move(hash_entry)) {}

RaycastBridgeManager::~RaycastBridgeManager() {
  {
    std::lock_guard lock(ending_mu_);
    ending_ = true;
  }
  ending_cv_.notify_all();
  stop_server();
}

vs::Result<uint16_t> RaycastBridgeManager::start() {
  std::lock_guard op(op_mu_);
  return start_locked();
}

vs::Result<uint16_t> RaycastBridgeManager::start_locked() {
  stop_locked();
  token::drop_hash_copy(hash_entry_);
  uint16_t port = kDefaultPort;
  {
    VS_TRY_DECL(auto conn, db::open(db_->path));
    VS_TRY(settings::set_bridge_enabled_conn(conn, true));
    VS_TRY_DECL(auto stored, settings::read_bridge_port_conn(conn));
    if (stored) port = *stored;
  }
  auto signal = std::make_shared<ShutdownSignal>();
  {
    std::lock_guard lock(shutdown_mu_);
    shutdown_tx_ = signal;
  }
  BridgeAppState state{db_->path, app_version_, hash_entry_};
  try {
    std::thread thread([state = std::move(state), bound = bound_port_, signal, port]() mutable {
      auto r = server::run_server(std::move(state), bound, signal, port);
      if (!r) vs::log::linef("raycast bridge server exited with error: {}", r.error().message);
    });
    std::lock_guard lock(thread_mu_);
    if (server_thread_ && server_thread_->joinable()) server_thread_->detach();
    server_thread_ = std::move(thread);
  } catch (const std::system_error& e) {
    return vs::fail(e.what());
  }
  uint16_t bound = 0;
  for (int i = 0; i < kStartChecks; ++i) {
    bound = bound_port_->load();
    if (bound != 0) break;
    std::this_thread::sleep_for(kStartPause);
  }
  if (bound == 0) return vs::fail(std::string(kFailedToStart));
  VS_TRY_DECL(auto conn, db::open(db_->path));
  VS_TRY(settings::set_bridge_port_conn(conn, bound));
  return bound;
}

void RaycastBridgeManager::stop_server() {
  std::lock_guard op(op_mu_);
  stop_locked();
}

void RaycastBridgeManager::stop_locked() {
  std::shared_ptr<ShutdownSignal> signal;
  {
    std::lock_guard lock(shutdown_mu_);
    signal = std::move(shutdown_tx_);
    shutdown_tx_.reset();
  }
  if (signal) signal->fire();
  std::optional<std::thread> thread;
  {
    std::lock_guard lock(thread_mu_);
    thread = std::move(server_thread_);
    server_thread_.reset();
  }
  if (thread && thread->joinable()) thread->join();
  bound_port_->store(0);
}

namespace {

// Each try waits this long for the lock, so the manager's end is seen between tries.
constexpr int kOffTryMs = 200;

bool is_busy(const vs::Error& e) {
  const int primary = e.sqlite_code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

vs::Status store_switched_off(vs::sqlite::Connection& conn) {
  VS_TRY_DECL(auto tx, vs::sqlite::Transaction::immediate(conn));
  VS_TRY(settings::clear_bridge_port_conn(conn));
  VS_TRY(settings::set_bridge_enabled_conn(conn, false));
  return tx.commit();
}

}  // namespace

void RaycastBridgeManager::disable() {
  {
    std::lock_guard op(op_mu_);
    stop_locked();
  }
  // The caller holds the command lock throughout: a command sent meanwhile applies after
  // this one, and sees the flag 0.
  std::optional<vs::sqlite::Connection> conn;
  for (;;) {
    vs::Status written;
    if (!conn) {
      if (auto opened = db::open(db_->path)) {
        conn = std::move(*opened);
        (void)conn->set_busy_timeout(kOffTryMs);
      } else {
        written = std::unexpected(opened.error());
      }
    }
    if (conn) written = store_switched_off(*conn);
    if (written || !is_busy(written.error())) return;
    std::unique_lock lock(ending_mu_);
    if (ending_cv_.wait_for(lock, std::chrono::milliseconds(20), [&] { return ending_; })) return;
  }
}

vs::Status maybe_start_from_settings(const vs::app::AppHandle& app) {
  auto db = app.state<DbState>();
  if (!db) return vs::fail("the database state is not registered");
  auto manager = app.state<RaycastBridgeManager>();
  if (!manager) return vs::fail("the launcher bridge manager is not registered");
  auto lock = manager->command_lock();
  VS_TRY_DECL(auto conn, db::open(db->path));
  VS_TRY_DECL(bool enabled, settings::read_bridge_enabled_conn(conn));
  if (!enabled) return {};
  VS_TRY_DECL(auto hash, token::read_stored_hash(manager->hash_entry()));
  if (!hash) return {};
  (void)manager->start();
  return {};
}

}  // namespace raycast_bridge
