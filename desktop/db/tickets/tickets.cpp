#include "desktop/db/tickets/tickets.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string_view>
#include <vector>

#include "desktop/db/workspaces/provider_type.hpp"
#include "desktop/db/tickets/ticket_events.hpp"
#include "platform/ids/cuid2.hpp"
#include "platform/text/text.hpp"

namespace tickets {
namespace {

vs::Error plain(const vs::Error& e) { return vs::Error{e.message, e.sqlite_code}; }
vs::Error written(const vs::Error& e) { return vs::Error{db::map_write_error(e), e.sqlite_code}; }

vs::Result<std::vector<TicketRow>> collect(vs::sqlite::Statement& stmt) {
  std::vector<TicketRow> rows;
  VS_TRY(stmt.each([&](const vs::sqlite::Statement& s) -> vs::Status {
    return read_ticket_row(s, rows.emplace_back());
  }));
  return rows;
}

vs::Result<std::optional<TicketRow>> first_row(vs::sqlite::Statement& stmt) {
  VS_TRY_DECL(auto row, stmt.step());
  if (!row) return std::optional<TicketRow>{};
  VS_TRY_DECL(auto mapped, map_ticket_row(stmt));
  return std::optional<TicketRow>(std::move(mapped));
}

const std::string& select_live_by_id() {
  static const std::string sql =
      fmt::format("SELECT {} FROM tickets WHERE id = ?1 AND deleted_at IS NULL LIMIT 1", kTicketColumns);
  return sql;
}

}  // namespace

// ---- reads ----

namespace {

const std::string& workspace_tickets_sql() {
  static const std::string sql = fmt::format(
      "SELECT {} FROM tickets WHERE workspace_id = ?1 AND deleted_at IS NULL ORDER BY created_at DESC",
      kTicketColumns);
  return sql;
}

// The meta list's statement, or none for a given list without a usable id (the result
// is then empty and the database is not opened).
struct MetaQuery {
  std::vector<std::string> ids;
  bool empty_result = false;
  std::string sql;
};

MetaQuery meta_query(const GetMetaWorkspaceTicketsArgs& args) {
  MetaQuery q;
  if (args.workspace_ids) {
    for (const auto& raw : *args.workspace_ids) {
      auto id = vs::text::trim(raw);
      if (!id.empty()) q.ids.emplace_back(id);
    }
    if (q.ids.empty()) {
      q.empty_result = true;
      return q;
    }
  }
  q.sql = fmt::format(
      "SELECT {} FROM tickets t JOIN workspaces w ON w.id = t.workspace_id "
      "WHERE t.deleted_at IS NULL AND w.deleted_at IS NULL",
      kTicketColumnsT);
  if (args.workspace_ids) {
    q.sql += " AND t.workspace_id IN (";
    for (size_t i = 0; i < q.ids.size(); ++i) q.sql += i == 0 ? "?" : ", ?";
    q.sql += ")";
  }
  return q;
}

// Groups already seen by the meta list (provider_type ":" external_id, untrimmed): an
// open-addressed table over one buffer of the keys, both kept from call to call, so a
// list allocates nothing per row. A slot is 8 bytes (a tag from the hash and the key's
// place in the buffer), so that the table of a 50,000-row list stays within the caches a
// probe reaches quickly.
class SeenGroups {
 public:
  void clear(std::size_t expected) {
    keys_.clear();
    used_ = 0;
    std::size_t n = 16;
    while (n * 3 < expected * 4) n <<= 1;
    if (slots_.size() == n) {
      std::fill(slots_.begin(), slots_.end(), 0);
    } else {
      slots_.assign(n, 0);
    }
  }
  // Two steps, so that the slot's memory is on its way while the row is written: stage()
  // takes the key and starts fetching its slot; seen_before() then looks it up and keeps
  // it, or lets it go when an earlier copy holds it. An error when the keys no longer fit
  // the slots' 32-bit places (billions of bytes of keys).
  vs::Status stage(std::string_view provider_type, std::string_view external_id) {
    const std::size_t at = keys_.size();
    const std::size_t size = provider_type.size() + 1 + external_id.size();
    if (at + sizeof(std::uint32_t) + size > std::numeric_limits<std::uint32_t>::max()) {
      return vs::fail("The ticket list is too long to merge copies of the same issue.");
    }
    const auto size32 = static_cast<std::uint32_t>(size);
    keys_.append(reinterpret_cast<const char*>(&size32), sizeof size32);
    keys_.append(provider_type);
    keys_ += ':';
    keys_.append(external_id);
    staged_at_ = at;
    staged_hash_ = std::hash<std::string_view>{}(key_at(at));
    if ((used_ + 1) * 4 > slots_.size() * 3) grow();
    __builtin_prefetch(&slots_[staged_hash_ & (slots_.size() - 1)]);
    return {};
  }
  bool seen_before() {
    const std::string_view key = key_at(staged_at_);
    const std::uint64_t tag = (static_cast<std::uint64_t>(staged_hash_ >> 32) | 1) << 32;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = staged_hash_ & mask;; i = (i + 1) & mask) {
      const std::uint64_t slot = slots_[i];
      if (slot == 0) {
        slots_[i] = tag | staged_at_;
        ++used_;
        return false;
      }
      if ((slot & kTagMask) == tag && key_at(slot & ~kTagMask) == key) {
        keys_.resize(staged_at_);
        return true;
      }
    }
  }

