# The shell's updater: the HTTPS client, the manifest check, minisign
# verification (and the Base64 decoder the page bridge shares), package kinds
# and the installer start (through the platform leaves for package files and
# processes).
dovra_pkg_modules(libcurl libsodium libarchive)

# The Base64 decoder on its own, so the page bridge can have it without the rest.
add_library(dovra_base64 STATIC src/shell/updater/base64.cpp)
target_link_libraries(dovra_base64 PUBLIC dovra_shell_base PkgConfig::LIBSODIUM)

add_library(dovra_updater STATIC
  src/shell/updater/http.cpp
  src/shell/updater/minisign.cpp
  src/shell/updater/package.cpp
  src/shell/updater/updater.cpp
  src/shell/updater/zip.cpp)
target_link_libraries(dovra_updater PUBLIC dovra_base64 dovra_shell_core dovra_url dovra_platform nlohmann_json::nlohmann_json
                      PkgConfig::LIBCURL PkgConfig::LIBSODIUM PkgConfig::LIBARCHIVE PkgConfig::ICU_UC)

foreach(name version manifest minisign package http installer)
  dovra_add_gtest(updater_${name}_test SOURCES tests/unit/updater_${name}_test.cpp LIBS dovra_updater ${DOVRA_TEST_SHELL})
endforeach()
