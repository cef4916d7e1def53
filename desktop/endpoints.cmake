# Every outside address as a build setting (read through desktop/endpoints.hpp). The
# values go into the generated desktop/app_build_settings.hpp (desktop/host.cmake).
set(VORN_SORVEL_ATLASSIAN_API_ORIGIN "https://api.atlassian.com" CACHE STRING
  "Atlassian API gateway origin (OAuth Jira REST and accessible-resources); its host is the OAuth audience")
set(VORN_SORVEL_ATLASSIAN_AUTH_ORIGIN "https://auth.atlassian.com" CACHE STRING "Atlassian authorize page origin")
set(VORN_SORVEL_LINEAR_GRAPHQL_URL "https://api.linear.app/graphql" CACHE STRING "Linear GraphQL endpoint")
set(VORN_SORVEL_LINEAR_AUTH_ORIGIN "https://linear.app" CACHE STRING "Linear authorize page origin")
set(VORN_SORVEL_GITHUB_API_ORIGIN "https://api.github.com" CACHE STRING "GitHub REST API origin")
set(VORN_SORVEL_GITHUB_AUTH_ORIGIN "https://github.com" CACHE STRING "GitHub authorize page origin")
set(VORN_SORVEL_ATLASSIAN_TOKEN_EXCHANGE_URL "" CACHE STRING "Atlassian token-exchange service; empty: login off")
set(VORN_SORVEL_LINEAR_TOKEN_EXCHANGE_URL "" CACHE STRING "Linear token-exchange service; empty: login off")
set(VORN_SORVEL_GITHUB_TOKEN_EXCHANGE_URL "" CACHE STRING "GitHub token-exchange service; empty: login off")
# The public Atlassian OAuth client id: written into Jira OAuth workspaces and handed to the
# front-end build, which passes it to start_oauth_flow.
set(VORN_SORVEL_ATLASSIAN_OAUTH_CLIENT_ID "" CACHE STRING "Atlassian OAuth client id (public)")

option(VORN_SORVEL_TEST_HOOKS
  "Test builds only: read outside addresses and VORN_SORVEL_TEST_EXTRA_CA from the environment" OFF)

if(VORN_SORVEL_TEST_HOOKS)
  # A throwaway update-signing key for this tree, never committed: the update fake signs
  # with its secret half, the program checks with the public half.
  set(VS_TEST_KEY_DIR ${CMAKE_BINARY_DIR}/test-keys)
  if(NOT EXISTS ${VS_TEST_KEY_DIR}/updater.pub)
    find_program(VS_MINISIGN minisign REQUIRED)
    file(MAKE_DIRECTORY ${VS_TEST_KEY_DIR})
    execute_process(COMMAND ${VS_MINISIGN} -G -W -f -p ${VS_TEST_KEY_DIR}/updater.pub -s ${VS_TEST_KEY_DIR}/updater.key
      RESULT_VARIABLE vs_keygen OUTPUT_QUIET ERROR_QUIET)
    if(NOT vs_keygen EQUAL 0)
      message(FATAL_ERROR "minisign could not make the test update key")
    endif()
  endif()
  execute_process(COMMAND base64 -w0 ${VS_TEST_KEY_DIR}/updater.pub OUTPUT_VARIABLE vs_test_pubkey
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  # Normal variables: they shadow the cache for this tree's generated settings only.
  set(VORN_SORVEL_UPDATER_PUBKEY "${vs_test_pubkey}")
  if(NOT VORN_SORVEL_UPDATER_ENDPOINT)
    set(VORN_SORVEL_UPDATER_ENDPOINT "https://127.0.0.1/public/stable/updater.json")
  endif()
endif()

function(vs_add_endpoints_library name hooks)
  add_library(${name} STATIC ${CMAKE_CURRENT_LIST_DIR}/endpoints.cpp)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
  target_compile_definitions(${name} PRIVATE VS_TEST_HOOKS=${hooks})
  target_link_libraries(${name} PUBLIC vs_http PRIVATE vs_version)
endfunction()
if(VORN_SORVEL_TEST_HOOKS)
  set(vs_own_hooks 1)
  set(vs_other_hooks 0)
else()
  set(vs_own_hooks 0)
  set(vs_other_hooks 1)
endif()
vs_add_endpoints_library(vs_endpoints ${vs_own_hooks})
# The other reading too, so that one tree's tests show both behave as they should.
vs_add_endpoints_library(vs_endpoints_other ${vs_other_hooks})
vs_add_gtest(vs_endpoints_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/endpoints_test.cpp LIBS vs_endpoints vs_fakes vs_version)
vs_add_gtest(vs_endpoints_other_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/endpoints_test.cpp
  LIBS vs_endpoints_other vs_fakes vs_version)
target_compile_definitions(vs_endpoints_tests PRIVATE VS_EXPECT_HOOKS=${vs_own_hooks})
target_compile_definitions(vs_endpoints_other_tests PRIVATE VS_EXPECT_HOOKS=${vs_other_hooks})
