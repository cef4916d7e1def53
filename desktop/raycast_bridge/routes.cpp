/*
 * Answers the bridge's HTTP requests from SQLite: the day's board, a search, the workspaces, one
 * ticket in detail, and writes of a status, a comment or a work log. Read handlers turn rows into
 * JSON and leave out list rows with unreadable columns. Write handlers check the input, look the
 * ticket up inside a transaction, write through the ledger and commit. Failures travel as a
 * BridgeError, which error_reply turns into a status and a JSON body. The board handler also keeps
 * buffers per thread and can reuse a reply through the memo its caller passes.
 */
#include "desktop/raycast_bridge/routes.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>

#include "desktop/db/tickets/ticket_events.hpp"
#include "desktop/trackers/github/github_sync.hpp"
#include "desktop/trackers/linear/linear_sync.hpp"
#include "ledger/ledger.hpp"
#include "ledger/local_activity.hpp"
#include "platform/text/text.hpp"
#include "today_board/board.hpp"

namespace raycast_bridge {

using vs::json::Value;
using vs::sqlite::Kind;
using vs::sqlite::Statement;

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// new kind. The return after it covers a value outside the enumeration.
int status_of(const BridgeError& e) {
  switch (e.kind) {
    case BridgeErrorKind::Unauthorized: return 401;
    case BridgeErrorKind::BridgeDisabled: return 503;
    case BridgeErrorKind::NotFound: return 404;
    case BridgeErrorKind::BadRequest: return 400;
    case BridgeErrorKind::Internal: return 500;
  }
  return 500;
}

// Only a bad request sends its own message; the other kinds become fixed words, so the client
// learns nothing of a database failure beyond internal_error.
std::string error_body(const BridgeError& e) {
  std::string text;
  switch (e.kind) {
    case BridgeErrorKind::Unauthorized: text = "unauthorized"; break;
    case BridgeErrorKind::BridgeDisabled: text = "bridge_disabled"; break;
    case BridgeErrorKind::NotFound: text = "not_found"; break;
    case BridgeErrorKind::BadRequest: text = e.message; break;
    case BridgeErrorKind::Internal: text = "internal_error"; break;
  }
  Value body = Value::object();
  body["error"] = text;
  return vs::json::dump(body);
}

HttpReply json_reply(int status, const Value& value) {
  return HttpReply{status, vs::json::dump(value), "application/json", {}};
}

HttpReply error_reply(const BridgeError& e) { return HttpReply{status_of(e), error_body(e), "application/json", {}}; }

namespace routes {

namespace {

// An unexpected value converts to any expected with the same error type, so this serves the
// handlers and each_row alike. The engine's own error text is not carried along.
std::unexpected<BridgeError> internal() { return std::unexpected(BridgeError::internal()); }

// Row reading: a column feeding a string must hold valid UTF-8 text; one feeding a
// nullable key text or NULL. A row that breaks this is skipped by the lists.
bool put_text(const Statement& row, int col, Value& item, const char* key) {
  // The kind is tested before the text is read because SQLite converts on reading: an integer 5 in
  // a title column would come out as "5" instead of marking the row as unreadable.
  if (row.column_kind(col) != Kind::Text) return false;
  std::string_view v = row.text_view(col);
  if (!vs::text::is_valid_utf8(v)) return false;
  item[key] = std::string(v);
  return true;
}

// NULL is written as an explicit null, so the key does not vanish from the item.
bool put_opt_text(const Statement& row, int col, Value& item, const char* key) {
  if (row.column_kind(col) == Kind::Null) {
    item[key] = nullptr;
    return true;
  }
  return put_text(row, col, item, key);
}

// Ties a position in the SELECT list to a JSON key. The position must be changed along with the
// query, as nothing checks that the two agree.
struct Column {
  int col;
  const char* key;
  bool nullable;
};

// The first column that breaks the reading rules ends the item, so a caller gets a whole object or
// none.
std::optional<Value> read_item(const Statement& row, std::initializer_list<Column> columns) {
  Value item = Value::object();
  for (const Column& c : columns) {
    bool ok = c.nullable ? put_opt_text(row, c.col, item, c.key) : put_text(row, c.col, item, c.key);
    if (!ok) return std::nullopt;
  }
  return item;
}

// Steps through every row; an engine error fails the whole list rather than cutting it.
template <class F>
std::expected<void, BridgeError> each_row(Statement& stmt, F&& fn) {
  // The row handed to fn holds good only during that call, as the next step replaces it. fn
  // returns nothing: it can skip a row but cannot end the walk.
  for (;;) {
    auto more = stmt.step();
    if (!more) return internal();
    if (!*more) return {};
    fn(static_cast<const Statement&>(stmt));
  }
}

// An absent id and a blank one both give the empty string, which the handlers take as no filter.
std::string workspace_filter(const std::optional<std::string>& workspace_id) {
  return workspace_id ? vs::text::trimmed(*workspace_id) : std::string();
}

// The length of the UTF-8 sequence starting at p (a byte of 0x80 or more): 0 when it is
// not a valid one (cut, overlong, a surrogate or beyond U+10FFFF).
std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = *p;
  std::size_t n;
  char32_t min;
  // The lead byte fixes the length and the smallest code point that needs that length. A stray
  // continuation byte such as 0x80, or a byte from 0xF8 up, fits no pattern and gives 0.
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  // Checked before the other bytes are touched, so a sequence cut off at the end of the text is
  // not read past it.
  if (static_cast<std::size_t>(end - p) < n) return 0;
  // The mask keeps the lead byte's payload bits. For n = 2 it is 0x1F, so 0xC3 gives 3; a
  // following 0xA9 adds 0x29, and (3 << 6) | 0x29 is 0xE9.
  char32_t cp = c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[k] & 0x3F);
  }
  // The minimum catches overlong forms: 0xC0 0xAF decodes to 0x2F, which is below 0x80 and belongs
  // in one byte.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// A JSON string of valid UTF-8 text, escaped in the same pass that checks it; false (with
// `out` as it was) for text that is not valid UTF-8.
bool append_json_text(std::string& out, std::string_view v) {
  // Taken before the opening quote, so that cutting back to it removes everything this call has
  // written.
  const std::size_t mark = out.size();
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(v.data());
  const auto* const end = p + v.size();
  const auto* run = p;
  // run is the start of the bytes not yet copied. Plain bytes and whole sequences only move p, and
  // flush copies the stretch in one append. For a"b it copies a, the escape follows, run moves on
  // to b, and the last flush copies b.
  auto flush = [&] { out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run)); };
  while (p < end) {
    const unsigned char c = *p;
    // 0x7F counts as plain too: JSON demands escapes only for the quote, the backslash and the
    // characters below 0x20.
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++p;
      continue;
    }
    if (c >= 0x80) {
      const std::size_t n = utf8_sequence_length(p, end);
      if (n == 0) {
        out.resize(mark);
        return false;
      }
      p += n;
      continue;
    }
    flush();
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += fmt::format("\\u{:04x}", c);
    }
    ++p;
    // Moves past the escaped byte; otherwise the next flush would copy it raw after its escape.
    run = p;
  }
  flush();
  out += '"';
  return true;
}