 private:
  static constexpr std::uint64_t kTagMask = 0xFFFFFFFF00000000ULL;
  std::string_view key_at(std::uint64_t at) const {
    std::uint32_t size;
    std::memcpy(&size, keys_.data() + at, sizeof size);
    return {keys_.data() + at + sizeof size, size};
  }
  void grow() {
    std::vector<std::uint64_t> old(slots_.size() * 2, 0);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const std::uint64_t slot : old) {
      if (slot == 0) continue;
      std::size_t i = std::hash<std::string_view>{}(key_at(slot & ~kTagMask)) & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  std::string keys_;  // each key as its 32-bit length, then its bytes
  std::vector<std::uint64_t> slots_;
  std::size_t used_ = 0;
  std::size_t staged_at_ = 0;
  std::size_t staged_hash_ = 0;
};

// The meta list's statement reading the rows in the list's order. Named: without
// statistics the planner prefers the index on deleted_at and a sort of whole rows.
std::string ordered_meta_sql(const MetaQuery& q, bool named_index) {
  std::string sql = q.sql;
  sql.replace(sql.find(" JOIN workspaces"), 16, " CROSS JOIN workspaces");
  sql += " ORDER BY t.updated_at DESC, t.workspace_id, t.external_key";
  if (named_index) sql.insert(sql.find(" FROM tickets t") + 15, " INDEXED BY idx_tickets_live_updated_order");
  return sql;
}

vs::Result<vs::sqlite::Statement> prepare_meta(vs::sqlite::Connection& conn, const MetaQuery& q) {
  VS_TRY_DECL(auto stmt, conn.prepare(q.sql));
  for (size_t i = 0; i < q.ids.size(); ++i) VS_TRY(stmt.bind(static_cast<int>(i + 1), q.ids[i]));
  return stmt;
}

// What decides a row's place in the meta list and whether it survives.
struct MergeKey {
  std::string_view updated_at;
  std::string_view workspace_id;
  std::string_view external_key;
  std::string_view provider_type;
  std::string_view external_id;
  std::string_view group;  // provider_type ":" external_id (untrimmed)
};

// Indices of the rows that make the meta list, in its order. The order that picks each
// issue's surviving copy is also the order of the result, so the first row seen of a group
// is the one kept. Sorted here rather than by the query: for every workspace at once
// SQLite's sorter would spill whole rows to temp files.
std::vector<std::size_t> meta_order(const std::vector<MergeKey>& keys) {
  // Sorted as small entries holding the first 24 bytes of updated_at (zero-padded, big
  // endian, so comparing them agrees with comparing the texts): a whole timestamp, so
  // most comparisons end there without touching the texts.
  struct Entry {
    std::uint64_t p0, p1, p2;
    std::size_t index;
  };
  auto prefix = [](std::string_view s, std::size_t from) {
    unsigned char bytes[8] = {};
    if (from < s.size()) std::memcpy(bytes, s.data() + from, std::min<std::size_t>(8, s.size() - from));
    std::uint64_t v = 0;
    for (unsigned char b : bytes) v = (v << 8) | b;
    return v;
  };
  std::vector<Entry> order(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string_view u = keys[i].updated_at;
    order[i] = {prefix(u, 0), prefix(u, 8), prefix(u, 16), i};
  }
  std::sort(order.begin(), order.end(), [&keys](const Entry& ea, const Entry& eb) {
    if (ea.p0 != eb.p0) return ea.p0 > eb.p0;
    if (ea.p1 != eb.p1) return ea.p1 > eb.p1;
    if (ea.p2 != eb.p2) return ea.p2 > eb.p2;
    const MergeKey& a = keys[ea.index];
    const MergeKey& b = keys[eb.index];
    if (int c = a.updated_at.compare(b.updated_at); c != 0) return c > 0;
    if (int c = a.workspace_id.compare(b.workspace_id); c != 0) return c < 0;
    return a.external_key < b.external_key;
  });

  // Groups already seen: an open-addressed table of (hash, row index + 1; 0 is empty).
  std::size_t slots = 16;
  while (slots < keys.size() * 2) slots <<= 1;
  std::vector<std::pair<std::size_t, std::uint32_t>> seen(slots, {0, 0});
  const std::hash<std::string_view> hash;
  auto first_of_group = [&](std::size_t i) {
    const std::string_view group = keys[i].group;
    const std::size_t h = hash(group);
    for (std::size_t at = h & (slots - 1);; at = (at + 1) & (slots - 1)) {
      auto& slot = seen[at];
      if (slot.second == 0) {
        slot = {h, static_cast<std::uint32_t>(i + 1)};
        return true;
      }
      if (slot.first == h && keys[slot.second - 1].group == group) return false;
    }
  };

  std::vector<std::size_t> kept;
  kept.reserve(keys.size());
  for (const Entry& e : order) {
    const MergeKey& k = keys[e.index];
    // External ids are compared trimmed of spaces only, as the database's trim does.
    std::string_view ext = k.external_id;
    while (!ext.empty() && ext.front() == ' ') ext.remove_prefix(1);
    while (!ext.empty() && ext.back() == ' ') ext.remove_suffix(1);
    if (k.provider_type == "local" || ext.empty()) {
      kept.push_back(e.index);  // a group of its own
      continue;
    }
    if (first_of_group(e.index)) kept.push_back(e.index);
  }
  return kept;
}

vs::Status check_first_rows(const std::optional<FirstRows>& first) {
  if (first && first->rows < 0) return vs::fail(fmt::format("limit must be 0 or more, got {}", first->rows));
  return {};
}

// Which rows of a list a reply asked with first rows keeps, by the row's place in the list.
class RowCut {
 public:
  explicit RowCut(const std::optional<FirstRows>& first) : first_(first ? &*first : nullptr) {
    if (first_ && first_->board_ticket_ids) board_.insert(first_->board_ticket_ids->begin(), first_->board_ticket_ids->end());
  }
  bool keeps(std::int64_t listed, const vs::sqlite::Statement& s) const {
    if (!first_ || listed < first_->rows) return true;
    if (!first_->board_ticket_ids) return false;
    // Columns of kTicketColumns: 0 id, 13 local_track.
    return !s.is_null(13) || board_.find(s.text_view(0)) != board_.end();
  }

