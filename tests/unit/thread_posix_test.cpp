// The thread leaf: a named thread with the stack asked for, joined before
// the call returns.
#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>
#include <thread>

#include "shell/platform/thread.h"

namespace {

using shell::platform::run_on_own_thread;

TEST(OwnThread, RunsNamedWithItsStackAndIsJoined) {
  constexpr std::size_t stack = 8 * 1024 * 1024;
  std::thread::id ran_on;
  char name[16] = {};
  std::size_t stack_size = 0;
  auto ok = run_on_own_thread("app-context", stack, [&] {
    ran_on = std::this_thread::get_id();
    pthread_getname_np(pthread_self(), name, sizeof name);
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack_size);
    pthread_attr_destroy(&attr);
  });
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_NE(ran_on, std::thread::id());
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_STREQ(name, "app-context");
  EXPECT_GE(stack_size, stack);

  // Linux keeps 15 bytes of a name; a longer one is cut, not refused.
  ASSERT_TRUE(run_on_own_thread("a-name-longer-than-fifteen", stack, [&] {
    pthread_getname_np(pthread_self(), name, sizeof name);
  }));
  EXPECT_STREQ(name, "a-name-longer-t");
}

TEST(OwnThread, AnExceptionComesBackToTheCaller) {
  EXPECT_THROW(
      (void)run_on_own_thread("thrower", 1 << 20, [] { throw std::runtime_error("built badly"); }),
      std::runtime_error);
}

TEST(OwnThread, AThreadThatCannotStartIsAnError) {
  bool ran = false;
  // No address space holds such a stack.
  auto r = run_on_own_thread("huge", std::size_t(1) << 46, [&] { ran = true; });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Resource temporarily unavailable");
  EXPECT_FALSE(ran);
}

}  // namespace
