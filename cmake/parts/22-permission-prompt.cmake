# What a web view's permission request comes to: the window's rule, then the user.
target_sources(dovra_shell PRIVATE src/shell/core/permission_prompt.cpp)
dovra_add_gtest(permission_prompt_test SOURCES tests/unit/permission_prompt_test.cpp LIBS dovra_shell)
