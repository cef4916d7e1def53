# Launcher bridge: the token hash in the OS secret store (also removed by the data reset).
add_library(vs_raycast_bridge_token STATIC ${CMAKE_CURRENT_LIST_DIR}/raycast_bridge/token.cpp)
target_include_directories(vs_raycast_bridge_token PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vs_raycast_bridge_token PUBLIC vs_error PRIVATE vs_secret vs_crypto vs_text)
