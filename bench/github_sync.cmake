# GitHub sync at the page cap: five workspaces of 2,000 assigned issues in the fake, a
# first pass and an unchanged one, with a ticket-edit loop running meanwhile.
add_executable(bench_github_sync ${CMAKE_CURRENT_LIST_DIR}/github_sync_bench.cpp)
target_link_libraries(bench_github_sync PRIVATE vs_sync vs_tickets vs_secure_tokens vs_fakes vs_testing_db vs_db
  vs_json vs_sqlite vs_ids)
set_target_properties(bench_github_sync PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
