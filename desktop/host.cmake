# Desktop host: the IPC dispatcher, start-up, the application configuration, the embedded
# front end and the program itself.

# ---- the dispatcher (no GLib: its tests run in the sanitizer tree) ----
add_library(vs_ipc STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ipc/command_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ipc/arg_record.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ipc/shell_commands.cpp)
target_include_directories(vs_ipc PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vs_ipc PUBLIC vs_app_core vs_json vs_error vs_rt vs_log vs_version)

vs_add_gtest(vs_ipc_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ipc/tests/command_table_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ipc/tests/shell_commands_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ipc/tests/arg_record_test.cpp
  LIBS vs_ipc)

# The page's command map against these rows, read from both sources (no build needed:
# Node and the page's own TypeScript, which scripts/install-deps puts in web/node_modules).
find_program(VS_IPC_NODE node)
if(VS_IPC_NODE)
  add_test(NAME ipc_commands_ts_match
    COMMAND ${VS_IPC_NODE} --test ${CMAKE_CURRENT_LIST_DIR}/ipc/tests/commands_ts_match.test.mjs)
  set_tests_properties(ipc_commands_ts_match PROPERTIES LABELS unit TIMEOUT 60
    ENVIRONMENT "VS_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
else()
  message(WARNING "desktop: node not found; commands.ts is not checked against the command rows")
endif()

# ---- build settings of the application configuration ----
set(VORN_SORVEL_AUTHORS "Vorn Sorvel developers" CACHE STRING "Authors shown in the package information")
set(VORN_SORVEL_UPDATER_ENDPOINT "" CACHE STRING
  "HTTPS address of the stable update manifest (.../public/stable/updater.json); empty: no updater")
set(VORN_SORVEL_UPDATER_PUBKEY "" CACHE STRING
  "Update-signing key: base64 of the minisign public key file (152 characters); empty: no updater")
configure_file(${CMAKE_CURRENT_LIST_DIR}/app_build_settings.hpp.in
  ${CMAKE_CURRENT_BINARY_DIR}/generated/desktop/app_build_settings.hpp @ONLY)

add_library(vs_app_config STATIC ${CMAKE_CURRENT_LIST_DIR}/app_config.cpp)
target_include_directories(vs_app_config PUBLIC ${PROJECT_SOURCE_DIR} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_link_libraries(vs_app_config PUBLIC vs_app_core vs_error vs_version PRIVATE vs_endpoints)
vs_add_gtest(vs_app_config_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/app_config_test.cpp
  LIBS vs_app_config)

if(NOT VS_GUI)
  return()
endif()

# ---- the embedded front end (normal tree only) ----
# Vite writes into the build tree; index.html changes with every hashed build, so the
# embed step depends on it rather than on a glob of the output.
set(VS_WEB_DIR ${PROJECT_SOURCE_DIR}/web)
set(VS_WEB_DIST ${CMAKE_BINARY_DIR}/web-dist)
file(GLOB_RECURSE vs_web_sources CONFIGURE_DEPENDS
  ${VS_WEB_DIR}/src/*.ts ${VS_WEB_DIR}/src/*.tsx ${VS_WEB_DIR}/src/*.css ${VS_WEB_DIR}/src/*.png
  ${VS_WEB_DIR}/src/*.svg ${VS_WEB_DIR}/src/*.json ${VS_WEB_DIR}/public/*)
find_program(VS_NPM npm REQUIRED)
# Build settings of the front end (web/src/lib/buildSettings.ts). An empty OAuth client
# id turns that provider's browser login off.
set(VS_LINEAR_OAUTH_CLIENT_ID "" CACHE STRING "Linear OAuth client id (public)")
set(VS_GITHUB_OAUTH_CLIENT_ID "" CACHE STRING "GitHub OAuth client id (public)")
set(VS_QUICKSTART_URL "https://vornsorvel.app/docs/quickstart" CACHE STRING "Online quickstart guide")
set(VS_LINEAR_WEB_HOST "linear.app" CACHE STRING "Web host of Linear issue pages")
set(VS_GITHUB_WEB_HOST "github.com" CACHE STRING "Web host of GitHub issue pages")
add_custom_command(
  OUTPUT ${VS_WEB_DIST}/index.html
  COMMAND ${CMAKE_COMMAND} -E env
          VITE_VS_ATLASSIAN_OAUTH_CLIENT_ID=${VORN_SORVEL_ATLASSIAN_OAUTH_CLIENT_ID}
          VITE_VS_LINEAR_OAUTH_CLIENT_ID=${VS_LINEAR_OAUTH_CLIENT_ID}
          VITE_VS_GITHUB_OAUTH_CLIENT_ID=${VS_GITHUB_OAUTH_CLIENT_ID}
          VITE_VS_QUICKSTART_URL=${VS_QUICKSTART_URL}
          VITE_VS_LINEAR_WEB_HOST=${VS_LINEAR_WEB_HOST}
          VITE_VS_GITHUB_WEB_HOST=${VS_GITHUB_WEB_HOST}
          ${VS_NPM} run --silent build -- --outDir ${VS_WEB_DIST} --emptyOutDir
  WORKING_DIRECTORY ${VS_WEB_DIR}
  DEPENDS ${vs_web_sources} ${VS_WEB_DIR}/index.html ${VS_WEB_DIR}/package.json ${VS_WEB_DIR}/package-lock.json
          ${VS_WEB_DIR}/vite.config.ts ${VS_WEB_DIR}/tsconfig.json
  COMMENT "Building the front end (vite)"
  VERBATIM)

add_executable(vs_embed_assets ${CMAKE_CURRENT_LIST_DIR}/assets/embed_assets.cpp)
target_link_libraries(vs_embed_assets PRIVATE PkgConfig::BROTLI)

set(VS_ASSETS_CPP ${CMAKE_CURRENT_BINARY_DIR}/generated/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${VS_ASSETS_CPP}
  COMMAND vs_embed_assets ${VS_WEB_DIST} ${VS_ASSETS_CPP}
  DEPENDS vs_embed_assets ${VS_WEB_DIST}/index.html
  COMMENT "Embedding the front end"
  VERBATIM)

# The real table of this build. Labelled GUI only so that it runs in the normal tree, the
# one tree that builds the front end; it needs no display.
vs_add_gtest(vs_embedded_assets_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/embedded_assets_test.cpp ${VS_ASSETS_CPP}
  LIBS vs_app_core
  GUI)

# ---- the program ----
add_executable(vorn-sorvel
  ${CMAKE_CURRENT_LIST_DIR}/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_setup.cpp
  ${VS_ASSETS_CPP})
target_include_directories(vorn-sorvel PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_link_libraries(vorn-sorvel PRIVATE vs_app vs_app_config vs_ipc vs_db vs_db_migration vs_db_faults vs_log vs_paths
  Threads::Threads)
target_link_libraries(vorn-sorvel PRIVATE vs_updater)

# Command rows of other subsystems. A fragment that brings commands adds, anywhere in it:
#   set_property(GLOBAL APPEND PROPERTY VS_IPC_REGISTRARS "ns::register_x_commands")
#   set_property(GLOBAL APPEND PROPERTY VS_IPC_LIBRARIES vs_x_commands)
# At the end of this folder the registrar file is generated and the libraries linked
# (see desktop/ipc/README.md). Subsystems the start-up calls are found the same way.
function(vs_host_finish_program)
  get_property(registrars GLOBAL PROPERTY VS_IPC_REGISTRARS)
  get_property(libraries GLOBAL PROPERTY VS_IPC_LIBRARIES)
  set(decls "")
  set(calls "")
  foreach(fn IN LISTS registrars)
    string(FIND "${fn}" "::" sep REVERSE)
    if(sep EQUAL -1)
      string(APPEND decls "void ${fn}(::vs::ipc::CommandTable&);\n")
    else()
      string(SUBSTRING "${fn}" 0 ${sep} ns)
      math(EXPR after "${sep} + 2")
      string(SUBSTRING "${fn}" ${after} -1 name)
      string(APPEND decls "namespace ${ns} { void ${name}(::vs::ipc::CommandTable&); }\n")
    endif()
    string(APPEND calls "  ${fn}(table);\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/generated/command_registrars.cpp CONTENT
"// Generated by desktop/host.cmake from the VS_IPC_REGISTRARS property. Do not edit.
#include \"desktop/ipc/registrars.hpp\"
#include \"desktop/ipc/shell_commands.hpp\"

${decls}
namespace desktop {

void register_all_commands(vs::ipc::CommandTable& table) {
  vs::ipc::register_shell_commands(table);
${calls}}

}  // namespace desktop
")
  target_sources(vorn-sorvel PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated/command_registrars.cpp)
  if(libraries)
    target_link_libraries(vorn-sorvel PRIVATE ${libraries})
  endif()
  target_link_libraries(vorn-sorvel PRIVATE vs_sync vs_secure_tokens)
endfunction()
cmake_language(DEFER CALL vs_host_finish_program)

# Start-up of the real program against a Secret Service that is missing or never answers.
add_executable(vs_silent_secret_service ${CMAKE_CURRENT_LIST_DIR}/tests/silent_secret_service.cpp)
target_link_libraries(vs_silent_secret_service PRIVATE PkgConfig::GLIB)
add_test(NAME startup_signals
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/tests/startup_signals_test.sh $<TARGET_FILE:vorn-sorvel>
          $<TARGET_FILE:vs_silent_secret_service>)
set_tests_properties(startup_signals PROPERTIES LABELS e2e TIMEOUT 180)
