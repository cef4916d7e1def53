# Deep links, second launches, terminal hand-off and window screenshots (the logic, its
# IPC rows), and the framework facilities they stand on (single instance, deep-link
# scheme, dialogs, window state, global shortcut, tray, window capture).
add_library(vs_deeplinks STATIC
  ${CMAKE_CURRENT_LIST_DIR}/deep_links.cpp
  ${CMAKE_CURRENT_LIST_DIR}/terminal_handoff.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screenshots.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ipc/deeplinks_commands.cpp)
target_include_directories(vs_deeplinks PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vs_deeplinks PUBLIC vs_ipc vs_app_core vs_json vs_error PRIVATE vs_text vs_log fmt::fmt)

vs_add_gtest(vs_deeplinks_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/deep_links_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/terminal_handoff_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/screenshots_test.cpp
  LIBS vs_deeplinks vs_version)

if(NOT VS_GUI)
  return()
endif()

set(vs_facilities_dir ${PROJECT_SOURCE_DIR}/platform/app/facilities)

# Window capture: xcb for the pixels, libpng for the file. No Xlib headers elsewhere.
add_library(vs_app_capture STATIC ${vs_facilities_dir}/window_capture.cpp ${vs_facilities_dir}/png_writer.cpp)
target_include_directories(vs_app_capture PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vs_app_capture PUBLIC vs_error PRIVATE PkgConfig::XCB PNG::PNG)

# The system side of the rows: GIO's default handler for hand-off links, xcb capture.
add_library(vs_deeplinks_system STATIC
  ${CMAKE_CURRENT_LIST_DIR}/terminal_handoff_gio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screenshots_system.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ipc/deeplinks_commands_system.cpp)
target_include_directories(vs_deeplinks_system PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vs_deeplinks_system PUBLIC vs_deeplinks vs_app_capture PRIVATE PkgConfig::GLIB)

set_property(GLOBAL APPEND PROPERTY VS_IPC_REGISTRARS "deep_links::register_deeplinks_commands")
set_property(GLOBAL APPEND PROPERTY VS_IPC_LIBRARIES vs_deeplinks_system)

# Facilities of the framework the program installs in their slots (and the tray, which
# has no slot). libX11 and the indicator library are opened with dlopen at run time.
add_library(vs_app_facilities STATIC
  ${vs_facilities_dir}/single_instance.cpp
  ${vs_facilities_dir}/deep_link_scheme.cpp
  ${vs_facilities_dir}/dialogs.cpp
  ${vs_facilities_dir}/window_state.cpp
  ${vs_facilities_dir}/global_shortcut.cpp
  ${vs_facilities_dir}/tray.cpp
  ${vs_facilities_dir}/window_drag.cpp)
target_include_directories(vs_app_facilities PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vs_app_facilities PUBLIC vs_app vs_app_core vs_json vs_error
  PRIVATE PkgConfig::GTK3 PkgConfig::GLIB vs_log vs_paths vs_user_install ${CMAKE_DL_LIBS})
set_property(GLOBAL APPEND PROPERTY VS_IPC_LIBRARIES vs_app_facilities)

vs_add_gtest(vs_app_facilities_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/facilities_gui_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/dialogs_gui_test.cpp
  LIBS vs_app_facilities vs_deeplinks_system PkgConfig::GTK3 PkgConfig::GLIB
  GUI)

# Start-up glue the program's setup calls.
add_library(vs_deeplinks_setup STATIC ${CMAKE_CURRENT_LIST_DIR}/deep_links_setup.cpp)
target_include_directories(vs_deeplinks_setup PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vs_deeplinks_setup PUBLIC vs_app PRIVATE vs_deeplinks vs_app_facilities vs_log)
set_property(GLOBAL APPEND PROPERTY VS_IPC_LIBRARIES vs_deeplinks_setup)

# The real program: a second launch on a private session bus reaches the first instance.
add_test(NAME deeplinks_second_launch
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/tests/second_launch_test.sh $<TARGET_FILE:vorn-sorvel>)
set_tests_properties(deeplinks_second_launch PROPERTIES LABELS e2e TIMEOUT 120)

# The same through WebKitWebDriver and the page's IPC (the e2e harness and its packages).
find_program(VS_DEEPLINKS_NODE node)
find_program(VS_DEEPLINKS_DRIVER WebKitWebDriver)
if(VS_DEEPLINKS_NODE AND VS_DEEPLINKS_DRIVER)
  add_test(NAME deeplinks_e2e
    COMMAND ${VS_DEEPLINKS_NODE} --test --test-reporter=spec ${CMAKE_CURRENT_LIST_DIR}/tests/deeplinks_e2e.test.mjs)
  set_tests_properties(deeplinks_e2e PROPERTIES LABELS e2e TIMEOUT 180
    ENVIRONMENT "VS_APP_BINARY=$<TARGET_FILE:vorn-sorvel>")
endif()
