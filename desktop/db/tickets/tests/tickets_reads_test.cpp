// Ticket lists and lookups over a real database.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "desktop/db/core/connection.hpp"
#include "desktop/db/tickets/tests/tickets_fixture.hpp"
#include "desktop/db/tickets/tickets.hpp"

namespace {

using tickets_test::TicketSpec;

std::vector<std::string> ids_of(const std::vector<tickets::TicketRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

TEST(TicketRowJson, HasTheTwentyFiveKeysInOrderWithNulls) {
  tickets_test::TicketsDb db;
  auto ws = db.workspace();
  auto id = db.ticket({.workspace_id = ws, .key = "K-1"});
  auto row = tickets::get_ticket_by_id(db.state(), {id});
  ASSERT_TRUE(row.has_value()) << row.error().message;
  ASSERT_TRUE(row->has_value());
  auto json = tickets::to_json(**row);
  const std::vector<std::string> expected{
      "id", "workspace_id", "provider_type", "external_key", "external_id", "title", "description",
      "assignee_account_id", "assignee_display_name", "pending_assignee_id", "local_track", "local_track_note",
      "local_track_date", "completed_at", "custom_fields_data", "priority", "issue_type", "status", "sync_status",
      "last_synced_at", "conflict_state", "sync_error", "created_at", "updated_at", "deleted_at"};
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, expected);
  EXPECT_TRUE(json["description"].is_null());
  EXPECT_EQ(json["external_key"], "K-1");
  // The direct writer gives the same text as the tree.
  EXPECT_EQ(tickets::to_json_text({**row}), vs::json::dump(tickets::to_json(std::vector{**row})));
}

TEST(TicketRowJson, DirectWriterEscapesLikeTheTree) {
  tickets::TicketRow row;
  row.id = "a";
  row.title = "quote \" backslash \\ tab \t ünïcode ✓ \x01";
  row.description = std::string("line\nbreak");
  EXPECT_EQ(tickets::to_json_text({row, row}), vs::json::dump(tickets::to_json(std::vector{row, row})));
}

// The one-pass string writer against the tree writer, byte for byte, including runs that
// cross its eight-byte steps and UTF-8 it must hand back to the tree writer's rules.
TEST(TicketRowJson, StringWriterMatchesTheTreeWriter) {
  const std::string long_plain(37, 'p');
  const std::vector<std::string> cases{
      "",
      "plain ascii text",
      long_plain,
      long_plain + "\"" + long_plain,
      "\\\\back\\slashes\\",
      std::string("nul \0 inside", 12),
      "\b\f\n\r\t\x01\x1f\x7f end",
      "12345678\x1f",
      "ünïcödé ✓ 日本語 😀 mixed with \"quotes\"",
      "1234567ü",
      // invalid UTF-8: lone continuation, overlong, surrogate, above U+10FFFF, cut short
      "bad \x80 byte",
      "\xC0\xAF overlong",
      "\xED\xA0\x80 surrogate",
      "\xF4\x90\x80\x80 too high",
      "cut \xE2\x9C",
      "\xF0\x9F\x98",
      "ok ✓ then bad \xFF and \"q\"",
  };
  for (const auto& s : cases) {
    std::string out = "prefix";
    tickets::append_json_string(out, s);
    EXPECT_EQ(out, "prefix" + vs::json::dump(vs::json::Value(s))) << vs::json::dump(vs::json::Value(s));
  }
}

TEST(TicketRowReader, ANonTextValueFailsWithATypeError) {
  tickets_test::TicketsDb db;
  auto ws = db.workspace();
  auto id = db.ticket({.workspace_id = ws, .key = "K-1"});
  db.exec("UPDATE tickets SET description = X'4142' WHERE id = '" + id + "'");
  auto rows = tickets::get_workspace_tickets(db.state(), {ws});
  ASSERT_FALSE(rows.has_value());
  EXPECT_NE(rows.error().message.find("description"), std::string::npos) << rows.error().message;
  // The lists written as text refuse the row with the same error.
  auto text = tickets::get_workspace_tickets_json(db.state(), {ws});
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().message, rows.error().message);

