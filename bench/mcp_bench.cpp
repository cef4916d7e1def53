// Scripted runs of the real vorn-sorvel-mcp over pipes.
//   start: spawn -> "initialize" answered, goal median <= 20 ms
//   write: "tools/call" add_comment on a running server, goal median <= 2 ms
//   search: "tools/call" search_tickets over 10,000 and 50,000 tickets with 200-byte
//           descriptions, request written -> answer read, goal median <= 15 ms
//   notes:  "tools/call" search_brimel over a vault of 500 notes, one of them 50,000
//           repetitions of the searched word, goal median <= 50 ms
#include <fmt/format.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "testing/temp_db.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Server {
  pid_t pid = -1;
  int to = -1;    // its standard input
  int from = -1;  // its standard output
  std::string buffered;

  explicit Server(const std::string& db_path) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) std::abort();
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
  ~Server() {
    close(to);
    std::string rest;
    while (read_line(rest)) {
    }
    close(from);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  void send(const std::string& line) {
    std::string msg = line + "\n";
    size_t done = 0;
    while (done < msg.size()) {
      ssize_t n = write(to, msg.data() + done, msg.size() - done);
      if (n <= 0) std::abort();
      done += static_cast<size_t>(n);
    }
  }
  bool read_line(std::string& line) {
    for (;;) {
      size_t nl = buffered.find('\n');
      if (nl != std::string::npos) {
        line = buffered.substr(0, nl);
        buffered.erase(0, nl + 1);
        return true;
      }
      char buf[65536];
      ssize_t n = read(from, buf, sizeof buf);
      if (n <= 0) return false;
      buffered.append(buf, static_cast<size_t>(n));
    }
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void add_tickets(vs::testing::TempDb& db, int count) {
  auto conn = db.open();
  (void)conn.exec("BEGIN");
  (void)conn.exec("UPDATE app_settings SET mcp_server_enabled = 1 WHERE id = 1;"
                  "INSERT INTO workspaces (id, name, slug, provider_type) VALUES ('w1', 'Bench', 'bench', 'jira');");
  auto ticket = conn.prepare(
      "INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, description, status, "
      "sync_status) VALUES (?1, 'w1', 'jira', ?2, ?1, ?3, ?4, 'todo', 'synced')");
  const std::string description(200, 'd');
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    ticket->reset();
    (void)ticket->bind_all("t" + n, "KEY-" + n, "Ticket number " + n, description);
    (void)ticket->run();
  }
  (void)conn.exec("COMMIT");
}

// Median of 60 searches on one server, or a negative value when one fails.
double search_median(const std::string& db_path) {
  std::vector<double> search_ms;
  Server server(db_path);
  std::string answer;
  for (int i = 0; i < 60; ++i) {
    auto t0 = Clock::now();
    server.send(fmt::format(
        R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"search_tickets","arguments":{{"query":"number 99{}","limit":50}}}}}})",
        i, i % 10));
    if (!server.read_line(answer) || answer.find("\"isError\"") != std::string::npos ||
        answer.find("KEY-99") == std::string::npos) {
      std::fprintf(stderr, "search failed: %.300s\n", answer.c_str());
      return -1;
    }
    search_ms.push_back(ms_since(t0));
  }
  return median(search_ms);
}

}  // namespace

int main() {
  vs::testing::TempDb db;
  add_tickets(db, 10000);

  const std::string init = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})";
  std::vector<double> start_ms;
  for (int run = 0; run < 30; ++run) {
    auto t0 = Clock::now();
    Server server(db.path());
    server.send(init);
    std::string answer;
    if (!server.read_line(answer) || answer.find("\"result\"") == std::string::npos) {
      std::fprintf(stderr, "initialize failed: %s\n", answer.c_str());
      return 1;
    }
    start_ms.push_back(ms_since(t0));
  }

  // Writes on one server: its first request's connection stays open, so no request's
  // close checkpoints the log.
  std::vector<double> comment_ms;
  {
    Server server(db.path());
    std::string answer;
    for (int i = 0; i < 101; ++i) {
      auto t0 = Clock::now();
      server.send(fmt::format(
          R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"add_comment","arguments":{{"ticket_id":"t{}","comment_text":"bench comment {}"}}}}}})",
          i, i % 50, i));
      if (!server.read_line(answer) || answer.find("\"isError\"") != std::string::npos) {
        std::fprintf(stderr, "add_comment failed: %.300s\n", answer.c_str());
        return 1;
      }
      if (i > 0) comment_ms.push_back(ms_since(t0));  // the first one opens the kept connection
    }
  }

  const double search_10k = search_median(db.path());
  double search_50k = -1;
  {
    vs::testing::TempDb big;
    add_tickets(big, 50000);
    search_50k = search_median(big.path());
  }
  if (search_10k < 0 || search_50k < 0) return 1;

  // A vault the server indexes at its first notes call; then the same search again.
  const std::filesystem::path vault = db.dir() / "vault";
  std::filesystem::create_directories(vault / ".vorn-brimel");
  std::filesystem::create_directories(vault / "notes");
  auto note_file = [&](const std::string& id, const std::string& body) {
    std::ofstream(vault / "notes" / (id + ".md"), std::ios::binary)
        << "---\nid: " << id << "\ntitle: Note " << id << "\nupdated: 2025-01-01T00:00:00+00:00\n---\n" << body;
  };
  std::string repeated;
  for (int i = 0; i < 50000; ++i) repeated += "repeated ";
  note_file("long-0001", repeated);
  for (int i = 0; i < 499; ++i) note_file(fmt::format("note-{:04}", i), fmt::format("ordinary words of note {}", i));
  {
    auto conn = db.open();
    (void)conn.execute("UPDATE app_settings SET brimel_storage_mode = 'standalone', brimel_vault_path = ?1",
                       vault.string());
  }
  std::vector<double> notes_ms;
  {
    Server server(db.path());
    std::string answer;
    for (int i = 0; i < 31; ++i) {
      auto t0 = Clock::now();
      server.send(fmt::format(
          R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"search_brimel","arguments":{{"query":"repeated"}}}}}})",
          i));
      if (!server.read_line(answer) || answer.find("\"isError\"") != std::string::npos ||
          answer.find("long-0001") == std::string::npos) {
        std::fprintf(stderr, "notes search failed: %.300s\n", answer.c_str());
        return 1;
      }
      if (i > 0) notes_ms.push_back(ms_since(t0));  // the first one builds the index
    }
  }

  std::printf("mcp start -> initialize answered: median %.2f ms (goal <= 20 ms) %s\n", median(start_ms),
              median(start_ms) <= 20 ? "ok" : "MISSED");
  std::printf("mcp tools/call add_comment: median %.2f ms (goal <= 2 ms) %s\n", median(comment_ms),
              median(comment_ms) <= 2 ? "ok" : "MISSED");
  for (auto [count, ms] : {std::pair{"10,000", search_10k}, std::pair{"50,000", search_50k}}) {
    std::printf("mcp tools/call search_tickets over %s tickets: median %.2f ms (goal <= 15 ms) %s\n", count, ms,
                ms <= 15 ? "ok" : "MISSED");
  }
  std::printf("mcp tools/call search_brimel, a 450 KB note of one repeated word among 500: median %.2f ms "
              "(goal <= 50 ms) %s\n",
              median(notes_ms), median(notes_ms) <= 50 ? "ok" : "MISSED");
  return 0;
}
