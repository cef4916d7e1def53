#pragma once
// The one shape of a ticket that every list, lookup and command result gives, and the
// one column list and row reader it is built from.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.hpp"
#include "platform/json/json.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace tickets {

// Fields in the order of the JSON keys; every key is written, absent values as null.
struct TicketRow {
  std::string id;
  std::string workspace_id;
  std::string provider_type;
  std::string external_key;
  std::string external_id;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> assignee_account_id;
  std::optional<std::string> assignee_display_name;
  std::optional<std::string> pending_assignee_id;
  std::optional<std::string> local_track;
  std::optional<std::string> local_track_note;
  std::optional<std::string> local_track_date;
  std::optional<std::string> completed_at;
  std::optional<std::string> custom_fields_data;
  std::optional<std::string> priority;
  std::optional<std::string> issue_type;
  std::string status;
  std::string sync_status;
  std::optional<std::string> last_synced_at;
  std::optional<std::string> conflict_state;
  std::optional<std::string> sync_error;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> deleted_at;

  bool operator==(const TicketRow&) const = default;
};

// The select list every ticket read uses, unqualified and with the "t." table alias.
// Its order differs from the key order: priority, issue_type and status follow
// description, and sync_status follows custom_fields_data.
inline constexpr std::string_view kTicketColumns =
    "id, workspace_id, provider_type, external_key, external_id, title, description, priority, issue_type, "
    "status, assignee_account_id, assignee_display_name, pending_assignee_id, local_track, local_track_note, "
    "local_track_date, completed_at, custom_fields_data, sync_status, last_synced_at, conflict_state, "
    "sync_error, created_at, updated_at, deleted_at";
inline constexpr std::string_view kTicketColumnsT =
    "t.id, t.workspace_id, t.provider_type, t.external_key, t.external_id, t.title, t.description, t.priority, "
    "t.issue_type, t.status, t.assignee_account_id, t.assignee_display_name, t.pending_assignee_id, "
    "t.local_track, t.local_track_note, t.local_track_date, t.completed_at, t.custom_fields_data, "
    "t.sync_status, t.last_synced_at, t.conflict_state, t.sync_error, t.created_at, t.updated_at, t.deleted_at";
inline constexpr int kTicketColumnCount = 25;

// The database library's text for a single-row read that found nothing.
inline constexpr std::string_view kNoRows = "Query returned no rows";

// Reads the current row of a statement selecting kTicketColumns (from column `first`
// on). A NOT NULL field that reads NULL, or a value that is not text, fails with a
// type error naming the column.
vs::Result<TicketRow> map_ticket_row(const vs::sqlite::Statement& stmt, int first = 0);
// The same into an existing row (long lists fill their rows in place).
vs::Status read_ticket_row(const vs::sqlite::Statement& stmt, TicketRow& row, int first = 0);

vs::json::Value to_json(const TicketRow& row);
vs::json::Value to_json(const std::vector<TicketRow>& rows);
// The same JSON text as vs::json::dump(to_json(rows)), written straight from the rows
// for the long lists (no tree of values in between).
std::string to_json_text(const std::vector<TicketRow>& rows);
void append_json_text(std::string& out, const TicketRow& row);

// Spare capacity a list's JSON text keeps for the IPC reply, which is then written around
// the text in place instead of into a second buffer of the same size.
inline constexpr std::size_t kRawJsonHeadroom = 32;

// Reserves `capacity` bytes for a list's text and has the system map the first `expected`
// of them at once, in large pages where it can: a list of tens of megabytes would
// otherwise take a page fault per 4 KiB as it is written (a sixth of the list's time at
// 50,000 tickets).
void reserve_list_text(std::string& out, std::size_t capacity, std::size_t expected);

// Appends the JSON object of the statement's current row (selecting kTicketColumns from
// column `first` on) without building a TicketRow: the same text as to_json of
// map_ticket_row, and the same type error for a faulty row (then `out` is left as it was).
vs::Status append_ticket_json(const vs::sqlite::Statement& stmt, std::string& out, int first = 0);
// The same in two steps, for a list that looks at a row between reading and writing it
// (the meta list's merge): the row's values as read, valid until the statement steps on.
class TicketJsonRow {
 public:
  // Reads the current row; a faulty row fails with append_ticket_json's error.
  vs::Status read(const vs::sqlite::Statement& stmt, int first = 0);
  std::string_view provider_type() const { return {cells_[2].text, cells_[2].size}; }
  std::string_view external_id() const { return {cells_[4].text, cells_[4].size}; }
  // Appends the row's JSON object.
  void append_to(std::string& out) const;

 private:
  struct Cell {
    const char* text;  // nullptr: NULL
    std::size_t size;
  };
  Cell cells_[kTicketColumnCount];
  std::size_t bound_ = 0;  // bytes the object may take
};

// A JSON string literal for `s`, as vs::json::dump writes it: quotes, backslashes and
// control characters escaped, other text (non-ASCII too) as it stands, invalid UTF-8
// replaced by U+FFFD.
void append_json_string(std::string& out, std::string_view s);

}  // namespace tickets
