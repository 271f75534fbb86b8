# Updates: the update facility (shell side) and the module with its commands
# and background thread.
foreach(module libcurl libsodium libarchive)
  string(TOUPPER "${module}" var)
  string(REGEX REPLACE "[^A-Z0-9]" "_" var "${var}")
  if(NOT TARGET PkgConfig::${var})
    pkg_check_modules(${var} REQUIRED IMPORTED_TARGET ${module})
  endif()
endforeach()

# Base64 of a file's bytes, computed at configure time.
function(dovra_base64_file path out_var)
  file(READ "${path}" hex HEX)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" hex_len)
  math(EXPR byte_count "${hex_len} / 2")
  set(result "")
  set(i 0)
  while(i LESS byte_count)
    set(n 0)
    set(k 0)
    while(k LESS 3)
      math(EXPR pos "(${i} + ${k}) * 2")
      if(pos LESS hex_len)
        string(SUBSTRING "${hex}" ${pos} 2 byte)
        math(EXPR n "(${n} << 8) | 0x${byte}")
      else()
        math(EXPR n "${n} << 8")
      endif()
      math(EXPR k "${k} + 1")
    endwhile()
    math(EXPR remaining "${byte_count} - ${i}")
    foreach(shift 18 12 6 0)
      math(EXPR index "(${n} >> ${shift}) & 63")
      string(SUBSTRING "${alphabet}" ${index} 1 c)
      string(APPEND result "${c}")
    endforeach()
    if(remaining EQUAL 1)
      string(REGEX REPLACE "..$" "==" result "${result}")
    elseif(remaining EQUAL 2)
      string(REGEX REPLACE ".$" "=" result "${result}")
    endif()
    math(EXPR i "${i} + 3")
  endwhile()
  set(${out_var} "${result}" PARENT_SCOPE)
endfunction()

# The update key as the configuration holds it: the Base64 text of the whole
# minisign public-key file (152 characters for a key made by the minisign tool).
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${DOVRA_UPDATE_PUBKEY_FILE}")
dovra_base64_file("${DOVRA_UPDATE_PUBKEY_FILE}" DOVRA_UPDATE_PUBKEY)
string(LENGTH "${DOVRA_UPDATE_PUBKEY}" DOVRA_UPDATE_PUBKEY_LENGTH)
if(NOT DOVRA_UPDATE_PUBKEY_LENGTH EQUAL 152)
  message(FATAL_ERROR "${DOVRA_UPDATE_PUBKEY_FILE} is not a minisign public-key file as the minisign tool writes it "
                      "(its Base64 text has ${DOVRA_UPDATE_PUBKEY_LENGTH} characters, not 152)")
endif()
add_library(dovra_build_settings INTERFACE)
target_compile_definitions(dovra_build_settings INTERFACE DOVRA_UPDATE_PUBKEY="${DOVRA_UPDATE_PUBKEY}")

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

# The module. The release client links dovra_updates (compiled-in endpoint);
# the end-to-end test client links dovra_updates_e2e, whose endpoint, CA and
# key come from the test run.
add_library(dovra_updates STATIC src/updates.cpp src/updates_settings.cpp)
target_include_directories(dovra_updates PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(dovra_updates PUBLIC dovra_shell dovra_updater)
target_compile_definitions(dovra_updates PRIVATE DOVRA_UPDATE_ENDPOINT="${DOVRA_UPDATE_ENDPOINT}"
                           DOVRA_EXTRA_CA_FILE="${DOVRA_EXTRA_CA_FILE}")

add_library(dovra_updates_e2e STATIC src/updates.cpp src/updates_settings_e2e.cpp)
target_include_directories(dovra_updates_e2e PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(dovra_updates_e2e PUBLIC dovra_shell dovra_updater)

# Tests
# dovra_shell needs a backend at link time; the test shell supplies one.
dovra_add_gtest(updater_version_test SOURCES tests/unit/updater_version_test.cpp LIBS dovra_updater "$<LINK_GROUP:RESCAN,dovra_test_shell,dovra_shell>")
dovra_add_gtest(updater_windows_args_test SOURCES tests/unit/updater_windows_args_test.cpp LIBS dovra_updater_args)
dovra_add_gtest(updater_manifest_test SOURCES tests/unit/updater_manifest_test.cpp LIBS dovra_updater "$<LINK_GROUP:RESCAN,dovra_test_shell,dovra_shell>")
dovra_add_gtest(updater_minisign_test SOURCES tests/unit/updater_minisign_test.cpp LIBS dovra_updater "$<LINK_GROUP:RESCAN,dovra_test_shell,dovra_shell>")
dovra_add_gtest(updater_package_test SOURCES tests/unit/updater_package_test.cpp LIBS dovra_updater "$<LINK_GROUP:RESCAN,dovra_test_shell,dovra_shell>")
dovra_add_gtest(updates_module_test SOURCES tests/unit/updates_module_test.cpp LIBS dovra_updates dovra_test_shell)
