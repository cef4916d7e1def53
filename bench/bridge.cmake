# The launcher bridge's GET /today over loopback (bench/bridge.sh runs it with a keyring).
add_executable(vs_bridge_bench ${CMAKE_CURRENT_LIST_DIR}/bridge_bench.cpp)
target_link_libraries(vs_bridge_bench PRIVATE vs_raycast_bridge vs_testing_db vs_time PkgConfig::HTTPLIB)
set_target_properties(vs_bridge_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