  // Two faulty columns whose key order differs from their column order: the error names
  // the first in column order (priority), as the row reader does.
  db.exec("UPDATE tickets SET description = 'ok', priority = X'00', assignee_account_id = 1.5 WHERE id = '" + id + "'");
  auto meta_rows = tickets::get_meta_workspace_tickets(db.state(), {});
  auto meta_text = tickets::get_meta_workspace_tickets_json(db.state(), {});
  ASSERT_FALSE(meta_rows.has_value());
  ASSERT_FALSE(meta_text.has_value());
  EXPECT_NE(meta_rows.error().message.find("priority"), std::string::npos) << meta_rows.error().message;
  EXPECT_EQ(meta_text.error().message, meta_rows.error().message);
}

// The text list reuses its buffers from call to call: a large list (several buffers
// full), a failed call and a small one each give exactly the rows list's text.
TEST(MetaTickets, TheTextListMatchesTheRowsAcrossCalls) {
  tickets_test::TicketsDb db;
  auto a = db.workspace("jira", "A");
  auto b = db.workspace("local", "B");
  auto c = db.workspace("jira", "C");  // holds copies of A's issues
  const std::string spaces[] = {a, c, b};
  {
    auto kept = db::KeptConnection::open(db.state().path);  // spares 1,500 checkpoints
    ASSERT_TRUE(kept);
    for (int i = 0; i < 1500; ++i) {
      db.ticket({.workspace_id = spaces[i % 3], .key = "K-" + std::to_string(i),
                 .external_id = std::to_string(10000 + i / 2),
                 .title = std::string(1200, static_cast<char>('a' + i % 26)),
                 .updated_at = "2026-01-" + std::to_string(10 + i % 20) + "T00:00:00.000Z"});
    }
  }
  auto as_text = [&](const std::optional<std::vector<std::string>>& ids) {
    auto rows = tickets::get_meta_workspace_tickets(db.state(), {ids});
    EXPECT_TRUE(rows) << rows.error().message;
    return rows ? vs::json::dump(tickets::to_json(*rows)) : std::string();
  };
  auto text = [&](const std::optional<std::vector<std::string>>& ids) {
    auto t = tickets::get_meta_workspace_tickets_json(db.state(), {ids});
    EXPECT_TRUE(t) << t.error().message;
    return t ? *t : std::string();
  };
  const std::string all = as_text(std::nullopt);
  EXPECT_GT(all.size(), size_t{3} << 19);  // more than one buffer
  EXPECT_EQ(text(std::nullopt), all);
  EXPECT_EQ(text(std::vector<std::string>{b}), as_text(std::vector<std::string>{b}));
  EXPECT_EQ(text(std::vector<std::string>{"none"}), "[]");

  // A failure half-way leaves nothing behind for the next call.
  db.exec("UPDATE tickets SET priority = X'00' WHERE external_key = 'K-1400'");
  EXPECT_FALSE(tickets::get_meta_workspace_tickets_json(db.state(), {}).has_value());
  db.exec("UPDATE tickets SET priority = NULL WHERE external_key = 'K-1400'");
  EXPECT_EQ(text(std::vector<std::string>{a}), as_text(std::vector<std::string>{a}));
  EXPECT_EQ(text(std::nullopt), all);
}

