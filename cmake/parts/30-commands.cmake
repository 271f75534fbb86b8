# Access control, command dispatch, the runtime and the incoming-call module.
target_sources(dovra_shell PRIVATE src/shell/runtime.cpp)

dovra_add_gtest(runtime_test SOURCES tests/unit/runtime_test.cpp LIBS dovra_shell)

target_sources(dovra_shell PRIVATE src/shell/acl.cpp)

# The compiled-in access-control tables (module side).
add_library(dovra_acl_tables STATIC src/context/acl_tables.cpp)
target_link_libraries(dovra_acl_tables PUBLIC dovra_shell)

dovra_add_gtest(acl_test SOURCES tests/unit/acl_test.cpp LIBS dovra_acl_tables dovra_shell)

target_sources(dovra_shell PRIVATE src/shell/dispatch.cpp)
dovra_add_gtest(dispatch_test SOURCES tests/unit/dispatch_test.cpp LIBS dovra_test_shell)
