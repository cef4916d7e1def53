# KPI metrics of a manager view over 50,000 tickets; prints the median against its goal.
add_executable(bench_manager ${CMAKE_CURRENT_LIST_DIR}/manager_bench.cpp)
target_link_libraries(bench_manager PRIVATE vs_manager vs_testing_db vs_db vs_json vs_sqlite vs_time benchmark::benchmark)
set_target_properties(bench_manager PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
