#pragma once
// What the sync loop and the providers share without the loop itself: the events a pass
// sends, the context lent to one provider call, and the services every call can reach.
// The provider interface includes this header, not the engine's.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/db/core/connection.hpp"
#include "desktop/db/core/statement_cache.hpp"
#include "platform/error/error.hpp"
#include "platform/http/client.hpp"
#include "platform/json/json.hpp"
#include "platform/rt/runtime.hpp"
#include "platform/time/time.hpp"

namespace secure_tokens {
class TokenStore;
}

namespace sync_engine {

inline constexpr std::string_view kSyncStatusEvent = "sync-status";
inline constexpr std::string_view kOfflineMessage = "Offline — VornS-only changes";
inline constexpr std::chrono::seconds kSyncInterval{30};

enum class SyncHealthStatus { Idle, Syncing, Error };
std::string_view to_text(SyncHealthStatus status);

// The body of every "sync-status" event; `message` is left out of the JSON when absent.
struct SyncHealthPayload {
  SyncHealthStatus status = SyncHealthStatus::Idle;
  std::optional<std::string> message;
};
vs::json::Value to_json(const SyncHealthPayload& payload);

// Where events go: the host wires it to the window's events (AppHandle::emit). Called on
// the sync thread; it must not block for long and its failures are its own.
using EventSink = std::function<void(const std::string& event, const vs::json::Value& payload)>;

void emit_sync_health(const EventSink& sink, SyncHealthStatus status,
                      std::optional<std::string> message = std::nullopt);

// An error text cut to its first 140 characters (never inside a character).
std::string brief_err_message(std::string_view text);
inline std::string brief_err_message(const vs::Error& error) { return brief_err_message(error.message); }

// What the loop lends a provider for one call.
struct SyncContext {
  // The rate-limit pause deadline: one value for the whole loop; only the Jira provider
  // sets it, only the loop clears it.
  std::optional<std::chrono::steady_clock::time_point>& paused_until;
  // Set by a provider to end the whole pass at once (without its closing "idle").
  bool& halt;
  // The sync thread's runtime: its blocking pool runs the providers' database jobs.
  vs::rt::Runtime& runtime;
  // The loop's one HTTPS client, built when the loop starts and used by every provider
  // call (connections to a host stay open between passes). Only the sync thread uses it.
  vs::http::Client& client;
};

// What every provider call can reach besides its workspace.
struct SyncServices {
  DbState db;
  EventSink sink;
  // The shared token store, read before every provider call that needs a credential;
  // null when the build or the process has none.
  std::function<std::shared_ptr<secure_tokens::TokenStore>()> tokens;
};

// A failed provider step, reported as a "sync-status" error event.
void emit_sync_error(const SyncServices& services, std::string message);

// What a pull left out of the pages it read; said once, at the pull's end.
struct PageSkips {
  int unreadable = 0;   // an element of the page that cannot be read as an issue
  int key_clashes = 0;  // its key is held by another ticket of the workspace
  int failed = 0;       // any other write failure
  PageSkips& operator+=(const PageSkips& other);
  int total() const { return unreadable + key_clashes + failed; }
};
// One error event, "{tracker} pull skipped N issues: …" with the count of each reason;
// nothing when nothing was skipped.
void report_page_skips(const SyncServices& services, std::string_view tracker, const PageSkips& skips);
// Whether a failed write met the workspace's unique ticket keys.
bool is_ticket_key_clash(const vs::Error& error);

// A tracker's time as an instant (none when absent or unreadable), and its stored form:
// UTC written with +00:00.
std::optional<vs::time::Instant> remote_instant(const std::optional<std::string>& text);
std::optional<std::string> remote_time_utc(const std::optional<std::string>& text);

// SQL text with each "{now}" replaced by the current time in the stored form.
std::string sql(std::string_view text);

// The head of a pulled ticket's INSERT, every column named; the providers add the values.
inline constexpr std::string_view kInsertTicketRow =
    "INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, description, "
    "priority, issue_type, assignee_account_id, assignee_display_name, pending_assignee_id, "
    "custom_fields_data, completed_at, status, sync_status, last_synced_at, conflict_state, created_at, "
    "updated_at, deleted_at, remote_updated_at) ";

// A tracker's comment on a ticket pulled just now, waiting to be inserted with its page.
struct PulledComment {
  std::string id, ticket_id, external;
  std::optional<std::string> author_name, body;
  std::string created;
};
vs::Status insert_pulled_comments(db::StatementCache& cache, const std::vector<PulledComment>& comments);

}  // namespace sync_engine
