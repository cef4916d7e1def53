# One version for the whole program: project(VERSION) in CMakeLists.txt. The front end's
# package carries it too, so a release that changes one and not the other stops here.
include(${CMAKE_CURRENT_LIST_DIR}/VsVersionCheck.cmake)
vs_check_web_version("${PROJECT_VERSION}" "${PROJECT_SOURCE_DIR}/web/package.json")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/web/package.json")

configure_file(${CMAKE_CURRENT_LIST_DIR}/version.hpp.in ${PROJECT_BINARY_DIR}/generated/vs/version.hpp @ONLY)
add_library(vs_version INTERFACE)
target_include_directories(vs_version INTERFACE ${PROJECT_BINARY_DIR}/generated)

# The check itself: the real package against this version passes, against another one fails
# naming both, and a package without a version fails.
add_test(NAME VersionCheck.SameVersionPasses COMMAND ${CMAKE_COMMAND} -DVS_VERSION=${PROJECT_VERSION}
  -DVS_PACKAGE_JSON=${PROJECT_SOURCE_DIR}/web/package.json -P ${CMAKE_CURRENT_LIST_DIR}/VsVersionCheck.cmake)
add_test(NAME VersionCheck.OtherVersionFails COMMAND ${CMAKE_COMMAND} -DVS_VERSION=99.0.0
  -DVS_PACKAGE_JSON=${PROJECT_SOURCE_DIR}/web/package.json -P ${CMAKE_CURRENT_LIST_DIR}/VsVersionCheck.cmake)
set_tests_properties(VersionCheck.OtherVersionFails PROPERTIES
  PASS_REGULAR_EXPRESSION "Version[ \n]+mismatch:[ \n]+CMakeLists.txt[ \n]+project\\(VERSION\\)[ \n]+is[ \n]+99.0.0[ \n]+but")
file(WRITE ${PROJECT_BINARY_DIR}/version-check/no-version.json "{\"name\": \"web\"}\n")
add_test(NAME VersionCheck.PackageWithoutVersionFails COMMAND ${CMAKE_COMMAND} -DVS_VERSION=${PROJECT_VERSION}
  -DVS_PACKAGE_JSON=${PROJECT_BINARY_DIR}/version-check/no-version.json -P ${CMAKE_CURRENT_LIST_DIR}/VsVersionCheck.cmake)
set_tests_properties(VersionCheck.PackageWithoutVersionFails PROPERTIES PASS_REGULAR_EXPRESSION "has[ \n]+no[ \n]+readable[ \n]+\"version\"")
