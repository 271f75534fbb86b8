# Permission state (registry rules), this platform's registry and settings
# leaves, and the permission and notification commands.

# Pure rules: standard library plus the registry leaf interface only.
add_library(dovra_permissions_state STATIC src/permissions_state.cpp)
target_include_directories(dovra_permissions_state PUBLIC ${CMAKE_SOURCE_DIR}/src)

dovra_add_gtest(permissions_state_test SOURCES tests/unit/permissions_state_test.cpp LIBS dovra_permissions_state)
