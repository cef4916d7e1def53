// Completed work, done segments and the meta list on a real database, with the two stored
// time forms compared as instants.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/db/standups/completed_work.hpp"
#include "desktop/db/tickets/tests/tickets_fixture.hpp"

namespace {

using db::standups::CompletedTicketStandupRow;
using tickets_test::TicketSpec;

// The two bounds are written in the two stored time forms, milliseconds with Z and a numeric
// offset, so every test that uses both also checks that the forms mix. Together they span eight
// hours, 10:00 to 18:00 UTC.
constexpr const char* kStart = "2025-06-10T10:00:00.000Z";
constexpr const char* kEnd = "2025-06-10T18:00:00+00:00";

// The helpers paste their arguments straight into SQL text, so ids and times passed here must not
// contain a single quote.
struct WorkDb : tickets_test::TicketsDb {
  // Only the clear row is written. The ticket's own status and completion time stay as the test
  // set them, which is how one ticket comes to have two candidate moments.
  void cleared(const std::string& ws, const std::string& ticket, const std::string& at) {
    exec("INSERT INTO ticket_clear_state (workspace_id, ticket_id, cleared_at, clear_mode) VALUES ('" + ws + "', '" +
         ticket + "', '" + at + "', 'day_boundary')");
  }
  // Writes the settings row of a workspace. A test that wants the default behaviour must not call
  // this at all, because the defaults are checked with no row present.
  void flags(const std::string& ws, int local, int provider, int canceled) {
    exec("INSERT INTO workspace_flow_settings (workspace_id, done_history_include_local_done, "
         "done_history_include_provider_done, include_canceled_in_done_currently) VALUES ('" +
         ws + "', " + std::to_string(local) + ", " + std::to_string(provider) + ", " + std::to_string(canceled) + ")");
  }
  // A failed fetch is recorded as a test failure and then returned as an empty list, so the
  // caller's comparison runs on without touching a missing value.
  std::vector<std::string> completed(const std::string& ws, const std::string& start = kStart,
                                     const std::string& end = kEnd) {
    auto c = conn();
    auto rows = db::standups::fetch_completed_tasks_for_date_impl(c, {ws, start, end});
    EXPECT_TRUE(rows.has_value()) << (rows ? "" : rows.error().message);
    return rows ? keys(*rows) : std::vector<std::string>{};
  }
  // Joins key and time, as in "A@2025-06-10T12:00:00.000Z", so that one list comparison checks
  // membership, order, the chosen moment and the exact stored text of that moment.
  static std::vector<std::string> keys(const std::vector<CompletedTicketStandupRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.external_key + "@" + r.completed_at);
    return out;
  }
};

using Keys = std::vector<std::string>;

// One range holds every kind of candidate at a different time, so the expected list reads in time
// order from J at 10:00 to K at 18:00. J is inserted near the end but must come first, so
// insertion order cannot satisfy the check.
TEST(CompletedWork, CandidatesAndTheLatestMomentPerTicket) {
  WorkDb db;
  auto ws = db.workspace("jira");
  // Completed, then cleared later in the range: listed once, at the clear.
  auto a = db.ticket({.workspace_id = ws, .key = "A", .status = "done",
                      .completed_at = std::string("2025-06-10T11:00:00+00:00")});
  db.cleared(ws, a, "2025-06-10T12:00:00.000Z");
  // Completion and clear on the very same text: two rows.
  auto b = db.ticket({.workspace_id = ws, .key = "B", .status = "done",
                      .completed_at = std::string("2025-06-10T13:00:00.000Z")});
  db.cleared(ws, b, "2025-06-10T13:00:00.000Z");
  // Done without a completion time: listed at updated_at.
  db.ticket({.workspace_id = ws, .key = "C", .status = "done", .updated_at = "2025-06-10T14:00:00.000Z"});
  // Canceled tickets belong in this list too, at updated_at, although the workspace has no
  // settings row that includes them.
  db.ticket({.workspace_id = ws, .key = "D", .status = "canceled", .updated_at = "2025-06-10T14:30:00.000Z"});
  // Reopened with its completion time still set.
  db.ticket({.workspace_id = ws, .key = "E", .status = "todo", .completed_at = std::string("2025-06-10T15:00:00+00:00")});
  // Cleared but not done.
  auto f = db.ticket({.workspace_id = ws, .key = "F", .status = "in_progress"});
  // F has no completion time and is still in progress, so the clear at 16:00 is the only moment
  // that can list it.
  db.cleared(ws, f, "2025-06-10T16:00:00.000Z");
  // Never listed: soft-deleted, out of range, todo changed in range.
  db.ticket({.workspace_id = ws, .key = "G", .status = "done", .completed_at = std::string("2025-06-10T11:30:00+00:00"),
             .deleted = true});
  // One second before the start, the nearest miss that whole seconds allow.
  db.ticket({.workspace_id = ws, .key = "H", .status = "done", .completed_at = std::string("2025-06-10T09:59:59+00:00")});
  db.ticket({.workspace_id = ws, .key = "I", .status = "todo", .updated_at = "2025-06-10T12:00:00.000Z"});
  // Both ends inclusive, across forms: 10:00:00+00:00 equals the start 10:00:00.000Z.
  db.ticket({.workspace_id = ws, .key = "J", .status = "done", .completed_at = std::string("2025-06-10T10:00:00+00:00")});
  // K is the same instant as the end 18:00:00+00:00. In ASCII '.' is greater than '+', so a plain
  // text comparison would put K past the end and drop it.
  db.ticket({.workspace_id = ws, .key = "K", .status = "done", .completed_at = std::string("2025-06-10T18:00:00.000Z")});

  // Times come back in the form in which they were stored, not normalised: J keeps its +00:00 and
  // K its Z.
  EXPECT_EQ(db.completed(ws),
            (Keys{"J@2025-06-10T10:00:00+00:00", "A@2025-06-10T12:00:00.000Z", "B@2025-06-10T13:00:00.000Z",
                  "B@2025-06-10T13:00:00.000Z", "C@2025-06-10T14:00:00.000Z", "D@2025-06-10T14:30:00.000Z",
                  "E@2025-06-10T15:00:00+00:00", "F@2025-06-10T16:00:00.000Z", "K@2025-06-10T18:00:00.000Z"}));

  // A range written with another offset is the same range.
  EXPECT_EQ(db.completed(ws, "2025-06-10T15:00:00+05:00", "2025-06-10T12:30:00-02:00").front(),
            "J@2025-06-10T10:00:00+00:00");
}

