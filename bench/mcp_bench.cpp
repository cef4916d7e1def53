// Scripted runs of the real vorn-sorvel-mcp over pipes.
//   start: spawn -> "initialize" answered, goal median <= 6 ms, beside a minimal program
//          that opens the same file and answers the same line (bench/mcp_start_peer.cpp),
//          started in alternate rounds
//   write: "tools/call" add_comment on a running server, goal median <= 2 ms
//   search: "tools/call" search_tickets over 50,000 tickets of Zipf-distributed words,
//           request written -> answer read, for a rare word (in all workspaces and in the
//           big one), a common word (in about 6 % of the tickets) and a word with many
//           trigram candidates but few matches (common elsewhere, rare in the workspace
//           searched); goal median <= 10 ms and
//           p95 <= 15 ms each; beside each, the same statements on a kept connection;
//           `bench_mcp search` runs only these, and VS_MCP_BENCH_OTHER adds a second build
//           timed in the same run
//   huge:   a 10 MiB search query refused, goal <= 50 ms and <= 50 MB more memory;
//           beside it a ping of the same line length (the line's reading and decoding);
//           `bench_mcp huge` runs only this one, five times
//   notes:  "tools/call" search_brimel over a vault of 500 notes, one of them 50,000
//           repetitions of the searched word, goal median <= 50 ms
#include <fmt/format.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <fstream>
#include <string>
#include <string_view>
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

  explicit Server(const std::string& db_path, const char* program = VS_MCP_BINARY) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) std::abort();
    pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      int devnull = ::open("/dev/null", O_WRONLY);
      dup2(devnull, 2);
      for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
      execl(program, program, "--db-path", db_path.c_str(), static_cast<char*>(nullptr));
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
  void send(const std::string& line) { send_bytes(line + "\n"); }
  // The bytes as they are (a long line built before the clock starts).
  void send_bytes(const std::string& msg) {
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

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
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

// Words made of syllables, drawn by a Zipf law (weight 1/rank) over 8,000 of them, as
// ticket text is: a few words everywhere, most words rare.
struct ZipfText {
  std::vector<std::string> words;
  std::vector<double> cumulative;
  std::mt19937_64 rng{42};

  ZipfText() {
    static const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "ze", "pa",
                                      "qu", "do", "fe", "gi", "ho", "ju", "be", "co", "wa", "xi"};
    double total = 0;
    for (int rank = 1; rank <= 8000; ++rank) {
      std::string w;
      for (int n = rank * 7919; w.size() < 6 || n > 0; n /= 20) w += syllables[n % 20];
      words.push_back(w.substr(0, 4 + rank % 6));
      total += 1.0 / rank;
      cumulative.push_back(total);
    }
    for (double& c : cumulative) c /= total;
  }
  std::string sentence(int n) {
    std::uniform_real_distribution<double> u(0, 1);
    std::string out;
    for (int i = 0; i < n; ++i) {
      size_t k = std::lower_bound(cumulative.begin(), cumulative.end(), u(rng)) - cumulative.begin();
      if (!out.empty()) out += ' ';
      out += words[std::min(k, words.size() - 1)];
    }
    return out;
  }
};

constexpr const char* kRare = "quokkaridge";     // in 20 tickets
constexpr const char* kCommon = "deploypipe";    // in about 6 % of the tickets
constexpr const char* kSparse = "stalemirror";   // in 10 % of workspace w1, in 20 tickets of w2

// 50,000 tickets of realistic text: w1 holds 48,000, w2 the other 2,000, newest last.
void add_zipf_tickets(vs::testing::TempDb& db) {
  auto conn = db.open();
  (void)conn.exec("BEGIN");
  (void)conn.exec("UPDATE app_settings SET mcp_server_enabled = 1 WHERE id = 1;"
                  "INSERT INTO workspaces (id, name, slug, provider_type, created_at) VALUES "
                  "('w1', 'Bench', 'bench', 'jira', '2020-01-01T00:00:00.000Z'), "
                  "('w2', 'Other', 'other', 'jira', '2020-01-02T00:00:00.000Z');");
  auto ticket = conn.prepare(
      "INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, description, status, "
      "sync_status, created_at) VALUES (?1, ?2, 'jira', ?3, ?1, ?4, ?5, 'todo', 'synced', ?6)");
  ZipfText text;
  std::mt19937_64 pick(7);
  for (int i = 0; i < 50000; ++i) {
    const bool second = i % 25 == 3;  // 2,000 tickets of w2, spread over time
    std::string title = text.sentence(6);
    std::string description = text.sentence(30);
    if (i % 2500 == 11) description += std::string(" ") + kRare;
    if (pick() % 100 < 6) description += std::string(" ") + kCommon;
    if (second ? i % 2500 == 28 : pick() % 100 < 10) title += std::string(" ") + kSparse;
    const std::string n = std::to_string(i);
    ticket->reset();
    (void)ticket->bind_all("t" + n, second ? "w2" : "w1", "KEY-" + n, title, description,
                           fmt::format("2024-01-{:02}T{:02}:{:02}:{:02}.000Z", 1 + i / 86400, i / 3600 % 24,
                                       i / 60 % 60, i % 60));
    (void)ticket->run();
  }
  (void)conn.exec("COMMIT");
  (void)conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

struct Figures {
  double median = -1, p95 = -1;
};

Figures figures(const std::vector<double>& ms) { return {median(ms), percentile(ms, 0.95)}; }

// One search on a running server: request written -> answer read; negative when the
// answer lacks `expect`.
double search_ms(Server& server, int id, const std::string& arguments, const std::string& expect) {
  std::string answer;
  auto t0 = Clock::now();
  server.send(fmt::format(
      R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"search_tickets","arguments":{}}}}})", id,
      arguments));
  if (!server.read_line(answer) || answer.find("\"isError\"") != std::string::npos ||
      answer.find(expect) == std::string::npos) {
    std::fprintf(stderr, "search failed: %.300s\n", answer.c_str());
    return -1;
  }
  return ms_since(t0);
}

