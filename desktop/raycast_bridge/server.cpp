#include "desktop/raycast_bridge/server.hpp"

#include <fmt/format.h>
#include <httplib.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "desktop/raycast_bridge/routes.hpp"
#include "platform/http/server.hpp"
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

// Database connections handed from one request to the next: opening the file (the
// settings, and the schema read behind the WAL setting) was about half of a short
// request's time. Each is used by one request at a time; a few stay open while idle.
class ConnectionPool {
 public:
  explicit ConnectionPool(std::string path) : path_(std::move(path)) {}

  vs::Result<vs::sqlite::Connection> take() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        auto conn = std::move(idle_.back());
        idle_.pop_back();
        return conn;
      }
    }
    return db::open(path_);
  }

  void give_back(vs::sqlite::Connection conn) {
    // A transaction left open would hold its lock, or its snapshot, into the next request.
    if (conn.in_transaction()) return;
    std::lock_guard lock(mu_);
    if (idle_.size() < kKeepIdle) idle_.push_back(std::move(conn));
  }

 private:
  static constexpr std::size_t kKeepIdle = 4;
  std::string path_;
  std::mutex mu_;
  std::vector<vs::sqlite::Connection> idle_;
};

// One request's connection, back to the pool at the end of the request.
class PooledConnection {
 public:
  explicit PooledConnection(ConnectionPool& pool) : pool_(pool) {
    if (auto c = pool.take()) conn_ = std::move(*c);
  }
  ~PooledConnection() {
    if (conn_) pool_.give_back(std::move(*conn_));
  }
  PooledConnection(const PooledConnection&) = delete;
  PooledConnection& operator=(const PooledConnection&) = delete;
  explicit operator bool() const { return conn_.has_value(); }
  vs::sqlite::Connection& operator*() { return *conn_; }

 private:
  ConnectionPool& pool_;
  std::optional<vs::sqlite::Connection> conn_;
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
    auto r = take_field(pair, "workspace_id", q.workspace_id, seen);
    if (!r) return std::unexpected(r.error());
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
      auto r = take_field(pair, name, *field, seen);
      if (!r) return std::unexpected(r.error());
    }
  }
  if (limit) {
    auto n = parse_u32(*limit);
    if (!n) return std::unexpected(n.error());
    q.limit = *n;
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

// The DOM parser's events, plus a record of the top-level keys, since the DOM keeps only
// the last of two equal keys.
class BodySax : public nlohmann::detail::json_sax_dom_parser<Value> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<Value>;
  explicit BodySax(Value& root) : Base(root, false) {}
  bool start_object(std::size_t n) {
    ++depth_;
    return Base::start_object(n);
  }
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool start_array(std::size_t n) {
    ++depth_;
    return Base::start_array(n);
  }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }
  bool key(std::string& k) {
    if (depth_ == 1 && !keys_.insert(k).second && !duplicate_) duplicate_ = k;
    return Base::key(k);
  }
  bool parse_error(std::size_t pos, const std::string& token, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return Base::parse_error(pos, token, e);
  }
  int depth_ = 0;
  std::set<std::string> keys_;
  std::optional<std::string> duplicate_;
  std::optional<std::string> error_;
};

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

// The first JSON value of the body; what follows it is not examined.
std::expected<Value, BodyError> parse_body(const std::string& body, std::initializer_list<const char*> known_keys) {
  Value root;
  BodySax sax(root);
  bool ok = Value::sax_parse(body, &sax, nlohmann::detail::input_format_t::json, false);
  if (!ok || sax.error_) {
    return std::unexpected(
        BodyError{400, "Failed to parse the request body as JSON: " + sax.error_.value_or("invalid JSON")});
  }
  if (sax.duplicate_ && root.is_object()) {
    for (const char* k : known_keys) {
      if (*sax.duplicate_ == k) return shape_error(fmt::format("duplicate field `{}`", k));
    }
  }
  return root;
}

#define BODY_TRY(decl, expr)                              \
  auto VS_TRY_CAT_(body_r_, __LINE__) = (expr);           \
  if (!VS_TRY_CAT_(body_r_, __LINE__))                    \
    return std::unexpected(VS_TRY_CAT_(body_r_, __LINE__).error()); \
  decl = std::move(*VS_TRY_CAT_(body_r_, __LINE__))

