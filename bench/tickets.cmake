# Ticket store over 20 workspaces × 2,500 tickets: one workspace's list and the merged
# list through the IPC reply path, and one edit. Each prints its figure against its goal.
add_executable(bench_tickets ${CMAKE_CURRENT_LIST_DIR}/tickets_bench.cpp)
target_link_libraries(bench_tickets PRIVATE vs_ticket_commands vs_ipc vs_tickets vs_testing_db vs_db vs_json vs_sqlite benchmark::benchmark)
set_target_properties(bench_tickets PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
