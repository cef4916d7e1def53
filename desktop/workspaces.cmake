# Workspaces, provider configuration, settings rows, onboarding, tour state, MCP switch,
# demo and developer data. vs_workspace_identity holds the pure identity rules (provider
# kinds, slugs, key prefixes) so that the ticket code can link them without the rest.
add_library(vs_workspace_identity STATIC
  ${CMAKE_CURRENT_LIST_DIR}/db/workspaces/provider_type.cpp)
target_include_directories(vs_workspace_identity PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vs_workspace_identity PUBLIC vs_error vs_sqlite PRIVATE vs_text)

# vs_secure_tokens comes from tokens.cmake, included after this fragment; targets are
# resolved at generate time.
add_library(vs_workspaces STATIC
  ${CMAKE_CURRENT_LIST_DIR}/db/workspaces/jira_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db/workspaces/workspaces.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db/workspaces/onboarding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db/workspaces/workspace_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db/workspaces/settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db/workspaces/flow_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db/workspaces/tour.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db/workspaces/mcp_switch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db/workspaces/demo_data.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db/workspaces/dev_commands.cpp)
target_include_directories(vs_workspaces PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vs_workspaces
  PUBLIC vs_workspace_identity vs_db vs_secure_tokens vs_json vs_error vs_sqlite vs_time
  PRIVATE vs_ids vs_log vs_text fmt::fmt vs_user_install vs_paths)

# IPC rows, joined to the program by the host's registrar list.
add_library(vs_workspace_commands STATIC ${CMAKE_CURRENT_LIST_DIR}/ipc/workspace_commands.cpp
                                         ${CMAKE_CURRENT_LIST_DIR}/ipc/workspace_args.cpp)
target_include_directories(vs_workspace_commands PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vs_workspace_commands PUBLIC vs_ipc PRIVATE vs_workspaces vs_raycast_bridge_token)
set_property(GLOBAL APPEND PROPERTY VS_IPC_REGISTRARS "workspaces::register_workspace_commands")
set_property(GLOBAL APPEND PROPERTY VS_IPC_LIBRARIES vs_workspace_commands)

vs_add_gtest(vs_workspace_identity_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/db/workspaces/tests/provider_type_test.cpp
  LIBS vs_workspace_identity vs_testing_db vs_sqlite)
vs_add_gtest(vs_workspaces_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/db/workspaces/tests/jira_config_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/db/workspaces/tests/workspaces_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/db/workspaces/tests/settings_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/db/workspaces/tests/demo_data_test.cpp
  LIBS vs_workspaces vs_workspace_commands vs_tickets vs_standups vs_testing_db vs_sqlite vs_json)
vs_add_gtest(vs_workspace_commands_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ipc/tests/workspace_commands_test.cpp
  LIBS vs_workspace_commands vs_workspaces vs_ipc vs_testing_db vs_sqlite vs_json)
vs_add_gtest(vs_workspace_reset_keyring_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ipc/tests/workspace_reset_keyring_test.cpp
  LIBS vs_workspace_commands vs_workspaces vs_raycast_bridge_token vs_secret vs_ipc vs_testing_db vs_sqlite
       vs_json GUI)
