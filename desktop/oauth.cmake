# OAuth logins (Atlassian, Linear, GitHub), the token exchange and the refresh grant, the
# Jira site lookup, and the workspaces made from logins, with their IPC rows. Needs no
# window: the opener of the authorize page is handed in by the setup step.
add_library(vs_auth STATIC
  ${CMAKE_CURRENT_LIST_DIR}/auth/oauth.cpp
  ${CMAKE_CURRENT_LIST_DIR}/auth/jira_site.cpp
  ${CMAKE_CURRENT_LIST_DIR}/auth/oauth_workspaces.cpp)
target_include_directories(vs_auth PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(vs_auth PRIVATE
  VS_ATLASSIAN_OAUTH_CLIENT_ID="${VORN_SORVEL_ATLASSIAN_OAUTH_CLIENT_ID}")
target_link_libraries(vs_auth
  PUBLIC vs_app_core vs_http vs_json vs_error vs_workspaces vs_secure_tokens vs_db
  PRIVATE vs_endpoints vs_workspace_identity vs_crypto vs_ids vs_text vs_sqlite fmt::fmt)

add_library(vs_oauth_commands STATIC ${CMAKE_CURRENT_LIST_DIR}/ipc/oauth_commands.cpp)
target_include_directories(vs_oauth_commands PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vs_oauth_commands PUBLIC vs_ipc PRIVATE vs_auth vs_workspaces vs_secure_tokens)
set_property(GLOBAL APPEND PROPERTY VS_IPC_REGISTRARS "auth::register_oauth_commands")
set_property(GLOBAL APPEND PROPERTY VS_IPC_LIBRARIES vs_oauth_commands vs_auth)
if(TARGET vorn-sorvel)
  target_link_libraries(vorn-sorvel PRIVATE vs_auth)
  target_compile_definitions(vorn-sorvel PRIVATE VS_HAVE_OAUTH=1)
endif()

if(TARGET vs_testing_db AND TARGET vs_fakes)
  # Logins, the callback and both grants against the loopback token-exchange fake.
  vs_add_gtest(vs_auth_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/auth/tests/oauth_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/auth/tests/jira_site_test.cpp
    LIBS vs_auth vs_fakes vs_http vs_crypto vs_json vs_text)
  # The seven workspace commands on a real database and token store, the gateway fake
  # answering; the ten IPC rows.
  vs_add_gtest(vs_oauth_workspaces_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/auth/tests/oauth_workspaces_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/auth/tests/oauth_commands_test.cpp
    LIBS vs_auth vs_oauth_commands vs_ipc vs_fakes vs_testing_db vs_workspaces vs_secure_tokens vs_sqlite vs_json
         vs_workspace_identity)
endif()
