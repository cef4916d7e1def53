# The Jira provider of the sync loop: configuration and REST basics, the 401/429
# handling with the token refresh, the pull with the issue upsert, and the push.
target_sources(vs_sync PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/jira_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jira_sync.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jira_provider.cpp)
target_link_libraries(vs_sync PRIVATE vs_auth vs_ids nlohmann_json::nlohmann_json)

# Whole passes against the Jira and token-exchange fakes over HTTPS, a real database file
# and a real token store; the pieces as tables.
vs_add_gtest(vs_sync_jira_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/sync_jira_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/jira_page_write_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/jira_api_test.cpp
  LIBS vs_sync vs_jira_commands vs_auth vs_tickets vs_testing_db vs_sqlite vs_json vs_ids vs_fakes vs_secure_tokens vs_time vs_text
       vs_mcp_core)
