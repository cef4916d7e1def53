# The MCP server as a whole program: start to answered "initialize", and a ticket search
# through "tools/call" over 10,000 and 50,000 tickets. Prints medians against their goals.
add_executable(bench_mcp ${CMAKE_CURRENT_LIST_DIR}/mcp_bench.cpp)
target_link_libraries(bench_mcp PRIVATE vs_testing_db vs_sqlite fmt::fmt)
target_compile_definitions(bench_mcp PRIVATE VS_MCP_BINARY="$<TARGET_FILE:vorn-sorvel-mcp>")
add_dependencies(bench_mcp vorn-sorvel-mcp bench_mcp_start_peer)
# The start's same-run peer: the least a server must do to answer "initialize".
add_executable(bench_mcp_start_peer ${CMAKE_CURRENT_LIST_DIR}/mcp_start_peer.cpp)
target_link_libraries(bench_mcp_start_peer PRIVATE SQLite::SQLite3)
set_target_properties(bench_mcp_start_peer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
target_compile_definitions(bench_mcp PRIVATE VS_MCP_START_PEER="$<TARGET_FILE:bench_mcp_start_peer>")
set_target_properties(bench_mcp PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