// The two tickets are half a second apart and take their times from different columns, LATE from
// updated_at and EARLY from completed_at. The sort therefore has to run over the merged moments,
// and LATE goes in first so that insertion order gives the wrong answer.
TEST(CompletedWork, OrderIsByInstantNotText) {
  WorkDb db;
  auto ws = db.workspace("jira");
  // "…T11:00:00+00:00" sorts after "…T11:00:00.500Z" as text but is earlier in time.
  db.ticket({.workspace_id = ws, .key = "LATE", .status = "done", .updated_at = "2025-06-10T11:00:00.500Z"});
  db.ticket({.workspace_id = ws, .key = "EARLY", .status = "done", .completed_at = std::string("2025-06-10T11:00:00+00:00")});
  EXPECT_EQ(db.completed(ws), (Keys{"EARLY@2025-06-10T11:00:00+00:00", "LATE@2025-06-10T11:00:00.500Z"}));
}

// Each call has exactly one bad bound, so the message must name that bound. The two checks use
// different fetch functions, which shows that both refuse bad ranges with the same wording.
TEST(CompletedWork, UnreadableRangeTextsAreRefused) {
  WorkDb db;
  auto ws = db.workspace("jira");
  auto c = db.conn();
  // A date without a time part is not enough for a bound.
  auto bad_start = db::standups::fetch_completed_tasks_for_date_impl(c, {ws, "2025-06-10", kEnd});
  ASSERT_FALSE(bad_start.has_value());
  EXPECT_EQ(bad_start.error().message, "rangeStartUtc must be an RFC 3339 time.");
  auto bad_end = db::standups::fetch_standup_done_segments_impl(c, {ws, kStart, "soon"});
  ASSERT_FALSE(bad_end.has_value());
  EXPECT_EQ(bad_end.error().message, "rangeEndUtc must be an RFC 3339 time.");
}

