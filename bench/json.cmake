# Decoding large JSON texts: objects of 25,000 to 200,000 members through the strict
# reader (both value kinds) and one such line through the MCP server's line handler.
add_executable(bench_json ${CMAKE_CURRENT_LIST_DIR}/json_bench.cpp)
target_link_libraries(bench_json PRIVATE vs_json vs_mcp_core benchmark::benchmark)
set_target_properties(bench_json PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
