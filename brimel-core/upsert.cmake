# Tests of the note upsert (vault and embedded store). Included once, from whichever
# CMakeLists comes first.
get_property(vs_brimel_upsert_done GLOBAL PROPERTY VS_BRIMEL_UPSERT_CMAKE)
if(NOT vs_brimel_upsert_done)
  set_property(GLOBAL PROPERTY VS_BRIMEL_UPSERT_CMAKE TRUE)
  vs_add_gtest(brimel_upsert_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/upsert_test.cpp
    LIBS brimel_core vs_testing_db vs_sqlite vs_text)
endif()