 private:
  const FirstRows* first_;
  std::set<std::string, std::less<>> board_;
};

// The reply's opening and end: an array, or with first rows the object that also counts
// the rows of the whole list.
void open_reply(std::string& out, const std::optional<FirstRows>& first) { out += first ? "{\"rows\":[" : "["; }
void close_reply(std::string& out, const std::optional<FirstRows>& first, std::int64_t listed) {
  out += ']';
  if (first) out += fmt::format(",\"total\":{}}}", listed);
}

}  // namespace

const std::string& meta_tickets_sql() {
  static const std::string sql = ordered_meta_sql(meta_query({}), true);
  return sql;
}

vs::Result<std::vector<TicketRow>> get_workspace_tickets(const DbState& db, const GetWorkspaceTicketsArgs& args) {
  auto conn = db::open(db.path);
  if (!conn) return std::unexpected(plain(conn.error()));
  VS_TRY_DECL(auto stmt, conn->prepare(workspace_tickets_sql()));
  VS_TRY(stmt.bind_all(args.workspace_id));
  return collect(stmt);
}

vs::Result<std::string> get_workspace_tickets_json(const DbState& db, const GetWorkspaceTicketsArgs& args) {
  VS_TRY(check_first_rows(args.first_rows));
  auto conn = db::open_list_reader(db.path);
  if (!conn) return std::unexpected(plain(conn.error()));
  // Kept with the connection, which the pool hands from call to call; the rows come in
  // the list's order from the index on it.
  VS_TRY_DECL(auto* stmt, conn->kept(workspace_tickets_sql()));
  struct Reset {
    vs::sqlite::Statement& s;
    ~Reset() { s.reset(); }
  } reset{*stmt};
  VS_TRY(stmt->bind_all(args.workspace_id));
  std::string out;
  out.reserve(64 * 1024);
  open_reply(out, args.first_rows);
  bool first = true;
  // The statement of the whole list, walked to its end: the first rows are the list's own,
  // and the rows past them are counted.
  const RowCut cut(args.first_rows);
  std::int64_t listed = 0;
  for (;; ++listed) {
    VS_TRY_DECL(bool row, stmt->step());
    if (!row) break;
    if (!cut.keeps(listed, *stmt)) continue;
    if (!first) out += ',';
    first = false;
    VS_TRY(append_ticket_json(*stmt, out));
  }
  close_reply(out, args.first_rows, listed);
  return out;
}

vs::Result<std::vector<TicketRow>> get_meta_workspace_tickets(const DbState& db,
                                                              const GetMetaWorkspaceTicketsArgs& args) {
  MetaQuery q = meta_query(args);
  if (q.empty_result) return std::vector<TicketRow>{};
  auto conn = db::open(db.path);
  if (!conn) return std::unexpected(plain(conn.error()));
  VS_TRY_DECL(auto stmt, prepare_meta(*conn, q));
  auto rows = collect(stmt);
  if (!rows) return rows;

  std::vector<std::string> groups;
  groups.reserve(rows->size());
  std::vector<MergeKey> keys;
  keys.reserve(rows->size());
  for (const auto& row : *rows) {
    groups.push_back(row.provider_type + ":" + row.external_id);
    keys.push_back({row.updated_at, row.workspace_id, row.external_key, row.provider_type, row.external_id,
                    groups.back()});
  }
  std::vector<TicketRow> kept;
  const std::vector<std::size_t> order = meta_order(keys);
  kept.reserve(order.size());
  for (std::size_t i : order) kept.push_back(std::move((*rows)[i]));
  return kept;
}

vs::Result<std::string> get_meta_workspace_tickets_json(const DbState& db, const GetMetaWorkspaceTicketsArgs& args) {
  VS_TRY(check_first_rows(args.first_rows));
  MetaQuery q = meta_query(args);
  if (q.empty_result) {
    std::string none;
    open_reply(none, args.first_rows);
    close_reply(none, args.first_rows, 0);
    return none;
  }
  auto opened = db::open_list_reader(db.path);
  if (!opened) return std::unexpected(plain(opened.error()));
  vs::sqlite::Connection& conn = *opened;
  // The rows come in the list's order (the index on it, the tickets walked first), so
  // each row's JSON goes straight into the reply and the first row of a group is the one
  // kept, as meta_order keeps it. A file without the index (a newer program's, say) reads
  // the same rows sorted by the statement instead.
  auto kept = conn.kept(ordered_meta_sql(q, true));
  if (!kept && kept.error().message.starts_with("no such index")) kept = conn.kept(ordered_meta_sql(q, false));
  if (!kept) return std::unexpected(kept.error());
  vs::sqlite::Statement* stmt = *kept;
  struct Reset {
    vs::sqlite::Statement& s;
    ~Reset() { s.reset(); }
  } reset{*stmt};
  for (size_t i = 0; i < q.ids.size(); ++i) VS_TRY(stmt->bind(static_cast<int>(i + 1), q.ids[i]));

  // Sized as the last reply of the same kind (every workspace, or a given list), with
  // room around it (Responder wraps raw text in place). Shared by the threads that answer
  // the commands in turn, each with its own table.
  static std::atomic<std::size_t> sizes[2] = {64 * 1024, 64 * 1024};
  static std::atomic<std::size_t> row_counts[2] = {0, 0};
  std::atomic<std::size_t>& last_size = sizes[q.ids.empty() ? 0 : 1];
  std::atomic<std::size_t>& last_rows = row_counts[q.ids.empty() ? 0 : 1];
  const std::size_t expected = last_size.load(std::memory_order_relaxed);
  std::string out;
  reserve_list_text(out, expected + expected / 8 + kRawJsonHeadroom, expected);
  open_reply(out, args.first_rows);
  thread_local SeenGroups seen;
  seen.clear(last_rows.load(std::memory_order_relaxed));
  const RowCut cut(args.first_rows);
  std::size_t rows = 0;     // rows written into the reply
  std::int64_t listed = 0;  // rows of the list walked, copies left out
  TicketJsonRow row;
  VS_TRY(stmt->each([&](const vs::sqlite::Statement& s) -> vs::Status {
    VS_TRY(row.read(s));  // checks the key columns are text
    // External ids are compared trimmed of spaces only, as the database's trim does.
    std::string_view ext = row.external_id();
    while (!ext.empty() && ext.front() == ' ') ext.remove_prefix(1);
    while (!ext.empty() && ext.back() == ' ') ext.remove_suffix(1);
    const bool merged = row.provider_type() != "local" && !ext.empty();
    if (merged) VS_TRY(seen.stage(row.provider_type(), row.external_id()));
    if (!cut.keeps(listed, s)) {
      // Left out of the reply, yet still the copy the list shows: later copies stay out.
      if (!(merged && seen.seen_before())) ++listed;
      return {};
    }
    const std::size_t mark = out.size();
    if (rows != 0) out += ',';
    row.append_to(out);
    if (merged && seen.seen_before()) {
      out.resize(mark);  // a later copy of an issue already listed
      return {};
    }
    ++rows;
    ++listed;
    return {};
  }));
  close_reply(out, args.first_rows, listed);
  // A first-rows reply is no measure of the whole list's size.
  if (!args.first_rows) {
    last_size.store(out.size(), std::memory_order_relaxed);
    last_rows.store(rows, std::memory_order_relaxed);
  }
  return out;
}

vs::Result<std::optional<TicketRow>> get_ticket_row_by_id_conn(vs::sqlite::Connection& conn, std::string_view id) {
  VS_TRY_DECL(auto stmt, conn.prepare(select_live_by_id()));
  VS_TRY(stmt.bind_all(id));
  return first_row(stmt);
}

vs::Result<std::optional<TicketRow>> get_ticket_by_id(const DbState& db, const GetTicketByIdArgs& args) {
  auto id = vs::text::trim(args.ticket_id);
  if (id.empty()) return std::optional<TicketRow>{};
  auto conn = db::open(db.path);
  if (!conn) return std::unexpected(plain(conn.error()));
  return get_ticket_row_by_id_conn(*conn, id);
}

vs::Result<std::optional<TicketRow>> find_ticket_by_lookup(const DbState& db, const FindTicketByLookupArgs& args) {
  auto lookup = vs::text::trim(args.lookup);
  if (lookup.empty()) return std::optional<TicketRow>{};
  auto conn = db::open(db.path);
  if (!conn) return std::unexpected(plain(conn.error()));
  auto by_id = get_ticket_row_by_id_conn(*conn, lookup);
  if (!by_id || *by_id) return by_id;

  static const std::string sql = fmt::format(
      "SELECT {} FROM tickets WHERE deleted_at IS NULL AND lower(trim(external_key)) = lower(trim(?1)) "
      "ORDER BY updated_at DESC LIMIT 1",
      kTicketColumns);
  VS_TRY_DECL(auto stmt, conn->prepare(sql));
  VS_TRY(stmt.bind_all(lookup));
  return first_row(stmt);
}

vs::Result<std::optional<TicketRow>> get_ticket_by_workspace_external_key(
    const DbState& db, const GetTicketByWorkspaceExternalKeyArgs& args) {
  auto workspace_id = vs::text::trim(args.workspace_id);
  auto key = vs::text::trim(args.external_key);
  if (workspace_id.empty() || key.empty()) return std::optional<TicketRow>{};
  auto conn = db::open(db.path);
  if (!conn) return std::unexpected(plain(conn.error()));
  static const std::string sql = fmt::format(
      "SELECT {} FROM tickets WHERE workspace_id = ?1 AND deleted_at IS NULL "
      "AND lower(trim(external_key)) = lower(trim(?2)) LIMIT 1",
      kTicketColumns);
  VS_TRY_DECL(auto stmt, conn->prepare(sql));
  VS_TRY(stmt.bind_all(workspace_id, key));
  return first_row(stmt);
}

vs::Result<TicketRow> get_ticket_row_by_workspace_external_id(vs::sqlite::Connection& conn,
                                                              std::string_view workspace_id,
                                                              std::string_view external_id) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM tickets WHERE workspace_id = ?1 AND external_id = ?2 AND deleted_at IS NULL LIMIT 1",
      kTicketColumns);
  VS_TRY_DECL(auto stmt, conn.prepare(sql));
  VS_TRY(stmt.bind_all(workspace_id, external_id));
  VS_TRY_DECL(auto row, first_row(stmt));
  if (!row) return vs::fail(std::string(kNoRows));
  return std::move(*row);
}

