# The shell's updater: the HTTPS client, the manifest check, minisign
# verification, package kinds and the installer start (through the platform
# leaves for package files and processes).
dovra_pkg_modules(libcurl libsodium libarchive)

add_library(dovra_updater STATIC
  src/shell/updater/http.cpp
  src/shell/updater/minisign.cpp
  src/shell/updater/package.cpp
  src/shell/updater/updater.cpp
  src/shell/updater/zip.cpp)
target_link_libraries(dovra_updater PUBLIC dovra_shell_core dovra_url dovra_platform nlohmann_json::nlohmann_json
                      PkgConfig::LIBCURL PkgConfig::LIBSODIUM PkgConfig::LIBARCHIVE)

foreach(name version manifest minisign package http installer)
  dovra_add_gtest(updater_${name}_test SOURCES tests/unit/updater_${name}_test.cpp LIBS dovra_updater ${DOVRA_TEST_SHELL})
endforeach()