// The trigram ANDs the server narrows by, for the bench's short ASCII words: one trigram
// every `stride` characters and the last.
std::string trigram_and(const std::string& word, size_t stride) {
  std::string expr;
  for (size_t at = 0; at + 3 <= word.size(); at += stride) {
    if (at + stride + 3 > word.size()) at = word.size() - 3;
    expr += (expr.empty() ? "\"" : " AND \"") + word.substr(at, 3) + "\"";
  }
  return expr;
}

// The same statements the server runs for one search (the allowed workspaces, the schema
// look-ups, the count of trigram candidates, the size of a workspace searched, the walk
// over the newest tickets and, when that leaves the page short, the candidates), kept
// with a kept connection as the server keeps them: what the request costs without the
// pipe, the dispatch and the JSON around it.
double kept_connection_ms(vs::sqlite::Connection& conn, const std::string& word,
                          const std::optional<std::string>& workspace) {
  const std::string spread = trigram_and(word, 3), every = trigram_and(word, 1);
  const std::string pattern = "%" + word + "%";
  auto where_of = [&](const char* column) {
    return fmt::format(
        " WHERE deleted_at IS NULL AND (title LIKE ?1 ESCAPE '\\' OR description LIKE ?1 ESCAPE '\\' OR "
        "external_key LIKE ?1 ESCAPE '\\') AND {} {}",
        column, workspace ? "= ?2" : "IN (?2, 'w2')");
  };
  const std::string where = where_of("workspace_id");
  const std::string head =
      "SELECT id, workspace_id, provider_type, external_key, title, status, priority, assignee_display_name, "
      "local_track, created_at";
  auto kept = [&](const std::string& sql) {
    auto stmt = conn.kept(sql);
    if (!stmt) std::abort();
    return *stmt;
  };
  auto rows_of = [&](const std::string& sql, const std::string* terms) {
    auto* stmt = kept(sql);
    (void)stmt->bind_all(pattern, workspace.value_or("w1"));
    if (terms != nullptr) (void)stmt->bind(3, *terms);
    int rows = 0;
    (void)stmt->each([&](const vs::sqlite::Statement&) { ++rows; });
    stmt->reset();
    return rows;
  };
  auto schema_has = [&](const char* type, const char* name) {
    auto* stmt = kept("SELECT COUNT(*) FROM sqlite_master WHERE type = ?1 AND name = ?2");
    (void)stmt->bind_all(type, name);
    (void)stmt->step();
    stmt->reset();
  };
  const std::string narrowing =
      " AND tickets.rowid IN (SELECT rowid FROM tickets_trigram WHERE tickets_trigram MATCH ?3) ORDER BY "
      "created_at DESC, tickets.rowid DESC LIMIT 50";
  const std::string by_candidates = head + " FROM tickets" + where + narrowing;
  const std::string by_rowid = head + " FROM tickets" + where_of("+workspace_id") + narrowing;
  const std::string walk = head +
                           " FROM (SELECT rowid AS newest FROM tickets INDEXED BY idx_tickets_live_created_at WHERE "
                           "deleted_at IS NULL ORDER BY created_at DESC, rowid DESC LIMIT 1200) CROSS JOIN tickets ON "
                           "tickets.rowid = newest" +
                           where + " ORDER BY created_at DESC, tickets.rowid DESC LIMIT 50";
  auto t0 = Clock::now();
  auto* ids = kept("SELECT id FROM workspaces WHERE deleted_at IS NULL ORDER BY created_at ASC");
  (void)ids->run();
  ids->reset();
  schema_has("table", "tickets_trigram");
  auto* count = kept("SELECT COUNT(*) FROM (SELECT 1 FROM tickets_trigram WHERE tickets_trigram MATCH ?1 LIMIT ?2)");
  (void)count->bind_all(spread, 201);
  (void)count->step();
  const int64_t few = count->int64(0);
  count->reset();
  bool small = false;
  if (few > 200 && workspace) {
    auto* size = kept("SELECT COUNT(*) FROM (SELECT 1 FROM tickets WHERE workspace_id = ?1 AND deleted_at IS NULL "
                      "LIMIT ?2)");
    (void)size->bind_all(*workspace, 2401);
    (void)size->step();
    small = size->int64(0) <= 2400;
    size->reset();
  }
  if (few <= 200) {
    rows_of(by_rowid, &spread);
  } else if (small) {
    rows_of(by_candidates, &every);
  } else {
    schema_has("index", "idx_tickets_live_created_at");
    if (rows_of(walk, nullptr) < 50) rows_of(by_candidates, &every);
  }
  return ms_since(t0);
}

