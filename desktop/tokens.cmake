# Secure token storage: the OS secret store, the encrypted token file and the legacy
# token migration. Needs no window, so workspace commands and the sync thread link it as is.
add_library(vs_secure_tokens STATIC
  ${CMAKE_CURRENT_LIST_DIR}/platform_secure_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/secure_tokens.cpp)
target_include_directories(vs_secure_tokens PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vs_secure_tokens
  PUBLIC vs_error vs_crypto vs_kvstore vs_secret
  PRIVATE vs_db vs_json vs_text vs_log vs_paths vs_sqlite fmt::fmt)

# File form, tamper handling, migration: a key set in memory, no secret store.
vs_add_gtest(vs_secure_tokens_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/secure_tokens_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/secure_tokens_migration_test.cpp
  LIBS vs_secure_tokens vs_testing_db vs_json vs_sqlite)
# Against a real Secret Service (gnome-keyring on a private session bus).
vs_add_gtest(vs_secure_tokens_keyring_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/secure_tokens_keyring_test.cpp
  LIBS vs_secure_tokens vs_testing_db vs_json vs_sqlite PkgConfig::SECRET PkgConfig::GLIB GUI)
# With no session bus at all: the start-up key step must fail and write nothing.
vs_add_gtest(vs_secure_tokens_no_keyring_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/secure_tokens_no_keyring_test.cpp
  LIBS vs_secure_tokens GUI)
