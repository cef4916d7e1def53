#pragma once
// The Today board of one local day, read the same way by every program that shows it.
//
// Lanes: the live tickets pinned to "active", "stuck" or "next", whatever day they were
// pinned, newest updated_at first.
// Done: the live tickets on none of the three lanes that either were completed during the
// local day (completed_at read as an instant, both stored forms) or are kept cleared by
// the board's clear memory under their workspace's clear mode ("day_boundary": cleared
// during the local day; "until_repin": cleared and not pinned again; "session": nothing
// stored). Newest first by the later of the two moments.
//
// Rows are handed to the caller as they are read, and the caller turns each into its own
// item, so no shape is imposed on the replies; one statement, kept on the connection.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error/error.hpp"
#include "platform/sqlite/sqlite.hpp"
#include "platform/time/time.hpp"

namespace today_board {

enum class Lane { active, stuck, next, done };
std::string_view lane_name(Lane lane);

// A local calendar day and the UTC instants of its two midnights (half-open).
struct LocalDay {
  std::string date;  // "YYYY-MM-DD"
  vs::time::Instant start;
  vs::time::Instant end;
  // UTC dates around the day: completion texts outside them are not parsed.
  std::string completed_lo;
  std::string completed_hi;
};
// Today on the clock, in the process's local zone.
LocalDay local_day(const vs::time::Clock& clock = vs::time::system_clock());
// The named day ("YYYY-MM-DD") in the local zone; none for any other text.
std::optional<LocalDay> local_day_of(std::string_view date);

// Which workspaces: all of them, or the listed ids (an empty list reads nothing).
struct Scope {
  bool all = true;
  std::vector<std::string> workspace_ids;
  static Scope every() { return {}; }
  static Scope of(std::vector<std::string> ids) { return {false, std::move(ids)}; }
};

// Columns of every row handed to the caller's reader.
namespace col {
inline constexpr int id = 0;
inline constexpr int workspace_id = 1;
inline constexpr int provider_type = 2;
inline constexpr int external_key = 3;
inline constexpr int title = 4;
inline constexpr int status = 5;
inline constexpr int priority = 6;
inline constexpr int assignee_display_name = 7;
inline constexpr int local_track_note = 8;
}  // namespace col

namespace detail {
// The board's one statement, bound and kept on the connection; reset it after the walk.
vs::Result<vs::sqlite::Statement*> board_statement(vs::sqlite::Connection& conn, const Scope& scope,
                                                   const LocalDay& day);
std::optional<Lane> lane_of(const vs::sqlite::Statement& row);
// updated_at as stored, held without an allocation for the sort (longer texts are cut,
// which only loses order among stamps that agree on their first 39 bytes).
struct Stamp {
  char text[39];
  unsigned char size = 0;
  std::string_view view() const { return {text, size}; }
};
Stamp updated_at_of(const vs::sqlite::Statement& row);
// The moment a ticket off the lanes counts as done at; none when it does not count.
std::optional<vs::time::Instant> done_moment(const vs::sqlite::Statement& row, const LocalDay& day);

struct ResetOnExit {
  vs::sqlite::Statement* stmt;
  ~ResetOnExit() { stmt->reset(); }
};
}  // namespace detail

// Walks the board: read(const Statement&) -> std::optional<Item> turns a row into the
// caller's item (none skips the row); put(Lane, Item&&) receives the items lane by lane,
// active, stuck, next, then done, each in board order. A statement error ends the walk
// with that error, and the caller drops what it has: no partial board.
template <class Item, class Read, class Put>
vs::Status read_board(vs::sqlite::Connection& conn, const Scope& scope, const LocalDay& day, Read&& read,
                      Put&& put) {
  if (!scope.all && scope.workspace_ids.empty()) return {};
  struct OnLane {
    Lane lane;
    detail::Stamp updated_at;
    Item item;
  };
  std::vector<OnLane> lanes;
  std::vector<std::pair<vs::time::Instant, Item>> done;
  {
    VS_TRY_DECL(auto* stmt, detail::board_statement(conn, scope, day));
    detail::ResetOnExit reset{stmt};
    VS_TRY(stmt->each([&](const vs::sqlite::Statement& row) {
      if (auto lane = detail::lane_of(row)) {
        if (std::optional<Item> item = read(row)) {
          lanes.push_back(OnLane{*lane, detail::updated_at_of(row), std::move(*item)});
        }
      } else if (auto at = detail::done_moment(row, day)) {
        if (std::optional<Item> item = read(row)) done.emplace_back(*at, std::move(*item));
      }
    }));
  }
  // Lanes in board order, each newest updated_at first (text order, as stored); done
  // newest first. Equal keys keep the table's order.
  std::stable_sort(lanes.begin(), lanes.end(), [](const OnLane& a, const OnLane& b) {
    if (a.lane != b.lane) return a.lane < b.lane;
    return a.updated_at.view() > b.updated_at.view();
  });
  std::stable_sort(done.begin(), done.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (auto& entry : lanes) put(entry.lane, std::move(entry.item));
  for (auto& entry : done) put(Lane::done, std::move(entry.second));
  return {};
}

// The live workspaces (not deleted), oldest first: the scope of a board of all of them,
// as the MCP server reads its allowed list.
vs::Result<Scope> live_workspaces(vs::sqlite::Connection& conn);

// The ids of the done lane of the scope's board.
vs::Result<std::vector<std::string>> done_ticket_ids(vs::sqlite::Connection& conn, const Scope& scope,
                                                     const LocalDay& day);
// The same for one workspace.
vs::Result<std::vector<std::string>> done_ticket_ids(vs::sqlite::Connection& conn, const std::string& workspace_id,
                                                     const LocalDay& day);

}  // namespace today_board
