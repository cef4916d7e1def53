# Temporary application databases for tests of every module.
add_library(vs_testing_db STATIC ${CMAKE_CURRENT_LIST_DIR}/temp_db.cpp)
target_include_directories(vs_testing_db PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(vs_testing_db PRIVATE VS_TESTING_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_libraries(vs_testing_db PUBLIC vs_db_migration vs_db vs_sqlite)
