# Close day on a large workspace: 50,000 live tickets, 500 on lanes, 100 earlier periods.
if(TARGET vs_standups)
  add_executable(bench_standups ${CMAKE_CURRENT_LIST_DIR}/standups_bench.cpp)
  target_link_libraries(bench_standups PRIVATE vs_standups vs_testing_db vs_db vs_sqlite vs_time benchmark::benchmark)
  set_target_properties(bench_standups PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