struct HugeQuery {
  double ms = -1, grown_mb = -1, ping_ms = -1;
};

long peak_kib(pid_t pid) {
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

// A 10 MiB query on a fresh server: refused, and how long and how much memory that took;
// beside it a ping carrying a 10 MiB text, the floor of reading and decoding the line.
HugeQuery huge_query(const std::string& db_path, const char* program = VS_MCP_BINARY) {
  HugeQuery out;
  const std::string big(size_t{10} << 20, 'a');
  std::string answer;
  {
    Server server(db_path, program);
    server.send(R"({"jsonrpc":"2.0","id":0,"method":"ping"})");
    if (!server.read_line(answer)) return out;
    const long before = peak_kib(server.pid);
    // The request is made before the clock starts: the wait is from its first byte sent.
    const std::string line =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"search_tickets","arguments":{"query":")" +
        big + "\"}}}\n";
    auto t0 = Clock::now();
    server.send_bytes(line);
    if (!server.read_line(answer) || answer.find("longer than 1000 characters") == std::string::npos) {
      std::fprintf(stderr, "huge query: %.300s\n", answer.c_str());
      return out;
    }
    out.ms = ms_since(t0);
    out.grown_mb = static_cast<double>(peak_kib(server.pid) - before) / 1024.0;
  }
  {
    Server server(db_path, program);
    server.send(R"({"jsonrpc":"2.0","id":0,"method":"ping"})");
    if (!server.read_line(answer)) return out;
    const std::string line = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"query":")" + big + "\"}}\n";
    auto t0 = Clock::now();
    server.send_bytes(line);
    if (!server.read_line(answer)) return out;
    out.ping_ms = ms_since(t0);
  }
  return out;
}

void print_huge(const HugeQuery& huge) {
  std::printf("mcp search_tickets with a 10 MiB query refused: %.1f ms, +%.1f MB (goal <= 50 ms, <= 50 MB) %s; "
              "a ping of the same line length: %.1f ms (ratio %.2fx)\n",
              huge.ms, huge.grown_mb, huge.ms <= 50 && huge.grown_mb <= 50 ? "ok" : "MISSED", huge.ping_ms,
              huge.ms / huge.ping_ms);
}

}  // namespace

int main(int argc, char** argv) {
  // "start": only the start figures; "search": only the ticket searches (for comparing
  // builds of the program).
  const bool start_only = argc > 1 && std::string_view(argv[1]) == "start";
  const bool search_only = argc > 1 && std::string_view(argv[1]) == "search";
  // VS_MCP_BENCH_PROGRAM names another build of the server to time (an earlier one, say).
  const char* ours = std::getenv("VS_MCP_BENCH_PROGRAM") ? std::getenv("VS_MCP_BENCH_PROGRAM") : VS_MCP_BINARY;
  vs::testing::TempDb db;
  add_tickets(db, 10000);
  // "huge": only the 10 MiB query and its ping, five rounds (the refusal searches nothing,
  // so the small database does).
  if (argc > 1 && std::string_view(argv[1]) == "huge") {
    for (int round = 0; round < 5; ++round) {
      HugeQuery huge = huge_query(db.path(), ours);
      if (huge.ms < 0) return 1;
      print_huge(huge);
    }
    return 0;
  }

  const std::string init = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})";
  std::vector<double> start_ms, peer_ms;
  for (int run = 0; run < 60 && !search_only; ++run) {
    for (const char* program : {ours, VS_MCP_START_PEER}) {
      auto t0 = Clock::now();
      Server server(db.path(), program);
      server.send(init);
      std::string answer;
      if (!server.read_line(answer) || answer.find("\"result\"") == std::string::npos) {
        std::fprintf(stderr, "initialize failed (%s): %s\n", program, answer.c_str());
        return 1;
      }
      (program == ours ? start_ms : peer_ms).push_back(ms_since(t0));
    }
  }

  if (!search_only) {
    std::printf("mcp start -> initialize answered: median %.2f ms, p95 %.2f ms (goal median <= 6 ms) %s; a minimal "
                "program answering the same line: median %.2f ms (ratio %.2fx)\n",
                median(start_ms), percentile(start_ms, 0.95), median(start_ms) <= 6 ? "ok" : "MISSED",
                median(peer_ms), median(start_ms) / median(peer_ms));
  }
  if (start_only) return 0;

  // Writes on one server: its first request's connection stays open, so no request's
  // close checkpoints the log.
  std::vector<double> comment_ms;
  if (!search_only) {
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

  struct SearchRow {
    const char* kind;
    Figures server, kept, other;
  };
  // VS_MCP_BENCH_OTHER names a second build (an earlier one, say) whose searches are timed
  // in the same run on the same file, kind by kind.
  const char* other = std::getenv("VS_MCP_BENCH_OTHER");
  std::vector<SearchRow> searches;
  HugeQuery huge;
  {
    vs::testing::TempDb big;
    add_zipf_tickets(big);
    auto kept = big.open();
    Server server(big.path(), ours);
    std::optional<Server> other_server;
    if (other != nullptr) other_server.emplace(big.path(), other);
    const struct {
      const char* kind;
      const char* word;
      std::optional<std::string> workspace;
    } kinds[] = {{"rare word", kRare, std::nullopt},
                 {"rare word in the workspace of 48,000", kRare, std::string("w1")},
                 {"common word", kCommon, std::nullopt},
                 {"many trigram candidates, few matches", kSparse, std::string("w2")}};
    for (const auto& k : kinds) {
      const std::string arguments =
          k.workspace ? fmt::format(R"({{"query":"{}","workspace_id":"{}"}})", k.word, *k.workspace)
                      : fmt::format(R"({{"query":"{}"}})", k.word);
      // Rounds alternate between the ways of running the search, so that a change in the
      // machine's load falls on all of them; the first round warms them up.
      std::vector<double> at_server, at_kept, at_other;
      for (int round = 0; round < 151; ++round) {
        double ms = 0, other_ms = 0, kept_ms = 0;
        auto ours_round = [&] { ms = search_ms(server, round, arguments, R"(\"external_key\")"); };
        auto other_round = [&] {
          if (other_server) other_ms = search_ms(*other_server, round, arguments, R"(\"external_key\")");
        };
        // Which goes first changes from round to round.
        if (round % 2 == 0) {
          ours_round();
          other_round();
          kept_ms = kept_connection_ms(kept, k.word, k.workspace);
        } else {
          kept_ms = kept_connection_ms(kept, k.word, k.workspace);
          other_round();
          ours_round();
        }
        if (ms < 0 || other_ms < 0) return 1;
        if (round == 0) continue;
        at_server.push_back(ms);
        at_kept.push_back(kept_ms);
        at_other.push_back(other_ms);
      }
      searches.push_back({k.kind, figures(at_server), figures(at_kept), figures(at_other)});
    }
    if (!search_only) {
      huge = huge_query(big.path(), ours);
      if (huge.ms < 0) return 1;
    }
  }
  auto print_searches = [&] {
    for (const auto& r : searches) {
      const bool ok = r.server.median <= 10 && r.server.p95 <= 15;
      std::printf("mcp tools/call search_tickets over 50,000 tickets, %s: median %.2f ms, p95 %.2f ms "
                  "(goal median <= 10 ms, p95 <= 15 ms) %s; the same statements on a kept connection: median "
                  "%.2f ms (ratio %.2fx)\n",
                  r.kind, r.server.median, r.server.p95, ok ? "ok" : "MISSED", r.kept.median,
                  r.server.median / r.kept.median);
      if (other != nullptr) {
        std::printf("  the other build (%s), same run: median %.2f ms, p95 %.2f ms (ours / other %.2fx)\n", other,
                    r.other.median, r.other.p95, r.server.median / r.other.median);
      }
    }
  };
  if (search_only) {
    print_searches();
    return 0;
  }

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


  std::printf("mcp tools/call add_comment: median %.2f ms (goal <= 2 ms) %s\n", median(comment_ms),
              median(comment_ms) <= 2 ? "ok" : "MISSED");
  print_searches();
  print_huge(huge);
  std::printf("mcp tools/call search_brimel, a 450 KB note of one repeated word among 500: median %.2f ms "
              "(goal <= 50 ms) %s\n",
              median(notes_ms), median(notes_ms) <= 50 ? "ok" : "MISSED");
  return 0;
}
