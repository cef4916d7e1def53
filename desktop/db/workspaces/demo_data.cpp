/*
 * Fills the database with a fixed demo: a workspace, tickets with their activity, optional notes
 * and a manager view. seed_dummy_data runs the steps in order, because tickets carry the workspace
 * id and the ticket counter is raised only after the keys are known. Ticket times are worked out
 * backwards from one instant taken at the start, so the story stays consistent within a run. Rows
 * are found again by fixed ids or by ticket key, which lets a second run repair the demo instead
 * of doubling it.
 */
#include "desktop/db/workspaces/demo_data.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>

#include "desktop/db/workspaces/onboarding.hpp"
#include "desktop/db/workspaces/provider_type.hpp"
#include "desktop/db/workspaces/workspaces.hpp"
#include "platform/ids/cuid2.hpp"
#include "platform/log/log.hpp"

namespace db {

using vs::sqlite::Connection;

namespace {

// The seconds serve twice: as the time spent, and as the distance from the start of the work to
// the moment it was logged.
struct DemoWorkLog {
  int64_t seconds;
  std::string_view comment;
};

// One demo ticket as literal data; an empty optional is stored as NULL or leaves out that piece of
// activity. The views point at string literals, so they stay valid for the life of the program.
struct DemoTicket {
  std::string_view key;
  std::string_view title;
  std::string_view status;
  std::optional<std::string_view> description;
  std::optional<std::string_view> lane;
  std::optional<std::string_view> lane_note;
  // Set for finished tickets. It drives completed_at, updated_at, the start of the work log and
  // the time of the clear, so changing it moves all four together.
  std::optional<int> completed_hours_ago;
  std::optional<std::string_view> comment;
  std::optional<DemoWorkLog> work_log;
  // Needs completed_hours_ago as well: without it the clear would be stamped with the seeding
  // time.
  bool cleared = false;
};

// The order matters, because the position in the table sets how old a ticket looks. Keys must be
// unique, since a second entry with the same key would overwrite the first, and the manager view
// below names these keys in its watchlists.
const DemoTicket kDemoTickets[] = {
    {"VORN-101", "Ship Raycast bridge for store launch", "in_progress",
     "Finalize bearer auth, document the command map, and capture store screenshots.", "active", "EOD Friday",
     std::nullopt, std::nullopt, DemoWorkLog{7200, "Implemented token hashing + verify path"}},
    {"VORN-102", "Polish Manager View KPI cards", "in_progress",
     "Tighten empty states and loading skeletons for leadership demos.", "active", "Before Wednesday standup",
     std::nullopt, std::nullopt, DemoWorkLog{2700, "Refined KPI sparkline layout"}},
    {"VORN-103", "OAuth refresh flake on cold start", "todo",
     "Reproduces on WSL when the keyring entry is locked during wake.", "stuck",
     "Blocked on Atlassian support ticket #88421", std::nullopt,
     "Support asked for a HAR capture from the failing refresh attempt.", std::nullopt},
    {"VORN-104", "Refresh marketing screenshots", "todo", std::nullopt, "next", std::nullopt, std::nullopt,
     std::nullopt, std::nullopt},
    {"VORN-105", "Linear \xe2\x86\x94 Jira sync parity audit", "backlog", std::nullopt, "next", std::nullopt,
     std::nullopt, std::nullopt, std::nullopt},
    {"VORN-106", "Isolate dev profile from production data", "done", std::nullopt, std::nullopt, std::nullopt, 3,
     std::nullopt, DemoWorkLog{5400, "Added runtime_profile dev sandbox"}, true},
    {"VORN-107", "Standup journal day-close regression", "done", std::nullopt, std::nullopt, std::nullopt, 30,
     std::nullopt, DemoWorkLog{3600, "Verified ledger events survive close-day"}, true},
};

// The number after the key's last hyphen; 0 when there is none.
int key_number(std::string_view key) {
  const auto dash = key.rfind('-');
  int n = 0;
  if (dash == std::string_view::npos) return 0;
  // The digits must reach the end of the key: VORN-107 gives 107, while a tail such as 10x, or
  // nothing after the hyphen, gives 0. A 0 never raises the highest number the caller collects.
  auto [ptr, ec] = std::from_chars(key.data() + dash + 1, key.data() + key.size(), n);
  return ec == std::errc() && ptr == key.data() + key.size() ? n : 0;
}

// Makes an owned string for binding and keeps none as none, so that an absent text does not turn
// into an empty one.
std::optional<std::string> opt(const std::optional<std::string_view>& v) {
  return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

// The demo workspace by its fixed id: created when missing, brought back when soft-deleted.
vs::Status ensure_demo_workspace(Connection& conn) {
  VS_TRY_DECL(auto stmt, conn.prepare("SELECT deleted_at FROM workspaces WHERE id = ?1 LIMIT 1"));
  VS_TRY(stmt.bind(1, kDemoWorkspaceId));
  VS_TRY_DECL(auto has, stmt.step());
  const bool exists = has;
  // The column is read only when a row was found; the short circuit guards the statement.
  const bool deleted = exists && !stmt.is_null(0);
  // A live demo workspace is left untouched, so a changed name or slug survives another run.
  if (exists && !deleted) return {};

  // "demo" when free, else demo-1, …: a user's own "demo" workspace keeps its slug.
  VS_TRY_DECL(auto slug, unique_workspace_slug(conn, "demo"));
  // Bringing it back renews only deleted_at, the slug and updated_at. The slug is chosen afresh,
  // since another workspace may hold the old one by now; the name and configuration stay as
  // stored.
  if (deleted) {
    VS_TRY(conn.execute(
        "UPDATE workspaces SET deleted_at = NULL, slug = ?1, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
        "WHERE id = ?2",
        slug, kDemoWorkspaceId));
    return {};
  }
  VS_TRY(conn.execute(
      "INSERT INTO workspaces (id, name, slug, provider_type, key_prefix, config_json, created_at, updated_at, "
      "deleted_at) VALUES (?1, ?2, ?3, 'local', 'VORN', '{}', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
      "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), NULL)",
      kDemoWorkspaceId, kDemoWorkspaceName, slug));
  return {};
}

// The demo pretends a week of work: each ticket was created some days before `now`, a done
// one last changed (and left the board) when it was completed, the others an hour or more
// ago; comments and work logs are dated in the same story. Seeding time itself would read
// as work done today.
vs::Status seed_ticket(Connection& conn, const DemoTicket& t, int index, const std::string& today,
                       vs::time::Instant now) {
  const std::string workspace_id(kDemoWorkspaceId);
  auto hours_ago = [&](int h) { return vs::time::format_rfc3339_utc(now - std::chrono::hours(h)); };
  const std::optional<std::string> completed_at =
      t.completed_hours_ago ? std::optional<std::string>(hours_ago(*t.completed_hours_ago)) : std::nullopt;
  // Tickets in a lane get today's date on each run, so a repeated seeding puts them on the board
  // as of today.
  const std::optional<std::string> lane_date = t.lane ? std::optional<std::string>(today) : std::nullopt;
  // The fallback of 0 hours means now; it is not used for updated_at, which tests the optional
  // itself.
  const vs::time::Instant completed =
      now - std::chrono::hours(t.completed_hours_ago.value_or(0));
  // Index 0 was created 8 days ago and index 6 two days ago. That last ticket was completed 30
  // hours ago, so its creation at 48 hours still comes first. An entry at index 9 would be dated
  // in the future, so a longer table needs a larger base than 8.
  const std::string created_at = vs::time::format_db_clock(now - std::chrono::days(8 - index));
  // Open tickets are spaced by position: index 0 changed 1 hour ago, index 4 changed 5 hours ago.
  const std::string updated_at = vs::time::format_db_clock(
      t.completed_hours_ago ? completed : now - std::chrono::hours(index + 1));

  // Only a live ticket counts as found. One that was soft-deleted is created again as a new row
  // with a new id, and the old row stays deleted.
  VS_TRY_DECL(auto found, conn.query_text(
      "SELECT id FROM tickets WHERE workspace_id = ?1 AND external_key = ?2 AND deleted_at IS NULL LIMIT 1",
      workspace_id, t.key));

  std::string ticket_id;
  if (!found) {
    ticket_id = vs::ids::cuid2();
    const std::string external_id = "seed:" + workspace_id + ":" + std::string(t.key);
    // Stored as synced, so the new ticket does not start out waiting for a push. Parameter 14
    // fills both updated_at and last_synced_at.
    VS_TRY(conn.execute(
        "INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, description, "
        "priority, issue_type, assignee_account_id, assignee_display_name, pending_assignee_id, local_track, "
        "local_track_note, local_track_date, completed_at, custom_fields_data, status, created_at, updated_at, "
        "deleted_at, sync_status, last_synced_at, conflict_state, sync_error) VALUES (?1, ?2, 'local', ?3, ?4, ?5, "
        "?6, NULL, NULL, NULL, ?7, NULL, ?8, ?9, ?10, ?11, NULL, ?12, ?13, ?14, NULL, 'synced', ?14, NULL, NULL)",
        ticket_id, workspace_id, t.key, external_id, t.title, opt(t.description), kDemoAssigneeName, opt(t.lane),
        opt(t.lane_note), lane_date, completed_at, t.status, created_at, updated_at));
  } else {
    ticket_id = *found;
    // Resets the demo's own fields but keeps created_at, sync_status and an assignee name already
    // set. An entry without a completion time leaves the stored one in place. The parameters are
    // numbered, so ticket_id is the ninth argument and updated_at the tenth, although the SQL text
    // names them the other way round.
    VS_TRY(conn.execute(
        "UPDATE tickets SET title = ?1, description = ?2, status = ?3, provider_type = 'local', local_track = ?4, "
        "local_track_note = ?5, local_track_date = ?6, completed_at = COALESCE(?7, completed_at), "
        "assignee_display_name = COALESCE(assignee_display_name, ?8), updated_at = ?10 WHERE id = ?9",
        t.title, opt(t.description), t.status, opt(t.lane), opt(t.lane_note), lane_date, completed_at,
        kDemoAssigneeName, ticket_id, updated_at));
  }

  // A count that fails is an error rather than zero: taking it as zero would add a second
  // demo comment or work log on a busy database.
  if (t.comment) {
    VS_TRY_DECL(auto count, conn.query_int64("SELECT COUNT(*) FROM comments WHERE ticket_id = ?1", ticket_id));
    // Any comment on the ticket counts, also one a user wrote, so the demo comment is added only
    // to a ticket without comments.
    if (count.value_or(0) == 0) {
      VS_TRY(conn.execute(
          "INSERT INTO comments (id, ticket_id, external_comment_id, author_name, body, created_at, sync_status) "
          "VALUES (?1, ?2, NULL, ?3, ?4, ?5, 'synced')",
          vs::ids::cuid2(), ticket_id, kDemoCommentAuthorName, *t.comment,
          vs::time::format_db_clock(now - std::chrono::hours(20))));
    }
  }
  if (t.work_log) {
    VS_TRY_DECL(auto count, conn.query_int64("SELECT COUNT(*) FROM work_logs WHERE ticket_id = ?1 AND deleted_at IS NULL", ticket_id));
    // Soft-deleted logs were left out of the count, so a demo log the user deleted comes back on
    // the next run.
    if (count.value_or(0) == 0) {
      // Finished work starts one hour before completion, other work two hours ago. The ticket
      // completed 30 hours ago starts at 31, and its 3600 seconds end exactly at completion. An
      // open ticket with 2700 seconds is logged 1 hour 15 minutes ago.
      const int started_hours_ago = t.completed_hours_ago ? *t.completed_hours_ago + 1 : 2;
      const std::string started_at = hours_ago(started_hours_ago);
      // Logged when the work ended.
      const std::string logged_at = vs::time::format_db_clock(now - std::chrono::hours(started_hours_ago) +
                                                              std::chrono::seconds(t.work_log->seconds));
      VS_TRY(conn.execute(
          "INSERT INTO work_logs (id, ticket_id, started_at, time_spent_seconds, comment, external_worklog_id, "
          "created_at, updated_at, deleted_at, sync_status, last_synced_at) VALUES (?1, ?2, ?3, ?4, ?5, NULL, "
          "?6, ?6, NULL, 'synced', NULL)",
          vs::ids::cuid2(), ticket_id, started_at, t.work_log->seconds, t.work_log->comment, logged_at));
    }
  }
  // On a repeated run the upsert also undoes a re-pin and sets the mode back to day_boundary. The
  // ticket row must exist by now, because its id is part of the key.
  if (t.cleared) {
    // Cleared from the board when it was finished.
    VS_TRY(conn.execute(
        "INSERT INTO ticket_clear_state (workspace_id, ticket_id, cleared_at, clear_mode, repinned_at, created_at, "
        "updated_at) VALUES (?1, ?2, ?3, 'day_boundary', NULL, ?3, ?3) "
        "ON CONFLICT(workspace_id, ticket_id) DO UPDATE SET cleared_at = excluded.cleared_at, "
        "clear_mode = 'day_boundary', repinned_at = NULL, updated_at = excluded.updated_at",
        workspace_id, ticket_id, vs::time::format_db_clock(completed)));
  }
  return {};
}

}  // namespace

vs::Result<SeedDummyDataResult> seed_dummy_data(const DbState& db, const DemoNotesSeeder& notes,
                                                const vs::time::Clock& clock) {
  const std::string today = vs::time::local_date_today(clock);
  VS_TRY_DECL(auto conn, open(db.path));

  // No transaction is opened here, so a failure leaves the earlier steps written; the lookups and
  // upserts let the next run carry on from there.
  VS_TRY(ensure_demo_workspace(conn));
  const std::string workspace_id(kDemoWorkspaceId);
  VS_TRY(promote_workspace_to_local(conn, workspace_id));
  VS_TRY(persist_active_workspace_id(conn, workspace_id));

  // Read once, so that every ticket is dated from the same instant.
  const vs::time::Instant now = clock.now();
  int index = 0;
  // The counter is raised to one above this: with 107 as the highest key it becomes at least 108,
  // while a counter already at 150 stays, because MAX never lowers it.
  int highest = 0;
  for (const DemoTicket& t : kDemoTickets) {
    VS_TRY(seed_ticket(conn, t, index++, today, now));
    highest = std::max(highest, key_number(t.key));
  }
  // New tasks take the counter's number: it must lie above every seeded key.
  VS_TRY(conn.execute("UPDATE workspaces SET next_local_seq = MAX(next_local_seq, ?1) WHERE id = ?2", highest + 1,
                      workspace_id));

  SeedDummyDataResult result{workspace_id, std::nullopt};
  // An empty function tests false and only skips the notes. A seeder that is present but fails
  // ends the run before the manager view is written.
  if (notes) {
    VS_TRY(notes(conn, workspace_id));
  } else {
    result.notes_skipped = std::string(kDemoNotesUnavailable);
    vs::log::linef("[vorn-sorvel] seed_dummy_data: {}", kDemoNotesUnavailable);
  }
  VS_TRY(seed_demo_manager_view(conn));
  return result;
}

vs::Status seed_demo_manager_view(Connection& conn) {
  // Drops the value of a successful execute, so that the helpers below can return a plain status.
  auto run = [&](std::string_view sql, const auto&... args) -> vs::Status {
    VS_TRY(conn.execute(sql, args...));
    return {};
  };
  // Sections hang on the fixed view id, so the view must be written before them. A repeated run
  // restores name, order and a deleted section, and keeps created_at.
  auto section = [&](std::string_view id, std::string_view name, int sort_order) {
    return run(
        "INSERT INTO manager_sections (id, manager_view_id, parent_section_id, name, sort_order, created_at, "
        "updated_at, deleted_at) VALUES (?1, 'seed-demo-manager-view', NULL, ?2, ?3, "
        "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), NULL) "
        "ON CONFLICT(id) DO UPDATE SET manager_view_id = excluded.manager_view_id, name = excluded.name, "
        "sort_order = excluded.sort_order, deleted_at = NULL, updated_at = excluded.updated_at",
        id, name, sort_order);
  };
  // The section must be written first, as its id is stored here. A repeated run enables the source
  // again but leaves last_refreshed_at and last_error as they are.
  auto source = [&](std::string_view id, std::string_view section_id, std::string_view type, std::string_view name,
                    std::string_view config, int sort_order) {
    return run(
        "INSERT INTO manager_sources (id, manager_section_id, source_type, name, config_json, sort_order, "
        "is_enabled, last_refreshed_at, last_error, created_at, updated_at, deleted_at) VALUES (?1, ?2, ?3, ?4, "
        "?5, ?6, 1, NULL, NULL, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
        "NULL) ON CONFLICT(id) DO UPDATE SET manager_section_id = excluded.manager_section_id, "
        "source_type = excluded.source_type, name = excluded.name, config_json = excluded.config_json, "
        "sort_order = excluded.sort_order, is_enabled = 1, deleted_at = NULL, updated_at = excluded.updated_at",
        id, section_id, type, name, config, sort_order);
  };

  VS_TRY(run(
      "INSERT INTO manager_views (id, name, created_at, updated_at, deleted_at) VALUES ('seed-demo-manager-view', "
      "'Vorn Sorvel Demo Sync', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
      "NULL) ON CONFLICT(id) DO UPDATE SET name = excluded.name, deleted_at = NULL, updated_at = excluded.updated_at"));
  VS_TRY(section("seed-demo-mgr-active", "Active", 0));
  // The keys are plain text inside the JSON and match tickets by their external key, so renaming
  // an entry of kDemoTickets means changing them here too.
  VS_TRY(source("seed-demo-mgr-src-active", "seed-demo-mgr-active", "watchlist", "Active watchlist",
                R"({"keys":["VORN-101","VORN-102"]})", 0));
  VS_TRY(section("seed-demo-mgr-blocked", "Blockers", 1));
  VS_TRY(source("seed-demo-mgr-src-blocked", "seed-demo-mgr-blocked", "watchlist", "Stuck lane",
                R"({"keys":["VORN-103"]})", 0));
  VS_TRY(section("seed-demo-mgr-next", "Up next", 2));
  VS_TRY(source("seed-demo-mgr-src-next", "seed-demo-mgr-next", "watchlist", "Next watchlist",
                R"({"keys":["VORN-104","VORN-105"]})", 0));
  // Second source of the same section, hence sort order 1. The query repeats part of
  // kDemoAssigneeName in lower case and has to follow if that name changes.
  VS_TRY(source("seed-demo-mgr-src-team", "seed-demo-mgr-next", "person", "Mira Castell", R"({"query":"mira"})", 1));
  return {};
}

}  // namespace db