// ---- edits ----

vs::Status update_ticket_impl(vs::sqlite::Connection& conn, const UpdateTicketArgs& args,
                              const vs::time::Clock& clock) {
  // Immediate: the status read and the write below must see the same row. A deferred
  // transaction would fail at once with "busy" when another connection wrote between them.
  auto tx = vs::sqlite::Transaction::immediate(conn);
  if (!tx) return std::unexpected(written(tx.error()));

  auto old_status = conn.query_text("SELECT status FROM tickets WHERE id = ?1 AND deleted_at IS NULL",
                                    args.ticket_id);
  if (!old_status) return std::unexpected(plain(old_status.error()));
  if (!*old_status) return vs::fail(std::string(kNoRows));
  const std::string& previous = **old_status;

  auto changed = ledger::write_status_change(conn, {.ticket_id = args.ticket_id,
                                                    .title = args.title,
                                                    .previous_status = previous,
                                                    .next_status = args.status,
                                                    .completed_at_now = vs::time::format_rfc3339_utc(clock.now())});
  if (!changed) return std::unexpected(written(changed.error()));

  auto committed = tx->commit();
  if (!committed) return std::unexpected(written(committed.error()));
  return {};
}

vs::Status update_ticket(const DbState& db, const UpdateTicketArgs& args, const vs::time::Clock& clock) {
  auto conn = db::open(db.path);
  if (!conn) return std::unexpected(plain(conn.error()));
  return update_ticket_impl(*conn, args, clock);
}

