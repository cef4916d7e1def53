#pragma once
// The program's IPC commands: a table of rows (exact name, where it runs, body) that the
// dispatcher matches byte for byte. Each subsystem adds its rows in a function of its own,
// `register_<subsystem>_commands(vs::ipc::CommandTable&)`; see README.md in this folder.
//
// A row's body reads its shared state and arguments through Call (in the order of the
// command's parameters, stopping at the first failure), does its work and returns the
// value to resolve the call with, or the error text to reject it with.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/app/handle.hpp"
#include "platform/app/invocation.hpp"
#include "platform/error/error.hpp"
#include "platform/json/json.hpp"

namespace vs::ipc {

using json::Value;
using app::RawJson;

// What a body resolves its call with: a value tree, or JSON text it has already written
// (the long ticket lists, which would cost more as a tree than as text).
class Reply {
 public:
  Reply(Value value) : content_(std::move(value)) {}  // NOLINT: implicit on purpose
  Reply(RawJson text) : content_(std::move(text)) {}  // NOLINT

  bool is_text() const { return std::holds_alternative<RawJson>(content_); }
  const Value* value() const { return std::get_if<Value>(&content_); }
  const RawJson* text() const { return std::get_if<RawJson>(&content_); }
  // Answers the responder, moving the content.
  bool resolve(const app::Responder& responder) &&;

 private:
  std::variant<Value, RawJson> content_;
};

enum class RunsOn {
  main_thread,    // inside the dispatcher, before it returns; for work without the database
  async,          // a task on the async runtime's workers
  blocking_pool,  // see CommandTable::add_blocking
  // Database work waits on the blocking pool, never on the window's loop: another program
  // holding the write lock makes a statement wait up to the 5 s busy timeout.
  db_write,  // one at a time, in the order the page sent them
  db_read,   // at once, beside writes; it lets the writes sent before it finish first,
             // unless they wait on a lock (kReadWaitsForWrites)
};

// How long a read waits for the writes the page sent before it, so that a read right
// after a write normally sees it; a write stuck behind another program's lock no longer
// holds the read up after this.
inline constexpr std::chrono::milliseconds kReadWaitsForWrites{25};

// Reading of one argument object (the call's payload, or a record inside it) by camelCase
// key and kind. Absent or null fails a required argument; another JSON kind fails any.
// Keys the command does not know are ignored. Errors are the framework's rejection texts:
// "invalid args for command <name>: missing field `title`",
// "invalid args for command <name>: field `title`: expected a string, found null".
class Args {
 public:
  Args(std::string command, const Value& object) : command_(std::move(command)), object_(&object) {}

  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> opt_text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::optional<bool>> opt_boolean(std::string_view key) const;
  // An integral JSON number within the signed 64-bit range (not 1.5, not "60").
  Result<std::int64_t> integer(std::string_view key) const;
  Result<std::optional<std::int64_t>> opt_integer(std::string_view key) const;
  Result<double> number(std::string_view key) const;
  Result<std::optional<double>> opt_number(std::string_view key) const;
  Result<std::vector<std::string>> text_list(std::string_view key) const;
  Result<std::optional<std::vector<std::string>>> opt_text_list(std::string_view key) const;
  // A nested argument record (an object).
  Result<Args> record(std::string_view key) const;
  Result<std::optional<Args>> opt_record(std::string_view key) const;
  // Any JSON value, not null (for records that keep free-form JSON).
  Result<Value> value(std::string_view key) const;
  // The value or null when absent.
  Value opt_value(std::string_view key) const;

  const Value& raw() const { return *object_; }
  const std::string& command() const { return command_; }

 private:
  Error bad(const Error& reader_error) const;
  std::string command_;
  const Value* object_;  // lives as long as the invocation
};

// One call as a body sees it.
class Call {
 public:
  Call(std::string command, const Value& payload, app::AppHandle app)
      : command_(std::move(command)), args_(command_, payload), app_(std::move(app)) {}

  const std::string& command() const { return command_; }
  const Args& args() const { return args_; }
  const app::AppHandle& app() const { return app_; }

  // Shared state by type; "command <name> needs state <Type>, which is not registered".
  template <class T>
  Result<std::shared_ptr<T>> state() const {
    auto s = app_.state<T>();
    if (!s) return fail("command " + command_ + " needs state " + app::state_name<T>() + ", which is not registered");
    return s;
  }

 private:
  std::string command_;
  Args args_;
  app::AppHandle app_;
};

// Bodies may return Result<Value> or Result<Reply>; a value converts without a copy.
using Body = std::function<Result<Reply>(Call& call)>;
// The long part of a blocking-pool command: owns what it works on (a path copy, the
// record), opens its own connection, shares nothing.
using BlockingJob = std::function<Result<Reply>()>;
// Reads state and arguments on an async worker and returns the job, or rejects.
using PrepareBlocking = std::function<Result<BlockingJob>(Call& call)>;
// How a job that threw (or never ran) is reported: "join error: task 7 panicked ..." or
// the runtime's description alone.
enum class JoinErrorText { prefixed, bare };

class WriteLane;

class CommandTable {
 public:
  CommandTable();

  // A name already in the table is a programming error: it is kept out and reported by
  // problems(), which start-up checks before the window opens.
  void add(std::string name, RunsOn where, Body body);
  void add_blocking(std::string name, JoinErrorText join_error, PrepareBlocking prepare);

  bool contains(std::string_view name) const { return rows_.find(name) != rows_.end(); }
  std::vector<std::string> names() const;
  std::optional<RunsOn> placement(std::string_view name) const;
  const std::vector<std::string>& problems() const { return problems_; }

  // True when `name` is one of the rows: the call is then answered exactly once, now
  // (main thread) or from its task. False: nothing ran and the caller rejects the call.
  bool dispatch(app::Invocation& inv, const app::AppHandle& app) const;

 private:
  struct Row {
    RunsOn where;
    Body body;
    PrepareBlocking prepare;
    JoinErrorText join_error = JoinErrorText::bare;
  };
  void insert(std::string name, Row row);
  std::map<std::string, std::shared_ptr<const Row>, std::less<>> rows_;
  // The database writes of the page, in the order they arrived.
  std::shared_ptr<WriteLane> writes_;
  std::size_t min_length_ = SIZE_MAX;
  std::size_t max_length_ = 0;
  std::vector<std::string> problems_;
};

// Resolves with the value (or text) or rejects with the error's text, verbatim.
void answer(const app::Responder& responder, Result<Reply> result);

}  // namespace vs::ipc
