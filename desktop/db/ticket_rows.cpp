/*
 * Turns SQLite result rows into ticket rows, and ticket rows into JSON. Reading goes by column
 * position, so the order of the reads must match the column list of the SELECT, and the first
 * column of an unexpected type fails the row. JSON is made in two ways, as a value tree and as
 * text written directly, and both list the same keys in the same order. That order differs from
 * the column order, so a new field has to be placed separately in the reader and in both writers.
 */
#include "desktop/db/ticket_rows.hpp"

#include <fmt/format.h>

namespace tickets {
namespace {

// Float is reported as "Real", SQLite's own name for the type. The switch has no default, and the
// return after it covers a value outside the five kinds.
std::string_view kind_label(vs::sqlite::Kind kind) {
  switch (kind) {
    case vs::sqlite::Kind::Integer: return "Integer";
    case vs::sqlite::Kind::Float: return "Real";
    case vs::sqlite::Kind::Text: return "Text";
    case vs::sqlite::Kind::Blob: return "Blob";
    case vs::sqlite::Kind::Null: return "Null";
  }
  return "Unknown";
}

// For a NULL title, with the ticket columns starting at 0, the text is "Invalid column type Null
// at index: 5, name: " followed by the name the statement gives that column. The index is the real
// statement column, so it includes the caller's offset.
vs::Error type_error(const vs::sqlite::Statement& stmt, int col) {
  return vs::Error{fmt::format("Invalid column type {} at index: {}, name: {}", kind_label(stmt.column_kind(col)), col,
                               stmt.column_name(col)),
                   0};
}

// A cursor over the columns of the current row. It remembers the first error, so the caller can
// read a whole row in plain sequence and check once at the end. It holds only a reference, so the
// statement has to outlive it.
struct Reader {
  const vs::sqlite::Statement& stmt;
  int col;
  // Keeps the first failure: once it is set, both read methods return before they could overwrite
  // it.
  std::optional<vs::Error> error;

  std::string required() {
    // The position moves on before any check, so each call stands for exactly one column, whether
    // it succeeds, fails or is skipped after an earlier error.
    int c = col++;
    if (error) return {};
    // Nothing is converted: an integer stored in a text column is an error, not its decimal text.
    if (stmt.column_kind(c) != vs::sqlite::Kind::Text) {
      error = type_error(stmt, c);
      return {};
    }
    return stmt.text(c);
  }
  // An empty result can mean NULL or a failure, and only the error field tells the two apart.
  std::optional<std::string> optional() {
    int c = col++;
    if (error) return std::nullopt;
    auto kind = stmt.column_kind(c);
    if (kind == vs::sqlite::Kind::Null) return std::nullopt;
    if (kind != vs::sqlite::Kind::Text) {
      error = type_error(stmt, c);
      return std::nullopt;
    }
    return stmt.text(c);
  }
};

// A missing value becomes an explicit JSON null, so the key stays in the object.
vs::json::Value opt_value(const std::optional<std::string>& v) {
  return v ? vs::json::Value(*v) : vs::json::Value(nullptr);
}

// JSON string text exactly as the tree writer produces it.
void append_string(std::string& out, std::string_view s) { out += vs::json::dump(vs::json::Value(std::string(s))); }

// Nothing is appended until the loop has passed every character, so the fallback can still write
// the whole string itself. The quick path adds only quotes: abc becomes "abc". Bytes from 0x80 up
// also take the fallback, which leaves all non-ASCII text to the tree writer's rules.
void append_escaped(std::string& out, std::string_view s) {
  // Fast path for the common case: printable ASCII without quotes or backslashes.
  for (unsigned char c : s) {
    if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) {
      append_string(out, s);
      return;
    }
  }
  out += '"';
  out += s;
  out += '"';
}

// The key is written without escaping, so it must be a plain literal that needs none. Pass first =
// true for the opening field of an object; any other place needs the leading comma.
void append_field(std::string& out, std::string_view key, std::string_view value, bool first = false) {
  if (!first) out += ',';
  out += '"';
  out += key;
  out += "\":";
  append_escaped(out, value);
}

// The comma is unconditional, so this cannot write the first field of an object.
void append_opt_field(std::string& out, std::string_view key, const std::optional<std::string>& value) {
  out += ",\"";
  out += key;
  out += "\":";
  if (value) {
    append_escaped(out, *value);
  } else {
    out += "null";
  }
}

}  // namespace

// The argument first is the column where the ticket fields begin, so a wider SELECT can put other
// columns before them. If an error is returned the row is partly filled and should not be used.
vs::Status read_ticket_row(const vs::sqlite::Statement& stmt, TicketRow& row, int first) {
  Reader r{stmt, first, std::nullopt};
  // These calls depend on their order alone. Swapping two text columns would raise no error and
  // would put values in the wrong fields.
  row.id = r.required();
  row.workspace_id = r.required();
  row.provider_type = r.required();
  row.external_key = r.required();
  row.external_id = r.required();
  row.title = r.required();
  row.description = r.optional();
  row.priority = r.optional();
  row.issue_type = r.optional();
  row.status = r.required();
  row.assignee_account_id = r.optional();
  row.assignee_display_name = r.optional();
  row.pending_assignee_id = r.optional();
  row.local_track = r.optional();
  row.local_track_note = r.optional();
  row.local_track_date = r.optional();
  row.completed_at = r.optional();
  row.custom_fields_data = r.optional();
  row.sync_status = r.required();
  row.last_synced_at = r.optional();
  row.conflict_state = r.optional();
  row.sync_error = r.optional();
  row.created_at = r.required();
  row.updated_at = r.required();
  row.deleted_at = r.optional();
  // One check is enough, because after a failure the later reads only return empty values.
  if (r.error) return std::unexpected(*r.error);
  return {};
}

