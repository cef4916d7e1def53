# Notes in the desktop program: the embedded store (db::brimel), the vault-backed store,
# the hand-off to the standalone notes program and the notes rows of the IPC table.
add_library(vs_notes_db STATIC
  ${CMAKE_CURRENT_LIST_DIR}/db/notes/store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db/notes/links.cpp)
target_include_directories(vs_notes_db PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vs_notes_db
  PUBLIC vs_db brimel_core vs_error vs_sqlite vs_json
  PRIVATE vs_ids vs_text nlohmann_json::nlohmann_json)

# The commands' bodies over both stores, the vault-backed store and the hand-off.
add_library(vs_notes STATIC
  ${CMAKE_CURRENT_LIST_DIR}/db/notes/commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/brimel_vault.cpp
  ${CMAKE_CURRENT_LIST_DIR}/brimel_handoff.cpp)
target_include_directories(vs_notes PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vs_notes
  PUBLIC vs_notes_db vs_db brimel_core vs_deeplinks vs_error vs_sqlite vs_json
  PRIVATE vs_text nlohmann_json::nlohmann_json)

# The notes rows of the IPC table (see desktop/ipc/README.md).
add_library(vs_notes_commands STATIC ${CMAKE_CURRENT_LIST_DIR}/ipc/notes_commands.cpp)
target_include_directories(vs_notes_commands PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vs_notes_commands PUBLIC vs_ipc vs_notes PRIVATE vs_json)

if(VS_GUI)
  add_library(vs_notes_commands_system STATIC ${CMAKE_CURRENT_LIST_DIR}/ipc/notes_commands_system.cpp)
  target_include_directories(vs_notes_commands_system PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(vs_notes_commands_system PUBLIC vs_notes_commands vs_deeplinks_system)
  set_property(GLOBAL APPEND PROPERTY VS_IPC_REGISTRARS "notes::register_notes_commands")
  set_property(GLOBAL APPEND PROPERTY VS_IPC_LIBRARIES vs_notes_commands_system)
  # Setup registers the demo notes step for seed_dummy_data.
  target_link_libraries(vorn-sorvel PRIVATE vs_notes)
endif()

vs_add_gtest(vs_notes_commands_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/db/notes/tests/commands_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/db/notes/tests/vault_test.cpp
  LIBS vs_notes_commands vs_notes vs_workspace_commands vs_workspaces vs_ipc vs_testing_db vs_sqlite vs_json vs_ids vs_text)
vs_add_gtest(vs_notes_db_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/db/notes/tests/links_oracle_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/db/notes/tests/store_test.cpp
  LIBS vs_notes_db vs_testing_db vs_sqlite vs_json vs_ids vs_text nlohmann_json::nlohmann_json)
