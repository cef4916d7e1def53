# Launcher bridge: settings, routes, the HTTP frame and its manager, and the bridge rows of
# the IPC command table (the token hash is vs_raycast_bridge_token, raycast_bridge.cmake).
add_library(vs_raycast_bridge STATIC
  ${CMAKE_CURRENT_LIST_DIR}/raycast_bridge/settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/raycast_bridge/routes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/raycast_bridge/server.cpp)
target_include_directories(vs_raycast_bridge PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vs_raycast_bridge
  PUBLIC vs_raycast_bridge_token vs_db vs_sqlite vs_json vs_time vs_error vs_app_core
  PRIVATE PkgConfig::MHD SQLite::SQLite3 vs_tickets vs_ledger vs_today_board vs_sync vs_ids vs_text vs_log fmt::fmt nlohmann_json::nlohmann_json)

add_library(vs_raycast_bridge_commands STATIC ${CMAKE_CURRENT_LIST_DIR}/raycast_bridge/commands.cpp)
target_include_directories(vs_raycast_bridge_commands PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vs_raycast_bridge_commands PUBLIC vs_ipc vs_raycast_bridge PRIVATE vs_log)
set_property(GLOBAL APPEND PROPERTY VS_IPC_REGISTRARS "raycast_bridge::commands::register_bridge_commands")
set_property(GLOBAL APPEND PROPERTY VS_IPC_LIBRARIES vs_raycast_bridge_commands)

# Routes on real databases and the frame's checks that come before the token.
vs_add_gtest(vs_raycast_bridge_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/raycast_bridge/tests/settings_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/raycast_bridge/tests/read_routes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/raycast_bridge/tests/write_routes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/raycast_bridge/tests/frame_test.cpp
  LIBS vs_raycast_bridge vs_testing_db vs_sqlite vs_json vs_time PkgConfig::HTTPLIB)
# Against a real Secret Service (gnome-keyring on a private session bus): tokens, the
# bearer check over HTTP, the manager and the commands.
vs_add_gtest(vs_raycast_bridge_keyring_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/raycast_bridge/tests/token_keyring_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/raycast_bridge/tests/bridge_keyring_test.cpp
  LIBS vs_raycast_bridge_commands vs_raycast_bridge vs_secret vs_ipc vs_testing_db vs_sqlite vs_json
       PkgConfig::HTTPLIB GUI)

# The setup step creates the manager and runs the autostart; the exit event stops it.
if(TARGET vorn-sorvel)
  target_link_libraries(vorn-sorvel PRIVATE vs_raycast_bridge)
endif()
