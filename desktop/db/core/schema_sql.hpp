#pragma once
// Definitions of every table, index, trigger and full-text table of the application
// database. One definition per object, used by the base batch on a new file, by the
// IF NOT EXISTS batches on older files and by the table rebuild.
#include <string>
#include <string_view>

namespace db::schema {

enum class Create { Plain, IfNotExists };

std::string workspaces_table(Create mode, std::string_view name = "workspaces");
std::string workspaces_indexes(Create mode);
std::string workspaces_lookup_index(Create mode);  // idx_workspaces_deleted_at
std::string tickets_table(Create mode, std::string_view name = "tickets");
std::string tickets_indexes(Create mode);
std::string tickets_external_id_index(Create mode);
std::string work_logs_table(Create mode, std::string_view name = "work_logs");
std::string work_logs_indexes(Create mode);
std::string work_logs_external_index(Create mode);
std::string comments_table(Create mode, std::string_view name = "comments");
std::string comments_ticket_index(Create mode);
std::string comments_external_index(Create mode);
// manager_views, manager_sections, manager_sources and their seven indexes.
std::string manager_tables(Create mode);
std::string manager_tables_without_parent_index(Create mode);
std::string manager_sections_parent_index(Create mode);
// workspace_flow_settings, ticket_events, standup_periods, ticket_clear_state and their indexes.
std::string flow_and_ledger_tables(Create mode);

// The 32 statements that create a new file, in order.
std::string base_batch();

std::string app_settings_batch();

std::string tickets_fts_table(Create mode);
std::string tickets_fts_triggers(Create mode);
std::string drop_tickets_fts_triggers();
// Empties the ticket index and fills it with the live tickets.
std::string refill_tickets_fts();
std::string tickets_trigram_table(Create mode);
std::string tickets_trigram_triggers(Create mode);
std::string drop_tickets_trigram_triggers();
std::string refill_tickets_trigram();

// brimel_entries, brimel_links and their four indexes (the notes index comes separately).
std::string notes_tables();
std::string brimel_fts_table(Create mode);
std::string brimel_fts_triggers(Create mode);
std::string drop_brimel_fts_triggers();
std::string refill_brimel_fts();

// Each guarded trigger's stored SQL contains these texts; older triggers lack them.
inline constexpr std::string_view kInsertGuard = "NEW.deleted_at IS NULL";
inline constexpr std::string_view kDeleteGuard = "OLD.deleted_at IS NULL";
// The ticket indexes' update triggers of the current form fire only for these columns.
inline constexpr std::string_view kTicketTextColumnsGuard = "UPDATE OF external_key, title, description, deleted_at ON";

}  // namespace db::schema
