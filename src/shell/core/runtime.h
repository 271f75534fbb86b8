#pragma once
// The process-wide asynchronous runtime: a pool of worker threads for tasks
// and a separate blocking pool for jobs that block (registry reads, disk);
// network waits go to the HTTP client's own thread (shell/updater/http.h).
// Both pools are created on first use and live until the process ends.
//
// Nothing thrown by a task or job escapes its thread: a job that ends by an
// exception gives the error "task <id> panicked with message \"<what>\""
// ("task <id> panicked" when the exception is not a std::exception); a plain
// task that throws writes that text to standard error and the worker carries on.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "shell/base/result.h"

namespace shell::runtime {

// Runs the task on a worker thread; returns at once.
void spawn(std::move_only_function<void()> task);

// Runs `job` on the blocking pool, then `then` with its result on a worker.
// The error is the failed-job text when the job ended by an exception.
template <class T>
void spawn_blocking(std::function<T()> job, std::function<void(Result<T>)> then);

// What a blocked-on operation calls once with its outcome, from any thread.
template <class T>
using Completion = std::function<void(T)>;

// For plain threads (the update poller, tests): runs `start` on a worker and
// waits until it calls its completion. The error is the failed-job text when
// `start` throws, "task <id> was cancelled" when every copy of the completion
// is dropped without being called, and a refusal when called from a worker
// (a worker waiting on its own pool can starve it).
template <class T>
Result<T> block_on(std::function<void(Completion<T>)> start);

// True on the runtime's worker threads.
bool on_worker();
// Size of the worker pool (hardware threads, at least 2); creates it.
std::size_t worker_count();
// Threads of the blocking pool alive now; idle ones retire after a while.
std::size_t blocking_thread_count();

inline constexpr std::size_t blocking_pool_cap = 64;

namespace detail {
uint64_t next_task_id();
std::string panic_text(uint64_t id, std::exception_ptr error);
void submit_blocking(std::move_only_function<void()> job);
std::string block_on_worker_text();

template <class T>
Result<T> run_job(std::function<T()>& job, uint64_t id) {
  try {
    if constexpr (std::is_void_v<T>) {
      job();
      return {};
    } else {
      return job();
    }
  } catch (...) {
    return fail(panic_text(id, std::current_exception()));
  }
}
}  // namespace detail

template <class T>
void spawn_blocking(std::function<T()> job, std::function<void(Result<T>)> then) {
  uint64_t id = detail::next_task_id();
  detail::submit_blocking([job = std::move(job), then = std::move(then), id]() mutable {
    auto result = std::make_shared<Result<T>>(detail::run_job<T>(job, id));
    spawn([then = std::move(then), result]() mutable { then(std::move(*result)); });
  });
}

template <class T>
Result<T> block_on(std::function<void(Completion<T>)> start) {
  static_assert(!std::is_void_v<T>, "complete with a value (bool, std::monostate, ...)");
  if (on_worker()) return fail(detail::block_on_worker_text());
  uint64_t id = detail::next_task_id();

  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<Result<T>> outcome;
    void settle(Result<T> r) {
      std::lock_guard lock(mutex);
      if (outcome) return;
      outcome.emplace(std::move(r));
      cv.notify_all();
    }
  };
  // Settles as cancelled when the last copy of the completion goes away unused.
  struct Guard {
    Guard(std::shared_ptr<Shared> s, uint64_t i) : shared(std::move(s)), id(i) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { shared->settle(fail("task " + std::to_string(id) + " was cancelled")); }
    std::shared_ptr<Shared> shared;
    uint64_t id;
  };

  auto shared = std::make_shared<Shared>();
  spawn([start = std::move(start), shared, id]() mutable {
    auto guard = std::make_shared<Guard>(shared, id);
    Completion<T> done = [guard](T value) { guard->shared->settle(Result<T>(std::move(value))); };
    try {
      start(std::move(done));
    } catch (...) {
      shared->settle(fail(detail::panic_text(id, std::current_exception())));
    }
  });

  std::unique_lock lock(shared->mutex);
  shared->cv.wait(lock, [&] { return shared->outcome.has_value(); });
  return std::move(*shared->outcome);
}

}  // namespace shell::runtime