// The lists written as text are the rows' JSON byte for byte, whatever the values hold:
// every optional column NULL or set, quotes, backslashes, control characters, non-ASCII
// and invalid UTF-8, numbers too long for a double kept as text; and in the rows' order,
// ties included.
TEST(MetaTickets, TheTextListsAreTheRowsJsonForEveryKindOfValue) {
  tickets_test::TicketsDb db;
  auto a = db.workspace("jira", "A");
  auto b = db.workspace("jira", "B");
  auto l = db.workspace("local", "L");
  const std::string lo = std::min(a, b), hi = std::max(a, b);
  struct Row {
    std::string ws, key, ext, updated;
    std::optional<std::string> text;  // every optional column set to it; none: all NULL
  };
  const std::string ctrl = std::string("nul \0 bell \x07 esc \x1b del \x7f", 23) + "\b\f\n\r\t";
  const std::vector<Row> rows = {
      {a, "J-1", "10001", "2026-02-01T00:00:00.000Z", std::nullopt},
      {b, "J-2", "10002", "2026-02-01T00:00:00.000Z", "quote \" backslash \\ slash / ünïcödé ✓ 日本 😀"},
      {a, "J-3", "18446744073709551616", "2026-02-01T00:00:00.000Z", ctrl},
      {lo, "J-10", "10010", "2026-01-15T00:00:00.000Z", "9007199254740993"},
      {lo, "J-9", "10009", "2026-01-15T00:00:00.000Z", "-0.0000000000000000000001e-999"},
      {hi, "J-8", "10008", "2026-01-15T00:00:00.000Z", ""},
      {b, "J-1", "10001", "2026-01-01T00:00:00.000Z", "an older copy of J-1"},
      {l, "L-1", "10001", "2026-01-01T00:00:00.000Z", "a local task is never merged"},
      {a, "J-4", " 10004 ", "2025-12-31T23:59:59.999Z", "{\"json\": [1, 2]}"},
      {b, "J-4", "10004", "2025-12-31T23:59:59.998Z", "trimmed id, the same issue"},
  };
  {
    auto c = db.conn();
    for (const auto& r : rows) {
      auto done = c.execute(
          "INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, description, "
          "priority, issue_type, status, assignee_account_id, assignee_display_name, pending_assignee_id, "
          "local_track, local_track_note, local_track_date, completed_at, custom_fields_data, sync_status, "
          "last_synced_at, conflict_state, sync_error, created_at, updated_at) "
          "SELECT ?1 || ?3, ?1, provider_type, ?2, ?3, 'title ' || coalesce(?5, ''), ?5, ?5, ?5, 'todo', ?5, ?5, ?5, "
          "?5, ?5, ?5, ?5, ?5, 'synced', ?5, ?5, ?5, ?4, ?4 FROM workspaces WHERE id = ?1",
          r.ws, r.key, r.ext, r.updated, r.text);
      ASSERT_TRUE(done) << done.error().message;
    }
    // Invalid UTF-8 stored as text: written as the tree writer writes it.
    ASSERT_TRUE(c.exec("UPDATE tickets SET sync_error = CAST(X'6261642080FF20C0AF' AS TEXT) "
                       "WHERE external_key = 'J-2'"));
  }

  auto rows_json = [&](const std::optional<std::vector<std::string>>& ids) {
    auto r = tickets::get_meta_workspace_tickets(db.state(), {ids});
    EXPECT_TRUE(r) << r.error().message;
    return r ? vs::json::dump(tickets::to_json(*r)) : std::string();
  };
  for (const auto& ids : std::vector<std::optional<std::vector<std::string>>>{
           std::nullopt, std::vector<std::string>{a}, std::vector<std::string>{b, l}}) {
    auto text = tickets::get_meta_workspace_tickets_json(db.state(), {ids});
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, rows_json(ids));
    EXPECT_TRUE(vs::json::parse(*text));
  }
  for (const auto& ws : {a, b, l}) {
    auto rows_list = tickets::get_workspace_tickets(db.state(), {ws});
    auto text = tickets::get_workspace_tickets_json(db.state(), {ws});
    ASSERT_TRUE(rows_list && text);
    EXPECT_EQ(*text, vs::json::dump(tickets::to_json(*rows_list)));
  }

  // The order, ties included: newest first, then the smaller workspace id, then the key;
  // J-1's older copy merged away, the local task kept, and J-4's copies kept apart (ids
  // are told apart untrimmed; trimming only finds the blank ones).
  auto merged = tickets::get_meta_workspace_tickets(db.state(), {});
  ASSERT_TRUE(merged);
  std::vector<std::string> keys;
  for (const auto& r : *merged) {
    keys.push_back((r.workspace_id == a ? "A:" : r.workspace_id == b ? "B:" : "L:") + r.external_key);
  }
  const std::string lo_name = lo == a ? "A:" : "B:", hi_name = lo == a ? "B:" : "A:";
  std::vector<std::string> expected =
      a < b ? std::vector<std::string>{"A:J-1", "A:J-3", "B:J-2"} : std::vector<std::string>{"B:J-2", "A:J-1", "A:J-3"};
  for (const auto& k : {lo_name + "J-10", lo_name + "J-9", hi_name + "J-8", std::string("L:L-1"),
                        std::string("A:J-4"), std::string("B:J-4")}) {
    expected.push_back(k);
  }
  EXPECT_EQ(keys, expected);
}

