# Linear sync at scale: 10,000 assigned issues (200 pages of 50) with five comments each,
# a first pass and an unchanged one, with a ticket-edit loop running meanwhile.
add_executable(bench_linear_sync ${CMAKE_CURRENT_LIST_DIR}/linear_sync_bench.cpp)
target_link_libraries(bench_linear_sync PRIVATE vs_sync vs_tickets vs_secure_tokens vs_fakes vs_testing_db vs_db
  vs_json vs_sqlite vs_ids)
set_target_properties(bench_linear_sync PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
