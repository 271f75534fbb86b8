# Updates: the update facility (shell side) and the module with its commands
# and background thread.
dovra_pkg_modules(libcurl libsodium libarchive)

# The update key is the Base64 text of a whole minisign public-key file: 152
# characters for a key file as the minisign tool writes it (113 bytes).
if(EXISTS "${DOVRA_UPDATE_PUBKEY_FILE}")
  file(SIZE "${DOVRA_UPDATE_PUBKEY_FILE}" DOVRA_UPDATE_PUBKEY_BYTES)
  math(EXPR DOVRA_UPDATE_PUBKEY_LENGTH "(${DOVRA_UPDATE_PUBKEY_BYTES} + 2) / 3 * 4")
  if(NOT DOVRA_UPDATE_PUBKEY_LENGTH EQUAL 152)
    message(FATAL_ERROR "${DOVRA_UPDATE_PUBKEY_FILE} is not a minisign public-key file as the minisign tool writes "
                        "it (its Base64 text would have ${DOVRA_UPDATE_PUBKEY_LENGTH} characters, not 152)")
  endif()
endif()

# Shell side: versions, the HTTPS client and the updater, with this
# platform's leaves for the package files and the installer start.
add_library(dovra_updater STATIC
  src/shell/updater/http.cpp
  src/shell/updater/updater.cpp
  src/shell/updater/minisign.cpp
  src/shell/updater/package.cpp
  src/shell/updater/zip.cpp
  src/shell/platform/posix/installer.cpp
  src/shell/platform/posix/package_files.cpp)
target_include_directories(dovra_updater PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(dovra_updater PUBLIC dovra_shell dovra_url nlohmann_json::nlohmann_json
                      PkgConfig::LIBCURL PkgConfig::LIBSODIUM PkgConfig::LIBARCHIVE)

# The module. Its endpoint and extra CA come from the build-settings variant
# that each client executable links (dovra_settings_release, dovra_settings_local).
add_library(dovra_updates STATIC src/updates.cpp)
target_include_directories(dovra_updates PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(dovra_updates PUBLIC dovra_shell dovra_updater)

# Tests. dovra_shell needs a backend at link time; the test shell supplies one.
set(DOVRA_UPDATES_TEST_SHELL "$<LINK_GROUP:RESCAN,dovra_test_shell,dovra_shell>")
dovra_add_gtest(updater_version_test SOURCES tests/unit/updater_version_test.cpp LIBS dovra_updater ${DOVRA_UPDATES_TEST_SHELL})
dovra_add_gtest(updater_manifest_test SOURCES tests/unit/updater_manifest_test.cpp LIBS dovra_updater ${DOVRA_UPDATES_TEST_SHELL})
dovra_add_gtest(updater_minisign_test SOURCES tests/unit/updater_minisign_test.cpp LIBS dovra_updater ${DOVRA_UPDATES_TEST_SHELL})
dovra_add_gtest(updater_package_test SOURCES tests/unit/updater_package_test.cpp LIBS dovra_updater ${DOVRA_UPDATES_TEST_SHELL})
dovra_add_gtest(updater_http_test SOURCES tests/unit/updater_http_test.cpp LIBS dovra_updater ${DOVRA_UPDATES_TEST_SHELL})
dovra_add_gtest(updater_installer_test SOURCES tests/unit/updater_installer_test.cpp LIBS dovra_updater ${DOVRA_UPDATES_TEST_SHELL})
dovra_add_gtest(updates_module_test SOURCES tests/unit/updates_module_test.cpp
                LIBS dovra_updates dovra_settings_release ${DOVRA_UPDATES_TEST_SHELL})

# End to end in the local client, with a local update server.
dovra_add_e2e(NAME updates_e2e SCRIPT tests/e2e/updates_test.py CLIENT TIMEOUT 240)
