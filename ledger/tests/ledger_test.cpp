// The shared ledger writer and status rule, on a real database with the whole schema.
#include "ledger/ledger.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/temp_db.hpp"

namespace {

using nlohmann::json;

// Gives each test its own database. conn is declared after temp and so is destroyed first, which
// closes the connection before the temporary database goes away.
struct Db {
  vs::testing::TempDb temp;
  vs::sqlite::Connection conn = temp.open();

  // Adds a ticket and returns its id. The row starts as 'synced', so a later "pending_push" can
  // only come from the code under test.
  std::string ticket(const std::string& id, const std::string& status, const char* completed_at = nullptr) {
    // OR IGNORE lets a test add several tickets: the second call finds the workspace already there
    // and goes on.
    auto ws = conn.execute(
        "INSERT OR IGNORE INTO workspaces (id, name, slug, provider_type) VALUES ('ws', 'Work', 'work', 'local')");
    EXPECT_TRUE(ws.has_value());
    auto r = conn.execute(
        "INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, status, "
        "sync_status, completed_at) VALUES (?1, 'ws', 'local', ?1, ?1, 'Title', ?2, 'synced', ?3)",
        id, status, completed_at ? std::optional<std::string>(completed_at) : std::nullopt);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return id;
  }
  // The column text is pasted into the SQL, so a test may pass a whole expression, as the
  // database-clock check does with GLOB. Pass only fixed text from the tests here. A NULL value
  // reads as "<null>" and a failed query as "<error>", so neither is mistaken for a stored value.
  std::string col(const std::string& id, const std::string& column) {
    auto v = conn.query_text("SELECT " + column + " FROM tickets WHERE id = ?1", id);
    if (!v) return "<error>";
    return *v ? **v : "<null>";
  }
  std::vector<std::string> payloads(const std::string& id) {
    std::vector<std::string> out;
    // The type is put before the payload so that one string comparison covers both, and rowid
    // order gives the order of insertion.
    auto stmt = conn.prepare("SELECT event_type || ' ' || payload_json FROM ticket_events WHERE ticket_id = ?1 "
                             "ORDER BY rowid");
    EXPECT_TRUE(stmt.has_value());
    EXPECT_TRUE(stmt->bind_all(id).has_value());
    EXPECT_TRUE(stmt->each([&](const vs::sqlite::Statement& row) { out.push_back(row.text(0)); }).has_value());
    return out;
  }
  int64_t events() {
    auto n = conn.query_int64("SELECT COUNT(*) FROM ticket_events");
    // A failed count gives -1, which no expected count equals.
    return n && *n ? **n : -1;
  }
};

// Every event type with its required keys and the refusal text, written out here so that
// a changed table in the library shows up as a failure.
struct TypeRule {
  const char* type;
  std::vector<const char*> keys;
  const char* message;
};
const std::vector<TypeRule> kTypes = {
    {"ticket.updated", {"previous_status", "next_status"},
     "ticket.updated payload requires previous_status and next_status."},
    {"ticket.track_updated", {"previous_track", "next_track"},
     "ticket.track_updated payload requires previous_track and next_track."},
    {"ticket.comment_added", {"comment_id"}, "ticket.comment_added payload requires comment_id."},
    {"ticket.worklog_added", {"work_log_id", "time_spent_seconds"},
     "ticket.worklog_added payload requires work_log_id and time_spent_seconds."},
    {"ticket.worklog_deleted", {"work_log_id"}, "ticket.worklog_deleted payload requires work_log_id."},
    {"standup_snapshot_finalized", {"standup_period_id"},
     "standup_snapshot_finalized payload requires standup_period_id."},
    {"day_closed", {"period_start_utc", "period_end_utc"},
     "day_closed payload requires period_start_utc and period_end_utc."},
};

// For each type, starts from a complete payload and spoils one key at a time while the other stays
// intact, so a refusal can only be due to that key. The seven types have 11 required keys in all,
// giving 33 refused payloads and seven accepted ones.
TEST(LedgerAppend, EachTypeRefusesEachMissingOrMisspelledKeyAndWritesNothing) {
  Db db;
  auto id = db.ticket("t1", "todo");
  int64_t written = 0;
  for (const auto& rule : kTypes) {
    json full = json::object();
    for (const char* key : rule.keys) full[key] = nullptr;  // null values count as present
    for (const char* key : rule.keys) {
      // For "comment_id" the three payloads are {}, {"comment_id_":"x"} and {"Comment_id":"x"}: a
      // near match in spelling or case does not count as the key.
      json missing = full;
      missing.erase(key);
      json misspelled = missing;
      misspelled[std::string(key) + "_"] = "x";
      json upper = missing;
      upper[std::string(1, static_cast<char>(std::toupper(key[0]))) + (key + 1)] = "x";
      for (const json& payload : {missing, misspelled, upper}) {
        auto r = ledger::append_event(db.conn, id, rule.type, payload);
        // An assertion rather than an expectation, because the next line reads the error, which
        // exists only on failure.
        ASSERT_FALSE(r.has_value()) << rule.type << " " << payload.dump();
        EXPECT_EQ(r.error().message, rule.message) << payload.dump();
      }
    }
    // Counted before the complete payload goes in, so a row written by a refused event shows up
    // under the type that caused it.
    EXPECT_EQ(db.events(), written) << rule.type;
    ASSERT_TRUE(ledger::append_event(db.conn, id, rule.type, full).has_value()) << rule.type;
    ++written;
  }
  EXPECT_EQ(db.events(), static_cast<int64_t>(kTypes.size()));
}

// Each case breaks one rule, or breaks an early one to show that it is reported first. The type
// "ticket.updated " with an empty object would also fail the key check, yet the type message is
// expected.
TEST(LedgerAppend, RefusesUnknownTypesPayloadsOtherThanObjectsAndGoneTickets) {
  Db db;
  auto live = db.ticket("live", "todo");
  auto gone = db.ticket("gone", "todo");
  // A value that is not NULL marks the ticket as deleted; the text need not be a date.
  ASSERT_TRUE(db.conn.execute("UPDATE tickets SET deleted_at = 'x' WHERE id = 'gone'").has_value());
  struct Case {
    std::string ticket, type;
    json payload;
    std::string message;
  };
  // The array and the string both contain "comment_id" but are not objects, so they must fail on
  // shape. The last two payloads are valid, which lets the call get as far as the ticket lookup.
  const Case cases[] = {
      {live, "TICKET.UPDATED", json{{"previous_status", "a"}, {"next_status", "b"}},
       "Unsupported ticket event type: TICKET.UPDATED"},
      {live, "ticket.updated ", json::object(), "Unsupported ticket event type: ticket.updated "},
      {live, "", json::object(), "Unsupported ticket event type: "},
      {live, "ticket.comment_added", json::array({"comment_id"}), "Ticket event payload must be a JSON object."},
      {live, "ticket.comment_added", json("comment_id"), "Ticket event payload must be a JSON object."},
      {live, "ticket.comment_added", json(nullptr), "Ticket event payload must be a JSON object."},
      {gone, "ticket.comment_added", json{{"comment_id", "c"}}, "Ticket not found."},
      {"nowhere", "ticket.comment_added", json{{"comment_id", "c"}}, "Ticket not found."},
  };
  for (const auto& c : cases) {
    auto r = ledger::append_event(db.conn, c.ticket, c.type, c.payload);
    ASSERT_FALSE(r.has_value()) << c.type;
    EXPECT_EQ(r.error().message, c.message);
  }
  EXPECT_EQ(db.events(), 0);
}

// The keys go in out of order at both levels. Passing the ordered document to append_event
// converts it to nlohmann::json, whose objects sort their keys, nested ones included.
TEST(LedgerAppend, PayloadsAreStoredCompactWithKeysSortedAtEveryDepth) {
  Db db;
  auto id = db.ticket("t1", "todo");
  // An insertion-ordered document, as the desktop program builds them.
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["work_log_id"] = "w";
  payload["time_spent_seconds"] = 90;
  payload["nested"] = {{"b", 1.5}, {"a", {{"d", true}, {"c", nullptr}}}};
  payload["text"] = "é \"q\"";
  ASSERT_TRUE(ledger::append_event(db.conn, id, "ticket.worklog_added", payload).has_value());
  // Order is by byte: "text" comes before "time_spent_seconds" because "e" sorts before "i". The
  // "é" is stored as it is and the quotes are escaped.
  EXPECT_EQ(db.payloads(id),
            std::vector<std::string>{
                R"(ticket.worklog_added {"nested":{"a":{"c":null,"d":true},"b":1.5},"text":"é \"q\"",)"
                R"("time_spent_seconds":90,"work_log_id":"w"})"});
  // Each underscore in the LIKE pattern stands for exactly one character, so this checks the
  // length and punctuation of the stamp, with three places after the dot. The two times can be
  // compared for equality because one statement sets both.
  auto stamped = db.conn.query_int64(
      "SELECT COUNT(*) FROM ticket_events WHERE workspace_id = 'ws' AND occurred_at = created_at "
      "AND occurred_at LIKE '____-__-__T__:__:__.___Z'");
  ASSERT_TRUE(stamped && *stamped);
  EXPECT_EQ(**stamped, 1);
}