// The history follows completion inside the range and is filtered by the two history switches. The
// current list ignores both the range and those switches, and only the canceled switch changes it.
TEST(DoneSegments, HistorySwitchesAndCanceledInDoneCurrently) {
  struct Case {
    const char* name;
    int local, provider, canceled;  // -1: no settings row
    // Expected oldest first, by completion time or, without one, by updated_at: 11:00, 12:00,
    // 13:00 and 14:00 for the four tickets.
    Keys history;
    // Expected by updated_at, newest first. The ticket "done-old" leads although its change at
    // midnight on the 11th lies after the range end.
    Keys currently;
  };
  // "gone" is canceled yet appears in the history whenever provider tickets do, even with the
  // canceled switch at 0. With both history switches off the history is empty while the current
  // list keeps its four tickets.
  const Case cases[] = {
      {"defaults", -1, -1, -1, {"loc", "Loc", "prov", "gone"}, {"done-old", "loc", "Loc", "prov"}},
      {"local off", 0, 1, 0, {"Loc", "prov", "gone"}, {"done-old", "loc", "Loc", "prov"}},
      {"provider off", 1, 0, 0, {"loc"}, {"done-old", "loc", "Loc", "prov"}},
      {"both off", 0, 0, 0, {}, {"done-old", "loc", "Loc", "prov"}},
      {"canceled included", 1, 1, 1, {"loc", "Loc", "prov", "gone"}, {"done-old", "gone", "loc", "Loc", "prov"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A database object per case keeps the settings row and the tickets of one case out of the
    // next.
    WorkDb db;
    auto ws = db.workspace("local");
    // The local value alone decides whether a row is written, so a case must set all three numbers
    // or leave all three at -1.
    if (c.local >= 0) db.flags(ws, c.local, c.provider, c.canceled);
    db.ticket({.workspace_id = ws, .key = "loc", .status = "done", .provider_type = "local",
               .completed_at = std::string("2025-06-10T11:00:00+00:00"), .updated_at = "2025-06-10T11:00:00.000Z"});
    // Another letter case counts as a provider ticket.
    db.ticket({.workspace_id = ws, .key = "Loc", .status = "done", .provider_type = "Local",
               .completed_at = std::string("2025-06-10T12:00:00+00:00"), .updated_at = "2025-06-10T10:30:00.000Z"});
    db.ticket({.workspace_id = ws, .key = "prov", .status = "done", .provider_type = "jira",
               .completed_at = std::string("2025-06-10T13:00:00+00:00"), .updated_at = "2025-06-10T10:00:00.000Z"});
    // With no completion time it is placed by updated_at in both lists: last in the history at
    // 14:00, and second in the current list when canceled tickets are included.
    db.ticket({.workspace_id = ws, .key = "gone", .status = "canceled", .provider_type = "jira",
               .updated_at = "2025-06-10T14:00:00.000Z"});
    db.ticket({.workspace_id = ws, .key = "done-old", .status = "done", .provider_type = "jira",
               .updated_at = "2025-06-11T00:00:00.000Z"});
    auto conn = db.conn();
    auto r = db::standups::fetch_standup_done_segments_impl(conn, {ws, kStart, kEnd});
    ASSERT_TRUE(r.has_value()) << r.error().message;
    Keys history, currently;
    for (const auto& row : r->done_history) history.push_back(row.external_key);
    for (const auto& row : r->done_currently) currently.push_back(row.external_key);
    EXPECT_EQ(history, c.history);
    // Most recently changed first; completedAt falls back to updated_at.
    EXPECT_EQ(currently, c.currently);
    EXPECT_EQ(r->done_currently.front().completed_at, "2025-06-11T00:00:00.000Z");
  }
}

// ONE-1 and TWO-1 finish at the same instant, written in different forms and taken from different
// columns. Only the workspace order can then decide between them, while TWO-2 at 11:00 and ONE-2
// at 15:00 fix the two ends.
TEST(CompletedWorkMeta, IdsOrderRepeatsAndTheMergedOrder) {
  WorkDb db;
  auto one = db.workspace("jira", "One");
  auto two = db.workspace("linear", "Two");
  db.ticket({.workspace_id = one, .key = "ONE-1", .status = "done", .completed_at = std::string("2025-06-10T12:00:00+00:00")});
  db.ticket({.workspace_id = one, .key = "ONE-2", .status = "done", .completed_at = std::string("2025-06-10T15:00:00+00:00")});
  db.ticket({.workspace_id = two, .key = "TWO-1", .status = "done", .updated_at = "2025-06-10T12:00:00.000Z"});
  db.ticket({.workspace_id = two, .key = "TWO-2", .status = "done", .completed_at = std::string("2025-06-10T11:00:00+00:00")});
  auto conn = db.conn();
  // Passing nullopt means no workspace filter, which is different from a list that holds nothing
  // usable. A failed fetch is recorded and gives an empty list.
  auto run = [&](std::optional<std::vector<std::string>> ids) {
    auto r = db::standups::fetch_completed_tasks_for_meta_impl(conn, {std::move(ids), kStart, kEnd});
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    Keys out;
    if (r) for (const auto& row : *r) out.push_back(row.external_key);
    return out;
  };
  // Equal instants keep the workspace order given.
  EXPECT_EQ(run(std::vector<std::string>{" " + two + " ", one}), (Keys{"TWO-2", "TWO-1", "ONE-1", "ONE-2"}));
  // The blank id is dropped but the repeated one is not merged, so each ticket of that workspace
  // is listed twice. The copies sit side by side because the merged list is sorted by time.
  EXPECT_EQ(run(std::vector<std::string>{one, "", one}), (Keys{"ONE-1", "ONE-1", "ONE-2", "ONE-2"}));
  // A list of blanks selects nothing. It must not fall back to all workspaces as nullopt does.
  EXPECT_EQ(run(std::vector<std::string>{"  ", ""}), Keys{});
  // An unknown workspace is an empty result, not an error.
  EXPECT_EQ(run(std::vector<std::string>{"no-such-workspace"}), Keys{});
  // Only the count and the two ends are checked, because no workspace order was given that would
  // settle the tie at 12:00.
  auto all = run(std::nullopt);
  EXPECT_EQ(all.size(), 4u);
  EXPECT_EQ(all.front(), "TWO-2");
  EXPECT_EQ(all.back(), "ONE-2");
}

}  // namespace
