# Standups: close day and its periods, completed work and done segments, and the shared
# rules of the remote issue previews.
add_library(vs_standups STATIC
  ${CMAKE_CURRENT_LIST_DIR}/db/standups/standup_periods.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db/standups/completed_work.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db/standups/issue_previews.cpp)
target_include_directories(vs_standups PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vs_standups
  PUBLIC vs_db vs_error vs_sqlite vs_json vs_time
  PRIVATE vs_tickets vs_workspaces vs_ids vs_text vs_log)

# IPC rows, joined to the program by the host's registrar list.
add_library(vs_standup_commands STATIC ${CMAKE_CURRENT_LIST_DIR}/ipc/standup_commands.cpp)
target_include_directories(vs_standup_commands PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vs_standup_commands PUBLIC vs_ipc PRIVATE vs_standups vs_workspaces vs_db vs_text vs_json)
set_property(GLOBAL APPEND PROPERTY VS_IPC_REGISTRARS "standups::register_standup_commands")
set_property(GLOBAL APPEND PROPERTY VS_IPC_LIBRARIES vs_standup_commands)

vs_add_gtest(vs_standups_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/db/standups/tests/close_day_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/db/standups/tests/completed_work_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/db/standups/tests/issue_previews_test.cpp
  LIBS vs_standups vs_tickets vs_testing_db vs_sqlite vs_json vs_time vs_ids)
vs_add_gtest(vs_standup_commands_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ipc/tests/standup_commands_test.cpp
  LIBS vs_standup_commands vs_standups vs_ipc vs_testing_db vs_sqlite vs_json vs_ids)