std::expected<routes::UpdateStatusBody, BodyError> status_body(const std::string& text) {
  BODY_TRY(Value root, parse_body(text, {"status", "title"}));
  BODY_TRY(auto fields, body_fields(root, "UpdateStatusBody", {"status", "title"}));
  routes::UpdateStatusBody b;
  BODY_TRY(b.status, required_text(fields[0]));
  BODY_TRY(b.title, optional_text(fields[1]));
  return b;
}

std::expected<routes::AddCommentBody, BodyError> comment_body(const std::string& text) {
  BODY_TRY(Value root, parse_body(text, {"body", "syncToProvider"}));
  BODY_TRY(auto fields, body_fields(root, "AddCommentBody", {"body", "syncToProvider"}));
  routes::AddCommentBody b;
  BODY_TRY(b.body, required_text(fields[0]));
  BODY_TRY(b.sync_to_provider, optional_bool(fields[1]));
  return b;
}

std::expected<routes::AddWorklogBody, BodyError> worklog_body(const std::string& text) {
  BODY_TRY(Value root, parse_body(text, {"startedAt", "timeSpentSeconds", "comment"}));
  BODY_TRY(auto fields, body_fields(root, "AddWorklogBody", {"startedAt", "timeSpentSeconds", "comment"}));
  routes::AddWorklogBody b;
  BODY_TRY(b.started_at, optional_text(fields[0]));
  BODY_TRY(b.time_spent_seconds, required_i64(fields[1]));
  BODY_TRY(b.comment, optional_text(fields[2]));
  return b;
}

// ---- the frame ----

std::optional<std::string> authorization_of(const httplib::Request& req) {
  if (!req.has_header("Authorization")) return std::nullopt;
  return req.get_header_value("Authorization");
}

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

HttpReply from_route(RouteResult r) { return r ? std::move(*r) : error_reply(r.error()); }

HttpReply handle(const BridgeAppState& state, ConnectionPool& pool, const httplib::Request& req) {
  // 1. Route match on the raw target: "/issues/a%2Fb" is the one id "a/b".
  std::string_view target = req.target;
  size_t qmark = target.find('?');
  std::string_view raw_path = target.substr(0, qmark);
  std::string_view raw_query = qmark == std::string_view::npos ? std::string_view() : target.substr(qmark + 1);
  auto match = match_path(raw_path);
  if (!match) return HttpReply{404, {}, {}, {}};
  const bool method_ok = match->post ? req.method == "POST" : (req.method == "GET" || req.method == "HEAD");
  if (!method_ok) return HttpReply{405, {}, {}, {{"Allow", match->post ? "POST" : "GET,HEAD"}}};

  // 2-3. Inputs, and their rejections, before the bridge state or the token count.
  std::optional<routes::TodayQuery> today;
  std::optional<routes::SearchQuery> search;
  if (match->route == Route::today) {
    auto q = today_query(raw_query);
    if (!q) return text_reply(400, "Failed to deserialize query string: " + q.error());
    today = *q;
  } else if (match->route == Route::search) {
    auto q = search_query(raw_query);
    if (!q) return text_reply(400, "Failed to deserialize query string: " + q.error());
    search = *q;
  }
  std::string id;
  if (!match->raw_id.empty()) {
    id = vs::text::percent_decode(match->raw_id);
    if (!vs::text::is_valid_utf8(id)) return text_reply(400, "Invalid URL: Invalid UTF-8 in `id`");
  }
  std::optional<routes::UpdateStatusBody> status_in;
  std::optional<routes::AddCommentBody> comment_in;
  std::optional<routes::AddWorklogBody> worklog_in;
  if (match->post) {
    if (!req.has_header("Content-Type") || !is_json_content_type(req.get_header_value("Content-Type"))) {
      return text_reply(415, "Expected request with `Content-Type: application/json`");
    }
    std::optional<BodyError> bad;
    if (match->route == Route::status) {
      if (auto b = status_body(req.body)) status_in = std::move(*b); else bad = b.error();
    } else if (match->route == Route::comments) {
      if (auto b = comment_body(req.body)) comment_in = std::move(*b); else bad = b.error();
    } else {
      if (auto b = worklog_body(req.body)) worklog_in = std::move(*b); else bad = b.error();
    }
    if (bad) return text_reply(bad->status, bad->message);
  }

  // 4. One connection for the enabled check and the route; failing to open it counts as
  // the bridge being off.
  PooledConnection conn(pool);
  if (!conn) return error_reply({BridgeErrorKind::BridgeDisabled, {}});
  auto enabled = settings::read_bridge_enabled_conn(*conn);
  if (!enabled || !*enabled) return error_reply({BridgeErrorKind::BridgeDisabled, {}});

  const auto authorization = authorization_of(req);
  if (match->route == Route::health) return health(state, *conn, authorization);
  // 5. The token.
  if (!authorized(state, authorization)) return error_reply({BridgeErrorKind::Unauthorized, {}});

  switch (match->route) {
    case Route::today: return from_route(routes::today_handler(*conn, *today));
    case Route::search: return from_route(routes::search_handler(*conn, *search));
    case Route::workspaces: return from_route(routes::workspaces_handler(*conn));
    case Route::issue: return from_route(routes::issue_detail_handler(*conn, id));
    case Route::status: return from_route(routes::update_status_handler(*conn, id, *status_in));
    case Route::comments: return from_route(routes::add_comment_handler(*conn, id, *comment_in));
    case Route::worklogs: return from_route(routes::add_worklog_handler(*conn, id, *worklog_in));
    case Route::health: break;
  }
  return error_reply(BridgeError::internal());
}

