/*
 * Implements the two thread pools behind spawn and submit_blocking. WorkerPool starts a fixed set
 * of detached threads that take tasks from one queue; BlockingPool starts a thread only when no
 * idle one is waiting, up to blocking_pool_cap, and lets idle threads retire after keep_alive.
 * Both pools are reached through function-local pointers that are never deleted, and run_task
 * wraps every task and job so nothing thrown leaves a pool thread.
 */
#include "shell/core/runtime.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <thread>
#include <vector>

namespace shell::runtime {
namespace {

// Set only by WorkerPool threads, so blocking pool threads and plain threads read false.
thread_local bool worker_thread = false;

// The id in the message is a fresh next_task_id value taken when the throw is caught, not one tied
// to the spawn.
void run_task(std::move_only_function<void()>& task) {
  try {
    task();
  } catch (...) {
    // A detached task has nobody to tell; say it where a developer looks.
    std::string text = detail::panic_text(detail::next_task_id(), std::current_exception());
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}

// Fixed-size pool; its threads never end.
class WorkerPool {
 public:
  // Threads capture this and are detached, which is why the pool object must outlive every thread.
  explicit WorkerPool(std::size_t size) : size_(size) {
    for (std::size_t i = 0; i < size; ++i) std::thread([this] { loop(); }).detach();
  }
  void push(std::move_only_function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
    }
    // Notified after the lock is released, so the woken worker can take the mutex at once.
    cv_.notify_one();
  }
  std::size_t size() const { return size_; }

 private:
  void loop() {
    worker_thread = true;
    for (;;) {
      std::move_only_function<void()> task;
      {
        std::unique_lock lock(mutex_);
        // The predicate covers spurious wakeups; the task runs after the lock scope ends, so other
        // workers keep taking tasks meanwhile.
        cv_.wait(lock, [&] { return !queue_.empty(); });
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      run_task(task);
    }
  }

  std::size_t size_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::move_only_function<void()>> queue_;
};

// Grows a thread per waiting job up to the cap; a thread idle for the keep-alive retires.
class BlockingPool {
 public:
  // An idle thread is woken if one is waiting; otherwise a new thread is started below the cap. At
  // the cap, e.g. 64 threads all busy, the job waits in the queue for the next thread that
  // finishes.
  void push(std::move_only_function<void()> job) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    if (idle_ > 0) {
      cv_.notify_one();
    } else if (threads_ < blocking_pool_cap) {
      // threads_ is counted under the lock before the thread starts, so concurrent pushes cannot
      // overshoot the cap.
      ++threads_;
      std::thread([this] { loop(); }).detach();
    }
  }
  std::size_t threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  static constexpr auto keep_alive = std::chrono::seconds(10);

  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (queue_.empty()) {
        ++idle_;
        // wait_for with a predicate returns false only when the queue is still empty after 10 s;
        // the thread then uncounts itself and exits.
        bool woke = cv_.wait_for(lock, keep_alive, [&] { return !queue_.empty(); });
        --idle_;
        if (!woke) {
          --threads_;
          return;
        }
      }
      auto job = std::move(queue_.front());
      queue_.pop_front();
      // The lock is dropped around each job so pushes and other threads are not held up while it
      // runs.
      lock.unlock();
      run_task(job);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::move_only_function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
};

// Never destroyed: detached threads may still run while the process exits.
WorkerPool& workers() {
  // hardware_concurrency may report 0 or 1; the max keeps at least two workers.
  static WorkerPool* pool = new WorkerPool(std::max<std::size_t>(2, std::thread::hardware_concurrency()));
  return *pool;
}

BlockingPool& blocking() {
  static BlockingPool* pool = new BlockingPool();
  return *pool;
}

}  // namespace

void spawn(std::move_only_function<void()> task) { workers().push(std::move(task)); }

bool on_worker() { return worker_thread; }

std::size_t worker_count() { return workers().size(); }

std::size_t blocking_thread_count() { return blocking().threads(); }

namespace detail {

uint64_t next_task_id() {
  static std::atomic<uint64_t> next{1};
  // Relaxed ordering is enough because only uniqueness matters; ids start at 1.
  return next.fetch_add(1, std::memory_order_relaxed);
}

std::string panic_text(uint64_t id, std::exception_ptr error) {
  std::string text = "task " + std::to_string(id) + " panicked";
  try {
    // Rethrowing is the way to read what(); any other exception leaves just "task <id> panicked".
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text += " with message \"" + std::string(e.what()) + "\"";
  } catch (...) {
  }
  return text;
}

void submit_blocking(std::move_only_function<void()> job) { blocking().push(std::move(job)); }

std::string block_on_worker_text() {
  return "block_on called from a runtime worker thread; await the operation inside the task instead";
}

}  // namespace detail
}  // namespace shell::runtime
