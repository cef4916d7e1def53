// vorn-sorvel-mcp: the MCP server an assistant's client starts. Standard output carries
// only JSON-RPC answers; every line for people goes to standard error.
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "mcp/db_path.hpp"
#include "mcp/server.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

namespace {

// One write per answer; a closed or failing output is ignored, the loop goes on.
void write_stdout_line(std::string_view text) {
  std::string buf(text);
  buf.push_back('\n');
  const char* p = buf.data();
  size_t left = buf.size();
  while (left > 0) {
    ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A client that closes our output must not end the process with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> args(argv, argv + argc);
  auto path = mcp::resolve_db_path(args, mcp::process_env);
  if (!path) {
    vs::log::line("Error resolving database path: " + path.error().message);
    return 1;
  }
  vs::log::line("Vorn Sorvel MCP Server running. Database path: " + vs::text::to_valid_utf8(*path));

  mcp::ServerContext ctx;
  ctx.db_path = *path;
  ctx.log = [](std::string_view line) { vs::log::line(line); };
  mcp::FdLineSource in(STDIN_FILENO);
  mcp::serve(in, write_stdout_line, ctx);
  return 0;
}
