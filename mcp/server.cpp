#include "mcp/server.hpp"

#include <fmt/format.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "mcp/args.hpp"
#include "mcp/catalogue.hpp"
#include "mcp/open_db.hpp"
#include "platform/ids/cuid2.hpp"
#include "platform/json/json.hpp"
#include "platform/text/text.hpp"

namespace mcp {

namespace {

constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kServerError = -32000;

// A request that reaches 128 levels of nesting (the request itself the first) is refused.
constexpr int kMaxDepth = 127;

const RecordSpec kRequestRecord{"JsonRpcRequest",
                                {{"jsonrpc", FieldKind::Text, true},
                                 {"id", FieldKind::Any, false},
                                 {"method", FieldKind::Text, true},
                                 {"params", FieldKind::Any, false}}};
const RecordSpec kInitializeParams{"InitializeParams", {{"protocolVersion", FieldKind::Text, false}}};

struct Request {
  Json id;  // null: a notification
  std::string method;
  Json params;  // null: absent
};

// The answer keeps the request's connection: closing it checkpoints and syncs the
// log, which must not stand between a committed write and its reply.
Response holding(vs::sqlite::Connection& conn, Response r) {
  r.connection.emplace(std::move(conn));
  return r;
}

vs::Result<vs::sqlite::Connection> request_db(const ServerContext& ctx) {
  if (ctx.pool) return ctx.pool->take();
  return open_db(ctx.db_path);
}

Response error_response(Json id, int code, std::string message) {
  Response r;
  r.id = std::move(id);
  r.error_code = code;
  r.error_message = std::move(message);
  return r;
}

Response result_response(Json id, Json result) {
  Response r;
  r.id = std::move(id);
  r.result = std::move(result);
  return r;
}

Response handle_initialize(const Request& req, const ServerContext& ctx) {
  auto conn = request_db(ctx);
  if (!conn) return error_response(req.id, kServerError, conn.error().message);
  if (!is_mcp_enabled(*conn)) {
    return holding(*conn, error_response(req.id, kServerError, "MCP server is disabled in Vorn Sorvel settings."));
  }
  std::optional<std::string> requested;
  if (!req.params.is_null()) {
    if (auto p = decode_args(req.params, kInitializeParams)) requested = p->text(0);
  }
  return holding(*conn, result_response(req.id, Json{{"protocolVersion", negotiate_protocol_version(requested)},
                                                     {"capabilities", Json{{"tools", Json::object()}}},
                                                     {"serverInfo", Json{{"name", kServerName},
                                                                         {"version", kServerVersion}}}}));
}

Response handle_tools_list(const Request& req, const ServerContext& ctx) {
  auto conn = request_db(ctx);
  if (!conn) return error_response(req.id, kServerError, conn.error().message);
  if (!is_mcp_enabled(*conn)) return holding(*conn, result_response(req.id, Json{{"tools", Json::array()}}));
  return holding(*conn, result_response(req.id, Json{{"tools", tools_definitions()}}));
}

Response handle_tools_call(Request& req, const ServerContext& ctx) {
  if (req.params.is_null()) return error_response(req.id, kInvalidParams, "Missing params");
  if (!req.params.is_object() || !req.params.contains("name") || !req.params["name"].is_string()) {
    return error_response(req.id, kInvalidParams, "Missing tool name");
  }
  const std::string name = req.params["name"].get<std::string>();
  // Taken, not copied: the arguments may be megabytes long.
  Json arguments = nullptr;
  if (auto it = req.params.find("arguments"); it != req.params.end()) arguments = std::move(*it);
  auto conn = request_db(ctx);
  if (!conn) return error_response(req.id, kServerError, conn.error().message);
  if (!is_mcp_enabled(*conn)) {
    return holding(*conn, error_response(req.id, kServerError, "MCP server is disabled in settings."));
  }
  auto value = execute_tool(*conn, name, arguments, ctx.tools);
  if (value) return holding(*conn, result_response(req.id, std::move(*value)));
  return holding(*conn, result_response(req.id, Json{{"content", Json::array({Json{{"type", "text"},
                                                                                   {"text", "Error executing tool: " +
                                                                                                value.error().message}}})},
                                                     {"isError", true}}));
}

std::optional<Response> handle_request(Request& req, const ServerContext& ctx) {
  if (req.id.is_null()) {
    if (req.method != "notifications/initialized" && req.method != "notifications/cancelled") {
      ctx.log("Ignoring unknown MCP notification: " + req.method);
    }
    return std::nullopt;
  }
  if (req.method == "initialize") return handle_initialize(req, ctx);
  if (req.method == "ping") return result_response(req.id, Json::object());
  if (req.method == "tools/list") return handle_tools_list(req, ctx);
  if (req.method == "tools/call") return handle_tools_call(req, ctx);
  if (req.method == "prompts/list") return result_response(req.id, Json{{"prompts", Json::array()}});
  if (req.method == "resources/list") return result_response(req.id, Json{{"resources", Json::array()}});
  return error_response(req.id, kMethodNotFound, "Method not found: " + req.method);
}

// A four-element array is a positional request only when it starts with the jsonrpc
// text; a batch of request objects is not one, and its second element is no id.
bool positional(const Json& message) {
  return message.is_array() && message.size() == 4 && message[0].is_string();
}

// Where the id sits in the message, as a JSON pointer.
std::string_view id_pointer(const Json& message) { return message.is_array() ? "/1" : "/id"; }

// The id of a message that is not a valid request, when it has one to echo.
Json readable_id(const Json& message) {
  if (message.is_object() && message.contains("id")) return message["id"];
  if (positional(message)) return message[1];
  return nullptr;
}

using WideTexts = std::unordered_map<std::string, std::string_view>;  // JSON pointer -> literal

// Compact JSON with every integer beyond 64 bits written as it came (the value holds
// it as a float).
void write_id(const Json& v, std::string& pointer, const WideTexts& wide, std::string& out) {
  if (v.is_number_float()) {
    if (auto it = wide.find(pointer); it != wide.end()) {
      out += it->second;
      return;
    }
  }
  if (v.is_object() || v.is_array()) {
    out += v.is_object() ? '{' : '[';
    size_t index = 0;
    for (auto it = v.begin(); it != v.end(); ++it, ++index) {
      if (index > 0) out += ',';
      const size_t mark = pointer.size();
      pointer += '/';
      if (v.is_object()) {
        out += compact(Json(it.key()));
        out += ':';
        for (char c : it.key()) {
          if (c == '~') pointer += "~0";
          else if (c == '/') pointer += "~1";
          else pointer += c;
        }
      } else {
        pointer += std::to_string(index);
      }
      write_id(*it, pointer, wide, out);
      pointer.resize(mark);
    }
    out += v.is_object() ? '}' : ']';
    return;
  }
  out += compact(v);
}

// The id's text as sent when it holds an integer beyond 64 bits; none otherwise, and
// the id is written from its value as usual.
std::optional<std::string> id_as_sent(const Json& message, const std::vector<vs::json::WideInteger>& wide) {
  if (wide.empty()) return std::nullopt;
  std::string pointer(id_pointer(message));
  WideTexts inside;
  for (const auto& w : wide) {
    if (w.pointer == pointer || (w.pointer.starts_with(pointer) && w.pointer[pointer.size()] == '/')) {
      inside.emplace(w.pointer, w.text);
    }
  }
  if (inside.empty()) return std::nullopt;
  std::string out;
  write_id(readable_id(message), pointer, inside, out);
  return out;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Strings at least this long and free of escapes are taken out of a request line before
// it is decoded and put back as they are afterwards: the decoder reads a string a byte at
// a time (about 25 ns a byte), so a 10 MiB argument alone held the server a quarter of a
// second. What the request decodes to, and every error, stay the same.
constexpr size_t kLongString = size_t{64} << 10;

struct LongStrings {
  std::string tag;                     // "\0" + a per-line nonce: no text a client sends holds it
  std::vector<std::string_view> body;  // the strings taken out, in order
};

// The first quote, backslash or control character at or after `j` (or the end), eight
// bytes at a time.
size_t next_special(std::string_view s, size_t j) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  auto has = [](uint64_t w, uint64_t byte) {
    const uint64_t x = w ^ (kOnes * byte);
    return (x - kOnes) & ~x & kHighs;
  };
  while (j + 8 <= s.size()) {
    uint64_t w;
    std::memcpy(&w, s.data() + j, 8);
    const uint64_t below_space = (w - kOnes * 0x20) & ~w & kHighs;
    if ((has(w, '"') | has(w, '\\') | below_space) != 0) break;
    j += 8;
  }
  while (j < s.size()) {
    const auto c = static_cast<unsigned char>(s[j]);
    if (c == '"' || c == '\\' || c < 0x20) return j;
    ++j;
  }
  return j;
}

// Whether the string that ends at `close` (its closing quote) is an object key.
bool is_key(std::string_view line, size_t close) {
  size_t k = close + 1;
  while (k < line.size() && (line[k] == ' ' || line[k] == '\t' || line[k] == '\n' || line[k] == '\r')) ++k;
  return k < line.size() && line[k] == ':';
}

// The line with every long plain string value replaced by a short placeholder string,
// or none when it has no such string.
std::optional<std::string> without_long_strings(std::string_view line, LongStrings& out) {
  std::string text;
  size_t copied = 0, i = 0;
  while (i < line.size()) {
    const void* q = std::memchr(line.data() + i, '"', line.size() - i);
    if (q == nullptr) break;
    const size_t open = static_cast<size_t>(static_cast<const char*>(q) - line.data());
    size_t j = open + 1;
    bool plain = true;
    for (;; ++j) {
      j = next_special(line, j);
      if (j >= line.size()) break;
      const auto c = static_cast<unsigned char>(line[j]);
      if (c == '"') break;
      plain = false;
      if (c == '\\') ++j;  // the escaped character is no end of the string
    }
    if (j >= line.size()) break;  // unterminated: the decoder reports it
    if (plain && j - open - 1 >= kLongString && !is_key(line, j)) {
      if (out.tag.empty()) out.tag = fmt::format("\\u0000{}:", vs::ids::cuid2());
      text.append(line.substr(copied, open - copied));
      text += fmt::format("\"{}{}\"", out.tag, out.body.size());
      out.body.push_back(line.substr(open + 1, j - open - 1));
      copied = j + 1;
    }
    i = j + 1;
  }
  if (out.body.empty()) return std::nullopt;
  text.append(line.substr(copied));
  // The placeholder as decoded: the escape "\u0000" is one NUL.
  out.tag = std::string(1, '\0') + out.tag.substr(6);
  return text;
}

void put_back(Json& v, const LongStrings& strings) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s.size() > strings.tag.size() && s.starts_with(strings.tag)) {
      const size_t k = std::stoul(s.substr(strings.tag.size()));
      v = std::string(strings.body[k]);
    }
  } else if (v.is_object() || v.is_array()) {
    for (auto& item : v) put_back(item, strings);
  }
}

