# Access control over the application's own tables, and the incoming-call module.

# src/context/acl_tables.cpp is built into dovra_context (the application
# context library); the unit test compiles it directly. The main window's
# capability comes from the web_app module itself.
dovra_add_gtest(acl_test SOURCES tests/unit/acl_test.cpp src/context/acl_tables.cpp
                LIBS dovra_web_app dovra_settings_release ${DOVRA_TEST_SHELL})

# The incoming-call module; show_main_window comes from the web_app module.
add_library(dovra_incoming_call STATIC src/incoming_call.cpp)
target_link_libraries(dovra_incoming_call PUBLIC dovra_shell_core dovra_web_app)
dovra_add_gtest(incoming_call_test SOURCES tests/unit/incoming_call_test.cpp
                LIBS dovra_incoming_call dovra_web_app dovra_facilities dovra_settings_release dovra_test_shell)

# The pop-up in the real client on a two-monitor X server (Xorg, dummy driver).
dovra_add_e2e(NAME incoming_call_e2e SCRIPT tests/e2e/incoming_call_test.py CLIENT)
