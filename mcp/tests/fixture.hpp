#pragma once
// A real application database for the server's tests, with helpers to put workspaces,
// tickets and activity in it and to call tools or whole request lines against it.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "mcp/server.hpp"
#include "mcp/tools/frame.hpp"
#include "testing/temp_db.hpp"

namespace mcp::testing {

class StringLineSource final : public LineSource {
 public:
  explicit StringLineSource(std::string text, std::string error_at_end = {})
      : text_(std::move(text)), error_(std::move(error_at_end)) {}
  bool read_line(std::string_view& line, std::string& error) override {
    if (pos_ >= text_.size()) {
      error = error_;
      return false;
    }
    size_t nl = text_.find('\n', pos_);
    if (nl == std::string::npos) nl = text_.size();
    line = std::string_view(text_).substr(pos_, nl - pos_);
    pos_ = nl + 1;
    return true;
  }

 private:
  std::string text_;
  std::string error_;
  size_t pos_ = 0;
};

struct TicketSpec {
  std::string id = {};
  std::string workspace_id = {};
  std::string key = {};
  std::string title = "A ticket";
  std::string status = "todo";
  std::optional<std::string> description = {};
  std::optional<std::string> local_track = {};
  std::optional<std::string> local_track_date = {};
  std::optional<std::string> completed_at = {};
  std::string created_at = "2025-01-01T00:00:00.000Z";
  std::string updated_at = "2025-01-01T00:00:00.000Z";
  std::string sync_status = "synced";
  std::string provider_type = "jira";
};

class McpDb {
 public:
  McpDb();

  vs::testing::TempDb db;
  vs::time::FixedClock clock{vs::time::Instant{}};
  ToolEnv env;
  std::vector<std::string> logs;

  void exec(const std::string& sql) const { db.exec(sql); }
  void set_switch(bool on) const;
  void add_workspace(const std::string& id, const std::string& provider = "jira",
                     const std::string& created_at = "2025-01-01T00:00:00.000Z") const;
  void add_ticket(const TicketSpec& t) const;
  // One column of one row as text (NULL: none).
  std::optional<std::string> text(const std::string& sql) const;
  int64_t count(const std::string& sql) const;

  // execute_tool on a fresh connection.
  vs::Result<Json> call(const std::string& tool, const Json& args);
  // The tool's value parsed back out of its text envelope; fails the test on a tool error.
  Json value(const std::string& tool, const Json& args);
  // The error text of a failing tool call; fails the test on success.
  std::string error(const std::string& tool, const Json& args);

  ServerContext context();
  // Every answer line for the given input, through the real read loop.
  std::vector<std::string> serve_text(const std::string& input);
};

}  // namespace mcp::testing
