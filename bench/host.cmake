# Desktop host: start-up time to the first painted page and idle memory of the real
# program (bench/host_start.sh runs the probe under a virtual display).
if(VS_GUI AND TARGET vorn-sorvel)
  add_executable(vs_host_start_probe ${CMAKE_CURRENT_LIST_DIR}/host_start_probe.cpp)
  target_link_libraries(vs_host_start_probe PRIVATE PkgConfig::XCB)
  add_dependencies(vs_host_start_probe vorn-sorvel)
endif()
