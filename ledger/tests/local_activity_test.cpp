// The one writer of local comments and work logs, on a real database with the whole
// schema: what each row holds, its ledger row, a refusal that the caller's rollback takes
// back whole, and a table that has gained columns since.
#include "ledger/local_activity.hpp"

#include <gtest/gtest.h>

#include <string>

#include "testing/temp_db.hpp"

namespace {

// Checks what insert_local_comment and insert_local_work_log leave in the tables, reading rows
// back with plain SQL. Each test, and each turn of a looped test, builds its own database, so
// queries without a WHERE clause see only that case's rows. The database is seeded with one live
// ticket and one soft-deleted ticket in the same workspace. The temporary database is declared
// before the connection opened from it, and so outlives it. Where a transaction is used, it is
// opened by the test, and the rows are read back after it has ended.
struct Db {
  vs::testing::TempDb temp;
  vs::sqlite::Connection conn = temp.open();

  Db() {
    EXPECT_TRUE(conn.exec("INSERT INTO workspaces (id, name, slug, provider_type) VALUES ('ws', 'Work', 'work', 'local');"
                          "INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, "
                          "status, sync_status) VALUES ('t1', 'ws', 'local', 'W-1', 'W-1', 'One', 'todo', 'synced'),"
                          "('gone', 'ws', 'local', 'W-2', 'W-2', 'Two', 'todo', 'synced');"
                          "UPDATE tickets SET deleted_at = '2025-01-01T00:00:00Z' WHERE id = 'gone'"));
  }
  // Errors and SQL NULL become marker strings, so a broken query fails the comparison and shows
  // its message.
  std::string text(const std::string& sql) {
    auto v = conn.query_text(sql);
    if (!v) return "<error: " + v.error().message + ">";
    return *v ? **v : "<null>";
  }
};

TEST(LocalActivity, ACommentIsWrittenWithItsLedgerRow) {
  struct Case {
    const char* sync_status;
    bool names_sync_status;
    const char* payload_rest;
  };
  // The two cases differ in whether the payload names the status: the first must give only
  // comment_id, the second must add "sync_status":"synced" after it.
  for (const Case& c : {Case{"pending_push", false, ""}, Case{"synced", true, R"(,"sync_status":"synced")"}}) {
    Db db;
    auto tx = vs::sqlite::Transaction::immediate(db.conn);
    ASSERT_TRUE(tx);
    auto id = ledger::insert_local_comment(db.conn, {"t1", "Looks good", c.sync_status, c.names_sync_status});
    ASSERT_TRUE(id) << id.error().message;
    ASSERT_TRUE(tx->commit());
    EXPECT_EQ(id->size(), 24u);
    // In SQL, joining NULL with || makes the whole result NULL, hence the COALESCE around the
    // external id.
    EXPECT_EQ(db.text("SELECT ticket_id || '|' || COALESCE(external_comment_id, 'NULL') || '|' || author_name || '|' || "
                      "body || '|' || sync_status FROM comments WHERE id = '" + *id + "'"),
              std::string("t1|NULL|Me|Looks good|") + c.sync_status);
    // Pins the date digits, the T, exactly three fraction digits and the final Z; the hours,
    // minutes and seconds are not checked. A match reads as "1".
    EXPECT_EQ(db.text("SELECT created_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T*.[0-9][0-9][0-9]Z' FROM comments"),
              "1");
    // No workspace is passed to the insert, so "ws" here has to come from the database.
    EXPECT_EQ(db.text("SELECT workspace_id || ' ' || event_type || ' ' || payload_json FROM ticket_events"),
              "ws ticket.comment_added {\"comment_id\":\"" + *id + "\"" + c.payload_rest + "}");
  }
}

TEST(LocalActivity, AWorkLogIsWrittenWithItsLedgerRow) {
  Db db;
  auto tx = vs::sqlite::Transaction::immediate(db.conn);
  ASSERT_TRUE(tx);
  auto with = ledger::insert_local_work_log(db.conn, {"t1", "2025-03-04T03:00:00+00:00", 5400, "Pairing", "synced"});
  auto without = ledger::insert_local_work_log(db.conn, {"t1", "2025-03-05T03:00:00+00:00", 60, std::nullopt, "pending_push"});
  ASSERT_TRUE(with && without);
  ASSERT_TRUE(tx->commit());
  // The inner ORDER BY puts the rows in insertion order before they are joined. The last column is
  // 1 when both timestamps are equal.
  EXPECT_EQ(db.text("SELECT group_concat(started_at || '|' || time_spent_seconds || '|' || COALESCE(comment, 'NULL') || '|' "
                    "|| COALESCE(external_worklog_id, 'NULL') || '|' || COALESCE(deleted_at, 'NULL') || '|' || "
                    "COALESCE(last_synced_at, 'NULL') || '|' || sync_status || '|' || (created_at = updated_at), ';') "
                    "FROM (SELECT * FROM work_logs ORDER BY rowid)"),
            "2025-03-04T03:00:00+00:00|5400|Pairing|NULL|NULL|NULL|synced|1;"
            "2025-03-05T03:00:00+00:00|60|NULL|NULL|NULL|NULL|pending_push|1");
  // The lowest rowid is the ledger row of the first insert, so its id is the one in `with`.
  EXPECT_EQ(db.text("SELECT payload_json FROM ticket_events ORDER BY rowid LIMIT 1"),
            R"({"sync_status":"synced","time_spent_seconds":5400,"work_log_id":")" + *with + "\"}");
}

