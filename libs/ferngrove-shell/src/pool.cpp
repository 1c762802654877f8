#include "ferngrove/shell/pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>

namespace ferngrove::shell {

namespace {
constexpr auto kIdleEnd = std::chrono::seconds(10);
}

ThreadPool::ThreadPool(std::string name, size_t min_threads, size_t max_threads)
    : name_(std::move(name)), min_(min_threads), max_(std::max(min_threads, max_threads)) {
  std::lock_guard lock(mu_);
  for (size_t i = 0; i < min_; ++i) spawn_locked();
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    jobs_.clear();
    for (Idle* i : idle_) i->cv.notify_one();
    idle_.clear();
  }
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

size_t ThreadPool::worker_count() {
  return std::max<size_t>(2, std::thread::hardware_concurrency());
}

void ThreadPool::spawn_locked() {
  bool permanent = live_ < min_;
  ++live_;
  threads_.emplace_back([this, permanent] { loop(permanent); });
  std::string n = name_.substr(0, 15);
  pthread_setname_np(threads_.back().native_handle(), n.c_str());
}

void ThreadPool::submit(std::function<void()> job) {
  std::lock_guard lock(mu_);
  if (stop_) return;
  jobs_.push_back(std::move(job));
  if (!idle_.empty()) {
    // Notified under the lock: the waiter lives on its thread's stack and
    // must not be gone before it is told.
    Idle* last = idle_.back();
    idle_.pop_back();
    last->woken = true;
    last->cv.notify_one();
  } else if (live_ < max_) {
    spawn_locked();
  }
  // Otherwise every thread is busy and the first to finish takes the job.
}

size_t ThreadPool::thread_count() const {
  std::lock_guard lock(mu_);
  return live_;
}

size_t ThreadPool::idle_count() const {
  std::lock_guard lock(mu_);
  return idle_.size();
}

void ThreadPool::loop(bool permanent) {
  Idle self;
  std::unique_lock lock(mu_);
  for (;;) {
    if (stop_) break;
    if (!jobs_.empty()) {
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // captured state goes before the lock is taken again
      lock.lock();
      continue;
    }
    self.woken = false;
    idle_.push_back(&self);
    auto woke = [&] { return self.woken || stop_; };
    if (permanent) {
      self.cv.wait(lock, woke);
    } else if (!self.cv.wait_for(lock, kIdleEnd, woke)) {
      // Idle too long: leave, unless a job chose this thread meanwhile
      // (then the wait would have seen it).
      idle_.erase(std::find(idle_.begin(), idle_.end(), &self));
      break;
    }
    // Woken for a job that another thread may have taken already: look again.
  }
  --live_;
}

}  // namespace ferngrove::shell