// parse_sorted, with long strings kept out of the decoder's byte-by-byte reading.
vs::Result<Json> parse_request(std::string_view line, std::vector<vs::json::WideInteger>* wide) {
  LongStrings strings;
  if (auto text = without_long_strings(line, strings)) {
    std::vector<vs::json::WideInteger> found;
    if (auto parsed = vs::json::parse_sorted(*text, kMaxDepth, &found)) {
      put_back(*parsed, strings);
      if (wide != nullptr) *wide = std::move(found);
      return parsed;
    }
    // A line that does not decode is decoded again whole, for the decoder's own message.
  }
  return vs::json::parse_sorted(line, kMaxDepth, wide);
}

}  // namespace

std::string negotiate_protocol_version(const std::optional<std::string>& requested) {
  if (requested && *requested == "2025-03-26") return "2025-03-26";
  return std::string(kDefaultProtocolVersion);
}

std::string encode_response(const Response& r) {
  std::string out;
  out.reserve(128);
  out += R"({"jsonrpc":"2.0","id":)";
  out += r.id_text ? *r.id_text : compact(r.id);
  if (r.result) {
    out += R"(,"result":)";
    out += compact(*r.result);
  } else {
    out += R"(,"error":{"code":)";
    out += std::to_string(r.error_code);
    out += R"(,"message":)";
    out += compact(Json(r.error_message));
    out += '}';
  }
  out += '}';
  return out;
}

