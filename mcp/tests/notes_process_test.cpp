// The notes tools of the real program over pipes, on vault notes that used to stop
// it: a long body of one repeated word and a small file whose aliases expand to
// gigabytes. The server must answer each request and the next one.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "mcp/tests/fixture.hpp"

namespace mcp::testing {
namespace {

namespace fs = std::filesystem;

// The program over two pipes, one request line at a time.
class Server {
 public:
  Server(const std::string& db_path, size_t memory_limit) {
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
#if !defined(__SANITIZE_ADDRESS__)
      // The sanitizer reserves far more address space than any limit worth setting.
      struct rlimit limit {memory_limit, memory_limit};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
#else
      (void)memory_limit;
#endif
      ::execl(VS_MCP_BINARY, VS_MCP_BINARY, "--db-path", db_path.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Server() {
    ::close(to_);
    ::close(from_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  // The answer line to one request, or "" when none comes within the time.
  std::string ask(const Json& request) {
    std::string line = request.dump() + "\n";
    for (size_t done = 0; done < line.size();) {
      ssize_t n = ::write(to_, line.data() + done, line.size() - done);
      if (n <= 0) return "";
      done += static_cast<size_t>(n);
    }
    for (;;) {
      size_t nl = buffered_.find('\n');
      if (nl != std::string::npos) {
        std::string answer = buffered_.substr(0, nl);
        buffered_.erase(0, nl + 1);
        return answer;
      }
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, 60000) <= 0) return "";
      char buf[65536];
      ssize_t n = ::read(from_, buf, sizeof buf);
      if (n <= 0) return "";
      buffered_.append(buf, static_cast<size_t>(n));
    }
  }

  // tools/call: the tool's text and whether it is an error.
  std::pair<std::string, bool> call(int id, const std::string& tool, const Json& args) {
    std::string answer = ask(Json{{"jsonrpc", "2.0"},
                                  {"id", id},
                                  {"method", "tools/call"},
                                  {"params", {{"name", tool}, {"arguments", args}}}});
    if (answer.empty()) return {"(no answer)", true};
    Json reply = Json::parse(answer);
    const Json& result = reply.at("result");
    return {result.at("content").at(0).at("text").get<std::string>(), result.value("isError", false)};
  }

  bool answers_ping(int id) {
    std::string answer = ask(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "ping"}});
    return !answer.empty() && Json::parse(answer).contains("result");
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffered_;
};

class VaultProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    root = db.db.dir() / "vault";
    fs::create_directories(root / ".vorn-brimel");
    fs::create_directories(root / "notes");
    db.exec("UPDATE app_settings SET brimel_storage_mode = 'standalone', brimel_vault_path = '" + root.string() + "'");
    add_note("good-001", "Good", "a body that is fine");
  }
  void add_note(const std::string& id, const std::string& title, const std::string& body,
                const std::string& extra_yaml = "") {
    std::ofstream(root / "notes" / (id + ".md"), std::ios::binary)
        << "---\nid: " << id << "\ntitle: " << title << "\nupdated: 2025-01-01T00:00:00+00:00\n"
        << extra_yaml << "---\n"
        << body;
  }

  McpDb db;
  fs::path root;
};

TEST_F(VaultProcess, ALongBodyOfOneRepeatedWordIsSearched) {
  std::string body;
  for (int i = 0; i < 50000; ++i) body += "repeated ";
  add_note("long-001", "Long", body);
  Server server(db.db.path(), size_t{1} << 30);
  auto [text, is_error] = server.call(1, "search_brimel", {{"query", "repeated"}});
  ASSERT_FALSE(is_error) << text;
  Json hits = Json::parse(text);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["id"], "long-001");
  EXPECT_EQ(hits[0]["content"].get<std::string>().size(), body.size());
  EXPECT_FALSE(hits[0].contains("snippet"));
  // Together with the other notes of a prefix.
  std::tie(text, is_error) = server.call(2, "search_brimel", {{"query", "re"}});
  ASSERT_FALSE(is_error) << text;
  EXPECT_EQ(Json::parse(text).size(), 1u);
  EXPECT_TRUE(server.answers_ping(3));
}

TEST_F(VaultProcess, AnAliasTextBombIsAToolErrorAndTheServerAnswersOn) {
  std::string bomb = "big: &big " + std::string(20000, 'x') + "\nmany: [";
  for (int i = 0; i < 99000; ++i) bomb += i ? ",*big" : "*big";
  bomb += "]\n";
  add_note("bomb-001", "Bomb", "body of the bomb\n", bomb);
  const fs::path file = root / "notes/bomb-001.md";
  std::ifstream in(file, std::ios::binary);
  const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_LT(before.size(), 600u * 1024);

  // Far less memory than the expanded text would take.
  Server server(db.db.path(), size_t{512} << 20);
  auto [text, is_error] = server.call(1, "get_brimel_note", {{"id", "bomb-001"}});
  EXPECT_TRUE(is_error);
  EXPECT_NE(text.find("YAML error: aliases expand to more than"), std::string::npos) << text;
  std::tie(text, is_error) = server.call(2, "search_brimel", {{"query", "body"}});
  ASSERT_FALSE(is_error) << text;
  Json hits = Json::parse(text);
  ASSERT_EQ(hits.size(), 1u) << "the unreadable note is left out";
  EXPECT_EQ(hits[0]["id"], "good-001");
  std::tie(text, is_error) = server.call(3, "upsert_brimel_note",
                                         {{"id", "bomb-001"}, {"title", "Bomb"}, {"content", "rewritten"}});
  EXPECT_TRUE(is_error) << text;
  EXPECT_TRUE(server.answers_ping(4));

  std::ifstream again(file, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), before)
      << "the file is left as it is";
}


// A note saved through the program gets the links a save in the desktop program derives:
// its own, and its tag partners' links to it.
TEST(EmbeddedProcess, SavesDeriveTheDesktopsLinks) {
  McpDb db;
  db.exec("INSERT INTO brimel_entries (id, title, content, tags_json, created_at, updated_at) VALUES "
          "('desk', 'Desk note', 'body', '[\"X\"]', 'a', 'a'), ('gamma', 'Gamma', 'body', '[]', 'a', 'a'), "
          "('other', 'Other', 'body', '[\"x\"]', 'a', 'a')");
  db.exec("UPDATE brimel_entries SET workspace_id = 'w1' WHERE id = 'other'");
  Server server(db.db.path(), size_t{1} << 30);
  auto [text, is_error] = server.call(1, "upsert_brimel_note",
                                      {{"id", "mcp1"}, {"title", "From MCP #x"}, {"content", "see [[gamma]]"}});
  ASSERT_FALSE(is_error) << text;
  auto links = [&] {
    std::vector<std::string> out;
    auto conn = db.db.open();
    auto stmt = conn.prepare("SELECT source_id || '>' || target_id || ':' || link_type FROM brimel_links ORDER BY 1");
    EXPECT_TRUE(stmt && stmt->each([&](const vs::sqlite::Statement& s) { out.push_back(s.text(0)); }));
    return out;
  };
  EXPECT_EQ(links(), (std::vector<std::string>{"desk>mcp1:tag", "mcp1>desk:tag", "mcp1>gamma:markdown"}));
  // Losing the label takes the partner's link to it as well.
  std::tie(text, is_error) = server.call(2, "upsert_brimel_note", {{"id", "mcp1"}, {"title", "From MCP"}, {"content", "plain"}});
  ASSERT_FALSE(is_error) << text;
  EXPECT_TRUE(links().empty());
}

}  // namespace
}  // namespace mcp::testing
