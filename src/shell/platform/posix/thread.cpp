/*
 * Runs a job to its end on a new pthread with a chosen name and stack size, as if called directly.
 * The Job record lives on the caller's stack and is shared with the thread; that is sound only
 * because the caller joins before returning. An exception is caught on the thread, stored in Job,
 * and rethrown on the calling thread.
 */
#include "shell/platform/thread.h"

#include <pthread.h>

#include <exception>
#include <string>
#include <system_error>

namespace shell::platform {
namespace {

struct Job {
  const std::function<void()>* run;
  std::string name;
  std::exception_ptr thrown;
};

void* thread_main(void* arg) {
  auto* job = static_cast<Job*>(arg);
  // Linux keeps 15 bytes of a thread's name.
  pthread_setname_np(pthread_self(), job->name.substr(0, 15).c_str());
  try {
    (*job->run)();
  } catch (...) {
    job->thrown = std::current_exception();
  }
  return nullptr;
}

}  // namespace

Status run_on_own_thread(std::string_view name, std::size_t stack_size, const std::function<void()>& job) {
  Job state{&job, std::string(name), nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int err = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread;
  // A stack size the system rejects, such as one below its minimum, skips creation, and that code
  // becomes the error.
  if (err == 0) err = pthread_create(&thread, &attr, thread_main, &state);
  pthread_attr_destroy(&attr);
  if (err != 0) return fail(std::system_category().message(err));
  pthread_join(thread, nullptr);
  if (state.thrown) std::rethrow_exception(state.thrown);
  return {};
}

}  // namespace shell::platform