TEST(WorkspaceTickets, LiveRowsNewestFirstAndDeletedWorkspacesStillListed) {
  tickets_test::TicketsDb db;
  auto ws = db.workspace("local", "W", /*deleted=*/true);
  auto older = db.ticket({.workspace_id = ws, .key = "K-1", .created_at = "2026-01-01T00:00:00.000Z"});
  auto newer = db.ticket({.workspace_id = ws, .key = "K-2", .created_at = "2026-01-02T00:00:00.000Z"});
  db.ticket({.workspace_id = ws, .key = "K-3", .deleted = true});

  auto rows = tickets::get_workspace_tickets(db.state(), {ws});
  ASSERT_TRUE(rows.has_value()) << rows.error().message;
  EXPECT_EQ(ids_of(*rows), (std::vector{newer, older}));
  EXPECT_TRUE(tickets::get_workspace_tickets(db.state(), {"unknown"})->empty());
  // Not trimmed: the id is bound as received.
  EXPECT_TRUE(tickets::get_workspace_tickets(db.state(), {" " + ws})->empty());
  // A live ticket of a deleted workspace is still found by id; the meta list skips it.
  EXPECT_TRUE(tickets::get_ticket_by_id(db.state(), {older})->has_value());
  EXPECT_TRUE(tickets::get_meta_workspace_tickets(db.state(), {})->empty());
}