std::optional<Response> handle_line(std::string_view raw, const ServerContext& ctx) {
  if (!vs::text::is_valid_utf8(raw)) {
    ctx.log("MCP parse error: stream did not contain valid UTF-8");
    return error_response(nullptr, kParseError, "Parse error: stream did not contain valid UTF-8");
  }
  std::string_view line = vs::text::trim(raw);
  if (line.empty()) return std::nullopt;
  // The reader would skip a byte-order mark, but a line that starts with one is no
  // JSON-RPC text.
  if (line.starts_with(kByteOrderMark)) {
    ctx.log("MCP parse error: byte-order mark before the JSON text");
    return error_response(nullptr, kParseError, "Parse error: byte-order mark before the JSON text");
  }
  // Members are examined in ascending key order from here on, as for tool arguments.
  std::vector<vs::json::WideInteger> wide;
  auto parsed = parse_request(line, &wide);
  if (!parsed) {
    ctx.log("MCP parse error: " + parsed.error().message);
    return error_response(nullptr, kParseError, "Parse error: " + parsed.error().message);
  }
  Json& message = *parsed;
  auto id_text = id_as_sent(message, wide);
  // The id and params are taken out whole rather than copied by the record reader:
  // a request line may be megabytes long.
  Json id = nullptr, params = nullptr;
  auto take = [](Json& slot, Json& into) {
    into = std::move(slot);
    slot = nullptr;
  };
  if (message.is_object()) {
    if (auto it = message.find("id"); it != message.end()) take(*it, id);
    if (auto it = message.find("params"); it != message.end()) take(*it, params);
  } else if (positional(message)) {
    take(message[1], id);
    take(message[3], params);
  }
  auto decoded = decode_args(message, kRequestRecord);
  if (!decoded || (message.is_array() && !positional(message))) {
    std::string why = decoded ? "a positional request has exactly four elements" : decoded.error().message;
    ctx.log("MCP invalid request: " + why);
    Response r = error_response(std::move(id), kInvalidRequest, "Invalid Request: " + why);
    r.id_text = std::move(id_text);
    return r;
  }
  Request req;
  req.id = std::move(id);
  req.method = *decoded->text(2);
  req.params = std::move(params);
  auto response = handle_request(req, ctx);
  if (response) response->id_text = std::move(id_text);
  return response;
}

