/*
 * Holds the named commands and runs each call where its row says: on the main thread, in a task,
 * on the blocking pool, or in the ordered write lane. Dispatch looks up the row, moves the
 * invocation into shared ownership unless it runs inline, and the body's result ends as one
 * resolve or reject on the responder. Reads and writes share the lane's counters, which let a read
 * wait for the writes posted before it. The Args readers used by the bodies put the command's name
 * in front of JSON errors.
 */
#include "desktop/ipc/command_table.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

#include "platform/log/log.hpp"

namespace vs::ipc {

Error Args::bad(const Error& reader_error) const {
  return Error{"invalid args for command " + command_ + ": " + reader_error.message, 0};
}

// The call argument is expanded inside the member function, so it can name object_ and key
// directly.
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
  // An error from the optional reader already has the command prefix and is passed on as it is. An
  // empty result can mean an absent key or a null, and the raw lookup below tells them apart for
  // the message.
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
  // The nested reader keeps the command name, so errors inside the record get the same prefix as
  // those outside it.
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
  // Null is refused like an absent key, but with a different message; opt_value accepts both and
  // returns null for either.
  if (v->is_null()) return std::unexpected(bad(json::detail::wrong_kind(key, "a value", *v)));
  return *v;
}

Value Args::opt_value(std::string_view key) const {
  const Value* v = json::find(*object_, key);
  return v != nullptr ? *v : Value(nullptr);
}

// Moves the content out, which is why it can only be called on an expiring reply.
bool Reply::resolve(const app::Responder& responder) && {
  if (auto* text = std::get_if<RawJson>(&content_)) return responder.resolve(std::move(*text));
  return responder.resolve(std::move(std::get<Value>(content_)));
}

void answer(const app::Responder& responder, Result<Reply> result) {
  if (result) {
    std::move(*result).resolve(responder);
  } else {
    // Only the message reaches the page; the rest of the error is dropped.
    responder.reject(Value(std::move(result.error().message)));
  }
}

// The page's database writes, run one after another on the blocking pool in the order
// they were posted. One pool job drains the queue while it has work; the next post after
// that starts another.
class WriteLane : public std::enable_shared_from_this<WriteLane> {
 public:
  // Returns the write's place in the order (1, 2, ...).
  std::uint64_t post(rt::Runtime& runtime, std::function<void()> write) {
    bool start = false;
    std::uint64_t seq;
    {
      std::lock_guard lock(mu_);
      // The number is taken under the same lock as the push, so numbers follow queue order and
      // done_ can be compared with them.
      seq = ++posted_;
      queue_.push_back(std::move(write));
      // Only the post that flips the flag starts a job. Two drain jobs at once would break the
      // order of the writes.
      if (!draining_) draining_ = start = true;
    }
    if (start) {
      // The job holds a reference to the lane, which therefore outlives the table if work is still
      // queued.
      auto self = shared_from_this();
      runtime.spawn_blocking<bool>([self] { return self->drain(); },
                                   [self](rt::JobOutcome<bool> outcome) {
                                     // Never ran (the runtime is ending): the calls are
                                     // rejected as their responders go.
                                     if (!outcome) self->abandon();
                                   });
    }
    return seq;
  }

  // The place of the last write posted so far.
  std::uint64_t posted() const {
    std::lock_guard lock(mu_);
    return posted_;
  }

