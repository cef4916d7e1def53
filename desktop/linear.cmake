# The tracker calls of commands outside the sync loop: the standup previews (their
# rows in ipc/standup_commands.cpp) and the posting of note links (ipc/notes_commands.cpp).
add_library(vs_tracker_calls STATIC
  ${CMAKE_CURRENT_LIST_DIR}/trackers/common/preview_workspace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trackers/jira/jira_standup_preview.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trackers/github/github_standup_preview.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trackers/linear/linear_standup_preview.cpp
  ${CMAKE_CURRENT_LIST_DIR}/note_links.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trackers/common/note_link_posts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trackers/jira/jira_note_link.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trackers/github/github_note_link.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trackers/linear/linear_note_link.cpp)
target_include_directories(vs_tracker_calls PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vs_tracker_calls
  PUBLIC vs_standups vs_notes vs_sync vs_http vs_error
  PRIVATE vs_tickets vs_db vs_secure_tokens vs_text vs_auth vs_workspaces)
target_link_libraries(vs_standup_commands PRIVATE vs_tracker_calls vs_endpoints vs_secure_tokens)
target_link_libraries(vs_notes_commands PRIVATE vs_tracker_calls vs_endpoints vs_secure_tokens)

vs_add_gtest(vs_tracker_calls_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/standup_previews_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/note_links_test.cpp
  LIBS vs_tracker_calls vs_notes vs_sync vs_standups vs_tickets vs_testing_db vs_sqlite vs_json vs_ids vs_fakes
    vs_secure_tokens vs_time)
