// The real program over pipes: start-up line, exit statuses, answers on standard
// output only, and a closed output that must not end the process.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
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

// An empty XDG_DATA_HOME names no folder: the server looks where the desktop program keeps its file.
TEST(Process, EmptyXdgDataHomeFallsBackToHomeLikeTheDesktop) {
  vs::testing::TempDb home(vs::testing::TempDb::NoSchema{});
  const std::string dir = home.dir().string();
  ChildRun r = run_server({}, {"XDG_DATA_HOME=", "HOME=" + dir}, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/list\"}\n");
  EXPECT_EQ(r.status, 0);
  const std::string expected = dir + "/.local/share/com.vornsorvel.app/vorn-sorvel.db";
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "Vorn Sorvel MCP Server running. Database path: " + expected);
  // The folder does not exist, and the failure names the file it looked for.
  EXPECT_NE(r.out.find("Failed to open DB: unable to open database file: " + expected), std::string::npos) << r.out;

  r = run_server({}, {"XDG_DATA_HOME="}, "");
  EXPECT_EQ(r.status, 1);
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

// One running server with pipes to its standard input and output.
struct LiveServer {
  pid_t pid = -1;
  int to = -1;
  int from = -1;
  std::string received;

  explicit LiveServer(const std::string& db_path) {
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      int devnull = ::open("/dev/null", O_WRONLY);
      dup2(devnull, 2);
      for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
      execl(VS_MCP_BINARY, VS_MCP_BINARY, "--db-path", db_path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to = in[1];
    from = out[0];
  }
  ~LiveServer() {
    if (pid > 0) kill_now();
    close(to);
    close(from);
  }
  void send(const std::string& line) {
    std::string msg = line + "\n";
    size_t done = 0;
    while (done < msg.size()) {
      ssize_t n = write(to, msg.data() + done, msg.size() - done);
      ASSERT_GT(n, 0);
      done += static_cast<size_t>(n);
    }
  }
  // Peak resident size of the program since it started (exec resets it), in KiB.
  long peak_kib() const {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (f == nullptr) return -1;
    char row[256];
    long kib = -1;
    while (std::fgets(row, sizeof row, f) != nullptr) {
      if (std::sscanf(row, "VmHWM: %ld kB", &kib) == 1) break;
    }
    std::fclose(f);
    return kib;
  }
  // Waits for one whole answer line.
  std::string read_line() {
    for (;;) {
      if (size_t nl = received.find('\n'); nl != std::string::npos) {
        std::string line = received.substr(0, nl);
        received.erase(0, nl + 1);
        return line;
      }
      char buf[4096];
      ssize_t n = read(from, buf, sizeof buf);
      if (n <= 0) return {};
      received.append(buf, static_cast<size_t>(n));
    }
  }
  void kill_now() {
    ::kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  // Whatever the server wrote before it died.
  std::string drain() {
    char buf[4096];
    ssize_t n;
    while ((n = read(from, buf, sizeof buf)) > 0) received.append(buf, static_cast<size_t>(n));
    return received;
  }
};

std::string add_comment_line(int id, const std::string& text) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) +
         ",\"method\":\"tools/call\",\"params\":{\"name\":\"add_comment\",\"arguments\":{\"ticket_id\":\"t1\","
         "\"comment_text\":\"" + text + "\"}}}";
}

// A line far past the limit is skipped as it streams by: the server refuses it, answers
// the next line, and its memory never comes near the line's size.
TEST(Process, AnOverlongLineIsNeverHeldWhole) {
  McpDb db;
  constexpr size_t kLine = size_t{256} << 20;
  LiveServer server(db.db.path());
  server.send(R"({"jsonrpc":"2.0","id":1,"method":"ping","params":")" + std::string(kLine, 'x') + "\"}");
  server.send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
  EXPECT_EQ(server.read_line(),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: line longer than 16 MiB"}})");
  EXPECT_EQ(server.read_line(), R"({"jsonrpc":"2.0","id":2,"result":{}})");
  const long peak = server.peak_kib();
  ASSERT_GT(peak, 0);
  EXPECT_LT(static_cast<size_t>(peak) * 1024, kLine / 2) << "peak resident KiB: " << peak;
}

