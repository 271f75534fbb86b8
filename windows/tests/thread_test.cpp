// The thread leaf on Windows: a named thread with the stack reserved, joined
// before the call returns.
#include <windows.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "shell/platform/thread.h"

namespace {

using shell::platform::run_on_own_thread;

// GetThreadDescription is looked up at run time, so the test still builds and runs where kernel32
// lacks it; it then returns a marker text that fails the name check.
std::wstring this_thread_description() {
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  const auto get_description = reinterpret_cast<GetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  if (!get_description) return L"(no GetThreadDescription)";
  wchar_t* description = nullptr;
  if (FAILED(get_description(GetCurrentThread(), &description)) || !description) return L"";
  std::wstring name = description;
  // The description is allocated by the system and must be released with LocalFree.
  LocalFree(description);
  return name;
}

TEST(OwnThread, RunsNamedWithItsStackAndIsJoined) {
  constexpr std::size_t stack = 8 * 1024 * 1024;
  DWORD ran_on = 0;
  std::wstring name;
  ULONG_PTR low = 0, high = 0;
  // The lambda records its thread id, its name and its stack bounds; because run_on_own_thread
  // joins before returning, the locals can be read safely afterwards.
  auto ok = run_on_own_thread("app-context", stack, [&] {
    ran_on = GetCurrentThreadId();
    name = this_thread_description();
    GetCurrentThreadStackLimits(&low, &high);
  });
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_NE(ran_on, 0u);
  EXPECT_NE(ran_on, GetCurrentThreadId());
  EXPECT_EQ(name, L"app-context");
  // The gap between the stack limits must cover at least the 8 MiB asked for.
  EXPECT_GE(high - low, stack);
}

TEST(OwnThread, AnExceptionComesBackToTheCaller) {
  // The exception thrown on the worker thread must reach the caller as the same type; the (void)
  // discards the result the call would otherwise return.
  EXPECT_THROW(
      (void)run_on_own_thread("thrower", 1 << 20, [] { throw std::runtime_error("built badly"); }),
      std::runtime_error);
}

}  // namespace