vs::Status update_ticket_assignee(const DbState& db, const UpdateTicketAssigneeArgs& args) {
  auto conn = db::open(db.path);
  if (!conn) return std::unexpected(plain(conn.error()));
  const std::string pending = args.account_id.value_or(std::string());
  auto changed = conn->execute(
      "UPDATE tickets SET assignee_account_id = ?1, assignee_display_name = ?2, pending_assignee_id = ?3, "
      "sync_status = 'pending_push', updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
      "WHERE id = ?4 AND deleted_at IS NULL",
      args.account_id, args.display_name, pending, args.ticket_id);
  if (!changed) return std::unexpected(plain(changed.error()));
  return {};
}

vs::Status clear_ticket_error(const DbState& db, std::string_view ticket_id) {
  auto conn = db::open(db.path);
  if (!conn) return std::unexpected(plain(conn.error()));
  auto changed = conn->execute("UPDATE tickets SET sync_error = NULL WHERE id = ?1", ticket_id);
  if (!changed) return std::unexpected(plain(changed.error()));
  return {};
}

vs::Result<TicketRow> create_local_ticket(const DbState& db, const CreateLocalTicketArgs& args) {
  const std::string title = vs::text::trimmed(args.title);
  if (title.empty()) return vs::fail("title is required");
  auto conn = db::open(db.path);
  if (!conn) return std::unexpected(plain(conn.error()));
  std::optional<std::string> description;
  if (args.description) {
    std::string d = vs::text::trimmed(*args.description);
    if (!d.empty()) description = std::move(d);
  }

  // The counter is read and raised under the write lock taken by the first statement.
  auto tx = vs::sqlite::Transaction::immediate(*conn);
  if (!tx) return std::unexpected(plain(tx.error()));

  std::string name;
  std::string provider;
  std::optional<std::string> prefix;
  int64_t seq = 1;
  {
    auto ws = conn->prepare(
        "SELECT name, provider_type, key_prefix, next_local_seq FROM workspaces WHERE id = ?1 AND deleted_at IS NULL "
        "LIMIT 1");
    if (!ws || !ws->bind_all(args.workspace_id)) return vs::fail("Workspace not found.");
    auto found = ws->step();
    if (!found || !*found) return vs::fail("Workspace not found.");
    name = ws->text(0);
    provider = ws->text(1);
    prefix = ws->opt_text(2);
    seq = ws->int64(3);
  }

  if (vs::text::ascii_lower(provider) != "local") return vs::fail("Workspace is not a local-only workspace.");

  if (!prefix) {
    prefix = db::compute_local_key_prefix(name);
    auto stored = conn->execute("UPDATE workspaces SET key_prefix = ?1 WHERE id = ?2 AND deleted_at IS NULL", *prefix,
                                args.workspace_id);
    if (!stored) return std::unexpected(plain(stored.error()));
  }
  int64_t number = seq < 1 ? 1 : seq;

  // Keys already taken in the workspace (soft-deleted rows too: the unique key covers
  // them) are skipped, so demo data or a converted workspace cannot jam the numbering.
  std::string key;
  {
    auto taken = conn->prepare("SELECT 1 FROM tickets WHERE workspace_id = ?1 AND external_key = ?2 LIMIT 1");
    if (!taken) return std::unexpected(plain(taken.error()));
    for (;;) {
      key = *prefix + "-" + std::to_string(number);
      taken->reset();
      VS_TRY(taken->bind_all(args.workspace_id, key));
      auto hit = taken->step();
      if (!hit) return std::unexpected(plain(hit.error()));
      if (!*hit) break;
      ++number;
    }
  }

  auto raised = conn->execute("UPDATE workspaces SET next_local_seq = ?1 WHERE id = ?2 AND deleted_at IS NULL",
                              number + 1, args.workspace_id);
  if (!raised) return std::unexpected(plain(raised.error()));

  const std::string id = vs::ids::cuid2();
  auto inserted = conn->execute(
      "INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, description, "
      "status, sync_status, created_at, updated_at) VALUES (?1, ?2, 'local', ?3, ?1, ?4, ?5, 'todo', 'synced', "
      "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))",
      id, args.workspace_id, key, title, description);
  if (!inserted) return std::unexpected(plain(inserted.error()));

  VS_TRY_DECL(auto row, get_ticket_row_by_id_conn(*conn, id));
  if (!row) return vs::fail(std::string(kNoRows));
  auto committed = tx->commit();
  if (!committed) return std::unexpected(plain(committed.error()));
  return std::move(*row);
}

}  // namespace tickets
