# Permission state (registry rules) and the permission and notification
# commands, on this platform's registry and settings leaves.

# The rules over the registry leaf: standard library and the leaf's interface only.
add_library(dovra_permissions_state STATIC src/permissions_state.cpp)
target_link_libraries(dovra_permissions_state PUBLIC dovra_shell_base dovra_platform)

dovra_add_gtest(permissions_state_test SOURCES tests/unit/permissions_state_test.cpp LIBS dovra_permissions_state)

# The registry leaf answers from GNOME's GSettings, the Settings opener starts
# GNOME Settings.
dovra_add_gtest(permissions_posix_leaves_test SOURCES tests/unit/permissions_posix_leaves_test.cpp
                LIBS dovra_permissions_state dovra_platform)

# The module: the four commands on the shell.
add_library(dovra_permissions STATIC src/permissions.cpp)
target_link_libraries(dovra_permissions PUBLIC dovra_shell_core dovra_permissions_state)
dovra_add_gtest(permissions_commands_test SOURCES tests/unit/permissions_commands_test.cpp
                LIBS dovra_permissions dovra_test_shell)

# End to end in the real client.
dovra_add_e2e(NAME permissions_e2e SCRIPT tests/e2e/permissions_test.py CLIENT)
