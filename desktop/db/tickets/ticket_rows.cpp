#include "desktop/db/tickets/ticket_rows.hpp"

#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace tickets {
namespace {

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

vs::Error type_error(const vs::sqlite::Statement& stmt, int col) {
  return vs::Error{fmt::format("Invalid column type {} at index: {}, name: {}", kind_label(stmt.column_kind(col)), col,
                               stmt.column_name(col)),
                   0};
}

struct Reader {
  const vs::sqlite::Statement& stmt;
  int col;
  std::optional<vs::Error> error;

  std::string required() {
    int c = col++;
    if (error) return {};
    if (stmt.column_kind(c) != vs::sqlite::Kind::Text) {
      error = type_error(stmt, c);
      return {};
    }
    return stmt.text(c);
  }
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

vs::json::Value opt_value(const std::optional<std::string>& v) {
  return v ? vs::json::Value(*v) : vs::json::Value(nullptr);
}

struct FieldSpec {
  std::string_view prefix;  // `{"key":` for the first field, `,"key":` after it
  int column;               // in kTicketColumns
  bool required;
  std::string TicketRow::* text = nullptr;
  std::optional<std::string> TicketRow::* opt_text = nullptr;
};

// The fields in key order, with their column in the select list.
constexpr FieldSpec kFields[] = {
    {R"({"id":)", 0, true, &TicketRow::id},
    {R"(,"workspace_id":)", 1, true, &TicketRow::workspace_id},
    {R"(,"provider_type":)", 2, true, &TicketRow::provider_type},
    {R"(,"external_key":)", 3, true, &TicketRow::external_key},
    {R"(,"external_id":)", 4, true, &TicketRow::external_id},
    {R"(,"title":)", 5, true, &TicketRow::title},
    {R"(,"description":)", 6, false, nullptr, &TicketRow::description},
    {R"(,"assignee_account_id":)", 10, false, nullptr, &TicketRow::assignee_account_id},
    {R"(,"assignee_display_name":)", 11, false, nullptr, &TicketRow::assignee_display_name},
    {R"(,"pending_assignee_id":)", 12, false, nullptr, &TicketRow::pending_assignee_id},
    {R"(,"local_track":)", 13, false, nullptr, &TicketRow::local_track},
    {R"(,"local_track_note":)", 14, false, nullptr, &TicketRow::local_track_note},
    {R"(,"local_track_date":)", 15, false, nullptr, &TicketRow::local_track_date},
    {R"(,"completed_at":)", 16, false, nullptr, &TicketRow::completed_at},
    {R"(,"custom_fields_data":)", 17, false, nullptr, &TicketRow::custom_fields_data},
    {R"(,"priority":)", 7, false, nullptr, &TicketRow::priority},
    {R"(,"issue_type":)", 8, false, nullptr, &TicketRow::issue_type},
    {R"(,"status":)", 9, true, &TicketRow::status},
    {R"(,"sync_status":)", 18, true, &TicketRow::sync_status},
    {R"(,"last_synced_at":)", 19, false, nullptr, &TicketRow::last_synced_at},
    {R"(,"conflict_state":)", 20, false, nullptr, &TicketRow::conflict_state},
    {R"(,"sync_error":)", 21, false, nullptr, &TicketRow::sync_error},
    {R"(,"created_at":)", 22, true, &TicketRow::created_at},
    {R"(,"updated_at":)", 23, true, &TicketRow::updated_at},
    {R"(,"deleted_at":)", 24, false, nullptr, &TicketRow::deleted_at},
};
static_assert(std::size(kFields) == kTicketColumnCount);

// Whether each column of kTicketColumns is NOT NULL.
constexpr std::array<bool, kTicketColumnCount> kRequired = [] {
  std::array<bool, kTicketColumnCount> r{};
  for (const auto& f : kFields) r[f.column] = f.required;
  return r;
}();

// Each field's prefix padded to a fixed width: copied whole (a fixed-size copy the
// compiler inlines), the text then moves on by its real length.
constexpr std::size_t kPrefixWidth = 32;
struct PaddedPrefix {
  char bytes[kPrefixWidth];
  std::size_t size;
};
constexpr std::array<PaddedPrefix, kTicketColumnCount> kPaddedPrefixes = [] {
  std::array<PaddedPrefix, kTicketColumnCount> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::string_view p = kFields[i].prefix;
    for (std::size_t j = 0; j < p.size(); ++j) out[i].bytes[j] = p[j];
    out[i].size = p.size();
  }
  return out;
}();
static_assert([] {
  for (const auto& f : kFields) {
    if (f.prefix.size() > kPrefixWidth) return false;
  }
  return true;
}());

// The keys and punctuation of one row's object.
constexpr std::size_t kRowKeysBytes = [] {
  std::size_t n = 0;
  for (const auto& f : kFields) n += f.prefix.size();
  return n;
}();

}  // namespace

