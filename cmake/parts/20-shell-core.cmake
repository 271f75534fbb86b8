# The shell core: the App handle, access control, page-call routing and
# judging, events, the builder, menus, managed state, the runtime, the
# embedded content lookup and the page's bridge script. It sits on the URL
# library and the platform leaves.
dovra_pkg_modules(libbrotlidec)

add_library(dovra_shell_core STATIC
  src/shell/core/acl.cpp
  src/shell/core/app.cpp
  src/shell/core/assets.cpp
  src/shell/core/builder.cpp
  src/shell/core/dispatch.cpp
  src/shell/core/download.cpp
  src/shell/core/events.cpp
  src/shell/core/fatal.cpp
  src/shell/core/menu.cpp
  src/shell/core/page_calls.cpp
  src/shell/core/permission_prompt.cpp
  src/shell/core/runtime.cpp
  src/shell/core/version.cpp)
target_link_libraries(dovra_shell_core PUBLIC dovra_url dovra_platform dovra_shell_base nlohmann_json::nlohmann_json
                      PkgConfig::LIBBROTLIDEC Threads::Threads)

# The recording test shell: a Backend for unit tests of the modules.
add_library(dovra_test_shell STATIC tests/support/test_shell.cpp)
target_include_directories(dovra_test_shell PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(dovra_test_shell PUBLIC dovra_shell_core)
# A program that needs the shell core but none of the test shell's own code
# still needs a backend at link time: this pulls the test shell's in.
set(DOVRA_TEST_SHELL "$<LINK_GROUP:RESCAN,dovra_test_shell,dovra_shell_core>")

dovra_add_gtest(shell_app_test SOURCES tests/unit/shell_app_test.cpp LIBS dovra_test_shell)
dovra_add_gtest(permission_prompt_test SOURCES tests/unit/permission_prompt_test.cpp LIBS dovra_shell_core)
dovra_add_gtest(download_test SOURCES tests/unit/download_test.cpp LIBS dovra_shell_core)
dovra_add_gtest(runtime_test SOURCES tests/unit/runtime_test.cpp LIBS dovra_shell_core)
dovra_add_gtest(dispatch_test SOURCES tests/unit/dispatch_test.cpp LIBS dovra_test_shell)
# The core's side of the backend's report of a new main document.
dovra_add_gtest(document_listeners_test SOURCES tests/unit/document_listeners_test.cpp LIBS dovra_test_shell)

# Each shell folder includes only the folders below it; modules see no backend.
add_test(NAME shell_layers COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/check-layers ${CMAKE_SOURCE_DIR}/src)
# The checker itself, against planted breaches.
add_test(NAME shell_layers_checker COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/unit/check_layers_test.py)
set_tests_properties(shell_layers shell_layers_checker PROPERTIES LABELS unit)
