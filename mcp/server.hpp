#pragma once
// JSON-RPC 2.0 over lines: one request per input line, one compact answer per output
// line. Requests are handled strictly in order; each one that needs the database
// takes a connection from the run's pool and gives it back once its answer is written.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/json_out.hpp"
#include "mcp/tools/frame.hpp"
#include "platform/sqlite/connection_pool.hpp"
#include "platform/sqlite/sqlite.hpp"
#include "vs/version.hpp"

namespace mcp {

inline constexpr std::string_view kServerName = "vorn-sorvel-mcp";
inline constexpr std::string_view kServerVersion = vs::kVersion;
inline constexpr std::string_view kDefaultProtocolVersion = "2024-11-05";

struct Response {
  Json id;  // null when the request's id could not be read
  std::optional<std::string> id_text;  // the id exactly as sent, when its value cannot say it (huge integers)
  std::optional<Json> result;
  int error_code = 0;
  std::string error_message;
  // The request's connection, closed only once the answer is out.
  std::optional<vs::sqlite::Connection> connection;
};

// {"jsonrpc":"2.0","id":…,"result":…} or {"jsonrpc":"2.0","id":…,"error":{"code":…,"message":…}}
std::string encode_response(const Response& response);

std::string negotiate_protocol_version(const std::optional<std::string>& requested);

struct ServerContext {
  std::string db_path;
  // Connections handed from request to request; none: one opened per request. serve()
  // makes one for its run when none is given.
  std::shared_ptr<vs::sqlite::ConnectionPool> pool;
  ToolEnv tools;
  std::function<void(std::string_view)> log;  // one line for people (standard error)
};

// Answers one input line (already stripped of its line feed): none for blank lines
// and notifications.
std::optional<Response> handle_line(std::string_view line, const ServerContext& ctx);

// Lines longer than this are refused whole (-32600) and the loop reads on.
inline constexpr size_t kMaxLineBytes = size_t{16} << 20;

// Where lines come from. read_line gives false at end of input; a read error is
// reported through `error` (and also gives false). The line stays valid until the next
// call.
class LineSource {
 public:
  virtual ~LineSource() = default;
  virtual bool read_line(std::string_view& line, std::string& error) = 0;
  // The line just read passed kMaxLineBytes; `line` then holds none of it.
  virtual bool last_line_overlong() const { return false; }
};

// Reads a file descriptor in large reads (a pipe on it is widened so that one read can
// take much of a long line) into one reserved stretch of address space, so a long line
// is never copied while it grows and its pages come in large ones; line ends are found
// with memchr. Holds at most kMaxLineBytes of a line.
class FdLineSource final : public LineSource {
 public:
  explicit FdLineSource(int fd);
  ~FdLineSource() override;
  FdLineSource(const FdLineSource&) = delete;
  FdLineSource& operator=(const FdLineSource&) = delete;
  bool read_line(std::string_view& line, std::string& error) override;
  bool last_line_overlong() const override { return overlong_; }

 private:
  int fd_;
  char* buf_ = nullptr;  // reserved at the first read, filled from its start
  size_t reserved_ = 0;
  size_t start_ = 0;     // where the next line begins
  size_t end_ = 0;       // end of the bytes read
  size_t touched_ = 0;   // how far the buffer has been written
  bool eof_ = false;
  bool overlong_ = false;
};

// The read loop: handles every line until the input ends or cannot be read, writing
// each answer with `write_line` (which adds the line feed and flushes; its failures
// are ignored).
void serve(LineSource& in, const std::function<void(std::string_view)>& write_line, const ServerContext& ctx);

}  // namespace mcp
