// The real program over pipes: start-up line, exit statuses, answers on standard
// output only, and a closed output that must not end the process.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "mcp/tests/fixture.hpp"

namespace mcp::testing {
namespace {

struct ChildRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program with the given arguments and environment, feeding `input` and then
// closing its standard input. With close_stdout the read end of its output is closed first.
ChildRun run_server(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& input,
               bool close_stdout = false) {
  int in[2], out[2], err[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    std::vector<char*> argv;
    std::string program = VS_MCP_BINARY;
    argv.push_back(program.data());
    std::vector<std::string> a = args, e = env;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& s : e) envp.push_back(s.data());
    envp.push_back(nullptr);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (close_stdout) close(out[0]);
  ChildRun run;
  size_t written = 0;
  bool in_open = true;
  bool out_open = !close_stdout, err_open = true;
  if (input.empty()) {
    close(in[1]);
    in_open = false;
  }
  while (in_open || out_open || err_open) {
    std::vector<pollfd> fds;
    if (in_open) fds.push_back({in[1], POLLOUT, 0});
    if (out_open) fds.push_back({out[0], POLLIN, 0});
    if (err_open) fds.push_back({err[0], POLLIN, 0});
    if (poll(fds.data(), fds.size(), 20000) <= 0) break;
    for (auto& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == in[1]) {
        ssize_t n = write(in[1], input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        if (n <= 0 || written == input.size()) {
          close(in[1]);
          in_open = false;
        }
        continue;
      }
      char buf[65536];
      ssize_t n = read(p.fd, buf, sizeof buf);
      if (n <= 0) {
        close(p.fd);
        (p.fd == out[0] ? out_open : err_open) = false;
      } else {
        (p.fd == out[0] ? run.out : run.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(Process, NoDatabaseLocationEndsWithStatusOneBeforeReading) {
  ChildRun r = run_server({}, {}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error resolving database path: HOME env var not set\n");
}

TEST(Process, AnswersEveryRequestLineAndEndsAtEndOfInput) {
  McpDb db;
  db.add_workspace("w1");
  const std::string input =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-03-26\"}}\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
      "garbage\n"
      "\n"
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"list_workspaces\"}}\r\n"
      "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\"}";
  ChildRun r = run_server({"--db-path", db.db.path()}, {"VORN_SORVEL_DB_PATH=/nowhere.db"}, input);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "Vorn Sorvel MCP Server running. Database path: " + db.db.path());
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < r.out.size()) {
    size_t nl = r.out.find('\n', pos);
    ASSERT_NE(nl, std::string::npos) << "every answer ends with a line feed";
    lines.push_back(r.out.substr(pos, nl - pos));
    pos = nl + 1;
  }
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_NE(lines[0].find(R"("protocolVersion":"2025-03-26")"), std::string::npos);
  EXPECT_TRUE(lines[1].starts_with(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,)")) << lines[1];
  EXPECT_NE(lines[2].find(R"(\"id\": \"w1\")"), std::string::npos) << lines[2];
  EXPECT_EQ(lines[3], R"({"jsonrpc":"2.0","id":3,"result":{}})");
}

TEST(Process, ClosedOutputDoesNotStopTheServer) {
  McpDb db;
  db.add_workspace("w1");
  db.add_ticket({.id = "t1", .workspace_id = "w1", .key = "K-1"});
  std::string input;
  for (int i = 0; i < 3; ++i) {
    input += "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(i) +
             ",\"method\":\"tools/call\",\"params\":{\"name\":\"add_comment\",\"arguments\":{\"ticket_id\":\"t1\","
             "\"comment_text\":\"c\"}}}\n";
  }
  ChildRun r = run_server({"--db-path", db.db.path()}, {}, input, /*close_stdout=*/true);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM comments"), 3);
}

}  // namespace
}  // namespace mcp::testing
