include(CTest)
include(GoogleTest)

# vs_add_gtest(NAME SOURCES ... LIBS ... [GUI])
# Unit tests of logic run in the sanitizer tree; GUI tests (GLib/GTK/libsecret keep
# global allocations LeakSanitizer would report) only in the normal tree.
function(vs_add_gtest name)
  cmake_parse_arguments(T "GUI" "" "SOURCES;LIBS" ${ARGN})
  if(T_GUI AND VS_SANITIZE)
    return()
  endif()
  if(NOT T_GUI AND NOT VS_SANITIZE AND NOT VS_UNIT_TESTS_IN_NORMAL)
    # The normal tree still builds unit tests so they keep compiling, but runs them only in the sanitizer tree.
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
  if(T_GUI)
    set(label gui)
  else()
    set(label unit)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${label}
    ENVIRONMENT "VS_SOURCE_DIR=${CMAKE_SOURCE_DIR};VS_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()
