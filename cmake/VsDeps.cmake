# Every system library the project uses, found once for all folders.
find_package(PkgConfig REQUIRED)
find_package(SQLite3 3.35 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(CURL REQUIRED)
find_package(date REQUIRED)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(YAML REQUIRED IMPORTED_TARGET yaml-0.1)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(MHD REQUIRED IMPORTED_TARGET libmicrohttpd)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0 gio-2.0 gobject-2.0)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
if(VS_GUI)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
  find_package(PNG REQUIRED)
endif()
if(VS_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Libraries a program may take from their static archives: a program whose property
# VS_STATIC_DEPS is on (the MCP server, started afresh for every client session) links
# these archives instead of the shared objects, so that fewer objects are loaded and
# bound at its start. Everything else, and every other program, links them shared.
function(vs_static_or_shared name shared)
  set(archives ${ARGN})
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE
    "$<IF:$<BOOL:$<TARGET_PROPERTY:VS_STATIC_DEPS>>,${archives},${shared}>")
  # The headers, whichever way the program links.
  target_include_directories(${name} SYSTEM INTERFACE $<TARGET_PROPERTY:${shared},INTERFACE_INCLUDE_DIRECTORIES>)
endfunction()
set(VS_LIBDIR /usr/lib/x86_64-linux-gnu)
pkg_check_modules(BRIMEL_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
vs_static_or_shared(vs_dep_sqlite3 SQLite::SQLite3 ${VS_LIBDIR}/libsqlite3.a m ${VS_LIBDIR}/libz.a Threads::Threads dl)
vs_static_or_shared(vs_dep_yaml PkgConfig::YAML ${VS_LIBDIR}/libyaml.a)
vs_static_or_shared(vs_dep_crypto OpenSSL::Crypto ${VS_LIBDIR}/libcrypto.a Threads::Threads dl)
vs_static_or_shared(vs_dep_glib PkgConfig::BRIMEL_GLIB ${VS_LIBDIR}/libglib-2.0.a ${VS_LIBDIR}/libpcre2-8.a Threads::Threads m)
