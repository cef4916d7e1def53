# Start-up cost of the database: schema application on a current file, and one
# connection with its first statement.
add_executable(bench_db ${CMAKE_CURRENT_LIST_DIR}/db_bench.cpp)
target_link_libraries(bench_db PRIVATE vs_testing_db vs_db_migration vs_db benchmark::benchmark)
set_target_properties(bench_db PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