// The items of one /today reply, written into one buffer as the rows are read; an item is
// its place in that buffer. A row whose texts break the reading rules is left out.
struct ItemText {
  // An offset, not a pointer: the buffer may move as later items make it grow, and earlier places
  // must stay valid.
  std::size_t at;
  std::size_t size;
};

std::optional<ItemText> write_board_item(std::string& arena, const Statement& row) {
  namespace col = today_board::col;
  struct Field {
    int col;
    const char* key;  // with its quotes, colon and leading comma or brace
    bool nullable;
  };
  // The punctuation is part of the keys, so the field with the opening brace must stay first. A
  // field that is not nullable must hold text, or the row is dropped.
  static constexpr Field kFields[] = {{col::id, "{\"id\":", false},
                                      {col::workspace_id, ",\"workspaceId\":", false},
                                      {col::provider_type, ",\"providerType\":", false},
                                      {col::external_key, ",\"externalKey\":", false},
                                      {col::title, ",\"title\":", false},
                                      {col::status, ",\"status\":", false},
                                      {col::priority, ",\"priority\":", true},
                                      {col::assignee_display_name, ",\"assigneeDisplayName\":", true},
                                      {col::local_track_note, ",\"localTrackNote\":", true}};
  const std::size_t at = arena.size();
  for (const Field& f : kFields) {
    arena += f.key;
    const Kind kind = row.column_kind(f.col);
    if (kind == Kind::Null && f.nullable) {
      arena += "null";
      continue;
    }
    if (kind != Kind::Text || !append_json_text(arena, row.text_view(f.col))) {
      // Cuts off the fields already written for this row, so the next item begins where this one
      // did.
      arena.resize(at);
      return std::nullopt;
    }
  }
  arena += '}';
  return ItemText{at, arena.size() - at};
}

}  // namespace

