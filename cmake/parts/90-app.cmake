# The system's own modules that the lead keeps, and the client executable.

# Build settings, one library per client variant. After the fixed arguments
# may follow LIMITS and the update limits (manifest, package and unpacked bytes,
# archive entries, stall seconds); without them the release limits apply.
function(dovra_build_settings name app_url platform_url endpoint pubkey_file ca_file)
  cmake_parse_arguments(S "" "" "LIMITS" ${ARGN})
  set(key "")
  if(EXISTS ${pubkey_file})
    execute_process(COMMAND base64 -w0 ${pubkey_file} OUTPUT_VARIABLE key OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${pubkey_file})
  endif()
  # Object libraries: their objects go straight into the executable that links one.
  add_library(${name} OBJECT src/build_settings.cpp)
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_definitions(${name} PRIVATE DOVRA_APP_URL="${app_url}" DOVRA_PLATFORM_URL="${platform_url}"
                             DOVRA_UPDATE_ENDPOINT="${endpoint}" DOVRA_UPDATE_PUBKEY="${key}"
                             DOVRA_EXTRA_CA_FILE="${ca_file}")
  if(S_LIMITS)
    list(GET S_LIMITS 0 manifest)
    list(GET S_LIMITS 1 package)
    list(GET S_LIMITS 2 unpacked)
    list(GET S_LIMITS 3 entries)
    list(GET S_LIMITS 4 stall)
    target_compile_definitions(${name} PRIVATE DOVRA_LIMIT_MANIFEST_BYTES=${manifest}ULL
                               DOVRA_LIMIT_PACKAGE_BYTES=${package}ULL DOVRA_LIMIT_UNPACKED_BYTES=${unpacked}ULL
                               DOVRA_LIMIT_ARCHIVE_ENTRIES=${entries}ULL DOVRA_LIMIT_STALL_SECONDS=${stall})
  endif()
endfunction()

dovra_build_settings(dovra_settings_release "${DOVRA_APP_URL}" "${DOVRA_PLATFORM_URL}" "${DOVRA_UPDATE_ENDPOINT}"
                     "${DOVRA_UPDATE_PUBKEY_FILE}" "${DOVRA_EXTRA_CA_FILE}")

# The local client: the stand-in web application on loopback, a local update
# server, and a key and certificate authority made for this build folder only.
set(DOVRA_LOCAL_APP_URL "http://127.0.0.1:47800/" CACHE STRING "Web-app URL of the local client")
set(DOVRA_LOCAL_UPDATE_ENDPOINT "https://127.0.0.1:47801/latest.json" CACHE STRING "Update endpoint of the local client")
set(DOVRA_TEST_PKI ${CMAKE_BINARY_DIR}/test-pki)
if(NOT EXISTS ${DOVRA_TEST_PKI}/update.pub OR NOT EXISTS ${DOVRA_TEST_PKI}/ca.pem)
  execute_process(COMMAND ${CMAKE_SOURCE_DIR}/tools/make-test-pki ${DOVRA_TEST_PKI} COMMAND_ERROR_IS_FATAL ANY)
endif()
dovra_build_settings(dovra_settings_local "${DOVRA_LOCAL_APP_URL}" "${DOVRA_PLATFORM_URL}"
                     "${DOVRA_LOCAL_UPDATE_ENDPOINT}" "${DOVRA_TEST_PKI}/update.pub" "${DOVRA_TEST_PKI}/ca.pem")

add_library(dovra_context STATIC src/context/context.cpp src/context/acl_tables.cpp)
target_link_libraries(dovra_context PUBLIC dovra_shell_core)
target_compile_definitions(dovra_context PRIVATE DOVRA_VERSION="${CMAKE_PROJECT_VERSION}")

add_library(dovra_web_app STATIC src/web_app.cpp)
target_link_libraries(dovra_web_app PUBLIC dovra_shell_core dovra_facilities)

add_library(dovra_lib STATIC src/lib.cpp)
target_link_libraries(dovra_lib PUBLIC dovra_shell_core dovra_web_app dovra_context dovra_tray dovra_incoming_call
                      dovra_permissions dovra_updates dovra_facilities dovra_content)

# A client with the build settings `settings`: `name`, the program the agent
# starts, which hands a second start over to the running client or runs and
# watches `name`-ui, the UI program beside it (src/start.cpp).
function(dovra_add_client name settings)
  add_executable(${name}-ui src/main.cpp)
  target_link_libraries(${name}-ui PRIVATE dovra_lib dovra_gtk ${settings})
  add_executable(${name} src/start.cpp)
  target_link_libraries(${name} PRIVATE dovra_platform)
  add_dependencies(${name} ${name}-ui)
endfunction()

# The clients: the release build and the local one.
dovra_add_client(dovra-derez dovra_settings_release)
dovra_add_client(dovra-derez-local dovra_settings_local)

# Module tests on the recording test shell.
dovra_add_gtest(web_app_test SOURCES tests/unit/web_app_test.cpp LIBS dovra_web_app dovra_context dovra_settings_release dovra_test_shell)
# lib_test maps the windows' switches to engine settings as the backend does.
dovra_add_gtest(lib_test SOURCES tests/unit/lib_test.cpp LIBS dovra_lib dovra_gtk_protocol dovra_settings_release
                dovra_test_shell)
target_link_libraries(lib_test PRIVATE ${DOVRA_TEST_SHELL})
target_compile_definitions(lib_test PRIVATE DOVRA_PROJECT_VERSION="${CMAKE_PROJECT_VERSION}")

# Installation registers the URL scheme with the desktop: the browser then
# starts the client with the link as its only argument. The desktop entry is
# written at install time, when the prefix (`--prefix`) is known.
include(GNUInstallDirs)
install(TARGETS dovra-derez dovra-derez-ui RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(CODE "set(DOVRA_DESKTOP_TEMPLATE [[${CMAKE_SOURCE_DIR}/packaging/derez.dovra.app.desktop.in]])
  set(DOVRA_DESKTOP_BINDIR [[${CMAKE_INSTALL_BINDIR}]])
  set(DOVRA_DESKTOP_APPLICATIONS [[${CMAKE_INSTALL_DATADIR}/applications]])
  set(DOVRA_DESKTOP_WORK [[${CMAKE_BINARY_DIR}]])")
install(SCRIPT cmake/install-desktop-entry.cmake)
if(EXISTS ${CMAKE_SOURCE_DIR}/icons/256x256.png)
  install(FILES icons/256x256.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
          RENAME derez.dovra.app.png)
endif()
dovra_add_gtest(context_test SOURCES tests/unit/context_test.cpp LIBS dovra_context dovra_settings_release)
target_link_libraries(context_test PRIVATE ${DOVRA_TEST_SHELL})

# What `cmake --install` writes, and what GIO then makes of the URL scheme.
dovra_add_e2e(NAME install_e2e SCRIPT tests/e2e/install_test.py ARGS ${CMAKE_BINARY_DIR})