TEST(LocalActivity, ARefusedRowIsTakenBackWithTheCallersTransaction) {
  for (const char* ticket : {"gone", "no-such-ticket"}) {
    Db db;
    {
      // Leaving this block without a commit rolls back, so the counts below must be read outside
      // it.
      auto tx = vs::sqlite::Transaction::immediate(db.conn);
      ASSERT_TRUE(tx);
      auto c = ledger::insert_local_comment(db.conn, {ticket, "x", "pending_push"});
      // Tried while the transaction of the refused comment is still open, so both refusals are
      // undone together.
      auto w = ledger::insert_local_work_log(db.conn, {ticket, "2025-03-04T03:00:00+00:00", 60, std::nullopt, "synced"});
      EXPECT_FALSE(c) << ticket;
      EXPECT_FALSE(w) << ticket;
      if (std::string(ticket) == "gone") {
        EXPECT_EQ(c.error().message, "Ticket not found.");
        EXPECT_EQ(w.error().message, "Ticket not found.");
      }
    }  // rolled back
    // Counts cannot be negative, so a sum of 0 means that all three tables are empty.
    EXPECT_EQ(db.text("SELECT (SELECT COUNT(*) FROM comments) + (SELECT COUNT(*) FROM work_logs) + "
                      "(SELECT COUNT(*) FROM ticket_events)"),
              "0")
        << ticket;
  }
}

TEST(LocalActivity, ColumnsAddedLaterTakeTheirDefaults) {
  Db db;
  // An INSERT that did not name its columns would fail here on the column count. Both a nullable
  // column and a NOT NULL one with a default are covered.
  ASSERT_TRUE(db.conn.exec("ALTER TABLE comments ADD COLUMN sent_unknown_at TEXT;"
                           "ALTER TABLE work_logs ADD COLUMN sent_unknown_at TEXT;"
                           "ALTER TABLE work_logs ADD COLUMN attempts INTEGER NOT NULL DEFAULT 0"));
  ASSERT_TRUE(ledger::insert_local_comment(db.conn, {"t1", "x", "pending_push"}));
  ASSERT_TRUE(ledger::insert_local_work_log(db.conn, {"t1", "2025-03-04T03:00:00+00:00", 60, std::nullopt, "synced"}));
  EXPECT_EQ(db.text("SELECT COALESCE(sent_unknown_at, 'NULL') FROM comments"), "NULL");
  // "NULL0" is the marker for the empty first column followed by the default 0 of attempts.
  EXPECT_EQ(db.text("SELECT COALESCE(sent_unknown_at, 'NULL') || attempts FROM work_logs"), "NULL0");
}

}  // namespace