TEST(MetaTickets, OneRowPerProviderIssue) {
  tickets_test::TicketsDb db;
  auto a = db.workspace("jira", "A");
  auto b = db.workspace("jira", "B");
  const std::string first_ws = std::min(a, b);
  const std::string second_ws = std::max(a, b);

  // The same Jira issue in two workspaces: the newer copy wins.
  auto stale = db.ticket({.workspace_id = a, .key = "J-1", .external_id = "10001", .updated_at = "2026-01-01T00:00:00.000Z"});
  auto fresh = db.ticket({.workspace_id = b, .key = "J-1", .external_id = "10001", .updated_at = "2026-01-03T00:00:00.000Z"});
  // Equal times: the smaller workspace id wins.
  auto tie_first = db.ticket({.workspace_id = first_ws, .key = "J-2", .external_id = "10002"});
  auto tie_second = db.ticket({.workspace_id = second_ws, .key = "J-2", .external_id = "10002"});
  // Local tasks are never merged, even with the same external id text.
  auto local_ws = db.workspace("local", "L");
  auto l1 = db.ticket({.workspace_id = local_ws, .key = "L-1", .external_id = "same"});
  auto local_ws2 = db.workspace("local", "L2");
  auto l2 = db.ticket({.workspace_id = local_ws2, .key = "L-1", .external_id = "same"});
  // A blank external id forms a group of its own.
  auto lin = db.workspace("linear", "Lin");
  auto blank1 = db.ticket({.workspace_id = lin, .key = "LIN-1", .external_id = " "});
  auto lin2 = db.workspace("linear", "Lin2");
  auto blank2 = db.ticket({.workspace_id = lin2, .key = "LIN-1", .external_id = " "});
  db.ticket({.workspace_id = a, .key = "J-9", .external_id = "10009", .deleted = true});

  auto rows = tickets::get_meta_workspace_tickets(db.state(), {});
  ASSERT_TRUE(rows.has_value()) << rows.error().message;
  auto ids = ids_of(*rows);
  auto has = [&](const std::string& id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
  EXPECT_TRUE(has(fresh));
  EXPECT_FALSE(has(stale));
  EXPECT_TRUE(has(tie_first));
  EXPECT_FALSE(has(tie_second));
  EXPECT_TRUE(has(l1) && has(l2) && has(blank1) && has(blank2));
  EXPECT_EQ(ids.size(), 6u);
  EXPECT_EQ(ids.front(), fresh);  // newest updated_at first

  // Order: updated_at desc, then workspace id, then key.
  for (size_t i = 1; i < rows->size(); ++i) {
    const auto& p = (*rows)[i - 1];
    const auto& q = (*rows)[i];
    bool ordered = p.updated_at > q.updated_at ||
                   (p.updated_at == q.updated_at &&
                    (p.workspace_id < q.workspace_id ||
                     (p.workspace_id == q.workspace_id && p.external_key <= q.external_key)));
    EXPECT_TRUE(ordered) << i;
  }
}

TEST(MetaTickets, AGivenListIsTrimmedAndBlankListsGiveNothing) {
  tickets_test::TicketsDb db;
  auto a = db.workspace("local", "A");
  auto b = db.workspace("local", "B");
  auto ta = db.ticket({.workspace_id = a, .key = "A-1"});
  db.ticket({.workspace_id = b, .key = "B-1"});

  auto only_a = tickets::get_meta_workspace_tickets(db.state(), {std::vector<std::string>{"  " + a + " ", ""}});
  ASSERT_TRUE(only_a.has_value());
  EXPECT_EQ(ids_of(*only_a), std::vector{ta});
  EXPECT_EQ(tickets::get_meta_workspace_tickets(db.state(), {})->size(), 2u);

  // Blank lists answer at once: not even a broken database path is touched.
  DbState nowhere{"/nonexistent-dir/x/vorn-sorvel.db"};
  auto none = tickets::get_meta_workspace_tickets(nowhere, {std::vector<std::string>{"  ", ""}});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(tickets::get_meta_workspace_tickets(nowhere, {}).has_value());
}

TEST(TicketLookups, BlankInputsAnswerNullWithoutTheDatabase) {
  DbState nowhere{"/nonexistent-dir/x/vorn-sorvel.db"};
  EXPECT_FALSE(tickets::get_ticket_by_id(nowhere, {"   "})->has_value());
  EXPECT_FALSE(tickets::get_ticket_by_id(nowhere, {""})->has_value());
  EXPECT_FALSE(tickets::find_ticket_by_lookup(nowhere, {" \t"})->has_value());
  EXPECT_FALSE(tickets::get_ticket_by_workspace_external_key(nowhere, {"ws", " "})->has_value());
  EXPECT_FALSE(tickets::get_ticket_by_workspace_external_key(nowhere, {" ", "K-1"})->has_value());
  EXPECT_FALSE(tickets::get_ticket_by_id(nowhere, {"x"}).has_value());  // a real id does open it
}

TEST(TicketLookups, ByIdThenByKeyIgnoringAsciiCaseAndSpaces) {
  tickets_test::TicketsDb db;
  auto a = db.workspace("jira", "A");
  auto b = db.workspace("jira", "B");
  auto older = db.ticket({.workspace_id = a, .key = "ABC-12", .updated_at = "2026-01-01T00:00:00.000Z"});
  auto newer = db.ticket({.workspace_id = b, .key = " abc-12 ", .updated_at = "2026-02-01T00:00:00.000Z"});
  db.ticket({.workspace_id = a, .key = "DEL-1", .deleted = true});

  auto found = tickets::find_ticket_by_lookup(db.state(), {"  Abc-12\t"});
  ASSERT_TRUE(found.has_value() && found->has_value());
  EXPECT_EQ((*found)->id, newer);
  EXPECT_FALSE(tickets::find_ticket_by_lookup(db.state(), {"del-1"})->has_value());

  // An id wins even when another ticket carries that text as its key.
  auto shadow = db.ticket({.workspace_id = a, .key = older});
  (void)shadow;
  auto by_id = tickets::find_ticket_by_lookup(db.state(), {older});
  ASSERT_TRUE(by_id->has_value());
  EXPECT_EQ((*by_id)->id, older);

  auto in_a = tickets::get_ticket_by_workspace_external_key(db.state(), {" " + a + " ", "abc-12"});
  ASSERT_TRUE(in_a->has_value());
  EXPECT_EQ((*in_a)->id, older);
  EXPECT_FALSE(tickets::get_ticket_by_workspace_external_key(db.state(), {a, "DEL-1"})->has_value());
}

TEST(TicketLookups, ByExternalIdReportsAMissingRowAsAnError) {
  tickets_test::TicketsDb db;
  auto ws = db.workspace("jira");
  auto id = db.ticket({.workspace_id = ws, .key = "J-1", .external_id = "777"});
  auto conn = db.conn();
  auto row = tickets::get_ticket_row_by_workspace_external_id(conn, ws, "777");
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->id, id);
  auto missing = tickets::get_ticket_row_by_workspace_external_id(conn, ws, "778");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "Query returned no rows");
}

}  // namespace

