#pragma once
// A small fixed demo: a local workspace with seven tickets over the Today lanes, one
// comment, four work logs, two cleared tickets, five notes and a manager view watching
// the tickets. Safe to run again: it creates what is missing and puts back what it owns.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/db/core/connection.hpp"
#include "platform/sqlite/sqlite.hpp"
#include "platform/time/time.hpp"

namespace db {

// The demo workspace is recognised by this id only, never by its slug, so that a user's own
// workspace that happens to be called "demo" is left alone.
inline constexpr std::string_view kDemoWorkspaceId = "seed-demo-workspace";
inline constexpr std::string_view kDemoWorkspaceName = "Vorn Sorvel Demo";
inline constexpr std::string_view kDemoAssigneeName = "Mira Castell";
inline constexpr std::string_view kDemoCommentAuthorName = "Jonas Weller";

// Writes the demo notes for the workspace into the notes table (the embedded notes store).
using DemoNotesSeeder = std::function<vs::Status(vs::sqlite::Connection& conn, std::string_view workspace_id)>;

// Shared state through which the notes subsystem provides the notes step; while it is not
// registered the IPC row seeds without notes.
struct DemoNotesSeederState {
  DemoNotesSeeder seed;
};

struct SeedDummyDataResult {
  std::string workspace_id;
  // Set when the notes step did not run, saying why.
  std::optional<std::string> notes_skipped;
};

inline constexpr std::string_view kDemoNotesUnavailable =
    "demo notes not seeded: the embedded notes store is not available in this build";

// Without a notes seeder the notes step is skipped (logged and reported in the result) and
// the manager view is still written.
vs::Result<SeedDummyDataResult> seed_dummy_data(const DbState& db, const DemoNotesSeeder& notes = {},
                                                const vs::time::Clock& clock = vs::time::system_clock());

// The demo manager view "Vorn Sorvel Demo Sync" by upserts on fixed ids, one statement at a
// time; the first failing statement's text ends it.
vs::Status seed_demo_manager_view(vs::sqlite::Connection& conn);

}  // namespace db
