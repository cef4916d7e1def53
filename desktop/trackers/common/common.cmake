# What the trackers' pushes share: held results, the ticket step, posting exactly once, the token reader
# and the conflict rule.
target_sources(vs_sync PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/held_results.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pending_rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/post_once.cpp
  ${CMAKE_CURRENT_LIST_DIR}/push_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ticket_push.cpp)

# Exactly once: tracker × lost answer × kind of object, whole passes against the fakes.
vs_add_gtest(vs_trackers_exactly_once_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/exactly_once_test.cpp
  LIBS vs_sync vs_tickets vs_testing_db vs_sqlite vs_json vs_ids vs_fakes vs_secure_tokens vs_time)