// ---- first rows of a list ----

namespace first_rows_test {

// The ids of a list answer: the whole list's array, or the first rows' object, whose
// total must be the length of the whole list (`whole`, when known).
std::vector<std::string> ids_in(const vs::Result<std::string>& text, std::optional<std::size_t> whole = {}) {
  EXPECT_TRUE(text) << text.error().message;
  std::vector<std::string> out;
  if (!text) return out;
  auto parsed = vs::json::parse(*text);
  EXPECT_TRUE(parsed);
  if (!parsed) return out;
  const bool first_rows = parsed->is_object();
  EXPECT_EQ(first_rows, whole.has_value()) << *text;
  if (first_rows) {
    EXPECT_EQ((*parsed)["total"], static_cast<std::int64_t>(*whole)) << *text;
  }
  for (const auto& row : first_rows ? (*parsed)["rows"] : *parsed) out.push_back(row["id"].get<std::string>());
  return out;
}

// Two Jira workspaces holding copies of one another's issues, a local one, equal times
// throughout (ties on created_at and on updated_at) and deleted rows between them.
struct Lists {
  tickets_test::TicketsDb db;
  std::string a = db.workspace("jira", "A");
  std::string b = db.workspace("jira", "B");
  std::string l = db.workspace("local", "L");
  std::vector<std::string> on_lane;  // ids of rows with a lane
  Lists() {
    for (int i = 0; i < 24; ++i) {
      const std::string day = "2026-01-1" + std::to_string(i % 4) + "T00:00:00.000Z";
      const std::string& ws = i % 3 == 0 ? a : i % 3 == 1 ? b : l;
      auto track = i % 4 == 1 ? std::optional<std::string>("stuck") : std::nullopt;
      auto id = db.ticket({.workspace_id = ws, .key = "K-" + std::to_string(i % 10),
                           .external_id = ws == l ? std::nullopt : std::optional<std::string>(std::to_string(i / 2)),
                           .local_track = track, .updated_at = day, .created_at = day, .deleted = i % 11 == 10});
      if (track) on_lane.push_back(id);
    }
  }
  // The lists read whole and with first rows (whose total is checked against the whole).
  std::vector<std::string> workspace(const std::string& ws, std::optional<tickets::FirstRows> first = {}) {
    std::optional<std::size_t> whole;
    if (first) whole = workspace(ws).size();
    return ids_in(tickets::get_workspace_tickets_json(db.state(), {ws, std::move(first)}), whole);
  }
  std::vector<std::string> meta(std::optional<std::vector<std::string>> ids, std::optional<tickets::FirstRows> first = {}) {
    std::optional<std::size_t> whole;
    if (first) whole = meta(ids).size();
    return ids_in(tickets::get_meta_workspace_tickets_json(db.state(), {std::move(ids), std::move(first)}), whole);
  }
};

}  // namespace first_rows_test

TEST(FirstRows, AreTheWholeListsOwnFirstRowsInItsOrder) {
  first_rows_test::Lists f;
  struct List {
    std::string name;
    std::function<std::vector<std::string>(std::optional<tickets::FirstRows>)> read;
  };
  const std::vector<List> lists{
      {"one Jira workspace", [&](auto first) { return f.workspace(f.a, std::move(first)); }},
      {"one local workspace", [&](auto first) { return f.workspace(f.l, std::move(first)); }},
      {"All Workspaces", [&](auto first) { return f.meta(std::nullopt, std::move(first)); }},
      {"two workspaces named", [&](auto first) { return f.meta(std::vector{f.b, f.a}, std::move(first)); }},
  };
  for (const auto& list : lists) {
    const auto whole = list.read(std::nullopt);
    ASSERT_GE(whole.size(), 5u) << list.name;
    const std::int64_t n = static_cast<std::int64_t>(whole.size());
    for (std::int64_t limit : {std::int64_t{0}, std::int64_t{1}, std::int64_t{3}, n - 1, n, n + 7,
                               std::numeric_limits<std::int64_t>::max()}) {
      const auto first = list.read(tickets::FirstRows{limit, std::nullopt});
      const auto count = static_cast<std::size_t>(std::min(limit, n));
      EXPECT_EQ(first, std::vector(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(count)))
          << list.name << ", limit " << limit;
    }
  }
  // Byte for byte the tree writer's text of those rows and the count.
  auto rows = tickets::get_workspace_tickets(f.db.state(), {f.a});
  ASSERT_TRUE(rows) << rows.error().message;
  const std::vector<tickets::TicketRow> two(rows->begin(), rows->begin() + 2);
  vs::json::Value want = vs::json::Value::object();
  want["rows"] = tickets::to_json(two);
  want["total"] = static_cast<std::int64_t>(rows->size());
  auto text = tickets::get_workspace_tickets_json(f.db.state(), {f.a, tickets::FirstRows{2, std::nullopt}});
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, vs::json::dump(want));
  // A workspace without rows, and a named list without a usable id, stay empty.
  EXPECT_TRUE(f.workspace("unknown", tickets::FirstRows{5, std::nullopt}).empty());
  EXPECT_TRUE(f.meta(std::vector<std::string>{" "}, tickets::FirstRows{5, std::vector<std::string>{}}).empty());
}