// Turns each word into a quoted prefix term, and full-text search requires all terms to match. The
// characters with a meaning in the query language are dropped: fix "log(in) becomes "fix"*
// "login"*, which also finds a title with fixed and logins.
std::string build_fts_query(std::string_view text) {
  std::string out;
  for (std::string_view word : vs::text::split_unicode_space(text)) {
    if (!out.empty()) out += ' ';
    out += '"';
    for (char c : word) {
      switch (c) {
        case '"': case '\'': case '(': case ')': case '*': case ':': case '{': case '}': break;
        default: out += c;
      }
    }
    out += "\"*";
  }
  return out;
}

namespace {

// The database's commit count as this connection sees it: other connections' commits
// (data_version) and its own changes. Read before the board, so a commit that lands during
// the read makes the next request read again.
std::optional<std::pair<int64_t, int64_t>> commit_mark(vs::sqlite::Connection& conn) {
  auto stmt = conn.kept("PRAGMA data_version");
  if (!stmt) return std::nullopt;
  auto row = (*stmt)->step();
  std::optional<std::pair<int64_t, int64_t>> mark;
  // Both counters are needed: data_version does not move for commits made on this same connection,
  // and the change count does not see those of other connections.
  if (row && *row) mark.emplace((*stmt)->int64(0), static_cast<int64_t>(sqlite3_total_changes64(conn.handle())));
  (*stmt)->reset();
  return mark;
}

}  // namespace