// A search query of megabytes is refused before it is copied or matched: the answer
// comes once the line is decoded, the program's memory stays within a few copies of the
// line, and the next request is answered. (Bounds are loose here, for unoptimised
// sanitizer builds on a loaded machine, where decoding 10 MiB alone takes seconds; the
// search itself took far longer and 766 MB. bench/mcp_bench.cpp has the figures.)
TEST(Process, AHugeSearchQueryIsRefusedCheaply) {
  McpDb db;
  db.add_workspace("w1");
  for (int i = 0; i < 20; ++i) {
    db.add_ticket({.id = "t" + std::to_string(i), .workspace_id = "w1", .key = "K-" + std::to_string(i),
                   .description = std::string(200, 'a')});
  }
  constexpr size_t kQuery = size_t{10} << 20;
  LiveServer server(db.db.path());
  server.send(R"({"jsonrpc":"2.0","id":0,"method":"ping"})");
  ASSERT_EQ(server.read_line(), R"({"jsonrpc":"2.0","id":0,"result":{}})");
  const long before = server.peak_kib();
  const std::string line = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"search_tickets",)"
                           R"("arguments":{"query":")" + std::string(kQuery, 'a') + R"("}}})";
  const auto start = std::chrono::steady_clock::now();
  server.send(line);
  const std::string answer = server.read_line();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(answer,
            R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"Error executing tool: Search query is longer )"
            R"(than 1000 characters.","type":"text"}],"isError":true}})");
  EXPECT_LT(elapsed, std::chrono::seconds(20));
  const long peak = server.peak_kib();
  ASSERT_GT(before, 0);
  EXPECT_LT(static_cast<size_t>(peak - before) * 1024, 24 * kQuery) << "peak resident KiB " << before << " -> " << peak;

  // 1,000 characters is still a query (of two-byte characters here); one more is not.
  const std::string ae = "\u00e9";  // two bytes of UTF-8
  std::string at_limit, over_limit;
  for (int i = 0; i < 1000; ++i) at_limit += ae;
  over_limit = at_limit + "a";
  server.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"search_tickets","arguments":{"query":")" +
              at_limit + R"("}}})");
  EXPECT_EQ(server.read_line(), R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"text":"[]","type":"text"}]}})");
  server.send(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"search_tickets","arguments":[")" +
              over_limit + R"(", null, null]}})");
  EXPECT_NE(server.read_line().find("Search query is longer than 1000 characters."), std::string::npos);
  server.send(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"search_tickets","arguments":{"query":"K-1"}}})");
  EXPECT_NE(server.read_line().find(R"(\"external_key\": \"K-1\")"), std::string::npos);
}

// A client that has its answer may rely on the write: a kill right after the reply
// keeps it. The reply does not wait for the connection's close either: the close
// (the last one checkpoints and removes the log file) has mostly not run yet when the
// kill lands, which it always had when the close came first.
TEST(Process, AKillRightAfterTheReplyKeepsTheWrite) {
  McpDb db;
  db.add_workspace("w1");
  db.add_ticket({.id = "t1", .workspace_id = "w1", .key = "K-1"});
  const std::string wal = db.db.path() + "-wal";
  int log_still_there = 0;
  constexpr int kTrials = 15;
  for (int i = 0; i < kTrials; ++i) {
    ASSERT_FALSE(std::filesystem::exists(wal));  // no connection open
    LiveServer server(db.db.path());
    const std::string text = "after-reply-" + std::to_string(i);
    server.send(add_comment_line(1, text));
    std::string answer = server.read_line();
    server.kill_now();
    if (std::filesystem::exists(wal)) ++log_still_there;
    ASSERT_NE(answer.find(R"("id":1,"result")"), std::string::npos) << answer;
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM comments WHERE body = '" + text + "'"), 1) << text;
  }
  EXPECT_GT(log_still_there, 0) << "every reply came after the connection's close";
}

// Kills at random moments around a write: an answer that arrived always has its row,
// and a write committed without its answer stays rare (closing the connection, which
// checkpoints and syncs, used to stand between the two).
TEST(Process, KillsAroundAWriteRarelyLeaveACommittedWriteUnanswered) {
  McpDb db;
  db.add_workspace("w1");
  db.add_ticket({.id = "t1", .workspace_id = "w1", .key = "K-1"});
  std::mt19937 rng(11);
  constexpr int kTrials = 60;
  int unanswered_writes = 0, answered = 0;
  for (int i = 0; i < kTrials; ++i) {
    LiveServer server(db.db.path());
    server.send(R"({"jsonrpc":"2.0","id":0,"method":"ping"})");
    ASSERT_FALSE(server.read_line().empty());  // started and reading
    const std::string text = "kill-" + std::to_string(i);
    server.send(add_comment_line(1, text));
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
    server.kill_now();
    const bool got_answer = server.drain().find(R"("id":1,"result")") != std::string::npos;
    const bool stored = db.count("SELECT COUNT(*) FROM comments WHERE body = '" + text + "'") == 1;
    if (got_answer) {
      ++answered;
      EXPECT_TRUE(stored) << "answered but not stored: " << text;
    } else if (stored) {
      ++unanswered_writes;
    }
  }
  std::printf("kills: %d answered, %d committed without an answer, of %d\n", answered, unanswered_writes, kTrials);
  // The gap between the commit and the answer widens on a loaded machine (a sanitizer
  // build beside a full test run measured 7 of 60); with the close between them it was
  // most kills.
  EXPECT_LE(unanswered_writes, kTrials / 5);
}

}  // namespace
}  // namespace mcp::testing
