#include "desktop/ipc/command_table.hpp"

#include <exception>
#include <utility>

#include "platform/log/log.hpp"

namespace vs::ipc {

Error Args::bad(const Error& reader_error) const {
  return Error{"invalid args for command " + command_ + ": " + reader_error.message, 0};
}

#define VS_ARGS_READER(ret, name, call)            \
  Result<ret> Args::name(std::string_view key) const { \
    auto r = call;                                  \
    if (!r) return std::unexpected(bad(r.error())); \
    return std::move(*r);                           \
  }

VS_ARGS_READER(std::string, text, json::text(*object_, key))
VS_ARGS_READER(std::optional<std::string>, opt_text, json::opt_text(*object_, key))
VS_ARGS_READER(bool, boolean, json::boolean(*object_, key))
VS_ARGS_READER(std::optional<bool>, opt_boolean, json::opt_boolean(*object_, key))
VS_ARGS_READER(std::int64_t, integer, json::integer<std::int64_t>(*object_, key))
VS_ARGS_READER(std::optional<std::int64_t>, opt_integer, json::opt_integer<std::int64_t>(*object_, key))
VS_ARGS_READER(double, number, json::number(*object_, key))
VS_ARGS_READER(std::optional<double>, opt_number, json::opt_number(*object_, key))
VS_ARGS_READER(std::optional<std::vector<std::string>>, opt_text_list, json::opt_text_list(*object_, key))

#undef VS_ARGS_READER

Result<std::vector<std::string>> Args::text_list(std::string_view key) const {
  VS_TRY_DECL(auto r, opt_text_list(key));
  if (!r) {
    const Value* raw = json::find(*object_, key);
    if (raw == nullptr) return std::unexpected(bad(json::detail::missing(key)));
    return std::unexpected(bad(json::detail::wrong_kind(key, "a list of strings", *raw)));
  }
  return std::move(*r);
}

Result<Args> Args::record(std::string_view key) const {
  auto r = json::object(*object_, key);
  if (!r) return std::unexpected(bad(r.error()));
  return Args(command_, **r);
}

Result<std::optional<Args>> Args::opt_record(std::string_view key) const {
  auto r = json::opt_object(*object_, key);
  if (!r) return std::unexpected(bad(r.error()));
  if (*r == nullptr) return std::optional<Args>{};
  return std::optional<Args>(Args(command_, **r));
}

Result<Value> Args::value(std::string_view key) const {
  const Value* v = json::find(*object_, key);
  if (v == nullptr) return std::unexpected(bad(json::detail::missing(key)));
  if (v->is_null()) return std::unexpected(bad(json::detail::wrong_kind(key, "a value", *v)));
  return *v;
}

Value Args::opt_value(std::string_view key) const {
  const Value* v = json::find(*object_, key);
  return v != nullptr ? *v : Value(nullptr);
}

bool Reply::resolve(const app::Responder& responder) && {
  if (auto* text = std::get_if<RawJson>(&content_)) return responder.resolve(std::move(*text));
  return responder.resolve(std::move(std::get<Value>(content_)));
}

void answer(const app::Responder& responder, Result<Reply> result) {
  if (result) {
    std::move(*result).resolve(responder);
  } else {
    responder.reject(Value(std::move(result.error().message)));
  }
}

void CommandTable::insert(std::string name, Row row) {
  if (name.empty()) {
    problems_.push_back("a command row has an empty name");
    return;
  }
  if (rows_.count(name) != 0) {
    problems_.push_back("command " + name + " is registered twice");
    return;
  }
  min_length_ = std::min(min_length_, name.size());
  max_length_ = std::max(max_length_, name.size());
  rows_.emplace(std::move(name), std::make_shared<const Row>(std::move(row)));
}

void CommandTable::add(std::string name, RunsOn where, Body body) {
  if (where == RunsOn::blocking_pool) {
    problems_.push_back("command " + name + " must be added with add_blocking");
    return;
  }
  insert(std::move(name), Row{where, std::move(body), {}, JoinErrorText::bare});
}

void CommandTable::add_blocking(std::string name, JoinErrorText join_error, PrepareBlocking prepare) {
  insert(std::move(name), Row{RunsOn::blocking_pool, {}, std::move(prepare), join_error});
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(rows_.size());
  for (const auto& [name, row] : rows_) out.push_back(name);
  return out;
}

std::optional<RunsOn> CommandTable::placement(std::string_view name) const {
  auto it = rows_.find(name);
  if (it == rows_.end()) return std::nullopt;
  return it->second->where;
}

namespace {

// Runs a body; an exception that escapes it becomes a rejection, so the call is still
// answered once.
Result<Reply> run_body(const std::string& name, const Body& body, Call& call) {
  try {
    return body(call);
  } catch (const std::exception& e) {
    vs::log::linef("[vorn-sorvel] command {} failed: {}", name, e.what());
    return fail("command " + name + " failed: " + e.what());
  } catch (...) {
    vs::log::linef("[vorn-sorvel] command {} failed", name);
    return fail("command " + name + " failed");
  }
}

}  // namespace

bool CommandTable::dispatch(app::Invocation& inv, const app::AppHandle& app) const {
  const std::string& name = inv.command;
  // Names outside the table's lengths need no lookup at all.
  if (name.size() < min_length_ || name.size() > max_length_) return false;
  auto it = rows_.find(std::string_view(name));
  if (it == rows_.end()) return false;
  std::shared_ptr<const Row> row = it->second;

  switch (row->where) {
    case RunsOn::main_thread: {
      Call call(inv.command, inv.args, app);
      answer(inv.responder, run_body(inv.command, row->body, call));
      return true;
    }
    case RunsOn::async: {
      auto owned = std::make_shared<app::Invocation>(std::move(inv));
      app.runtime().spawn([row, owned, app] {
        Call call(owned->command, owned->args, app);
        answer(owned->responder, run_body(owned->command, row->body, call));
      });
      return true;
    }
    case RunsOn::blocking_pool: {
      auto owned = std::make_shared<app::Invocation>(std::move(inv));
      app.runtime().spawn([row, owned, app] {
        Call call(owned->command, owned->args, app);
        Result<BlockingJob> job = [&]() -> Result<BlockingJob> {
          try {
            return row->prepare(call);
          } catch (const std::exception& e) {
            return fail("command " + owned->command + " failed: " + e.what());
          }
        }();
        if (!job) {
          answer(owned->responder, std::unexpected(std::move(job.error())));
          return;
        }
        // The task waits without a thread: the job's outcome comes back as a new task.
        app.runtime().spawn_blocking<Result<Reply>>(
            std::move(*job), [row, owned](rt::JobOutcome<Result<Reply>> outcome) {
              if (outcome) {
                answer(owned->responder, std::move(*outcome));
                return;
              }
              std::string text = outcome.error().describe();
              if (row->join_error == JoinErrorText::prefixed) text = "join error: " + text;
              owned->responder.reject(Value(std::move(text)));
            });
      });
      return true;
    }
  }
  return false;
}

}  // namespace vs::ipc
