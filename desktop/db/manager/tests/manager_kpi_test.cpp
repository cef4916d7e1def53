// KPI metrics with a fixed clock: the matching rules, the classification of a ticket, the
// window, the scope and the order of the lists.
#include <gtest/gtest.h>

#include "desktop/db/manager/manager_kpi.hpp"
#include "desktop/db/manager/tests/manager_fixture.hpp"

namespace {

using namespace manager;
using manager_test::ManagerDb;
using manager_test::TicketSpec;

vs::time::Instant at(const char* text) { return vs::time::parse_rfc3339(text)->utc; }

// Ages and default windows in these tests count back from this instant; the fixture's default
// updated_at lies exactly 14 days before it.
const vs::time::FixedClock kClock(at("2026-03-15T12:00:00Z"));

// A fresh database with one view per instance. db has to stay declared before view, whose
// initializer writes through it.
struct Kpi {
  ManagerDb db;
  std::string view = db.view("KPI");

  vs::Result<ManagerKpiMetricsPayload> run(GetManagerKpiMetricsArgs args) {
    auto conn = db.conn();
    return build_manager_kpi_metrics_impl(conn, args, kClock);
  }
  // For calls that should succeed: a failure is recorded and an empty payload returned, so the
  // test runs on to its other checks. The macro evaluates its streamed text on failure alone, so
  // error() is not read on success.
  ManagerKpiMetricsPayload ok(GetManagerKpiMetricsArgs args) {
    auto r = run(std::move(args));
    EXPECT_TRUE(r.has_value()) << r.error().message;
    return r ? *r : ManagerKpiMetricsPayload{};
  }
};

// Puts the six counts in one string, so a case can state its whole result as one literal.
std::string counts(const ManagerKpiCounts& c) {
  return std::to_string(c.total_tickets) + " " + std::to_string(c.active_work) + " " + std::to_string(c.blockers) +
         " " + std::to_string(c.throughput) + " " + std::to_string(c.aging) + " " + std::to_string(c.follow_up_risk);
}

// Checks one source against one ticket without a database. linear and unassigned each differ from
// jira in one field, so a changed result comes from the provider or the assignee.
TEST(ManagerKpiMatching, SourceRulesTable) {
  ManagerKpiTicketRow jira{"t", "ABC-12", "Fix the Login page", "jira", "in_progress", "Dana Reyes", std::nullopt, "x"};
  ManagerKpiTicketRow linear = jira;
  linear.provider_type = "linear";
  ManagerKpiTicketRow unassigned = jira;
  unassigned.assignee_display_name = std::nullopt;
  // The query is pasted into the JSON as it is, so it must hold no quote or backslash that needs
  // escaping.
  auto q = [](const char* query) { return std::optional<std::string>(std::string(R"({"query":")") + query + "\"}"); };
  struct Case {
    const char* what;
    const char* type;
    std::optional<std::string> config;
    const ManagerKpiTicketRow* ticket;
    bool expected;
  } cases[] = {
      {"jql without a query", "jql", std::nullopt, &jira, true},
      {"jql with a blank query", "jql", q("  "), &jira, true},
      {"jql in the title, any case", "jql", q(" LOGIN "), &jira, true},
      {"jql in the key", "jql", q("abc-1"), &jira, true},
      {"jql in the status", "jql", q("progress"), &jira, true},
      {"jql nowhere", "jql", q("logout"), &jira, false},
      {"jql over a config that is not JSON", "jql", std::string("{query"), &jira, true},
      {"linear_query on a Jira ticket", "linear_query", std::nullopt, &jira, false},
      {"linear_query on a Linear ticket", "linear_query", q("login"), &linear, true},
      {"person in the assignee", "person", q("reyes"), &jira, true},
      {"person without a query", "person", std::nullopt, &jira, false},
      {"person, ticket unassigned", "person", q("dana"), &unassigned, false},
      {"project prefix", "project", q("abc"), &jira, true},
      {"project not a prefix", "project", q("bc-"), &jira, false},
      {"project without a query", "project", q(""), &jira, false},
      {"watchlist keys, any case", "watchlist", std::string(R"({"keys":[" abc-12 ",3,""]})"), &jira, true},
      {"watchlist other key", "watchlist", std::string(R"({"keys":["ABC-1"]})"), &jira, false},
      {"watchlist from the query", "watchlist", q("XYZ-1, abc-12"), &jira, true},
      {"watchlist with nothing", "watchlist", std::nullopt, &jira, false},
      {"unknown type", "sprint", std::nullopt, &jira, false},
  };
  // A blank, missing or unreadable query lets jql take the ticket, while person, project and
  // watchlist take nothing without one. "bc-" lies inside ABC-12 but not at its start, so project
  // refuses it; "ABC-1" is just the start of the key, so watchlist, which wants the whole key,
  // refuses it.
  for (const auto& c : cases) {
    EXPECT_EQ(source_matches_ticket({"s", c.type, c.config, true}, *c.ticket), c.expected) << c.what;
  }

  // Substring tests at the edges of the text: overlaps, the very end, the whole text, a
  // query longer than the text.
  struct Text {
    const char* title;
    const char* query;
    bool expected;
  } texts[] = {{"xaaab", "aab", true},     {"abcabd", "abd", true},  {"abcab", "abd", false},
               {"q", "q", true},            {"qq", "qqq", false},     {"block chain", "chain", true},
               {"Zebra", "zEBRA", true},    {"ab", "b", true},        {"\xc3\x89t\xc3\xa9", "\xc3\xa9", true}};
  // In "xaaab" the try at index 1 matches "aa" and fails on the third a; the match starts at index
  // 2, inside the failed try, so a search that skipped past that try would miss it.
  for (const auto& t : texts) {
    ManagerKpiTicketRow row{"t", "", t.title, "jira", "", std::nullopt, std::nullopt, "x"};
    EXPECT_EQ(source_matches_ticket({"s", "jql", q(t.query), true}, row), t.expected) << t.title << " / " << t.query;
  }
  // A query of 300 letters fits a title of 400 and fails on one of 299, which is one letter too
  // short to hold it.
  std::string long_query(300, 'a');
  ManagerKpiTicketRow long_title{"t", "", std::string(400, 'a'), "jira", "", std::nullopt, std::nullopt, "x"};
  EXPECT_TRUE(source_matches_ticket({"s", "jql", q(long_query.c_str()), true}, long_title));
  long_title.title = std::string(299, 'a');
  EXPECT_FALSE(source_matches_ticket({"s", "jql", q(long_query.c_str()), true}, long_title));
}

// A keys array with usable entries wins over the query; entries are trimmed, blanks and numbers
// dropped. An empty array, a keys value that is not an array, and text that is not JSON fall back
// to the query, which is split at commas: " c-3 , ,d-4," gives c-3 and d-4, with their case kept.
TEST(ManagerKpiMatching, WatchlistKeysTable) {
  using Keys = std::vector<std::string>;
  struct Case {
    std::optional<std::string> config;
    std::string query;
    Keys expected;
  } cases[] = {
      {std::string(R"({"keys":[" A-1 ","",7,"B-2"]})"), "ignored", Keys{"A-1", "B-2"}},
      {std::string(R"({"keys":[]})"), " c-3 , ,d-4,", Keys{"c-3", "d-4"}},
      {std::string(R"({"keys":"A-1"})"), "e-5", Keys{"e-5"}},
      {std::string("not json"), "f-6", Keys{"f-6"}},
      {std::nullopt, "", Keys{}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_watchlist_keys(c.config, c.query), c.expected) << c.query;
}

// 02:00 at +02:00 on the 11th is midnight UTC, the very end of the range, so it counts; one second
// outside either end does not. Unreadable and missing times count as not completed.
TEST(ManagerKpiMatching, CompletedInRangeIncludesBothEnds) {
  const auto start = at("2026-03-10T00:00:00Z");
  const auto end = at("2026-03-11T00:00:00Z");
  EXPECT_TRUE(ticket_completed_in_range(std::string("2026-03-10T00:00:00Z"), start, end));
  EXPECT_TRUE(ticket_completed_in_range(std::string("2026-03-11T02:00:00+02:00"), start, end));
  EXPECT_FALSE(ticket_completed_in_range(std::string("2026-03-09T23:59:59Z"), start, end));
  EXPECT_FALSE(ticket_completed_in_range(std::string("2026-03-11T00:00:01Z"), start, end));
  EXPECT_FALSE(ticket_completed_in_range(std::string("yesterday"), start, end));
  EXPECT_FALSE(ticket_completed_in_range(std::nullopt, start, end));
}

// Each case stores one ticket under one catch-all source and reads off all six counts. Aging
// starts at exactly 14 days. Follow-up risk is expected at 13 days 23 hours but not at 6 days,
// unless the ticket has no assignee. The closed cases add neither, though one dates from January;
// an open ticket completed in the window counts both as active work and as throughput.
TEST(ManagerKpiMetrics, ClassificationTable) {
  // Counts read "total active blockers throughput aging followUpRisk"; the clock stands at
  // 2026-03-15T12:00Z, the window is the 14 days before it.
  struct Case {
    const char* what;
    TicketSpec ticket;
    const char* expected;
  } cases[] = {
      {"open, 13 days 23 hours old", {.key = "K-1", .updated_at = "2026-03-01T13:00:00Z"}, "1 1 0 0 0 1"},
      {"open, 14 days old", {.key = "K-1", .updated_at = "2026-03-01T12:00:00Z"}, "1 1 0 0 1 1"},
      {"open, 6 days old", {.key = "K-1", .updated_at = "2026-03-09T12:00:00Z"}, "1 1 0 0 0 0"},
      {"open, 6 days old, no assignee", {.key = "K-1", .assignee = std::nullopt, .updated_at = "2026-03-09T12:00:00Z"},
       "1 1 0 0 0 1"},
      {"open, updated_at unreadable", {.key = "K-1", .updated_at = "long ago"}, "1 1 0 0 0 0"},
      {"unblock in the title", {.key = "K-1", .title = "Please UnBlock deploys", .updated_at = "2026-03-14T00:00:00Z"},
       "1 1 1 0 0 0"},
      {"closed, completed in the window",
       {.key = "K-1", .status = "done", .completed_at = "2026-03-10T00:00:00+00:00", .updated_at = "2026-01-01T00:00:00Z"},
       "1 0 0 1 0 0"},
      {"open, completed in the window",
       {.key = "K-1", .completed_at = "2026-03-12T00:00:00.000Z", .updated_at = "2026-03-14T00:00:00Z"}, "1 1 0 1 0 0"},
      {"canceled, blocked title, old", {.key = "K-1", .title = "blocked", .status = "canceled"}, "1 0 0 0 0 0"},
      {"completed before the window", {.key = "K-1", .status = "done", .completed_at = "2026-02-01T00:00:00Z"},
       "1 0 0 0 0 0"},
      {"deleted ticket", {.key = "K-1", .deleted = true}, "0 0 0 0 0 0"},
  };
  for (const auto& c : cases) {
    // A new database for each case, or the tickets of earlier cases would be counted too.
    Kpi f;
    auto s = f.db.section(f.view, "All");
    f.db.source(s, "jql", std::nullopt);
    f.db.ticket(c.ticket);
    auto p = f.ok({f.view, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(counts(p.counts), c.expected) << c.what;
    // The view has one section, so its rollup must repeat the view's counts.
    ASSERT_EQ(p.section_rollups.size(), 1u);
    EXPECT_EQ(counts(p.section_rollups[0].counts), c.expected) << c.what;
  }
}

// The window is given at +02:00: 10 March 00:00 becomes 9 March 22:00 UTC, and 12 March 00:00
// becomes 11 March 22:00 UTC. Tickets sit on both ends and one second outside each.
TEST(ManagerKpiMetrics, WindowBounds) {
  Kpi f;
  auto s = f.db.section(f.view, "All");
  f.db.source(s, "jql", std::nullopt);
  f.db.ticket({.key = "AT-START", .status = "done", .completed_at = "2026-03-09T22:00:00Z"});
  f.db.ticket({.key = "AT-END", .status = "done", .completed_at = "2026-03-11T22:00:00.000Z"});
  f.db.ticket({.key = "BEFORE", .status = "done", .completed_at = "2026-03-09T21:59:59Z"});
  f.db.ticket({.key = "AFTER", .status = "done", .completed_at = "2026-03-11T22:00:01Z"});
  f.db.ticket({.key = "LOCAL", .status = "done", .completed_at = "2026-03-10T23:30:00-02:00"});

  auto p = f.ok({f.view, std::nullopt, std::string("2026-03-10T00:00:00+02:00"), std::string("2026-03-12T00:00:00+02:00")});
  EXPECT_EQ(p.range_start_utc, "2026-03-09T22:00:00+00:00");
  EXPECT_EQ(p.range_end_utc, "2026-03-11T22:00:00+00:00");
  // AT-START, AT-END and LOCAL count, since both ends belong to the window.
  EXPECT_EQ(p.counts.throughput, 3);
  // Days are UTC dates, and 10 March, with nothing completed, gets no entry.
  ASSERT_EQ(p.daily_throughput.size(), 2u);
  EXPECT_EQ(p.daily_throughput[0].day_utc, "2026-03-09");
  EXPECT_EQ(p.daily_throughput[0].completed_count, 1);
  EXPECT_EQ(p.daily_throughput[1].day_utc, "2026-03-11");  // LOCAL is 01:30 UTC on the 11th
  EXPECT_EQ(p.daily_throughput[1].completed_count, 2);

  // Defaults and fallbacks.
  p = f.ok({f.view, std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(p.range_end_utc, "2026-03-15T12:00:00+00:00");
  EXPECT_EQ(p.range_start_utc, "2026-03-01T12:00:00+00:00");
  // An unreadable start falls back to 14 days before the end: 5 March less 14 days is 19 February,
  // and the half second carries over.
  p = f.ok({f.view, std::nullopt, std::string("not a time"), std::string("2026-03-05T00:00:00.5Z")});
  EXPECT_EQ(p.range_end_utc, "2026-03-05T00:00:00.500+00:00");
  EXPECT_EQ(p.range_start_utc, "2026-02-19T00:00:00.500+00:00");
  p = f.ok({f.view, std::nullopt, std::nullopt, std::string("garbage")});
  EXPECT_EQ(p.range_end_utc, "2026-03-15T12:00:00+00:00");
  // Equal ends are a window; a start after the end is refused.
  EXPECT_TRUE(f.run({f.view, std::nullopt, std::string("2026-03-01T00:00:00Z"), std::string("2026-03-01T00:00:00Z")}));
  auto bad = f.run({f.view, std::nullopt, std::string("2026-03-02T00:00:00Z"), std::string("2026-03-01T00:00:00Z")});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "rangeStartUtc must be before rangeEndUtc.");
  // Both the view id and the window are bad here, which fixes the order of the checks: the view id
  // is reported first.
  auto blank = f.run({"  ", std::nullopt, std::string("2026-03-02T00:00:00Z"), std::string("2026-03-01T00:00:00Z")});
  EXPECT_EQ(blank.error().message, "managerViewId is required.");
}

// Four sections and four tickets. K-4 is wanted by none but a deleted and a disabled source, so it
// would show up in the totals if either were used.
TEST(ManagerKpiMetrics, ScopeAndRollups) {
  Kpi f;
  auto parent = f.db.section(f.view, "Parent", std::nullopt, 0);
  auto child = f.db.section(f.view, "Child", parent, 1);
  auto other = f.db.section(f.view, "Other", std::nullopt, 2);
  auto quiet = f.db.section(f.view, "Quiet", std::nullopt, 3);
  f.db.source(parent, "watchlist", std::string(R"({"keys":["K-1"]})"));
  f.db.source(child, "watchlist", std::string(R"({"keys":["K-2"]})"));
  f.db.source(other, "watchlist", std::string(R"({"keys":["K-1","K-3"]})"));
  f.db.source(other, "jql", std::nullopt, 1, /*enabled=*/true, /*deleted=*/true);
  f.db.source(quiet, "jql", std::nullopt, 0, /*enabled=*/false);
  for (const char* key : {"K-1", "K-2", "K-3", "K-4"}) f.db.ticket({.key = key});

  // Spaces around the view id are trimmed, and a blank section id means no scope.
  auto whole = f.ok({" " + f.view + " ", std::string("   "), std::nullopt, std::nullopt});
  EXPECT_EQ(whole.manager_view_id, f.view);
  EXPECT_FALSE(whole.section_id);
  EXPECT_EQ(whole.counts.total_tickets, 3);  // K-1 counted once for two sections
  ASSERT_EQ(whole.section_rollups.size(), 4u);
  // Rollups go by count, highest first, then by name: Child precedes Parent at 1 each although its
  // sort_order is higher. Quiet matches nothing and is still listed.
  const std::pair<const char*, std::int64_t> order[] = {{"Other", 2}, {"Child", 1}, {"Parent", 1}, {"Quiet", 0}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(whole.section_rollups[i].section_name, order[i].first);
    EXPECT_EQ(whole.section_rollups[i].counts.total_tickets, order[i].second);
  }
  ASSERT_EQ(whole.status_mix.size(), 1u);
  EXPECT_EQ(whole.status_mix[0].status, "todo");
  EXPECT_EQ(whole.status_mix[0].count, 3);

  // The parent with its child for the view's counts; own sources only for each rollup.
  auto scoped = f.ok({f.view, parent, std::nullopt, std::nullopt});
  EXPECT_EQ(scoped.section_id, parent);
  // K-1 from the parent and K-2 from the child; Other also holds K-1 and K-3 but lies outside the
  // scope.
  EXPECT_EQ(scoped.counts.total_tickets, 2);
  ASSERT_EQ(scoped.section_rollups.size(), 2u);
  EXPECT_EQ(scoped.section_rollups[0].section_name, "Child");
  EXPECT_EQ(scoped.section_rollups[1].section_name, "Parent");
  EXPECT_EQ(scoped.section_rollups[1].counts.total_tickets, 1);

  // A scope reaches down the tree, not up: the child's K-2 counts and the parent's K-1 does not.
  auto leaf = f.ok({f.view, child, std::nullopt, std::nullopt});
  EXPECT_EQ(leaf.counts.total_tickets, 1);
  auto disabled_only = f.ok({f.view, quiet, std::nullopt, std::nullopt});
  EXPECT_EQ(counts(disabled_only.counts), "0 0 0 0 0 0");

  // Sections outside the view's live sections are refused.
  auto foreign = f.db.section(f.db.view("Else"), "F");
  auto gone = f.db.section(f.view, "Gone", std::nullopt, 9, true);
  // A live section of another view, a deleted one and an unknown id all get the same message.
  for (const auto& id : {foreign, gone, std::string("nope")}) {
    auto r = f.run({f.view, id, std::nullopt, std::nullopt});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "sectionId does not belong to manager view.");
  }
}

// Both sections want Linear tickets, so J-1 stays out and each holds L-1, L-2 and L-3. The query
// "l-" matches those keys whatever their case, and with equal names and counts the section order
// is left to decide the rollups.
TEST(ManagerKpiMetrics, ProvidersAndOrderOfTheLists) {
  Kpi f;
  auto a = f.db.section(f.view, "Same", std::nullopt, 0);
  auto b = f.db.section(f.view, "Same", std::nullopt, 1);
  f.db.source(a, "linear_query", std::nullopt);
  f.db.source(b, "linear_query", std::string(R"({"query":"l-"})"));
  f.db.ticket({.key = "J-1"});
  f.db.ticket({.key = "L-1", .status = "in_progress", .provider = "linear"});
  f.db.ticket({.key = "L-2", .status = "done", .provider = "linear"});
  f.db.ticket({.key = "L-3", .status = "done", .provider = "linear"});
  auto p = f.ok({f.view, std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(p.counts.total_tickets, 3);
  ASSERT_EQ(p.status_mix.size(), 2u);
  EXPECT_EQ(p.status_mix[0].status, "done");
  EXPECT_EQ(p.status_mix[1].status, "in_progress");
  ASSERT_EQ(p.section_rollups.size(), 2u);
  EXPECT_EQ(p.section_rollups[0].section_id, a);
  EXPECT_EQ(p.section_rollups[1].section_id, b);  // equal name and count: section order

  // Equal counts in the status mix go by status.
  f.db.ticket({.key = "L-4", .status = "backlog", .provider = "linear"});
  f.db.ticket({.key = "L-5", .status = "backlog", .provider = "linear"});
  p = f.ok({f.view, std::nullopt, std::nullopt, std::nullopt});
  // backlog and done now stand at 2 each, so the alphabet puts backlog first.
  ASSERT_EQ(p.status_mix.size(), 3u);
  EXPECT_EQ(p.status_mix[0].status, "backlog");
  EXPECT_EQ(p.status_mix[1].status, "done");
}

// Totals go by ticket, not by key: A-1 exists in two workspaces and counts twice, L-1 makes three,
// and the deleted ticket is left out.
TEST(ManagerKpiMetrics, AnEmptyJqlQueryTakesEveryLiveTicketOfEveryWorkspace) {
  Kpi f;
  f.db.source(f.db.section(f.view, "All"), "jql", std::string(R"({"query":"   "})"));
  f.db.ticket({.key = "A-1"});
  f.db.ticket({.key = "A-1", .provider = "github", .workspace_id = f.db.workspace("github")});
  f.db.ticket({.key = "L-1", .provider = "local", .workspace_id = f.db.workspace("local")});
  f.db.ticket({.key = "GONE", .deleted = true});
  auto p = f.ok({f.view, std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(p.counts.total_tickets, 3);
}

// An id that names no view gives the same zeros as a view without sections, not an error. The
// stored ticket shows that a ticket no source takes is not counted.
TEST(ManagerKpiMetrics, AViewWithoutSectionsGivesZerosAndTheWindow) {
  Kpi f;
  f.db.ticket({.key = "K-1"});
  for (const std::string& view : {f.view, std::string("no-such-view")}) {
    auto p = f.ok({view, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(counts(p.counts), "0 0 0 0 0 0");
    EXPECT_TRUE(p.status_mix.empty());
    EXPECT_TRUE(p.daily_throughput.empty());
    EXPECT_TRUE(p.section_rollups.empty());
    auto json = to_json(p);
    // Comparing the dumped text pins the key names, their order, the null sectionId and the empty
    // lists.
    EXPECT_EQ(vs::json::dump(json),
              R"({"managerViewId":")" + view +
                  R"(","sectionId":null,"rangeStartUtc":"2026-03-01T12:00:00+00:00","rangeEndUtc":"2026-03-15T12:00:00+00:00",)"
                  R"("totalTickets":0,"activeWork":0,"blockers":0,"throughput":0,"aging":0,"followUpRisk":0,)"
                  R"("statusMix":[],"dailyThroughput":[],"sectionRollups":[]})");
  }
}

}  // namespace
