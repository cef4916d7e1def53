/*
 * Runs a TLS server whose routes are answered by registered handlers, with delays and faults added
 * on request. A request passes through serve(): wait out the latency, take a fault, run the
 * handler or replace its answer, send, then record the exchange. state_mutex_ guards the settings,
 * the log and the stop flag; data_mutex_ is held around handlers, so one service runs them one at
 * a time. Stopping sets the flag and wakes waiting requests before the server is shut down. A
 * movable clock, a token table and JSON-lines logging complete it.
 */
#include "testing/fakes/fake_service.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/text/text.hpp"

namespace vs::fakes {

// ---- clock ----

time::Instant FakeClock::now() const {
  std::lock_guard lock(m_);
  // A fixed time wins over everything; without one the wall clock is used, moved by shift_.
  if (fixed_) return *fixed_;
  return time::system_clock().now() + shift_;
}

void FakeClock::set(time::Instant t) {
  std::lock_guard lock(m_);
  fixed_ = t;
}

void FakeClock::advance(time::Duration d) {
  std::lock_guard lock(m_);
  // Moves whichever time is in force. With a fixed time shift_ stays as it was, so it applies
  // again only if fixed_ is cleared without it.
  if (fixed_) {
    *fixed_ += d;
  } else {
    shift_ += d;
  }
}

void FakeClock::follow_wall_clock() {
  std::lock_guard lock(m_);
  // Both are cleared, so that earlier advances do not leave the clock ahead of the wall clock.
  fixed_.reset();
  shift_ = time::Duration{0};
}

std::string linear_time(time::Instant t) { return time::format_db_clock(t); }

std::string jira_time(time::Instant t) {
  std::string s = time::format_db_clock(t);
  // Turns "09.123Z" into "09.123+0000". Without a colon in the offset, parse_rfc3339 refuses it
  // and parse_timestamp_pattern takes it.
  s.pop_back();  // "Z"
  return s + "+0000";
}

std::string github_time(time::Instant t) {
  std::string s = time::format_db_clock(t);
  // The first 19 characters end with the seconds, so milliseconds are cut off rather than rounded.
  return s.substr(0, 19) + "Z";
}

// ---- tokens ----

void TokenBook::add(std::string token, Token info) {
  std::lock_guard lock(m_);
  // Adding a known token again replaces what was stored for it.
  tokens_[std::move(token)] = std::move(info);
}

void TokenBook::revoke(const std::string& token) {
  std::lock_guard lock(m_);
  tokens_.erase(token);
}

std::optional<TokenBook::Token> TokenBook::check(const std::string& provider, const std::string& token,
                                                 time::Instant now) const {
  std::lock_guard lock(m_);
  auto it = tokens_.find(token);
  // An unknown token and one of another provider give the same empty answer, as does an expired
  // one.
  if (it == tokens_.end() || it->second.provider != provider) return std::nullopt;
  // The expiry instant itself already counts as expired; a token without one does not expire.
  // Expired entries stay in the table, so moving the clock back makes them valid again.
  if (it->second.expires_at && now >= *it->second.expires_at) return std::nullopt;
  return it->second;
}

// ---- replies ----

Reply Reply::json(int status, const json::Value& body) {
  Reply r;
  r.status = status;
  r.body = json::dump(body);
  return r;
}

Reply Reply::empty(int status) {
  Reply r;
  r.status = status;
  // With body and type both empty, serve() sets no content at all.
  r.content_type.clear();
  return r;
}

Reply Reply::redirect(std::string location) {
  Reply r;
  r.status = 302;
  r.content_type = "text/html";
  r.body = "<html><body>Redirecting</body></html>";
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

json::Value to_json(const Exchange& e) {
  json::Value out = json::Value::object();
  out["method"] = e.method;
  out["url"] = e.url;
  out["headers"] = e.headers;
  out["body"] = e.body;
  out["status"] = e.status;
  out["response"] = e.response;
  // Copied last, so an extra field with the same name as a standard one replaces it.
  if (e.extra.is_object())
    for (auto it = e.extra.begin(); it != e.extra.end(); ++it) out[it.key()] = it.value();
  return out;
}

FakeEnv FakeEnv::make() {
  // Copies of the result share this clock and token book through the pointers, so services given
  // the same environment see the same time and tokens; another make() starts with fresh ones.
  return FakeEnv{testing::process_test_ca(), std::make_shared<FakeClock>(), std::make_shared<TokenBook>()};
}

// ---- service ----

namespace {

// An empty text becomes null, JSON becomes its value, and anything else is kept as a plain string
// so that it still shows in the log.
json::Value json_or_text(const std::string& text) {
  if (text.empty()) return nullptr;
  auto parsed = json::parse(text);
  if (parsed) return *parsed;
  return text;
}

// One mutex for the process, not one per service, since several services may append to the same
// file.
std::mutex& log_file_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

FakeService::FakeService(std::string name, FakeEnv env)
    : name_(std::move(name)), env_(std::move(env)), server_(http::ServerTls{env_.ca.cert_file, env_.ca.key_file}) {
  // The environment is read once, here; a later change does not affect a service already built.
  if (const char* file = std::getenv("VORN_FAKE_LOG")) log_file_ = file;
  log_dir_ = request_log_dir();
}

// Requests still waiting use this object's mutex and condition variable, so they are woken before
// the members go.
FakeService::~FakeService() { stop(); }

Result<int> FakeService::start(int port) {
  {
    std::lock_guard lock(state_mutex_);
    // Cleared so that a service can be started again after stop(); otherwise waits would end at
    // once.
    stopping_ = false;
  }
  return server_.listen(port);
}

void FakeService::stop() {
  {
    std::lock_guard lock(state_mutex_);
    stopping_ = true;
  }
  // Comes before server_.stop(), so that requests asleep in wait_or_stop return at once and do not
  // sit out their delay, up to ten minutes for a hang.
  stop_cv_.notify_all();
  server_.stop();
}

void FakeService::set_latency(std::chrono::milliseconds latency) {
  std::lock_guard lock(state_mutex_);
  latency_ = latency;
}

void FakeService::set_fault(std::string route, Fault fault) {
  std::lock_guard lock(state_mutex_);
  // A key holds one fault; setting another replaces it together with its remaining count.
  faults_[std::move(route)] = std::move(fault);
}

void FakeService::clear_faults() {
  std::lock_guard lock(state_mutex_);
  faults_.clear();
}

std::vector<Exchange> FakeService::log() const {
  std::lock_guard lock(state_mutex_);
  std::vector<Exchange> out;
  // Answers are stored as text and parsed here, which keeps that cost away from the requests
  // themselves.
  for (const auto& logged : log_) out.push_back(read_back(logged));
  return out;
}

std::vector<Exchange> FakeService::log_of(std::string_view route) const {
  std::lock_guard lock(state_mutex_);
  std::vector<Exchange> out;
  // Compares the key a request was served under, which key_of may have made different from the
  // name given to route().
  for (const auto& logged : log_)
    if (logged.route == route) out.push_back(read_back(logged));
  return out;
}

Exchange FakeService::read_back(const Logged& logged) {
  Exchange e = logged.exchange;
  e.response = json_or_text(logged.response_text);
  return e;
}

void FakeService::clear_log() {
  std::lock_guard lock(state_mutex_);
  log_.clear();
}

Status FakeService::seed(const json::Value&) { return fail(name_ + " takes no seed data"); }

json::Value FakeService::log_extra(const httplib::Request&) const { return json::Value::object(); }

std::optional<Fault> FakeService::take_fault(const std::string& key) {
  std::lock_guard lock(state_mutex_);
  auto it = faults_.find(key);
  if (it == faults_.end()) return std::nullopt;
  // Copied first, because erase destroys the stored fault.
  Fault f = it->second;
  // times counts down to removal: 1 serves a single request. At 0 it is not counted, and the fault
  // stays until replaced or cleared.
  if (it->second.times > 0 && --it->second.times == 0) faults_.erase(it);
  return f;
}

bool FakeService::wait_or_stop(std::chrono::milliseconds d) {
  std::unique_lock lock(state_mutex_);
  // True means the full time passed, false that the service is stopping. The predicate also
  // catches a stop that came before the wait and ignores spurious wakeups.
  return !stop_cv_.wait_for(lock, d, [&] { return stopping_; });
}

void FakeService::route(const std::string& method, const std::string& pattern, std::string name, Handler handler,
                        KeyOf key_of) {
  // The name and both functions are held by value because the route outlives this call. It also
  // holds this, so the service must not be moved or destroyed while requests run.
  auto fn = [this, name, handler = std::move(handler), key_of = std::move(key_of)](const httplib::Request& req,
                                                                                 httplib::Response& res) {
    serve(name, handler, key_of, req, res);
  };
  auto& r = server_.routes();
  if (method == "GET") r.Get(pattern, fn);
  else if (method == "POST") r.Post(pattern, fn);
  else if (method == "PUT") r.Put(pattern, fn);
  else if (method == "PATCH") r.Patch(pattern, fn);
  else if (method == "DELETE") r.Delete(pattern, fn);
}

void FakeService::serve(const std::string& name, const Handler& handler, const KeyOf& key_of,
                        const httplib::Request& req, httplib::Response& res) {
  std::chrono::milliseconds latency;
  {
    std::lock_guard lock(state_mutex_);
    // Copied so that the lock is not held while waiting.
    latency = latency_;
  }
  // On a stop the request ends here, with no handler run and nothing logged.
  if (latency.count() > 0 && !wait_or_stop(latency)) return;

  // With key_of, requests on one route can get their own keys, so a fault can hit just some of
  // them.
  std::string key = key_of ? key_of(req) : name;
  std::optional<Fault> fault = take_fault(key);
  if (fault && fault->hang) {
    // The handler is not run and nothing is recorded; stop() ends the wait early.
    wait_or_stop(std::chrono::minutes(10));
    res.status = 503;
    return;
  }

  // A fault that replaces the answer stands for a request the service never carried out.
  bool replaced = fault && ((fault->status >= 300) || fault->body.has_value());
  Reply reply;
  if (replaced) {
    // A fault with only a body has status 0 and is answered with 200. A status below 300 without a
    // body does not replace: the handler runs and only its status changes.
    reply = Reply::json(fault->status ? fault->status : 200, json::Value::object());
  } else {
    // A separate lock from the one for settings, so a slow handler holds up neither stop() nor a
    // reader of the log.
    std::lock_guard lock(data_mutex_);
    reply = handler(req);
  }
  if (fault) {
    if (fault->status) reply.status = fault->status;
    for (auto& h : fault->headers) reply.headers.push_back(h);
    if (fault->body) {
      reply.body = *fault->body;
      reply.content_type = "application/json";
    }
    // Applied after body, so it wins if a fault sets both.
    if (fault->non_json) {
      reply.body = "<html><body><h1>Service temporarily unavailable</h1></body></html>";
      reply.content_type = "text/html";
    }
  }

  // The handler has already run, so its changes stand even if the client gives up before the
  // answer arrives.
  if (fault && fault->stall_after.count() > 0 && !wait_or_stop(fault->stall_after)) return;

  res.status = reply.status;
  for (auto& [k, v] : reply.headers) res.set_header(k.c_str(), v);
  if (fault && fault->reset_after) {
    // A length is announced and nothing follows: the connection closes after the head.
    res.set_content_provider(reply.body.size() + 64, reply.content_type.empty() ? "application/json" : reply.content_type,
                             [](size_t, size_t, httplib::DataSink&) { return false; });
  } else if (fault && fault->truncate) {
    // Held by a shared pointer because the provider is called after this function has returned and
    // reply is gone. A body of 100 bytes announces 164 and sends 50, so the client sees a broken
    // transfer.
    auto body = std::make_shared<std::string>(reply.body.substr(0, reply.body.size() / 2));
    res.set_content_provider(reply.body.size() + 64, reply.content_type.empty() ? "application/json" : reply.content_type,
                             [body](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset >= body->size()) return false;  // closes the connection short
                               sink.write(body->data() + offset, body->size() - offset);
                               return true;
                             });
  } else if (!reply.body.empty() || !reply.content_type.empty()) {
    // JSON goes out with its charset, as the three trackers send it. httplib compresses only
    // a bare "application/json", with Brotli at its slowest quality for any client that
    // takes br: that was most of a fake's time on a page of issues.
    const std::string type = reply.content_type.empty()            ? "text/plain"
                             : reply.content_type == "application/json" ? "application/json; charset=utf-8"
                                                                        : reply.content_type;
    res.set_content(reply.body, type);
  }

  Exchange e;
  e.method = req.method;
  // The target still has its query string; the bare path is only the fallback.
  e.url = req.target.empty() ? req.path : req.target;
  e.headers = json::Value::object();
  for (const auto& [k, v] : req.headers) {
    std::string lower = text::ascii_lower(k);
    // httplib adds these of its own; they were not sent.
    if (lower == "remote_addr" || lower == "remote_port" || lower == "local_addr" || lower == "local_port") continue;
    // Lower-case names let later lookups use one spelling. For a header sent more than once, the
    // last value stays.
    e.headers[lower] = v;
  }
  e.body = json_or_text(req.body);
  e.status = reply.status;
  // Read now only for the files; the in-memory log reads it when asked.
  if (!log_dir_.empty() || !log_file_.empty()) e.response = json_or_text(reply.body);
  e.extra = log_extra(req);
  e.route = key;
  if (fault) {
    // The first match names the fault, so one with both truncate and a status is logged as
    // "truncate"; what fits none of the tests is logged as "headers".
    e.fault = fault->hang       ? "hang"
              : fault->truncate ? "truncate"
              : fault->non_json ? "non_json"
              : fault->body     ? "body"
              : fault->status   ? "status"
                                : "headers";
  }
  if (!log_dir_.empty()) append_request_log(log_dir_, name_, request_log_line(name_, e, req));
  // Written before state_mutex_ is taken, so slow file access does not block other requests.
  if (!log_file_.empty()) {
    std::lock_guard lock(log_file_mutex());
    std::ofstream out(log_file_, std::ios::app);
    out << json::dump(to_json(e)) << '\n';
  }
  std::lock_guard lock(state_mutex_);
  // The text goes into the entry instead and read_back parses it later, so a parsed copy would
  // only take up memory.
  e.response = nullptr;
  log_.push_back(Logged{key, std::move(e), reply.body});
}

// ---- request log ----

std::string request_log_dir() {
  const char* dir = std::getenv("VORN_FAKE_LOG_DIR");
  return dir ? std::string(dir) : std::string();
}

json::Value request_log_line(const std::string& service, const Exchange& e, const httplib::Request& req) {
  json::Value line = json::Value::object();
  line["service"] = service;
  line["route"] = e.route;
  line["method"] = e.method;
  // As sent: still percent-encoded, so an encoded "/" stays inside its segment.
  const std::string target = req.target.empty() ? req.path : req.target;
  // Without a "?" find returns npos, and substr then takes the whole target.
  line["path"] = target.substr(0, target.find('?'));
  json::Value query = json::Value::object();
  for (const auto& [k, v] : req.params) {
    // Each parameter gets an array even for a single value, so repeats are kept: "a=1&a=2" gives
    // ["1","2"].
    if (!query.contains(k)) query[k] = json::Value::array();
    query[k].push_back(v);
  }
  line["query"] = query;
  json::Value headers = json::Value::object();
  for (const char* name : {"accept", "content-type", "user-agent", "x-github-api-version"})
    if (e.headers.is_object() && e.headers.contains(name)) headers[name] = e.headers[name];
  if (e.headers.is_object() && e.headers.contains("authorization") && e.headers["authorization"].is_string()) {
    const std::string auth = e.headers["authorization"].get<std::string>();
    const size_t space = auth.find(' ');
    // Only the scheme is written, so the credential stays out of the file: "Bearer abc" is logged
    // as "Bearer".
    headers["authorization"] = space == std::string::npos ? std::string("(a bare key)") : auth.substr(0, space);
  }
  line["headers"] = headers;
  line["body"] = e.body;
  line["status"] = e.status;
  line["response"] = e.response;
  line["fault"] = e.fault.empty() ? json::Value(nullptr) : json::Value(e.fault);
  if (e.extra.is_object())
    for (auto it = e.extra.begin(); it != e.extra.end(); ++it) line[it.key()] = it.value();
  return line;
}

void append_request_log(const std::string& dir, const std::string& service, const json::Value& line) {
  // Worked out once per process. Arguments in cmdline are separated by NUL bytes, which become
  // spaces to give one readable line.
  static const std::string process = [] {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::replace(raw.begin(), raw.end(), '\0', ' ');
    return raw;
  }();
  // The process id keeps test programs that run side by side from writing to the same file.
  const std::string file = dir + "/" + service + "-" + std::to_string(::getpid()) + ".jsonl";
  std::lock_guard lock(log_file_mutex());
  // Checked under the lock and before the stream below creates the file; otherwise two threads
  // could both write the opening "process" line, or none would.
  const bool fresh = !std::ifstream(file).good();
  std::ofstream out(file, std::ios::app);
  if (fresh) out << json::dump(json::Value{{"process", process}}) << '\n';
  out << json::dump(line) << '\n';
}

std::optional<json::Value> parse_json_body(const httplib::Request& req) {
  auto parsed = json::parse(req.body);
  if (!parsed) return std::nullopt;
  return *parsed;
}

std::string query_param(const httplib::Request& req, const std::string& name) {
  // A missing parameter and an empty one both come back as an empty string; callers that need the
  // difference must use has_param.
  return req.has_param(name.c_str()) ? req.get_param_value(name.c_str()) : std::string();
}

}  // namespace vs::fakes
