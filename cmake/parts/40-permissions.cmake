# Permission state (registry rules), this platform's registry and settings
# leaves, and the permission and notification commands.

# Pure rules: standard library plus the registry leaf interface only.
add_library(dovra_permissions_state STATIC src/permissions_state.cpp)
target_include_directories(dovra_permissions_state PUBLIC ${CMAKE_SOURCE_DIR}/src)

dovra_add_gtest(permissions_state_test SOURCES tests/unit/permissions_state_test.cpp LIBS dovra_permissions_state)

# This platform's leaves: the registry answers from GNOME's GSettings, the
# Settings opener starts GNOME Settings.
if(NOT WIN32)
  dovra_pkg_modules(gio-2.0)
  add_library(dovra_platform_posix_registry STATIC src/shell/platform/posix/registry.cpp)
  target_include_directories(dovra_platform_posix_registry PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(dovra_platform_posix_registry PUBLIC PkgConfig::GIO_2_0)

  add_library(dovra_platform_posix_settings STATIC src/shell/platform/posix/settings.cpp)
  target_include_directories(dovra_platform_posix_settings PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(dovra_platform_posix_settings PUBLIC Threads::Threads)

  dovra_add_gtest(permissions_posix_leaves_test SOURCES tests/unit/permissions_posix_leaves_test.cpp
                  LIBS dovra_permissions_state dovra_platform_posix_registry dovra_platform_posix_settings)
endif()

# The module: the four commands on the shell.
if(TARGET dovra_shell)
  add_library(dovra_permissions STATIC src/permissions.cpp)
  target_link_libraries(dovra_permissions PUBLIC dovra_shell dovra_permissions_state)
  if(NOT WIN32)
    target_link_libraries(dovra_permissions PUBLIC dovra_platform_posix_registry dovra_platform_posix_settings)
  endif()

  # Needs the shell's argument readers and command table.
  get_target_property(dovra_shell_sources dovra_shell SOURCES)
  if(TARGET dovra_test_shell AND "src/shell/core/dispatch.cpp" IN_LIST dovra_shell_sources)
    dovra_add_gtest(permissions_commands_test SOURCES tests/unit/permissions_commands_test.cpp
                    LIBS dovra_permissions dovra_test_shell)
  endif()
endif()

# End to end in the real client.
dovra_add_e2e(NAME permissions_e2e SCRIPT tests/e2e/permissions_test.py CLIENT TIMEOUT 180)