namespace {

constexpr size_t kReadBytes = size_t{1} << 20;
// What stays in memory between lines; a longer line's pages go back once it is answered.
constexpr size_t kKeepBytes = size_t{2} << 20;
constexpr size_t kLargePage = size_t{2} << 20;

}  // namespace

FdLineSource::FdLineSource(int fd) : fd_(fd) {
  // A pipe holds 64 KiB by default: a long line would come in that many small reads,
  // each a switch to the writer and back. Where the kernel allows no more, it stays so.
  (void)::fcntl(fd_, F_SETPIPE_SZ, static_cast<int>(kReadBytes));
}

FdLineSource::~FdLineSource() {
  if (buf_ != nullptr) ::munmap(buf_, reserved_);
}

bool FdLineSource::read_line(std::string_view& line, std::string& error) {
  line = {};
  overlong_ = false;
  if (buf_ == nullptr) {
    // Room for the longest line held plus one read; only what is written takes memory.
    reserved_ = kMaxLineBytes + kReadBytes + kLargePage;
    void* p = ::mmap(nullptr, reserved_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
      error = std::strerror(errno);
      reserved_ = 0;
      return false;
    }
    buf_ = static_cast<char*>(p);
    // A long line then costs a few faults rather than one per 4 KiB page.
    (void)::madvise(buf_, reserved_, MADV_HUGEPAGE);
  }
  // The previous line has been handled: what was read after it moves to the front.
  if (start_ > 0) {
    std::memmove(buf_, buf_ + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (touched_ > kKeepBytes && end_ <= kKeepBytes) {
    (void)::madvise(buf_ + kKeepBytes, touched_ - kKeepBytes, MADV_DONTNEED);
    touched_ = kKeepBytes;
  }
  size_t searched = 0;
  size_t dropped = 0;  // bytes of a line past the limit, not held
  for (;;) {
    if (searched < end_) {
      const void* nl = std::memchr(buf_ + searched, '\n', end_ - searched);
      if (nl != nullptr) {
        const size_t n = static_cast<size_t>(static_cast<const char*>(nl) - buf_);
        overlong_ = dropped > 0 || n > kMaxLineBytes;
        if (!overlong_) line = std::string_view(buf_, n);
        start_ = n + 1;
        return true;
      }
      searched = end_;
    }
    // Bytes past the limit are skipped up to the line feed, never held.
    if (dropped + end_ > kMaxLineBytes) {
      dropped += end_;
      end_ = searched = 0;
    }
    if (eof_) {
      // The last line without a final line feed.
      if (end_ == 0 && dropped == 0) return false;
      overlong_ = dropped > 0;
      if (!overlong_) line = std::string_view(buf_, end_);
      start_ = end_;
      return true;
    }
    ssize_t got = ::read(fd_, buf_ + end_, std::min(kReadBytes, reserved_ - end_));
    if (got < 0) {
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      return false;
    }
    if (got == 0) {
      eof_ = true;
      continue;
    }
    end_ += static_cast<size_t>(got);
    touched_ = std::max(touched_, end_);
  }
}

void serve(LineSource& in, const std::function<void(std::string_view)>& write_line, const ServerContext& given) {
  ServerContext ctx = given;
  if (!ctx.pool) ctx.pool = vs::sqlite::ConnectionPool::create(ctx.db_path, &open_db);
  std::string_view line;
  std::string error;
  // The pool's idle connections stay open until the input ends: while they are, no
  // request's close is the last one, which checkpoints the log and syncs.
  auto end = [&] {
    // PASSIVE never waits for the desktop program's writers.
    if (ctx.pool->idle() > 0) {
      if (auto conn = ctx.pool->take()) (void)conn->exec("PRAGMA wal_checkpoint(PASSIVE)");
    }
    ctx.pool->clear();
  };
  for (;;) {
    error.clear();
    if (!in.read_line(line, error)) {
      if (!error.empty()) ctx.log("Error reading from stdin: " + error);
      end();
      return;
    }
    if (in.last_line_overlong()) {
      ctx.log("MCP invalid request: line longer than 16 MiB");
      write_line(encode_response(error_response(nullptr, kInvalidRequest, "Invalid Request: line longer than 16 MiB")));
      continue;
    }
    if (auto response = handle_line(line, ctx)) {
      write_line(encode_response(*response));
      response->connection.reset();  // back to the pool only now: the reply is out first
    }
  }
}

}  // namespace mcp