TEST(FirstRows, KeepTheBoardsRowsFurtherDownInTheListsOrder) {
  first_rows_test::Lists f;
  for (bool meta : {false, true}) {
    auto read = [&](std::optional<tickets::FirstRows> first) {
      return meta ? f.meta(std::nullopt, std::move(first)) : f.workspace(f.b, std::move(first));
    };
    const auto whole = read(std::nullopt);
    ASSERT_GE(whole.size(), 6u);
    const std::string named = whole.back();
    // Named twice, a row of another list and an unknown id: each listed row once, nothing else.
    const std::vector<std::string> board{named, named, "unknown", meta ? "" : f.workspace(f.a).front()};
    const auto got = read(tickets::FirstRows{2, board});
    std::vector<std::string> want(whole.begin(), whole.begin() + 2);
    for (std::size_t i = 2; i < whole.size(); ++i) {
      const bool lane = std::find(f.on_lane.begin(), f.on_lane.end(), whole[i]) != f.on_lane.end();
      if (lane || whole[i] == named) want.push_back(whole[i]);
    }
    EXPECT_EQ(got, want) << (meta ? "All Workspaces" : "one workspace");
    EXPECT_GT(want.size(), 3u);  // the fixture puts lane rows past the first two
    // An empty board keeps the rows with a lane only; without a board, the first rows only.
    EXPECT_EQ(read(tickets::FirstRows{0, std::vector<std::string>{}}).size(),
              static_cast<std::size_t>(std::count_if(whole.begin(), whole.end(), [&](const std::string& id) {
                return std::find(f.on_lane.begin(), f.on_lane.end(), id) != f.on_lane.end();
              })));
    EXPECT_EQ(read(tickets::FirstRows{2, std::nullopt}).size(), 2u);
  }
  // A later copy of an issue stays out though the board names it and it has a lane: the
  // list shows the newer copy.
  auto x = f.db.workspace("jira", "X");
  auto newer = f.db.ticket({.workspace_id = x, .key = "X-1", .external_id = "copy", .updated_at = "2026-02-02T00:00:00.000Z"});
  auto older = f.db.ticket({.workspace_id = f.a, .key = "X-1", .external_id = "copy", .local_track = "active",
                            .updated_at = "2025-01-01T00:00:00.000Z"});
  const auto got = f.meta(std::nullopt, tickets::FirstRows{0, std::vector{older}});
  EXPECT_EQ(std::count(got.begin(), got.end(), older), 0);
  EXPECT_EQ(std::count(got.begin(), got.end(), newer), 0);  // neither on a lane nor named
}

TEST(FirstRows, ANegativeCountIsRefused) {
  first_rows_test::Lists f;
  for (bool meta : {false, true}) {
    auto text = meta ? tickets::get_meta_workspace_tickets_json(f.db.state(), {std::nullopt, tickets::FirstRows{-1, {}}})
                     : tickets::get_workspace_tickets_json(f.db.state(), {f.a, tickets::FirstRows{-1, {}}});
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().message, "limit must be 0 or more, got -1");
  }
}
