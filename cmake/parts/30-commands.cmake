# Access control, command dispatch, the runtime and the incoming-call module.
target_sources(dovra_shell PRIVATE src/shell/runtime.cpp src/shell/acl.cpp src/shell/dispatch.cpp)

# src/context/acl_tables.cpp is built into dovra_context (the application
# context library); the unit test compiles it directly.
dovra_add_gtest(acl_test SOURCES tests/unit/acl_test.cpp src/context/acl_tables.cpp LIBS dovra_shell)
dovra_add_gtest(runtime_test SOURCES tests/unit/runtime_test.cpp LIBS dovra_shell)
dovra_add_gtest(dispatch_test SOURCES tests/unit/dispatch_test.cpp LIBS dovra_test_shell)

# The incoming-call module; show_main_window comes from the web_app module.
add_library(dovra_incoming_call STATIC src/incoming_call.cpp)
target_link_libraries(dovra_incoming_call PUBLIC dovra_shell dovra_web_app)
dovra_add_gtest(incoming_call_test SOURCES tests/unit/incoming_call_test.cpp
                LIBS dovra_incoming_call dovra_web_app dovra_facilities dovra_settings_release dovra_test_shell)

# The pop-up in the real client on a two-monitor X server (Xorg, dummy driver).
function(dovra_incoming_call_e2e)
  find_program(DOVRA_PYTHON3 python3)
  if(TARGET dovra-derez-local AND DOVRA_PYTHON3)
    add_test(NAME incoming_call_e2e
             COMMAND ${DOVRA_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/e2e/incoming_call_test.py
                     $<TARGET_FILE_DIR:dovra-derez-local>)
    set_tests_properties(incoming_call_e2e PROPERTIES LABELS e2e TIMEOUT 240 RESOURCE_LOCK dovra_standin)
  endif()
endfunction()
cmake_language(DEFER CALL dovra_incoming_call_e2e)
