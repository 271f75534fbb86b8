# Unit tests of the shell core itself (threads, routing) on the recording test shell.
dovra_add_gtest(shell_app_test SOURCES tests/unit/shell_app_test.cpp LIBS dovra_test_shell)
if(NOT WIN32)
  dovra_add_gtest(thread_posix_test SOURCES tests/unit/thread_posix_test.cpp LIBS dovra_shell)
endif()
