# Notes library: full index build, search latency and note saves over 1,000 to 50,000
# synthetic notes.
add_executable(bench_brimel ${CMAKE_CURRENT_LIST_DIR}/brimel_bench.cpp)
target_link_libraries(bench_brimel PRIVATE brimel_core vs_sqlite benchmark::benchmark)
set_target_properties(bench_brimel PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
