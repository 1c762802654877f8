// A mutex with a poisoned flag: a lock released while an exception unwinds
// marks the guarded value as possibly half-changed, and every later lock is
// refused. C++ mutexes forget this; the registry's callers must not.
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace ferngrove::scaffold {

template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Lock&& o) noexcept
        : lk_(std::move(o.lk_)), g_(std::exchange(o.g_, nullptr)), exceptions_(o.exceptions_) {}
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (g_ && lk_.owns_lock() && std::uncaught_exceptions() > exceptions_) g_->poisoned_ = true;
    }
    T& operator*() { return g_->value_; }
    T* operator->() { return &g_->value_; }

   private:
    friend class Guarded;
    Lock(Guarded& g) : lk_(g.mu_), g_(&g), exceptions_(std::uncaught_exceptions()) {}
    std::unique_lock<std::mutex> lk_;
    Guarded* g_;
    int exceptions_;
  };

  // A lock for reading only: it honours the poisoned flag but never sets
  // it, since a reader unwinding has changed nothing (and so it skips the
  // exception count a Lock takes on both ends, which a statement command
  // would pay on every call).
  class ReadLock {
   public:
    const T& operator*() const { return g_->value_; }
    const T* operator->() const { return &g_->value_; }

   private:
    friend class Guarded;
    explicit ReadLock(Guarded& g) : lk_(g.mu_), g_(&g) {}
    std::unique_lock<std::mutex> lk_;
    const Guarded* g_;
  };

  Guarded() = default;
  template <class... A>
  explicit Guarded(std::in_place_t, A&&... a) : value_(std::forward<A>(a)...) {}

  // nullopt when poisoned (the mutex is released again at once).
  std::optional<Lock> lock() {
    Lock l(*this);
    if (poisoned_) return std::nullopt;
    return std::optional<Lock>(std::move(l));
  }
  std::optional<ReadLock> read() {
    std::optional<ReadLock> l(ReadLock(*this));
    if (poisoned_) return std::nullopt;
    return l;
  }

 private:
  std::mutex mu_;
  bool poisoned_ = false;  // read and written under mu_
  T value_{};
};

}  // namespace ferngrove::scaffold
