/*
 * Stores a comment or a work log made on this device and records it in the ticket ledger. Both
 * functions create an id, insert the row, then pass that id in a payload to append_event and
 * return it. The ledger checks the ticket only after the insert, so on an error the caller must
 * roll back.
 */
#include "ledger/local_activity.hpp"

#include <nlohmann/json.hpp>

#include "ledger/ledger.hpp"
#include "platform/ids/cuid2.hpp"

namespace ledger {

vs::Result<std::string> insert_local_comment(vs::sqlite::Connection& conn, const LocalComment& comment) {
  std::string id = vs::ids::cuid2();
  VS_TRY(conn.execute(
      "INSERT INTO comments (id, ticket_id, external_comment_id, author_name, body, created_at, sync_status) "
      "VALUES (?1, ?2, NULL, ?3, ?4, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), ?5)",
      id, comment.ticket_id, kLocalAuthor, comment.body, comment.sync_status));
  nlohmann::json payload{{"comment_id", id}};
  // With id "c1" and state "synced" the stored payload is
  // {"comment_id":"c1","sync_status":"synced"}; without the flag it is {"comment_id":"c1"}.
  if (comment.ledger_names_sync_status) payload["sync_status"] = comment.sync_status;
  VS_TRY(append_event(conn, comment.ticket_id, kCommentAdded, payload));
  return id;
}

vs::Result<std::string> insert_local_work_log(vs::sqlite::Connection& conn, const LocalWorkLog& log) {
  std::string id = vs::ids::cuid2();
  VS_TRY(conn.execute(
      "INSERT INTO work_logs (id, ticket_id, started_at, time_spent_seconds, comment, external_worklog_id, "
      "created_at, updated_at, deleted_at, sync_status, last_synced_at) VALUES (?1, ?2, ?3, ?4, ?5, NULL, "
      "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), NULL, ?6, NULL)",
      id, log.ticket_id, log.started_at, log.time_spent_seconds, log.comment, log.sync_status));
  // kWorklogAdded requires time_spent_seconds and work_log_id; sync_status is an extra key that
  // the ledger accepts unchecked.
  VS_TRY(append_event(conn, log.ticket_id, kWorklogAdded,
                      nlohmann::json{{"sync_status", log.sync_status},
                                     {"time_spent_seconds", log.time_spent_seconds},
                                     {"work_log_id", id}}));
  return id;
}

}  // namespace ledger