void write(const HttpReply& reply, httplib::Response& res) {
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.set_header(name.c_str(), value);
  if (!reply.content_type.empty()) res.set_content(reply.body, reply.content_type.c_str());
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

void build_router(httplib::Server& server, BridgeAppState state) {
  auto shared = std::make_shared<const BridgeAppState>(std::move(state));
  auto pool = std::make_shared<ConnectionPool>(shared->db_path);
  auto handler = [shared, pool](const httplib::Request& req, httplib::Response& res) {
    write(handle(*shared, *pool, req), res);
  };
  // Every path (a decoded "\n" included) reaches the one handler, whatever the method.
  const char* any = "[\\s\\S]*";
  server.Get(any, handler);
  server.Post(any, handler);
  server.Put(any, handler);
  server.Patch(any, handler);
  server.Delete(any, handler);
  server.Options(any, handler);
  // The library's default is SO_REUSEPORT, with which a second program (or a second copy of
  // this one) binds the same port and takes part of the launcher's requests; a port in use
  // must fail the start instead.
  server.set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.set_payload_max_length(kBodyLimit);
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.status == 413 && res.body.empty()) {
      res.set_content("Failed to buffer the request body: length limit exceeded", kTextPlain);
    }
  });
  // One launcher client keeps its connection for many requests.
  server.set_keep_alive_max_count(1000000);
  server.set_tcp_nodelay(true);
  // An idle or stalled connection holds a worker, and with it the stop, for at most this.
  server.set_keep_alive_timeout(1);
  server.set_read_timeout(1, 0);
  server.set_write_timeout(1, 0);
}

vs::Status run_server(BridgeAppState state, std::shared_ptr<std::atomic<uint16_t>> bound_port,
                      std::shared_ptr<ShutdownSignal> shutdown, uint16_t port) {
  const std::string address = "127.0.0.1:" + std::to_string(port);
  vs::http::LoopbackServer server;
  build_router(server.routes(), std::move(state));
  errno = 0;
  auto bound = server.listen(port);
  if (!bound) {
    int err = errno;
    std::string reason = err != 0 ? fmt::format("{} (os error {})", std::strerror(err), err) : bound.error().message;
    return vs::fail(fmt::format("failed to bind {}: {}", address, reason));
  }
  bound_port->store(static_cast<uint16_t>(*bound));
  shutdown->wait();
  // Stops accepting; each connection finishes the request it is serving.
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

RaycastBridgeManager::~RaycastBridgeManager() { stop_server(); }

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

void RaycastBridgeManager::disable() {
  std::lock_guard op(op_mu_);
  stop_locked();
  auto conn = db::open(db_->path);
  if (!conn) return;
  (void)settings::clear_bridge_port_conn(*conn);
  (void)settings::set_bridge_enabled_conn(*conn, false);
}

vs::Status maybe_start_from_settings(const vs::app::AppHandle& app) {
  auto db = app.state<DbState>();
  if (!db) return vs::fail("the database state is not registered");
  auto manager = app.state<RaycastBridgeManager>();
  if (!manager) return vs::fail("the launcher bridge manager is not registered");
  VS_TRY_DECL(auto conn, db::open(db->path));
  VS_TRY_DECL(bool enabled, settings::read_bridge_enabled_conn(conn));
  if (!enabled) return {};
  VS_TRY_DECL(auto hash, token::read_stored_hash(manager->hash_entry()));
  if (!hash) return {};
  (void)manager->start();
  return {};
}

}  // namespace raycast_bridge