RouteResult today_handler(vs::sqlite::Connection& conn, const TodayQuery& query, const vs::time::Clock& clock,
                          TodayMemo* memo) {
  const today_board::LocalDay day = today_board::local_day(clock);
  const std::string filter = workspace_filter(query.workspace_id);
  const today_board::Scope scope =
      filter.empty() ? today_board::Scope::every() : today_board::Scope::of({filter});
  std::optional<std::pair<int64_t, int64_t>> mark;
  if (memo != nullptr) {
    mark = commit_mark(conn);
    // The counters mean something only on the connection they were read from, hence the serial.
    // The start of the day is compared beside the date because a change of time zone can move it
    // while the date stays the same. The filter must match too, since the body holds only the
    // tickets of that scope.
    if (mark && memo->connection == conn.serial() && memo->data_version == mark->first && memo->own_changes == mark->second && memo->date == day.date &&
        memo->day_start == day.start && memo->workspace == filter) {
      return HttpReply{200, memo->body, "application/json", {}};
    }
    memo->data_version = -1;  // forgotten until this read succeeds
  }

  // The reply is written as the rows are read: the items into one buffer, then the lanes
  // joined from it; no tree.
  // The buffers stay with the thread: taken and given back on every request, blocks of
  // this size went back to the system each time and cost page faults on the next.
  thread_local std::string arena;
  thread_local std::vector<ItemText> lanes[4];
  // clear() drops what the thread's last request left, which would otherwise appear in this reply,
  // and keeps the memory for reuse.
  arena.clear();
  for (auto& lane : lanes) lane.clear();
  // The first callback writes a row's JSON into the arena, the second files its place under a
  // lane. The arena thus holds the items in reading order, and the lanes alone decide where each
  // stands in the reply.
  auto walked = today_board::read_board<ItemText>(
      conn, scope, day, [&](const Statement& row) { return write_board_item(arena, row); },
      [&](today_board::Lane lane, ItemText&& item) { lanes[static_cast<int>(lane)].push_back(item); });
  // A failed read returns before the memo is filled, so no partial board is kept for the next
  // request.
  if (!walked) return internal();

  std::string body;
  // An estimate of the final size that spares regrowth: the items, room for their commas, and the
  // fixed keys with the date. If it were too low, the string would merely grow.
  body.reserve(arena.size() + 256 + 4 * (lanes[0].size() + lanes[1].size() + lanes[2].size() + lanes[3].size()));
  // The order must match the numeric values of today_board::Lane, since lanes[i] is written under
  // keys[i]. Each key after the first also closes the array before it, so an empty lane comes out
  // as [].
  const char* keys[] = {"{\"active\":[", "],\"stuck\":[", "],\"next\":[", "],\"done\":["};
  for (int i = 0; i < 4; ++i) {
    body += keys[i];
    bool first = true;
    for (const ItemText& item : lanes[i]) {
      if (!first) body += ',';
      first = false;
      body.append(arena, item.at, item.size);
    }
  }
  body += "],\"date\":";
  append_json_text(body, day.date);
  body += '}';
  // Without a mark there is nothing to compare later, so the memo stays forgotten. The body is
  // copied into the memo before the return moves it away.
  if (memo != nullptr && mark) {
    *memo = TodayMemo{conn.serial(), mark->first, mark->second, day.date, day.start, filter, body};
  }
  return HttpReply{200, std::move(body), "application/json", {}};
}

RouteResult search_handler(vs::sqlite::Connection& conn, const SearchQuery& query) {
  const std::string text = query.q ? vs::text::trimmed(*query.q) : std::string();
  // No limit means 25, and a request for 500 is cut to 100.
  const int64_t limit = query.limit ? std::min<int64_t>(*query.limit, 100) : 25;
  const std::string filter = workspace_filter(query.workspace_id);
  // Blank text leaves no term to match, so the handler lists the most recently updated tickets
  // instead.
  const bool full_text = !text.empty();

  std::string sql;
  if (full_text) {
    // In ascending order of rank the best matches come first, because the full-text engine gives
    // better matches lower numbers.
    sql = std::string(
              "SELECT t.id, t.workspace_id, t.provider_type, t.external_key, t.title, t.status, t.priority, "
              "t.issue_type, t.assignee_display_name, t.local_track, rank FROM tickets_fts fts JOIN tickets t ON "
              "t.rowid = fts.rowid WHERE tickets_fts MATCH ?1 AND t.deleted_at IS NULL") +
          (filter.empty() ? "" : " AND t.workspace_id = ?3") + " ORDER BY rank LIMIT ?2";
  } else {
    sql = std::string(
              "SELECT id, workspace_id, provider_type, external_key, title, status, priority, issue_type, "
              "assignee_display_name, local_track FROM tickets WHERE deleted_at IS NULL") +
          (filter.empty() ? "" : " AND workspace_id = ?2") + " ORDER BY updated_at DESC LIMIT ?1";
  }
  auto stmt = conn.prepare(sql);
  if (!stmt) return internal();
  // The workspace is the last parameter in both forms: ?3 after the query and limit, ?2 after the
  // limit alone. These numbers must change together with the SQL above.
  if (full_text) {
    if (!stmt->bind(1, build_fts_query(text)) || !stmt->bind(2, limit)) return internal();
    if (!filter.empty() && !stmt->bind(3, filter)) return internal();
  } else {
    if (!stmt->bind(1, limit)) return internal();
    if (!filter.empty() && !stmt->bind(2, filter)) return internal();
  }
  Value items = Value::array();
  VS_TRY(each_row(*stmt, [&](const Statement& row) {
    auto item = read_item(row, {{0, "id", false},
                                {1, "workspaceId", false},
                                {2, "providerType", false},
                                {3, "externalKey", false},
                                {4, "title", false},
                                {5, "status", false},
                                {6, "priority", true},
                                {7, "issueType", true},
                                {8, "assigneeDisplayName", true},
                                {9, "localTrack", true}});
    if (!item) return;
    // Items carry a rank in both forms, 0.0 for the plain list. In a search, a row whose rank is
    // not a number is left out like one with an unreadable text.
    if (full_text) {
      auto kind = row.column_kind(10);
      if (kind != Kind::Float && kind != Kind::Integer) return;
      (*item)["rank"] = row.real(10);
    } else {
      (*item)["rank"] = 0.0;
    }
    items.push_back(std::move(*item));
  }));
  return json_reply(200, items);
}

