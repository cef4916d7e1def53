# Notes in the desktop program: the embedded store (db::brimel), the vault-backed store,
# the hand-off to the standalone notes program and the notes rows of the IPC table.
add_library(vs_notes_db STATIC
  ${CMAKE_CURRENT_LIST_DIR}/db/notes/store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db/notes/links.cpp)
target_include_directories(vs_notes_db PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vs_notes_db
  PUBLIC vs_db brimel_core vs_error vs_sqlite vs_json
  PRIVATE vs_ids vs_text nlohmann_json::nlohmann_json)

if(TARGET vs_testing_db)
  vs_add_gtest(vs_notes_db_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/db/notes/tests/links_oracle_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/db/notes/tests/store_test.cpp
    LIBS vs_notes_db vs_testing_db vs_sqlite vs_json vs_ids vs_text nlohmann_json::nlohmann_json)
endif()
