// Thread pools for command tasks and for blocking work. Jobs never touch GTK
// or WebKit; they hand results back to the event loop through the host.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ferngrove::shell {

class ThreadPool {
 public:
  // min_threads start at once; the pool grows while every thread is busy, up
  // to max_threads, and threads beyond min_threads end after idling.
  //
  // Jobs start in the order they were submitted. The thread that went idle
  // last takes the next job: its core's caches still hold what the last job
  // touched (a database connection's pages, its statements, the allocator's
  // arena of that thread), where the thread idle longest would start cold.
  ThreadPool(std::string name, size_t min_threads, size_t max_threads);
  ~ThreadPool();  // drains nothing: pending jobs are dropped, running ones joined
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void submit(std::function<void()> job);
  size_t thread_count() const;
  // Threads waiting for a job.
  size_t idle_count() const;

  // One thread per core, at least two.
  static size_t worker_count();

 private:
  // An idle thread waits on its own condition, so that a job wakes exactly
  // the thread chosen for it.
  struct Idle {
    std::condition_variable cv;
    bool woken = false;
  };

  void spawn_locked();
  void loop(bool permanent);

  std::string name_;
  size_t min_, max_;
  mutable std::mutex mu_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::vector<Idle*> idle_;  // the last to go idle at the back
  size_t live_ = 0;
  bool stop_ = false;
};

}  // namespace ferngrove::shell
