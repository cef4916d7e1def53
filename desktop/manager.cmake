# Manager views: the section tree, ticket sources, KPI metrics and the portable view
# document, with their IPC rows.
add_library(vs_manager STATIC
  ${CMAKE_CURRENT_LIST_DIR}/db/manager/manager_views.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db/manager/manager_sections.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db/manager/manager_sources.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db/manager/manager_kpi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db/manager/manager_portable.cpp)
target_include_directories(vs_manager PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vs_manager
  PUBLIC vs_db vs_error vs_sqlite vs_json vs_time
  PRIVATE vs_ids vs_text SQLite::SQLite3 nlohmann_json::nlohmann_json)

# IPC rows, joined to the program by the host's registrar list (desktop/ipc/README.md).
add_library(vs_manager_commands STATIC ${CMAKE_CURRENT_LIST_DIR}/ipc/manager_commands.cpp)
target_include_directories(vs_manager_commands PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vs_manager_commands PUBLIC vs_ipc vs_time PRIVATE vs_manager vs_db vs_json)
set_property(GLOBAL APPEND PROPERTY VS_IPC_REGISTRARS "manager::register_manager_commands")
set_property(GLOBAL APPEND PROPERTY VS_IPC_LIBRARIES vs_manager_commands)

vs_add_gtest(vs_manager_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/db/manager/tests/manager_views_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/db/manager/tests/manager_sections_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/db/manager/tests/manager_sources_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/db/manager/tests/manager_kpi_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/db/manager/tests/manager_portable_test.cpp
  LIBS vs_manager vs_testing_db vs_sqlite vs_json vs_time vs_ids)
vs_add_gtest(vs_manager_commands_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ipc/tests/manager_commands_test.cpp
  LIBS vs_manager_commands vs_manager vs_ipc vs_testing_db vs_sqlite vs_json vs_time)