  // Waits until the writes up to `seq` are done, or `limit` has passed.
  void wait_done(std::uint64_t seq, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mu_);
    // Returns in both cases without telling the caller whether the limit ran out. A seq of 0
    // returns at once.
    done_cv_.wait_for(lock, limit, [&] { return done_ >= seq; });
  }

 private:
  bool drain() {
    for (;;) {
      std::function<void()> write;
      {
        std::lock_guard lock(mu_);
        if (queue_.empty()) {
          // Cleared under the lock that saw the queue empty. A post that comes later then sees
          // false and starts a new job, so no write is left stranded between the two.
          draining_ = false;
          return true;
        }
        // Taken out under the lock but run after it is released, so posts and waiting reads are
        // not blocked by a slow write.
        write = std::move(queue_.front());
        queue_.pop_front();
      }
      write();  // answers its own call; run_body keeps exceptions in
      {
        std::lock_guard lock(mu_);
        // Counts finished writes, including those whose command was rejected, so a failed write
        // does not hold up later reads.
        ++done_;
      }
      done_cv_.notify_all();
    }
  }

  void abandon() {
    // Declared outside the locked block so that the dropped writes, and the responders they hold,
    // are destroyed after the lock is released.
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mu_);
      dropped.swap(queue_);
      // Counts the dropped writes as done; otherwise reads waiting on them would sit out their
      // full limit.
      done_ = posted_;
      draining_ = false;
    }
    done_cv_.notify_all();
  }

  mutable std::mutex mu_;
  mutable std::condition_variable done_cv_;
  std::deque<std::function<void()>> queue_;
  std::uint64_t posted_ = 0;
  std::uint64_t done_ = 0;
  // True from the post that starts a job until that job finds the queue empty or is abandoned.
  bool draining_ = false;
};

CommandTable::CommandTable() : writes_(std::make_shared<WriteLane>()) {}

void CommandTable::insert(std::string name, Row row) {
  if (name.empty()) {
    // Registration faults are collected rather than thrown. On a duplicate name the first row
    // stays in force.
    problems_.push_back("a command row has an empty name");
    return;
  }
  if (rows_.count(name) != 0) {
    problems_.push_back("command " + name + " is registered twice");
    return;
  }
  // Widens the length range that dispatch uses to turn away foreign names before the lookup.
  min_length_ = std::min(min_length_, name.size());
  max_length_ = std::max(max_length_, name.size());
  rows_.emplace(std::move(name), std::make_shared<const Row>(std::move(row)));
}

void CommandTable::add(std::string name, RunsOn where, Body body) {
  // A blocking row needs a prepare step, which this overload cannot supply; dispatch would call an
  // empty function.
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
  // The tasks below keep their own reference to the row, since they may run after dispatch has
  // returned.
  std::shared_ptr<const Row> row = it->second;

  switch (row->where) {
    case RunsOn::main_thread: {
      Call call(inv.command, inv.args, app);
      // Runs inline: the call is answered before dispatch returns, so inv need not be moved.
      answer(inv.responder, run_body(inv.command, row->body, call));
      return true;
    }
    case RunsOn::db_write: {
      // From here the local name refers into a moved-from invocation, so the closure uses
      // owned->command instead.
      auto owned = std::make_shared<app::Invocation>(std::move(inv));
      writes_->post(app.runtime(), [row, owned, app] {
        Call call(owned->command, owned->args, app);
        answer(owned->responder, run_body(owned->command, row->body, call));
      });
      return true;
    }
    case RunsOn::db_read: {
      auto owned = std::make_shared<app::Invocation>(std::move(inv));
      std::shared_ptr<const WriteLane> writes = writes_;
      // Taken at dispatch, not when the pool job starts. With writes 1 to 3 posted, the read waits
      // for 3, and a write 4 posted afterwards does not delay it.
      const std::uint64_t after = writes->posted();
      // Answered from the pool thread itself: one hop less before the page has it.
      app.runtime().spawn_blocking<bool>(
          [row, owned, app, writes, after] {
            // After the limit the read goes ahead even if earlier writes are unfinished.
            writes->wait_done(after, kReadWaitsForWrites);
            Call call(owned->command, owned->args, app);
            answer(owned->responder, run_body(owned->command, row->body, call));
            return true;
          },
          [owned](rt::JobOutcome<bool> outcome) {
            // A job that ran has already answered, so only a missing outcome is rejected here.
            if (!outcome) {
              owned->responder.reject(Value("command " + owned->command + " failed: " + outcome.error().describe()));
            }
          });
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
            // The call lives only as long as this task, so the returned job must not refer to it.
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
              // Two layers: the outer outcome says whether the job completed, the inner result is
              // the command's own success or error.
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