RouteResult workspaces_handler(vs::sqlite::Connection& conn) {
  std::optional<std::string> active;
  // A failure here, or no settings row, only leaves active unset: the list is still answered, with
  // isActive false for each workspace.
  if (auto row = conn.query_row("SELECT active_workspace_id FROM app_settings WHERE id = 1"); row && *row) {
    if ((*row)->column_kind(0) == Kind::Text) active = (*row)->text(0);
  }
  auto stmt = conn.prepare("SELECT id, name, provider_type FROM workspaces WHERE deleted_at IS NULL ORDER BY name");
  if (!stmt) return internal();
  Value items = Value::array();
  VS_TRY(each_row(*stmt, [&](const Statement& row) {
    auto item = read_item(row, {{0, "id", false}, {1, "name", false}, {2, "providerType", false}});
    if (!item) return;
    (*item)["isActive"] = active.has_value() && *active == (*item)["id"].get<std::string>();
    items.push_back(std::move(*item));
  }));
  return json_reply(200, items);
}

RouteResult issue_detail_handler(vs::sqlite::Connection& conn, const std::string& id) {
  auto ticket_stmt = conn.prepare(
      "SELECT id, workspace_id, provider_type, external_key, external_id, title, description, status, priority, "
      "issue_type, assignee_display_name, local_track, local_track_note, sync_status, updated_at FROM tickets "
      "WHERE id = ?1 AND deleted_at IS NULL");
  if (!ticket_stmt || !ticket_stmt->bind(1, id)) return internal();
  auto found = ticket_stmt->step();
  if (!found) return internal();
  if (!*found) return std::unexpected(BridgeError::not_found());
  auto ticket = read_item(*ticket_stmt, {{0, "id", false},
                                         {1, "workspaceId", false},
                                         {2, "providerType", false},
                                         {3, "externalKey", false},
                                         {4, "externalId", false},
                                         {5, "title", false},
                                         {6, "description", true},
                                         {7, "status", false},
                                         {8, "priority", true},
                                         {9, "issueType", true},
                                         {10, "assigneeDisplayName", true},
                                         {11, "localTrack", true},
                                         {12, "localTrackNote", true},
                                         {13, "syncStatus", false},
                                         {14, "updatedAt", false}});
  // A list can leave out a bad row, but here the ticket is the whole answer, so an unreadable
  // column becomes an internal error.
  if (!ticket) return internal();

  Value comments = Value::array();
  {
    // Comments run from the oldest to the newest, the work logs below from the newest to the
    // oldest.
    auto stmt = conn.prepare(
        "SELECT id, author_name, body, created_at FROM comments WHERE ticket_id = ?1 ORDER BY created_at ASC");
    if (!stmt || !stmt->bind(1, id)) return internal();
    VS_TRY(each_row(*stmt, [&](const Statement& row) {
      auto item = read_item(row, {{0, "id", false}, {1, "authorName", true}, {2, "body", true}, {3, "createdAt", true}});
      if (item) comments.push_back(std::move(*item));
    }));
  }
  Value worklogs = Value::array();
  {
    auto stmt = conn.prepare(
        "SELECT id, started_at, time_spent_seconds, comment FROM work_logs WHERE ticket_id = ?1 AND deleted_at IS "
        "NULL ORDER BY started_at DESC");
    if (!stmt || !stmt->bind(1, id)) return internal();
    VS_TRY(each_row(*stmt, [&](const Statement& row) {
      // Read by hand because read_item handles only texts. The kind is tested first, as SQLite
      // would otherwise convert another type to a number.
      if (row.column_kind(2) != Kind::Integer) return;
      Value item = Value::object();
      if (!put_text(row, 0, item, "id") || !put_text(row, 1, item, "startedAt")) return;
      item["timeSpentSeconds"] = row.int64(2);
      if (!put_opt_text(row, 3, item, "comment")) return;
      worklogs.push_back(std::move(item));
    }));
  }
  (*ticket)["comments"] = std::move(comments);
  (*ticket)["worklogs"] = std::move(worklogs);
  return json_reply(200, *ticket);
}

