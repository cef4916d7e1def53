#pragma once
// What the trackers' on-demand imports share: the write of the fetched issue.
#include "desktop/db/core/connection.hpp"
#include "platform/error/error.hpp"

namespace remote_import {

// Writes in one immediate transaction: a deferred one that reads first fails at once with
// busy while a sync pass writes, and two writers of a new issue would race on its key.
template <class Write>
vs::Status write_in_transaction(const DbState& db, Write&& write) {
  VS_TRY_DECL(auto conn, db::open(db.path));
  VS_TRY(conn.exec("BEGIN IMMEDIATE"));
  vs::Status written = write(conn);
  if (!written) {
    (void)conn.exec("ROLLBACK");
    return written;
  }
  auto committed = conn.exec("COMMIT");
  if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
  return committed;
}

}  // namespace remote_import