vs::Result<TicketRow> map_ticket_row(const vs::sqlite::Statement& stmt, int first) {
  TicketRow row;
  VS_TRY(read_ticket_row(stmt, row, first));
  return row;
}

vs::json::Value to_json(const TicketRow& row) {
  // Appended straight to the object's storage: the keys are distinct and in order, so the
  // per-key lookup of operator[] is not needed (it dominates for long lists).
  vs::json::Value v = vs::json::Value::object();
  auto& obj = v.get_ref<vs::json::Value::object_t&>();
  obj.reserve(kTicketColumnCount);
  // Appending does not look for an existing key, so a name used twice would appear twice in the
  // object.
  auto put = [&obj](const char* key, const std::string& value) { obj.emplace_back(key, value); };
  auto put_opt = [&obj](const char* key, const std::optional<std::string>& value) { obj.emplace_back(key, opt_value(value)); };
  put("id", row.id);
  put("workspace_id", row.workspace_id);
  put("provider_type", row.provider_type);
  put("external_key", row.external_key);
  put("external_id", row.external_id);
  put("title", row.title);
  put_opt("description", row.description);
  put_opt("assignee_account_id", row.assignee_account_id);
  put_opt("assignee_display_name", row.assignee_display_name);
  put_opt("pending_assignee_id", row.pending_assignee_id);
  put_opt("local_track", row.local_track);
  put_opt("local_track_note", row.local_track_note);
  put_opt("local_track_date", row.local_track_date);
  put_opt("completed_at", row.completed_at);
  put_opt("custom_fields_data", row.custom_fields_data);
  // From here the order leaves that of the columns: priority and issue_type were read right after
  // the description but are written after custom_fields_data.
  put_opt("priority", row.priority);
  put_opt("issue_type", row.issue_type);
  put("status", row.status);
  put("sync_status", row.sync_status);
  put_opt("last_synced_at", row.last_synced_at);
  put_opt("conflict_state", row.conflict_state);
  put_opt("sync_error", row.sync_error);
  put("created_at", row.created_at);
  put("updated_at", row.updated_at);
  put_opt("deleted_at", row.deleted_at);
  return v;
}

vs::json::Value to_json(const std::vector<TicketRow>& rows) {
  vs::json::Value out = vs::json::Value::array();
  out.get_ref<vs::json::Value::array_t&>().reserve(rows.size());
  for (const auto& row : rows) out.push_back(to_json(row));
  return out;
}

// Builds the array text without a value tree in between. Its fields must stay in step with
// to_json, since nothing here derives one list from the other.
std::string to_json_text(const std::vector<TicketRow>& rows) {
  std::string out;
  // Reserves 900 bytes for each row and 2 for the brackets, so ten rows start with 9002. This is
  // only a starting size, and the string grows if the rows need more.
  out.reserve(rows.size() * 900 + 2);
  out += '[';
  bool first_row = true;
  for (const auto& row : rows) {
    if (!first_row) out += ',';
    first_row = false;
    out += '{';
    // The id is the only field marked as first, and the optional fields after it rely on something
    // standing before their comma.
    append_field(out, "id", row.id, true);
    append_field(out, "workspace_id", row.workspace_id);
    append_field(out, "provider_type", row.provider_type);
    append_field(out, "external_key", row.external_key);
    append_field(out, "external_id", row.external_id);
    append_field(out, "title", row.title);
    append_opt_field(out, "description", row.description);
    append_opt_field(out, "assignee_account_id", row.assignee_account_id);
    append_opt_field(out, "assignee_display_name", row.assignee_display_name);
    append_opt_field(out, "pending_assignee_id", row.pending_assignee_id);
    append_opt_field(out, "local_track", row.local_track);
    append_opt_field(out, "local_track_note", row.local_track_note);
    append_opt_field(out, "local_track_date", row.local_track_date);
    append_opt_field(out, "completed_at", row.completed_at);
    append_opt_field(out, "custom_fields_data", row.custom_fields_data);
    append_opt_field(out, "priority", row.priority);
    append_opt_field(out, "issue_type", row.issue_type);
    append_field(out, "status", row.status);
    append_field(out, "sync_status", row.sync_status);
    append_opt_field(out, "last_synced_at", row.last_synced_at);
    append_opt_field(out, "conflict_state", row.conflict_state);
    append_opt_field(out, "sync_error", row.sync_error);
    append_field(out, "created_at", row.created_at);
    append_field(out, "updated_at", row.updated_at);
    append_opt_field(out, "deleted_at", row.deleted_at);
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace tickets