// ---- writes ----
// Each route reads the ticket and writes inside one BEGIN IMMEDIATE transaction, so a
// writer in between can neither make the ledger record a stale status nor have a
// deleted ticket answered 200; any failure, the ledger append's included, rolls back.

namespace {

// The comparison is exact: "Done" or "in progress" is refused.
bool in_vocabulary(std::string_view status) {
  return status == "backlog" || status == "todo" || status == "in_progress" || status == "done" ||
         status == "canceled";
}

Value ok_body() {
  Value v = Value::object();
  v["ok"] = true;
  return v;
}

}  // namespace

RouteResult update_status_handler(vs::sqlite::Connection& conn, const std::string& id, const UpdateStatusBody& body,
                                  const vs::time::Clock& clock) {
  const std::string next = vs::text::trimmed(body.status);
  if (next.empty()) return std::unexpected(BridgeError::bad_request("status is required"));
  if (!in_vocabulary(next)) return std::unexpected(BridgeError::bad_request(std::string(kStatusVocabularyMessage)));

  // The status has been checked by now, so a bad one is refused without taking the write lock.
  auto tx = vs::sqlite::Transaction::immediate(conn);
  if (!tx) return internal();
  auto row = conn.query_row("SELECT status, title FROM tickets WHERE id = ?1 AND deleted_at IS NULL", id);
  if (!row) return internal();
  if (!*row) return std::unexpected(BridgeError::not_found());
  const std::string previous = (*row)->text(0);
  // A title in the request replaces the stored one in the change passed to the ledger; even an
  // empty one counts as given.
  const std::string title = body.title ? *body.title : (*row)->text(1);
  // Ends the SELECT before the write and the commit on this connection. The status and title must
  // be copied out first, since the row is gone afterwards.
  row->reset();

  // A status equal to the current one is not filtered out here; previous and next are then the
  // same in the change.
  ledger::StatusChange change{id, title, previous, next, vs::time::format_rfc3339_utc(clock.now())};
  if (!ledger::write_status_change(conn, change)) return internal();
  if (!tx->commit()) return internal();
  return json_reply(200, ok_body());
}

