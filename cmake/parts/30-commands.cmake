# Access control, command dispatch, the runtime and the incoming-call module.
target_sources(dovra_shell PRIVATE src/shell/runtime.cpp)

dovra_add_gtest(runtime_test SOURCES tests/unit/runtime_test.cpp LIBS dovra_shell)
