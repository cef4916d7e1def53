# The live Jira reads (JQL search, users, fields) and the on-demand import as IPC rows.
add_library(vs_jira_commands STATIC ${CMAKE_CURRENT_LIST_DIR}/ipc/jira_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/remote_import.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trackers/jira/jira_import.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trackers/github/github_import.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trackers/linear/linear_import.cpp)
target_include_directories(vs_jira_commands PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vs_jira_commands
  PUBLIC vs_ipc vs_db vs_workspaces vs_http vs_json
  PRIVATE vs_sync vs_tickets vs_auth vs_app_core vs_secure_tokens vs_endpoints vs_text nlohmann_json::nlohmann_json)
set_property(GLOBAL APPEND PROPERTY VS_IPC_REGISTRARS "jira_reads::register_jira_commands")
set_property(GLOBAL APPEND PROPERTY VS_IPC_LIBRARIES vs_jira_commands)

vs_add_gtest(vs_jira_commands_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ipc/tests/jira_commands_test.cpp
  LIBS vs_jira_commands vs_ipc vs_fakes vs_testing_db vs_secure_tokens vs_sqlite vs_json vs_ids vs_tickets)
