#include "ferngrove/shell/pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace shell = ferngrove::shell;

namespace {

// A gate jobs wait at until it is opened, and a count of what arrived.
class Gate {
 public:
  void wait() {
    std::unique_lock l(mu_);
    ++arrived_;
    cv_.notify_all();
    cv_.wait(l, [&] { return open_; });
  }
  void open() {
    std::lock_guard l(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void until_arrived(int n) {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return arrived_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  int arrived_ = 0;
};

// Runs one job and waits for it; returns the thread it ran on.
std::thread::id run_one(shell::ThreadPool& pool) {
  std::promise<std::thread::id> ran;
  auto got = ran.get_future();
  pool.submit([&] { ran.set_value(std::this_thread::get_id()); });
  return got.get();
}

void until_idle(const shell::ThreadPool& pool, size_t n) {
  while (pool.idle_count() < n) std::this_thread::yield();
}

TEST(ThreadPool, JobsStartInTheOrderSubmitted) {
  shell::ThreadPool pool("t", 1, 1);
  Gate gate;
  std::mutex mu;
  std::vector<int> order;
  pool.submit([&] { gate.wait(); });
  gate.until_arrived(1);
  for (int i = 0; i < 50; ++i)
    pool.submit([&, i] {
      std::lock_guard l(mu);
      order.push_back(i);
    });
  gate.open();
  std::promise<void> last;
  pool.submit([&] { last.set_value(); });
  last.get_future().get();
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(ThreadPool, ALongJobHoldsUpNoOtherWhileAThreadIsFree) {
  shell::ThreadPool pool("t", 2, 2);
  Gate gate;
  pool.submit([&] { gate.wait(); });
  gate.until_arrived(1);
  // The long job's thread went idle last before it took that job; the quick
  // one must go to the other thread, not wait behind it.
  for (int i = 0; i < 5; ++i) run_one(pool);
  gate.open();
}

TEST(ThreadPool, GrowsWhileAllAreBusyUpToItsMost) {
  shell::ThreadPool pool("t", 0, 3);
  EXPECT_EQ(pool.thread_count(), 0u);
  Gate gate;
  std::atomic<int> done{0};
  for (int i = 0; i < 5; ++i)
    pool.submit([&] {
      gate.wait();
      ++done;
    });
  gate.until_arrived(3);
  EXPECT_EQ(pool.thread_count(), 3u);
  gate.open();
  // The two beyond the most run once a thread is free.
  gate.until_arrived(5);
  while (done < 5) std::this_thread::yield();
}

TEST(ThreadPool, TheThreadIdleLastTakesTheNextJob) {
  shell::ThreadPool pool("t", 4, 4);
  until_idle(pool, 4);
  // One call at a time: every call on the same thread.
  const std::thread::id first = run_one(pool);
  for (int i = 0; i < 20; ++i) {
    until_idle(pool, 4);
    EXPECT_EQ(run_one(pool), first) << "call " << i;
  }
  // Two at once, the second finishing last: the next call goes to it.
  Gate a, b;
  std::promise<std::thread::id> second_thread;
  pool.submit([&] { a.wait(); });
  pool.submit([&] {
    b.wait();
    second_thread.set_value(std::this_thread::get_id());
  });
  a.until_arrived(1);
  b.until_arrived(1);
  a.open();
  until_idle(pool, 3);
  b.open();
  const std::thread::id last = second_thread.get_future().get();
  until_idle(pool, 4);
  EXPECT_EQ(run_one(pool), last);
}

TEST(ThreadPool, EveryThreadServesWhenJobsComeTogether) {
  shell::ThreadPool pool("t", 4, 4);
  Gate gate;
  std::mutex mu;
  std::set<std::thread::id> threads;
  for (int i = 0; i < 4; ++i)
    pool.submit([&] {
      {
        std::lock_guard l(mu);
        threads.insert(std::this_thread::get_id());
      }
      gate.wait();
    });
  gate.until_arrived(4);
  EXPECT_EQ(threads.size(), 4u);
  gate.open();
}

TEST(ThreadPool, GoesAwayWithIdleAndBusyThreads) {
  Gate gate;
  std::atomic<bool> finished{false};
  std::thread opener;
  {
    shell::ThreadPool pool("t", 1, 4);
    pool.submit([&] {
      gate.wait();
      finished = true;
    });
    gate.until_arrived(1);
    run_one(pool);  // on a second thread, idle when the pool goes
    opener = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      gate.open();
    });
  }
  opener.join();
  // The running job was joined, not abandoned.
  EXPECT_TRUE(finished);
}

}  // namespace
