# Saving one embedded note among 1,001 notes that share a tag, links current.
if(TARGET vs_notes_db)
  add_executable(bench_notes ${CMAKE_CURRENT_LIST_DIR}/notes_bench.cpp)
  target_link_libraries(bench_notes PRIVATE vs_notes_db vs_testing_db vs_db benchmark::benchmark)
  set_target_properties(bench_notes PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
