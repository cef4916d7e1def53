// The standalone program: its ready line, a seeded fake answering, the control log.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "platform/http/server.hpp"
#include "testing/fakes/tests/support.hpp"

namespace vs::fakes {
namespace {

// Plain HTTP for the control routes: the HTTPS client refuses it by design.
httplib::Result control(const std::string& origin, const std::string& method, const std::string& path,
                        const std::string& body = {}) {
  httplib::Client c(origin);
  if (method == "GET") return c.Get(path.c_str());
  if (method == "DELETE") return c.Delete(path.c_str());
  return c.Post(path.c_str(), body, "application/json");
}

TEST(FakesProgram, PrintsItsAddressesAndObeysItsControlRoutes) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    execl(VS_FAKES_PROGRAM, VS_FAKES_PROGRAM, nullptr);
    _exit(127);
  }
  close(out[1]);
  FILE* f = fdopen(out[0], "r");
  char line[8192] = {};
  ASSERT_NE(fgets(line, sizeof line, f), nullptr);
  auto ready = json::parse(line);
  ASSERT_TRUE(ready) << line;
  std::string origin = (*ready)["control"];
  std::string ca = (*ready)["ca_file"];
  long jira_port = (*ready)["ports"]["jira"];
  EXPECT_EQ((*ready)["endpoints"]["VORN_SORVEL_ATLASSIAN_API_ORIGIN"], "https://127.0.0.1:" + std::to_string(jira_port));

  auto seeded = control(origin, "POST", "/control/seed/jira", R"({"issues":[{"key":"OPS-1","summary":"Seeded"}]})");
  ASSERT_TRUE(seeded);
  EXPECT_EQ(seeded->status, 204);
  auto bad = control(origin, "POST", "/control/seed/nobody", "{}");
  EXPECT_EQ(bad->status, 404);
  auto fault = control(origin, "POST", "/control/fault/jira", R"({"route":"jira.issue.get","status":503,"times":1})");
  EXPECT_EQ(fault->status, 204);

  http::ClientOptions options;
  options.extra_ca_file = ca;
  http::Client client(options);
  auto get = [&] {
    return client.send(http::Request::get("https://127.0.0.1:" + std::to_string(jira_port) + "/rest/api/3/issue/OPS-1")
                           .with_basic_auth(JiraFake::kDefaultEmail, JiraFake::kDefaultApiToken));
  };
  EXPECT_EQ(get()->status, 503);
  auto issue = get();
  ASSERT_TRUE(issue);
  EXPECT_EQ(test::body_json(*issue)["fields"]["summary"], "Seeded");

  auto log = control(origin, "GET", "/control/log?service=jira");
  ASSERT_TRUE(log);
  auto lines = *json::parse(log->body);
  ASSERT_EQ(lines["jira"].size(), 2u);
  EXPECT_EQ(lines["jira"][0]["status"], 503);
  EXPECT_EQ(lines["jira"][1]["url"], "/rest/api/3/issue/OPS-1");

  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(access(ca.c_str(), F_OK), 0) << "the CA folder goes with the program";
  fclose(f);
}

}  // namespace
}  // namespace vs::fakes
