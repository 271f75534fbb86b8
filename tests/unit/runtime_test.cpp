/*
 * Exercises the process-wide task runtime. spawn runs closures on a pool of at least two workers.
 * spawn_blocking runs a job off the workers and passes its Result to a continuation on a worker.
 * block_on waits on a non-worker thread for the first value given to its Completion. Thrown
 * exceptions and dropped completions come back as error texts such as "task N panicked" or "task N
 * was cancelled". Every wait goes through wait(), bounded by the shared patience.
 */
#include "shell/core/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

#include "support/patience.h"

using namespace std::chrono_literals;
namespace rt = shell::runtime;

namespace {

// EXPECT_EQ only records a timeout. The get() that follows still blocks until the value arrives.
template <class T>
T wait(std::future<T>& f) {
  EXPECT_EQ(f.wait_for(shell::testing::patience), std::future_status::ready);
  return f.get();
}

}  // namespace

TEST(Runtime, PoolHasAtLeastTwoWorkersAndTasksRunOnThem) {
  EXPECT_GE(rt::worker_count(), 2u);
  EXPECT_FALSE(rt::on_worker());
  std::promise<bool> p;
  auto f = p.get_future();
  // on_worker is read inside the task, so the promise reports whether the task itself ran on a
  // worker, unlike the test thread checked above.
  rt::spawn([&] { p.set_value(rt::on_worker()); });
  EXPECT_TRUE(wait(f));
}

TEST(Runtime, TasksRunConcurrently) {
  // Two tasks that each wait for the other only finish if both run at once.
  std::atomic<int> arrived{0};
  std::promise<void> done1, done2;
  auto rendezvous = [&](std::promise<void>& done) {
    ++arrived;
    // The spin is bounded by patience, so if the tasks are not run at once the first one stops
    // waiting instead of hanging the test.
    auto until = std::chrono::steady_clock::now() + shell::testing::patience;
    while (arrived.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    done.set_value();
  };
  rt::spawn([&] { rendezvous(done1); });
  rt::spawn([&] { rendezvous(done2); });
  auto f1 = done1.get_future(), f2 = done2.get_future();
  wait(f1);
  wait(f2);
  EXPECT_EQ(arrived.load(), 2);
}

TEST(Runtime, ThrowingTaskDoesNotKillTheWorkers) {
  // Twice as many throwing tasks as there are workers are queued ahead of it. The later task still
  // returning 7 shows that the thrown exceptions did not stop the pool from taking work.
  for (std::size_t i = 0; i < rt::worker_count() * 2; ++i) rt::spawn([] { throw std::runtime_error("boom"); });
  std::promise<int> p;
  auto f = p.get_future();
  rt::spawn([&] { p.set_value(7); });
  EXPECT_EQ(wait(f), 7);
}

TEST(Runtime, SpawnBlockingRunsOffTheWorkersAndContinuesOnOne) {
  std::promise<std::pair<bool, shell::Result<int>>> p;
  auto f = p.get_future();
  // The flag starts true, so only a job that really ran off a worker can make the expectation
  // pass.
  std::atomic<bool> job_on_worker{true};
  rt::spawn_blocking<int>(
      [&] {
        job_on_worker = rt::on_worker();
        return 41 + 1;
      },
      [&](shell::Result<int> r) { p.set_value({rt::on_worker(), r}); });
  auto [then_on_worker, result] = wait(f);
  EXPECT_FALSE(job_on_worker.load());
  EXPECT_TRUE(then_on_worker);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 42);
  EXPECT_GE(rt::blocking_thread_count(), 1u);
}

TEST(Runtime, FailedJobTexts) {
  // The task number can be any digits. The thrown exception's what() text is quoted after "with
  // message".
  std::regex with_message(R"(task \d+ panicked with message "registry gone")");
  std::promise<shell::Result<int>> p1;
  auto f1 = p1.get_future();
  rt::spawn_blocking<int>([]() -> int { throw std::runtime_error("registry gone"); },
                          [&](shell::Result<int> r) { p1.set_value(r); });
  auto r1 = wait(f1);
  ASSERT_FALSE(r1.has_value());
  EXPECT_TRUE(std::regex_match(r1.error(), with_message)) << r1.error();

  std::promise<shell::Status> p2;
  auto f2 = p2.get_future();
  // A thrown int is not a std::exception, so the expected text is only "task N panicked" with no
  // message part.
  rt::spawn_blocking<void>([] { throw 5; }, [&](shell::Status r) { p2.set_value(r); });
  auto r2 = wait(f2);
  ASSERT_FALSE(r2.has_value());
  EXPECT_TRUE(std::regex_match(r2.error(), std::regex(R"(task \d+ panicked)"))) << r2.error();
}

TEST(Runtime, BlockingJobsDoNotHoldWorkers) {
  // More sleeping jobs than workers: a plain task must still get through.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> finished{0};
  // worker_count()+2 blocking jobs all wait on the same shared future. If they occupied the
  // workers, the plain task spawned below could never run, and wait(f) would time out.
  for (std::size_t i = 0; i < rt::worker_count() + 2; ++i)
    rt::spawn_blocking<int>(
        [released] {
          released.wait();
          return 0;
        },
        [&](shell::Result<int>) { ++finished; });
  std::promise<void> ran;
  auto f = ran.get_future();
  rt::spawn([&] { ran.set_value(); });
  wait(f);
  // The jobs are released only after the plain task has run. wait_until then polls until every
  // continuation has counted itself.
  release.set_value();
  shell::testing::wait_until([&] { return finished.load() == int(rt::worker_count() + 2); });
  EXPECT_EQ(finished.load(), int(rt::worker_count() + 2));
}

TEST(Runtime, BlockOnWaitsForTheCompletion) {
  // block_on passes the start function a Completion. Here it is called later from a continuation
  // on a worker, and block_on returns that value, 9.
  auto r = rt::block_on<int>([](rt::Completion<int> done) {
    rt::spawn_blocking<int>([] { return 9; }, [done](shell::Result<int> v) { done(v.value_or(-1)); });
  });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 9);
}

TEST(Runtime, BlockOnFailures) {
  auto thrown = rt::block_on<int>([](rt::Completion<int>) { throw std::logic_error("bad start"); });
  ASSERT_FALSE(thrown.has_value());
  EXPECT_TRUE(std::regex_match(thrown.error(), std::regex(R"(task \d+ panicked with message "bad start")")))
      << thrown.error();

  // The Completion is dropped without being called, which is reported as "was cancelled" instead
  // of waiting for ever.
  auto dropped = rt::block_on<int>([](rt::Completion<int>) {});
  ASSERT_FALSE(dropped.has_value());
  EXPECT_TRUE(std::regex_match(dropped.error(), std::regex(R"(task \d+ was cancelled)"))) << dropped.error();

  // Only the first completion counts.
  auto twice = rt::block_on<int>([](rt::Completion<int> done) {
    done(1);
    done(2);
  });
  EXPECT_EQ(twice.value_or(0), 1);
}

TEST(Runtime, BlockOnIsRefusedOnAWorker) {
  std::promise<shell::Result<int>> p;
  auto f = p.get_future();
  // block_on is called from inside a spawned task. It returns an error mentioning "worker" instead
  // of blocking a pool thread.
  rt::spawn([&] { p.set_value(rt::block_on<int>([](rt::Completion<int> done) { done(1); })); });
  auto r = wait(f);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("worker"), std::string::npos) << r.error();
}
