# Database: connection, notes tag helper, schema. vs_db_migration is its own library
# because the MCP program opens the database but never creates a schema.
add_library(vs_db STATIC
  ${CMAKE_CURRENT_LIST_DIR}/db/core/connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db/core/brimel_tags.cpp)
target_include_directories(vs_db PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vs_db PUBLIC vs_error vs_sqlite vs_paths vs_text PRIVATE vs_db_faults nlohmann_json::nlohmann_json)

add_library(vs_db_migration STATIC
  ${CMAKE_CURRENT_LIST_DIR}/db/core/migration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db/core/schema_sql.cpp)
target_include_directories(vs_db_migration PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vs_db_migration PUBLIC vs_db PRIVATE vs_log)

vs_add_gtest(vs_db_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/db/core/tests/schema_sql_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/db/core/tests/connection_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/db/core/tests/brimel_tags_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/db/core/tests/migration_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/db/core/tests/schema_sql_fts_test.cpp
  LIBS vs_db_migration vs_db vs_testing_db SQLite::SQLite3)
