# Jira sync at the page cap: 10,000 issues with three comments each, and the push of 200
# pending tickets at three fake latencies.
add_executable(bench_jira_sync ${CMAKE_CURRENT_LIST_DIR}/jira_sync_bench.cpp)
target_link_libraries(bench_jira_sync PRIVATE vs_sync vs_tickets vs_secure_tokens vs_fakes vs_testing_db vs_db
  vs_json vs_sqlite vs_ids)
set_target_properties(bench_jira_sync PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
