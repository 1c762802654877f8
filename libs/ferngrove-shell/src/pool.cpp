#include "ferngrove/shell/pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>

namespace ferngrove::shell {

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
  }
  cv_.notify_all();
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
  {
    std::lock_guard lock(mu_);
    if (stop_) return;
    jobs_.push_back(std::move(job));
    if (idle_ < jobs_.size() && live_ < max_) spawn_locked();
  }
  cv_.notify_one();
}

size_t ThreadPool::thread_count() const {
  std::lock_guard lock(mu_);
  return live_;
}

void ThreadPool::loop(bool permanent) {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    bool woke = true;
    if (permanent)
      cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
    else
      woke = cv_.wait_for(lock, std::chrono::seconds(10), [&] { return stop_ || !jobs_.empty(); });
    --idle_;
    if (stop_ || !woke) break;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // captured state goes before the lock is taken again
    lock.lock();
  }
  --live_;
}

}  // namespace ferngrove::shell
