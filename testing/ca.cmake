# A throwaway CA and a 127.0.0.1 server certificate, made by the tests that need them.
add_library(vs_testing_ca STATIC ${CMAKE_CURRENT_LIST_DIR}/test_ca.cpp)
target_include_directories(vs_testing_ca PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vs_testing_ca PUBLIC vs_error PRIVATE OpenSSL::Crypto)
