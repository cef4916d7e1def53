# vs_check_web_version(VERSION PACKAGE_JSON): fails the configure step unless the
# package's "version" is VERSION. Also runs as a script (cmake -DVS_VERSION=…
# -DVS_PACKAGE_JSON=… -P VsVersionCheck.cmake), which is how its tests call it.
function(vs_check_web_version version package_json)
  if(NOT EXISTS "${package_json}")
    message(FATAL_ERROR "Version check: ${package_json} does not exist.")
  endif()
  file(READ "${package_json}" text)
  string(JSON web_version ERROR_VARIABLE json_error GET "${text}" version)
  if(json_error)
    message(FATAL_ERROR "Version check: ${package_json} has no readable \"version\" (${json_error}).")
  endif()
  if(NOT web_version STREQUAL version)
    message(FATAL_ERROR "Version mismatch: CMakeLists.txt project(VERSION) is ${version} but ${package_json} "
      "says \"${web_version}\". Set both to the same version.")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  vs_check_web_version("${VS_VERSION}" "${VS_PACKAGE_JSON}")
  message(STATUS "Version check: ${VS_PACKAGE_JSON} is at ${VS_VERSION}")
endif()