RouteResult add_comment_handler(vs::sqlite::Connection& conn, const std::string& id, const AddCommentBody& body) {
  const std::string text = vs::text::trimmed(body.body);
  if (text.empty()) return std::unexpected(BridgeError::bad_request("body is required"));

  auto tx = vs::sqlite::Transaction::immediate(conn);
  if (!tx) return internal();
  auto exists = conn.query_row("SELECT id FROM tickets WHERE id = ?1 AND deleted_at IS NULL", id);
  if (!exists) return internal();
  if (!*exists) return std::unexpected(BridgeError::not_found());
  exists->reset();

  // Leaving the flag out counts as yes. A comment meant to stay local is stored as synced at once,
  // so it does not wait for a push.
  const std::string sync_status = body.sync_to_provider.value_or(true) ? "pending_push" : "synced";
  if (!ledger::insert_local_comment(conn, {id, text, sync_status, /*ledger_names_sync_status=*/true})) return internal();
  // Success is reported only after the commit, when the comment is stored for good.
  if (!tx->commit()) return internal();
  return json_reply(201, ok_body());
}

RouteResult add_worklog_handler(vs::sqlite::Connection& conn, const std::string& id, const AddWorklogBody& body,
                                const vs::time::Clock& clock) {
  // Both ends are inclusive: one second is enough, and 86400 seconds, a full day of 24 hours, is
  // still accepted.
  if (body.time_spent_seconds <= 0) return std::unexpected(BridgeError::bad_request("time_spent_seconds must be > 0"));
  if (body.time_spent_seconds > 86400) {
    return std::unexpected(BridgeError::bad_request("time_spent_seconds must be <= 86400"));
  }

  auto tx = vs::sqlite::Transaction::immediate(conn);
  if (!tx) return internal();
  // The provider and its configuration come from the workspace, not the ticket. Because of the
  // inner join, a ticket whose workspace row is missing is answered as not found too.
  auto row = conn.query_row(
      "SELECT w.provider_type, w.config_json FROM tickets t JOIN workspaces w ON w.id = t.workspace_id "
      "WHERE t.id = ?1 AND t.deleted_at IS NULL",
      id);
  if (!row) return internal();
  if (!*row) return std::unexpected(BridgeError::not_found());
  if ((*row)->column_kind(0) != Kind::Text) return internal();
  const std::string provider_type = (*row)->text(0);
  const std::optional<std::string> config_json = (*row)->opt_text(1);
  row->reset();

  std::string started_at;
  if (body.started_at) {
    // Any offset is converted to UTC, so a start of 10:00+02:00 is stored as 08:00 UTC and sorts
    // rightly among the others. A text that does not parse ends the request before anything is
    // written.
    auto parsed = vs::time::parse_rfc3339(vs::text::trim(*body.started_at));
    if (!parsed) return std::unexpected(BridgeError::bad_request("started_at must be RFC3339"));
    started_at = vs::time::format_rfc3339_utc(parsed->utc);
  } else {
    started_at = vs::time::format_rfc3339_utc(clock.now());
  }
  std::optional<std::string> comment;
  // A blank comment is stored as no comment, not as an empty text.
  if (body.comment && !vs::text::is_blank(*body.comment)) comment = vs::text::trimmed(*body.comment);

  // Jira work logs are pushed without a setting, those of Linear and GitHub only when the
  // workspace's configuration turns it on. Any other provider, local included, keeps false, and
  // its log is stored as synced.
  bool push = false;
  if (provider_type == "jira") {
    push = true;
  } else if (provider_type == "linear") {
    push = linear_sync::linear_worklog_comment_settings(config_json).first;
  } else if (provider_type == "github") {
    push = github_sync::github_worklog_settings(config_json).first;
  }
  const std::string sync_status = push ? "pending_push" : "synced";

  if (!ledger::insert_local_work_log(conn, {id, started_at, body.time_spent_seconds, comment, sync_status})) {
    return internal();
  }
  if (!tx->commit()) return internal();

  Value result = Value::object();
  result["ok"] = true;
  result["providerType"] = provider_type;
  // True means that the log was stored as pending_push for a later sync, not that the tracker
  // already has it.
  result["synced"] = push;
  return json_reply(201, result);
}

}  // namespace routes
}  // namespace raycast_bridge
