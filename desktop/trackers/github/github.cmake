# The GitHub provider of the sync loop: REST client, pull and push.
target_sources(vs_sync PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/github_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/github_sync.cpp
  ${CMAKE_CURRENT_LIST_DIR}/github_provider.cpp)
target_link_libraries(vs_sync PUBLIC vs_version)

vs_add_gtest(vs_sync_github_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/sync_github_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/github_page_write_test.cpp
  LIBS vs_sync vs_tickets vs_testing_db vs_sqlite vs_json vs_ids vs_fakes vs_secure_tokens vs_time)
