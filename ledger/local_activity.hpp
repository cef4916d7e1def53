#pragma once
// The local comment and the local work log: rows the user (or an assistant) writes on
// this device, by the desktop's commands, the launcher bridge and the MCP program alike.
// Each is one insert and its ledger row, on the caller's connection inside the caller's
// transaction (see the ledger invariants in ledger.hpp); nothing here begins or commits.
//
// A local comment has no tracker id, the author "Me" and the database clock's time; a
// local work log has no tracker id and no last sync. Which sync_status a new row gets
// differs between the writers (each follows its own rule) and is the caller's to say.
// Only the columns named here are written: others take their defaults.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error/error.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace ledger {

inline constexpr std::string_view kLocalAuthor = "Me";

struct LocalComment {
  std::string_view ticket_id;
  std::string_view body;         // as it is to be stored (callers trim or check it first)
  std::string_view sync_status;  // "pending_push" or "synced"
  // The bridge's ledger row also names the sync state: {comment_id, sync_status}
  // instead of {comment_id}.
  bool ledger_names_sync_status = false;
};

struct LocalWorkLog {
  std::string_view ticket_id;
  std::string_view started_at;  // RFC 3339 UTC text, "+00:00"
  std::int64_t time_spent_seconds = 0;
  std::optional<std::string> comment;  // none: NULL
  std::string_view sync_status;
};

// Insert failures come back as SQLite's error, for the caller to word; the ledger's
// refusal (an unknown or deleted ticket: "Ticket not found.") as its display text. The
// caller's rollback then takes the inserted row back too. Each returns the new row's id.
vs::Result<std::string> insert_local_comment(vs::sqlite::Connection& conn, const LocalComment& comment);
// The ledger row is {sync_status, time_spent_seconds, work_log_id}.
vs::Result<std::string> insert_local_work_log(vs::sqlite::Connection& conn, const LocalWorkLog& log);

}  // namespace ledger