TEST(LedgerStatusChange, CompletedAtEntersLeavesAndKeepsInBothTimeForms) {
  struct Case {
    const char* name;
    const char* from;
    const char* stored_completed;
    const char* to;
    std::optional<std::string> now;  // none: the database clock
    const char* expected_completed;  // "<db clock>": the database clock's form
  };
  // Covers both clocks for entering and both stored forms for leaving. A stale stamp on a ticket
  // that is not done must be replaced on entering, while "done to done" passes a new time and must
  // ignore it.
  const Case cases[] = {
      {"enter, program clock", "todo", nullptr, "done", "2026-03-04T05:06:07.5+00:00", "2026-03-04T05:06:07.5+00:00"},
      {"enter, database clock", "in_progress", nullptr, "done", std::nullopt, "<db clock>"},
      {"enter over a stale stamp", "todo", "2020-01-01T00:00:00+00:00", "done", "2026-01-01T00:00:00+00:00",
       "2026-01-01T00:00:00+00:00"},
      {"leave, program clock", "done", "2026-01-01T00:00:00+00:00", "in_progress", "2026-03-04T00:00:00+00:00",
       "<null>"},
      {"leave, database-clock stamp", "done", "2026-01-01T00:00:00.123Z", "todo", std::nullopt, "<null>"},
      {"done to done keeps", "done", "2026-01-01T00:00:00.123Z", "done", "2026-03-04T00:00:00+00:00",
       "2026-01-01T00:00:00.123Z"},
      {"neither done keeps", "todo", "2025-12-31T23:59:59+00:00", "backlog", "2026-03-04T00:00:00+00:00",
       "2025-12-31T23:59:59+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new database per case lets every case use the id "t1" and expect exactly one ledger row.
    Db db;
    auto id = db.ticket("t1", c.from, c.stored_completed);
    // write_status_change opens no transaction, so the test plays the caller: it begins one,
    // checks the result and commits before reading back.
    auto tx = vs::sqlite::Transaction::immediate(db.conn);
    ASSERT_TRUE(tx.has_value());
    auto r = ledger::write_status_change(
        db.conn, {.ticket_id = id, .title = "New title", .previous_status = c.from, .next_status = c.to,
                  .completed_at_now = c.now});
    ASSERT_TRUE(r.has_value()) << r.error().message;
    ASSERT_TRUE(tx->commit().has_value());
    const std::string completed = db.col(id, "completed_at");
    if (std::string(c.expected_completed) == "<db clock>") {
      // The exact time cannot be known, so only its form is tested. GLOB yields 1 when the stamp
      // has a date, a "T" and three decimals before a final "Z"; a "+00:00" stamp would give 0.
      EXPECT_EQ(db.col(id, "completed_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T*.[0-9][0-9][0-9]Z'"), "1")
          << completed;
    } else {
      EXPECT_EQ(completed, c.expected_completed);
    }
    EXPECT_EQ(db.col(id, "status"), c.to);
    EXPECT_EQ(db.col(id, "title"), "New title");
    EXPECT_EQ(db.col(id, "sync_status"), "pending_push");
    // next_status comes first because the stored keys are sorted, although the code that builds
    // the payload names previous_status first.
    EXPECT_EQ(db.payloads(id), std::vector<std::string>{std::string("ticket.updated {\"next_status\":\"") + c.to +
                                                        "\",\"previous_status\":\"" + c.from + "\"}"});
  }
}

// The UPDATE finds no live row and reports no error, so the refusal has to come from the ledger
// step that follows it.
TEST(LedgerStatusChange, AGoneTicketGetsNoRowAndTheCallerRollsBack) {
  Db db;
  auto id = db.ticket("t1", "todo");
  ASSERT_TRUE(db.conn.execute("UPDATE tickets SET deleted_at = 'x' WHERE id = ?1", id).has_value());
  {
    // The inner block ends the transaction without a commit, so the checks below see what remains
    // after the caller gives up.
    auto tx = vs::sqlite::Transaction::immediate(db.conn);
    ASSERT_TRUE(tx.has_value());
    auto r = ledger::write_status_change(
        db.conn, {.ticket_id = id, .title = "T", .previous_status = "todo", .next_status = "done",
                  .completed_at_now = std::nullopt});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "Ticket not found.");
  }
  EXPECT_EQ(db.col(id, "status"), "todo");
  EXPECT_EQ(db.events(), 0);
}

TEST(LedgerStatusChange, CompletionRule) {
  using ledger::Completion;
  struct Case {
    const char* from;
    const char* to;
    Completion expected;
  };
  // Both statuses are compared as exact text: "Done" is not done, so "Done" to "done" enters and
  // "done" to "Done" leaves. "canceled" gets no special treatment and acts like any other open
  // status.
  const Case cases[] = {{"todo", "done", Completion::enter},      {"canceled", "done", Completion::enter},
                        {"done", "todo", Completion::leave},      {"done", "canceled", Completion::leave},
                        {"done", "done", Completion::keep},       {"todo", "backlog", Completion::keep},
                        {"Done", "done", Completion::enter},      {"done", "Done", Completion::leave}};
  for (const auto& c : cases) EXPECT_EQ(ledger::completion_of(c.from, c.to), c.expected) << c.from << "->" << c.to;
}

}  // namespace
