#pragma once
// AsyncSemaphore and AsyncMutex: locks for coroutines, held across awaits.
//
// acquire()/lock() suspend the calling coroutine (never a thread) until a permit is free;
// waiters are served first come, first served. The returned Permit gives the permit back
// when destroyed. A wait that is cancelled (for example by racing a timer with `||`) throws
// boost::system::system_error(operation_aborted) and holds nothing. The semaphore must
// outlive every Permit taken from it. Thread-safe.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "zorvik/notify.hpp"

namespace zorvik {

class AsyncSemaphore {
 public:
  class Permit {
   public:
    Permit() = default;
    explicit Permit(AsyncSemaphore* s) : sem_(s) {}
    Permit(Permit&& o) noexcept : sem_(std::exchange(o.sem_, nullptr)) {}
    Permit& operator=(Permit&& o) noexcept {
      if (this != &o) {
        reset();
        sem_ = std::exchange(o.sem_, nullptr);
      }
      return *this;
    }
    ~Permit() { reset(); }
    void reset() {
      if (sem_) std::exchange(sem_, nullptr)->release();
    }
    bool held() const { return sem_ != nullptr; }

   private:
    AsyncSemaphore* sem_ = nullptr;
  };

  explicit AsyncSemaphore(size_t permits) : permits_(permits) {}
  AsyncSemaphore(const AsyncSemaphore&) = delete;
  AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

  boost::asio::awaitable<Permit> acquire();
  // A permit when one is free now (and nobody queues), else nothing.
  std::optional<Permit> try_acquire();
  size_t available() const;

 private:
  struct Waiter {
    explicit Waiter(boost::asio::any_io_executor ex) : notify(std::move(ex)) {}
    Notify notify;
    bool granted = false;  // under mutex_
  };
  void release();

  mutable std::mutex mutex_;
  size_t permits_;                              // under mutex_
  std::deque<std::shared_ptr<Waiter>> waiters_;  // under mutex_
};

// One holder at a time; an asynchronous lock for operations that await while holding it.
class AsyncMutex {
 public:
  using Guard = AsyncSemaphore::Permit;
  AsyncMutex() : sem_(1) {}
  boost::asio::awaitable<Guard> lock() { return sem_.acquire(); }
  std::optional<Guard> try_lock() { return sem_.try_acquire(); }
  bool locked() const { return sem_.available() == 0; }

 private:
  AsyncSemaphore sem_;
};

}  // namespace zorvik
