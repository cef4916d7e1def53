#pragma once
// Schema of the application database, applied again at every start. There is no
// version number: every step is safe to repeat, and the one table rebuild that must
// not run twice is guarded by a marker row in _schema_migrations.
#include <string>
#include <string_view>

#include "platform/error/error.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace db::migration {

// Opens one connection (db::open) and creates or upgrades the whole schema on it.
vs::Status init_db(const std::string& path);

// Every step after the base schema batch, in order.
vs::Status run_post_migrations(vs::sqlite::Connection& conn);

// Runs one statement; "duplicate column name" counts as success.
vs::Status execute_allowing_duplicate_column(vs::sqlite::Connection& conn, std::string_view sql);

// Runs a PRAGMA table_info text and reports whether it lists the column (exact bytes).
// A text with parameters is refused.
vs::Result<bool> table_has_column(vs::sqlite::Connection& conn, std::string_view pragma_sql,
                                  std::string_view column);

vs::Status rename_legacy_jira_columns_to_external(vs::sqlite::Connection& conn);
vs::Status migrate_provider_type_allow_linear(vs::sqlite::Connection& conn);
vs::Status ensure_tickets_fts(vs::sqlite::Connection& conn);
// Creates and fills the trigram index of tickets, or replaces unguarded triggers on it.
vs::Status ensure_tickets_trigram(vs::sqlite::Connection& conn);
vs::Status migrate_brimel_entries_workspace_scope(vs::sqlite::Connection& conn);
vs::Status migrate_brimel_entries_to_fluid_tags(vs::sqlite::Connection& conn);
vs::Status ensure_brimel_fts_unicode61(vs::sqlite::Connection& conn);
vs::Status ensure_brimel_links_unique(vs::sqlite::Connection& conn);

// Search-index triggers that skip soft-deleted rows. Databases written by older forms
// carry triggers that also fed soft-deleted rows to FTS5's 'delete' command, which
// corrupts an external-content index; these replace them and refill the index.
vs::Status ensure_guarded_fts_triggers(vs::sqlite::Connection& conn);

// Update triggers of the ticket indexes that re-index a row only when its indexed text
// or its being live changes. The older ones re-indexed on every update; the index
// content is the same under both, so only the trigger is replaced (no refill).
vs::Status narrow_ticket_index_update_triggers(vs::sqlite::Connection& conn);

inline constexpr std::string_view kProviderTypeMarker = "provider_type_allow_linear_v1";

}  // namespace db::migration
