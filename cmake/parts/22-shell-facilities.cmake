# The shell's facilities, core side: their registry and the deep-link
# facility. Their desktop side lives in the GTK backend.
add_library(dovra_facilities STATIC src/shell/facilities/facilities.cpp src/shell/facilities/deep_link.cpp)
target_link_libraries(dovra_facilities PUBLIC dovra_shell_core)

dovra_add_gtest(facilities_test SOURCES tests/unit/facilities_test.cpp LIBS dovra_facilities dovra_test_shell)
