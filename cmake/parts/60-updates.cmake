# Updates: the update facility (shell side) and the module with its commands
# and background thread.
foreach(module libcurl libsodium libarchive)
  string(TOUPPER "${module}" var)
  string(REGEX REPLACE "[^A-Z0-9]" "_" var "${var}")
  if(NOT TARGET PkgConfig::${var})
    pkg_check_modules(${var} REQUIRED IMPORTED_TARGET ${module})
  endif()
endforeach()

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

# Shell side: versions, the HTTPS client and the updater.
add_library(dovra_updater_args STATIC src/shell/updater_windows_args.cpp)
target_include_directories(dovra_updater_args PUBLIC ${CMAKE_SOURCE_DIR}/src)

add_library(dovra_updater STATIC
  src/shell/http.cpp
  src/shell/updater.cpp
  src/shell/updater_minisign.cpp
  src/shell/updater_package.cpp
  src/shell/platform/posix/installer.cpp)
target_include_directories(dovra_updater PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(dovra_updater PUBLIC dovra_updater_args dovra_shell dovra_url nlohmann_json::nlohmann_json
                      PkgConfig::LIBCURL PkgConfig::LIBSODIUM PkgConfig::LIBARCHIVE)

# The module. Its endpoint and extra CA come from the build-settings variant
# that each client executable links (dovra_settings_release, dovra_settings_local).
add_library(dovra_updates STATIC src/updates.cpp)
target_include_directories(dovra_updates PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(dovra_updates PUBLIC dovra_shell dovra_updater)

# Tests. dovra_shell needs a backend at link time; the test shell supplies one.
set(DOVRA_UPDATES_TEST_SHELL "$<LINK_GROUP:RESCAN,dovra_test_shell,dovra_shell>")
dovra_add_gtest(updater_version_test SOURCES tests/unit/updater_version_test.cpp LIBS dovra_updater ${DOVRA_UPDATES_TEST_SHELL})
dovra_add_gtest(updater_windows_args_test SOURCES tests/unit/updater_windows_args_test.cpp LIBS dovra_updater_args)
dovra_add_gtest(updater_manifest_test SOURCES tests/unit/updater_manifest_test.cpp LIBS dovra_updater ${DOVRA_UPDATES_TEST_SHELL})
dovra_add_gtest(updater_minisign_test SOURCES tests/unit/updater_minisign_test.cpp LIBS dovra_updater ${DOVRA_UPDATES_TEST_SHELL})
dovra_add_gtest(updater_package_test SOURCES tests/unit/updater_package_test.cpp LIBS dovra_updater ${DOVRA_UPDATES_TEST_SHELL})
dovra_add_gtest(updater_http_test SOURCES tests/unit/updater_http_test.cpp LIBS dovra_updater ${DOVRA_UPDATES_TEST_SHELL})
dovra_add_gtest(updater_installer_test SOURCES tests/unit/updater_installer_test.cpp LIBS dovra_updater ${DOVRA_UPDATES_TEST_SHELL})
dovra_add_gtest(updates_module_test SOURCES tests/unit/updates_module_test.cpp
                LIBS dovra_updates dovra_settings_release ${DOVRA_UPDATES_TEST_SHELL})

# End to end in the local client; registered once every part has declared its
# targets, since the client comes later.
function(dovra_updates_e2e)
  find_program(DOVRA_PYTHON3 python3)
  if(TARGET dovra-derez-local AND DOVRA_PYTHON3)
    add_test(NAME updates_e2e
             COMMAND ${DOVRA_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/e2e/updates_test.py $<TARGET_FILE_DIR:dovra-derez-local>)
    # The stand-in web application and the local update server listen on fixed ports.
    set_tests_properties(updates_e2e PROPERTIES LABELS e2e TIMEOUT 240 RESOURCE_LOCK dovra_standin)
  endif()
endfunction()
cmake_language(DEFER CALL dovra_updates_e2e)
