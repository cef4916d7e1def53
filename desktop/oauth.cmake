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
if(VS_GUI)
  # The program asks whether it is a test-hook build (its single-instance automation flag).
  target_link_libraries(vorn-sorvel PRIVATE vs_auth vs_endpoints)
endif()

# Logins, the callback and both grants against the loopback token-exchange fake.
vs_add_gtest(vs_auth_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/auth/tests/oauth_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/auth/tests/jira_site_test.cpp
  LIBS vs_auth vs_fakes vs_http vs_crypto vs_json vs_text vs_version)
# The seven workspace commands on a real database and token store, the gateway fake
# answering; the ten IPC rows.
vs_add_gtest(vs_oauth_workspaces_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/auth/tests/oauth_workspaces_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/auth/tests/oauth_commands_test.cpp
  LIBS vs_auth vs_oauth_commands vs_ipc vs_fakes vs_testing_db vs_workspaces vs_secure_tokens vs_sqlite vs_json
       vs_workspace_identity)

# The whole program against the standalone fakes: the test-hook tree (make build-hooks)
# beside this one holds the program and the fakes. On a private bus of its own, so that
# its second launch can reach only the copy under test.
find_program(VS_OAUTH_NODE node)
find_program(VS_OAUTH_DBUS_RUN dbus-run-session)
if(VS_GUI AND NOT VORN_SORVEL_TEST_HOOKS AND VS_OAUTH_NODE AND VS_OAUTH_DBUS_RUN)
  set(VS_HOOKS_TREE "${CMAKE_BINARY_DIR}/../hooks" CACHE PATH "The test-hook build tree (make build-hooks)")
  add_test(NAME oauth_login_e2e
    COMMAND ${VS_OAUTH_DBUS_RUN} -- sh -c
      "echo | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec \"$0\" --test --test-reporter=spec \"$1\""
      ${VS_OAUTH_NODE} ${CMAKE_CURRENT_LIST_DIR}/auth/tests/e2e/oauth_e2e.test.mjs)
  set_tests_properties(oauth_login_e2e PROPERTIES LABELS e2e TIMEOUT 180
    ENVIRONMENT "VS_APP_BINARY=${VS_HOOKS_TREE}/desktop/vorn-sorvel;VS_FAKES_BINARY=${VS_HOOKS_TREE}/testing/vorn-sorvel-fakes")
endif()
