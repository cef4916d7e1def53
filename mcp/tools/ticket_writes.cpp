// Status and Today-lane writes. The ticket is read inside the write transaction
// (BEGIN IMMEDIATE), so the enter/leave-done decision and the "previous" values of the
// ledger row are those of the row actually changed, whatever the desktop program
// wrote just before.
#include <fmt/format.h>

#include "ledger/ledger.hpp"
#include "mcp/tools/common.hpp"
#include "platform/text/text.hpp"

namespace mcp::tools {

// Fields are read by position, in the order this tool's row in tool_table.cpp declares them: 0
// ticket_id, 1 status, 2 title. The first two are dereferenced unchecked, which relies on that row
// marking them required and strict.
vs::Result<Json> update_ticket_status(Call& call) {
  const DecodedArgs& args = call.fields;
  const std::string ticket_id = *args.text(0);
  const std::string status = vs::text::trimmed(*args.text(1));
  if (status.empty()) return vs::fail("status is required");
  auto title_arg = args.text(2);

  VS_TRY_DECL(auto tx, vs::sqlite::Transaction::immediate(call.conn));
  std::string workspace_id, previous_status, stored_title;
  {
    // The block ends the row's life before the ledger write; the three texts are kept in strings
    // declared outside it.
    VS_TRY_DECL(auto row, call.conn.query_row(
        "SELECT workspace_id, status, title FROM tickets WHERE id = ?1 AND deleted_at IS NULL", ticket_id));
    if (!row) return vs::fail("Ticket not found");
    workspace_id = row->text(0);
    previous_status = row->text(1);
    stored_title = row->text(2);
  }
  // The workspace is known only from the row, so this check follows the lookup. It still comes
  // before the write, so a refused ticket is left unchanged.
  VS_TRY(require_allowed(call.allowed, workspace_id));

  std::string title = stored_title;
  // A blank title counts as none given: "  Fix login " becomes "Fix login", while "   " keeps the
  // stored title.
  if (title_arg && !vs::text::is_blank(*title_arg)) title = vs::text::trimmed(*title_arg);
  VS_TRY(ledger::write_status_change(call.conn, {.ticket_id = ticket_id,
                                                 .title = title,
                                                 .previous_status = previous_status,
                                                 .next_status = status,
                                                 .completed_at_now =
                                                     vs::time::format_rfc3339_utc(call.env.clock->now())}));
  VS_TRY(tx.commit());
  return Json{{"previous_status", previous_status},
              {"status", status},
              {"success", true},
              {"ticket_id", ticket_id},
              {"title", title}};
}

vs::Result<Json> update_ticket_track(Call& call) {
  const DecodedArgs& args = call.fields;
  const std::string ticket_id = *args.text(0);

  // No value, null and blank text all leave track empty, which takes the ticket off the board. "
  // Stuck " is trimmed and lowered to "stuck", and other words fail before a transaction is
  // opened.
  std::optional<std::string> track;
  if (auto raw = args.text(1)) {
    std::string lane = vs::text::ascii_lower(vs::text::trim(*raw));
    if (!lane.empty()) {
      if (lane != "active" && lane != "stuck" && lane != "next") {
        return vs::fail("track must be 'active', 'stuck', 'next', or null");
      }
      track = lane;
    }
  }
  // The note is overwritten together with the lane, so a move that gives no note does not keep the
  // earlier one.
  std::optional<std::string> note;
  if (auto raw = args.text(2)) {
    std::string trimmed = vs::text::trimmed(*raw);
    if (!trimmed.empty()) note = trimmed;
  }

  VS_TRY_DECL(auto tx, vs::sqlite::Transaction::immediate(call.conn));
  std::string workspace_id;
  std::optional<std::string> previous_track;
  std::optional<std::string> stored_date;
  {
    VS_TRY_DECL(auto row, call.conn.query_row(
        "SELECT workspace_id, local_track, local_track_date FROM tickets WHERE id = ?1 AND deleted_at IS NULL",
        ticket_id));
    if (!row) return vs::fail("Ticket not found");
    workspace_id = row->text(0);
    previous_track = row->opt_text(1);
    stored_date = row->opt_text(2);
  }
  VS_TRY(require_allowed(call.allowed, workspace_id));

  // A lane date is stamped when the ticket comes onto the board and kept across moves.
  std::optional<std::string> date;
  // Moving from next to active keeps the stored date, a ticket that had no lane gets today's local
  // date, and clearing the lane leaves the date empty.
  if (track) date = previous_track ? stored_date : vs::time::local_date_today(*call.env.clock);

  VS_TRY(call.conn.execute(
      "UPDATE tickets SET local_track = ?1, local_track_note = ?2, local_track_date = ?3, "
      "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?4 AND deleted_at IS NULL",
      track, note, date, ticket_id));
  auto opt = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  // The event shares the transaction with the UPDATE, so neither is kept without the other. It is
  // appended even when the lane stays the same and only the note changes.
  VS_TRY(ledger::append_event(call.conn, ticket_id, ledger::kTrackUpdated,
                             Json{{"previous_track", opt(previous_track)}, {"next_track", opt(track)}}));
  VS_TRY(tx.commit());
  return Json{{"local_track", opt(track)},
              {"local_track_date", opt(date)},
              {"local_track_note", opt(note)},
              {"previous_track", opt(previous_track)},
              {"success", true},
              {"ticket_id", ticket_id}};
}

}  // namespace mcp::tools
