# Loopback fakes of the outside services (see testing/fakes/README.md): a library for
# in-process tests and the standalone program vorn-sorvel-fakes for whole-program tests.
add_library(vs_fakes STATIC
  ${CMAKE_CURRENT_LIST_DIR}/fakes/fake_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fakes/oauth_fake.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fakes/jira_fake.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fakes/github_fake.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fakes/linear_fake.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fakes/graphql_lite.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fakes/update_fake.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fakes/fake_world.cpp)
target_include_directories(vs_fakes PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vs_fakes
  PUBLIC vs_http_server vs_testing_ca vs_json vs_time vs_error
  PRIVATE vs_crypto vs_text fmt::fmt OpenSSL::Crypto)

# The Linear fake checks queries against a field table of Linear's published schema, made
# from the pinned definitions in testing/api-definitions (installed by scripts/install-deps).
find_program(VS_NODE node REQUIRED)
set(VS_API_DEFINITIONS ${PROJECT_SOURCE_DIR}/testing/api-definitions)
set(VS_LINEAR_SCHEMA_TABLE ${CMAKE_BINARY_DIR}/testing/linear-schema-table.tsv)
if(NOT EXISTS ${VS_API_DEFINITIONS}/node_modules/@linear/sdk)
  message(FATAL_ERROR "testing/api-definitions has no node_modules: run scripts/install-deps")
endif()
add_custom_command(OUTPUT ${VS_LINEAR_SCHEMA_TABLE}
  COMMAND ${VS_NODE} ${VS_API_DEFINITIONS}/linear-schema.mjs --table ${VS_LINEAR_SCHEMA_TABLE}
  DEPENDS ${VS_API_DEFINITIONS}/linear-schema.mjs ${VS_API_DEFINITIONS}/package-lock.json
  COMMENT "Linear schema field table for the Linear fake")
add_custom_target(vs_linear_schema_table DEPENDS ${VS_LINEAR_SCHEMA_TABLE})
add_dependencies(vs_fakes vs_linear_schema_table)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/fakes/graphql_lite.cpp PROPERTIES
  COMPILE_DEFINITIONS VS_LINEAR_SCHEMA_TABLE="${VS_LINEAR_SCHEMA_TABLE}")

add_executable(vorn-sorvel-fakes ${CMAKE_CURRENT_LIST_DIR}/fakes/fakes_main.cpp)
target_link_libraries(vorn-sorvel-fakes PRIVATE vs_fakes vs_http_server vs_json)

vs_add_gtest(vs_fakes_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/fakes/tests/fake_service_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fakes/tests/oauth_fake_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fakes/tests/jira_fake_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fakes/tests/github_fake_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fakes/tests/linear_fake_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fakes/tests/update_fake_test.cpp
  LIBS vs_fakes vs_http vs_crypto vs_json)

vs_add_gtest(vs_fakes_program_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fakes/tests/fakes_program_test.cpp
  LIBS vs_fakes vs_http vs_http_server vs_json)
target_compile_definitions(vs_fakes_program_tests PRIVATE VS_FAKES_PROGRAM="$<TARGET_FILE:vorn-sorvel-fakes>")
add_dependencies(vs_fakes_program_tests vorn-sorvel-fakes)
