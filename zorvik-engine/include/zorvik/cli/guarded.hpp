#pragma once
// Guarded<T>: a value behind its own blocking mutex.
//
// lock() gives a handle that holds the mutex for as long as it lives and reaches the value
// through * and ->; with(f) runs f on the value under the mutex and returns its result.
// Never hold a handle across an await. Thread-safe.

#include <mutex>
#include <utility>

namespace zorvik {

template <class T>
class Guarded {
 public:
  class Locked {
   public:
    Locked(std::mutex& m, T& v) : lock_(m), value_(&v) {}
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Locked lock() { return Locked(mutex_, value_); }
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }
  // A copy of the value taken under the mutex.
  T copy() {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  std::mutex mutex_;
  T value_;  // under mutex_
};

}  // namespace zorvik
