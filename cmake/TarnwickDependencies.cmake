# Third-party libraries, all from Debian packages (scripts/setup.sh installs them).
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(simdjson REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

# Standalone Asio is header-only.
add_library(tarnwick_asio INTERFACE)
target_compile_definitions(tarnwick_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(tarnwick_asio INTERFACE Threads::Threads)
add_library(tarnwick::asio ALIAS tarnwick_asio)

if(TARNWICK_WITH_GTK)
  pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1 x11)
endif()

if(TARNWICK_BUILD_TESTS)
  find_package(GTest REQUIRED)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  add_library(tarnwick_httplib INTERFACE)
  target_link_libraries(tarnwick_httplib INTERFACE PkgConfig::HTTPLIB OpenSSL::SSL Threads::Threads)
  add_library(tarnwick::httplib ALIAS tarnwick_httplib)
endif()
if(TARNWICK_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
