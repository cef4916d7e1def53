#include "mcp/server.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mcp/args.hpp"
#include "mcp/catalogue.hpp"
#include "mcp/open_db.hpp"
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
  auto conn = open_db(ctx.db_path);
  if (!conn) return error_response(req.id, kServerError, conn.error().message);
  if (!is_mcp_enabled(*conn)) {
    return error_response(req.id, kServerError, "MCP server is disabled in Vorn Sorvel settings.");
  }
  std::optional<std::string> requested;
  if (!req.params.is_null()) {
    if (auto p = decode_args(req.params, kInitializeParams)) requested = p->text(0);
  }
  return result_response(req.id, Json{{"protocolVersion", negotiate_protocol_version(requested)},
                                      {"capabilities", Json{{"tools", Json::object()}}},
                                      {"serverInfo", Json{{"name", kServerName}, {"version", kServerVersion}}}});
}

Response handle_tools_list(const Request& req, const ServerContext& ctx) {
  auto conn = open_db(ctx.db_path);
  if (!conn) return error_response(req.id, kServerError, conn.error().message);
  if (!is_mcp_enabled(*conn)) return result_response(req.id, Json{{"tools", Json::array()}});
  return result_response(req.id, Json{{"tools", tools_definitions()}});
}

Response handle_tools_call(const Request& req, const ServerContext& ctx) {
  if (req.params.is_null()) return error_response(req.id, kInvalidParams, "Missing params");
  if (!req.params.is_object() || !req.params.contains("name") || !req.params["name"].is_string()) {
    return error_response(req.id, kInvalidParams, "Missing tool name");
  }
  const std::string name = req.params["name"].get<std::string>();
  Json arguments = req.params.contains("arguments") ? req.params["arguments"] : Json(nullptr);
  auto conn = open_db(ctx.db_path);
  if (!conn) return error_response(req.id, kServerError, conn.error().message);
  if (!is_mcp_enabled(*conn)) return error_response(req.id, kServerError, "MCP server is disabled in settings.");
  auto value = execute_tool(*conn, name, arguments, ctx.tools);
  if (value) return result_response(req.id, std::move(*value));
  return result_response(
      req.id, Json{{"content", Json::array({Json{{"type", "text"},
                                                 {"text", "Error executing tool: " + value.error().message}}})},
                   {"isError", true}});
}

std::optional<Response> handle_request(const Request& req, const ServerContext& ctx) {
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

// The id of a message that is not a valid request, when it has one to echo.
Json readable_id(const Json& message) {
  if (message.is_object() && message.contains("id")) return message["id"];
  if (message.is_array() && message.size() == 4) return message[1];  // the positional form
  return nullptr;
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
  out += compact(r.id);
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
  auto parsed = vs::json::parse(line, kMaxDepth);
  if (!parsed) {
    ctx.log("MCP parse error: " + parsed.error().message);
    return error_response(nullptr, kParseError, "Parse error: " + parsed.error().message);
  }
  // Members are examined in ascending key order from here on, as for tool arguments.
  Json message = *parsed;
  auto decoded = decode_args(message, kRequestRecord);
  if (!decoded || (message.is_array() && message.size() != 4)) {
    std::string why = decoded ? "a positional request has exactly four elements" : decoded.error().message;
    ctx.log("MCP invalid request: " + why);
    return error_response(readable_id(message), kInvalidRequest, "Invalid Request: " + why);
  }
  Request req;
  if (const Json* id = decoded->raw(1)) req.id = *id;
  req.method = *decoded->text(2);
  if (const Json* params = decoded->raw(3)) req.params = *params;
  return handle_request(req, ctx);
}

bool FdLineSource::read_line(std::string& line, std::string& error) {
  line.clear();
  for (;;) {
    if (start_ < end_) {
      const char* begin = buf_ + start_;
      const void* nl = std::memchr(begin, '\n', end_ - start_);
      if (nl != nullptr) {
        size_t n = static_cast<const char*>(nl) - begin;
        line.append(begin, n);
        start_ += n + 1;
        return true;
      }
      line.append(begin, end_ - start_);
      start_ = end_ = 0;
    }
    if (eof_) return !line.empty();
    ssize_t got = ::read(fd_, buf_, sizeof buf_);
    if (got < 0) {
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      return false;
    }
    if (got == 0) {
      eof_ = true;
      if (line.empty()) return false;
      return true;  // the last line without a final line feed
    }
    start_ = 0;
    end_ = static_cast<size_t>(got);
  }
}

void serve(LineSource& in, const std::function<void(std::string_view)>& write_line, const ServerContext& ctx) {
  std::string line;
  std::string error;
  for (;;) {
    error.clear();
    if (!in.read_line(line, error)) {
      if (!error.empty()) ctx.log("Error reading from stdin: " + error);
      return;
    }
    if (auto response = handle_line(line, ctx)) write_line(encode_response(*response));
  }
}

}  // namespace mcp
