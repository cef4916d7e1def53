# Tickets, Today board, conflicts, comments, work logs and the event ledger; the sync
# loop with the provider abstraction and the local provider.
add_library(vs_tickets STATIC
  ${CMAKE_CURRENT_LIST_DIR}/db/tickets/ticket_rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db/tickets/ticket_events.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db/tickets/tickets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db/tickets/today.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db/tickets/conflicts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db/tickets/activity.cpp)
target_include_directories(vs_tickets PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vs_tickets
  PUBLIC vs_db vs_error vs_sqlite vs_json vs_time vs_ledger
  PRIVATE vs_workspace_identity vs_ids vs_text fmt::fmt nlohmann_json::nlohmann_json)

vs_add_gtest(vs_tickets_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/db/tickets/tests/tickets_reads_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/db/tickets/tests/tickets_edits_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/db/tickets/tests/ticket_events_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/db/tickets/tests/today_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/db/tickets/tests/conflicts_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/db/tickets/tests/activity_test.cpp
  LIBS vs_tickets vs_testing_db vs_json vs_sqlite vs_time vs_ids)

# The sync loop and the providers (providers/provider_table.cpp lists those built; the
# trackers add theirs from trackers/).
add_library(vs_sync STATIC
  ${CMAKE_CURRENT_LIST_DIR}/sync.cpp
  ${CMAKE_CURRENT_LIST_DIR}/providers/local_provider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/providers/provider_table.cpp)
target_include_directories(vs_sync PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vs_sync
  PUBLIC vs_db vs_workspaces vs_workspace_identity vs_rt vs_json vs_error vs_http
  PRIVATE vs_app_core vs_secure_tokens vs_text vs_log vs_endpoints)

vs_add_gtest(vs_sync_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/sync_loop_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/sync_local_provider_test.cpp
  LIBS vs_sync vs_tickets vs_testing_db vs_sqlite vs_json vs_ids vs_fakes vs_secure_tokens vs_time)

# The ticket rows of the IPC command table (see desktop/ipc/README.md).
add_library(vs_ticket_commands STATIC ${CMAKE_CURRENT_LIST_DIR}/ipc/ticket_commands.cpp)
target_include_directories(vs_ticket_commands PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vs_ticket_commands PUBLIC vs_ipc PRIVATE vs_tickets vs_db vs_json)
set_property(GLOBAL APPEND PROPERTY VS_IPC_REGISTRARS "tickets::register_ticket_commands")
set_property(GLOBAL APPEND PROPERTY VS_IPC_LIBRARIES vs_ticket_commands)

vs_add_gtest(vs_ticket_commands_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ipc/tests/ticket_commands_test.cpp
  LIBS vs_ticket_commands vs_tickets vs_ipc vs_testing_db vs_sqlite vs_json vs_ids)
