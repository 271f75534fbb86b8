#include "shell/platform/thread.h"

#include <windows.h>

#include <exception>
#include <string>

#include "shell/platform/win32/text.h"

namespace shell::platform {
namespace {

struct Job {
  const std::function<void()>* run;
  std::wstring name;
  std::exception_ptr thrown;
};

// Looked up, not linked: the headers here predate it, and systems before
// Windows 10 1607 lack it and keep the thread unnamed.
void name_this_thread(const std::wstring& name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description) set_description(GetCurrentThread(), name.c_str());
}

DWORD WINAPI thread_main(void* arg) {
  auto* job = static_cast<Job*>(arg);
  name_this_thread(job->name);
  try {
    (*job->run)();
  } catch (...) {
    job->thrown = std::current_exception();
  }
  return 0;
}

}  // namespace

Status run_on_own_thread(std::string_view name, std::size_t stack_size, const std::function<void()>& job) {
  Job state{&job, win32::widen(name).value_or(L""), nullptr};
  // The size reserves the stack's address space; pages are committed as it grows.
  HANDLE thread = CreateThread(nullptr, stack_size, thread_main, &state, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) return fail(win32::os_error_text(GetLastError()));
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  if (state.thrown) std::rethrow_exception(state.thrown);
  return {};
}

}  // namespace shell::platform