vs::Status read_ticket_row(const vs::sqlite::Statement& stmt, TicketRow& row, int first) {
  Reader r{stmt, first, std::nullopt};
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

void append_json_string(std::string& out, std::string_view s) { vs::json::append_string_literal(out, s); }

void append_json_text(std::string& out, const TicketRow& row) {
  for (const auto& f : kFields) {
    out += f.prefix;
    if (f.text != nullptr) {
      append_json_string(out, row.*(f.text));
    } else if (const auto& v = row.*(f.opt_text)) {
      append_json_string(out, *v);
    } else {
      out += "null";
    }
  }
  out += '}';
}

std::string to_json_text(const std::vector<TicketRow>& rows) {
  // Room for the keys and punctuation plus the values as they stand: one allocation
  // unless many values need escapes.
  std::size_t size = 2;
  for (const auto& row : rows) {
    size += 400;
    for (const auto& f : kFields) {
      if (f.text != nullptr) {
        size += (row.*(f.text)).size();
      } else if (const auto& v = row.*(f.opt_text)) {
        size += v->size();
      }
    }
  }
  std::string out;
  out.reserve(size);
  out += '[';
  bool first_row = true;
  for (const auto& row : rows) {
    if (!first_row) out += ',';
    first_row = false;
    append_json_text(out, row);
  }
  out += ']';
  return out;
}

void reserve_list_text(std::string& out, std::size_t capacity, std::size_t expected) {
  out.reserve(capacity);
  // Only worth a call for a buffer of its own mapping; a smaller one mostly reuses pages.
  constexpr std::size_t kWorthIt = std::size_t{1} << 20;
  expected = std::min(expected, out.capacity());
  if (expected < kWorthIt) return;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(out.data());
  const std::uintptr_t from = (start + page - 1) & ~(page - 1);
  const std::uintptr_t to = (start + expected) & ~(page - 1);
  // Hints only: large pages where the system has them free (a few hundred faults fewer
  // per list), and every page mapped in one call; a kernel without either faults the
  // pages in as they are written.
  if (to > from) {
    (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  }
}

vs::Status append_ticket_json(const vs::sqlite::Statement& stmt, std::string& out, int first) {
  TicketJsonRow row;
  VS_TRY(row.read(stmt, first));
  row.append_to(out);
  return {};
}

vs::Status TicketJsonRow::read(const vs::sqlite::Statement& stmt, int first) {
  sqlite3_stmt* const h = stmt.handle();
  // In select order, so the first faulty value is the one read_ticket_row names. Each is
  // read through its value object: the statement's own per-column calls enter and leave
  // the connection each time, and three of them per column cost as much as writing the
  // text. The connection has one owner, so no other thread reads its values meanwhile.
  std::size_t bound = kRowKeysBytes + 1 + kPrefixWidth;  // the last prefix copied whole
  for (int c = 0; c < kTicketColumnCount; ++c) {
    sqlite3_value* const v = sqlite3_column_value(h, first + c);
    const int kind = sqlite3_value_type(v);
    if (kind == SQLITE_TEXT) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
      if (text == nullptr) {  // out of memory while reading it
        sqlite3* const db = sqlite3_db_handle(h);
        return std::unexpected(vs::Error{sqlite3_errmsg(db), sqlite3_errcode(db)});
      }
      cells_[c] = {text, static_cast<std::size_t>(sqlite3_value_bytes(v))};
      bound += vs::json::max_string_literal(cells_[c].size);
    } else if (kind == SQLITE_NULL && !kRequired[c]) {
      cells_[c] = {nullptr, 0};
      bound += 4;
    } else {
      return std::unexpected(type_error(stmt, first + c));
    }
  }
  bound_ = bound;
  return {};
}

void TicketJsonRow::append_to(std::string& out) const {
  // In key order, straight into the text's storage.
  const std::size_t at = out.size();
  out.resize_and_overwrite(at + bound_, [&](char* buf, std::size_t) {
    char* w = buf + at;
    for (std::size_t i = 0; i < kTicketColumnCount; ++i) {
      std::memcpy(w, kPaddedPrefixes[i].bytes, kPrefixWidth);
      w += kPaddedPrefixes[i].size;
      const Cell& cell = cells_[kFields[i].column];
      if (cell.text != nullptr) {
        w = vs::json::write_string_literal(w, {cell.text, cell.size});
      } else {
        std::memcpy(w, "null", 4);
        w += 4;
      }
    }
    *w++ = '}';
    return static_cast<std::size_t>(w - buf);
  });
}

}  // namespace tickets
