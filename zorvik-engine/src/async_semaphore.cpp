/*
 * Hands out a counted number of permits to coroutines in strict arrival order. acquire takes a
 * free permit only when nobody is queued; otherwise it queues a Waiter and suspends on it. release
 * passes a freed permit straight to the oldest waiter and marks it granted, adding to the count
 * only when the queue is empty.
 */
#include "zorvik/async_semaphore.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

namespace zorvik {

boost::asio::awaitable<AsyncSemaphore::Permit> AsyncSemaphore::acquire() {
  auto ex = co_await boost::asio::this_coro::executor;
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard lock(mutex_);
    if (permits_ > 0 && waiters_.empty()) {
      --permits_;
      co_return Permit(this);
    }
    waiter = std::make_shared<Waiter>(ex);
    waiters_.push_back(waiter);
  }
  // woken is false when the wait was cancelled, though a permit may have been granted just before.
  bool woken = co_await waiter->notify.wait();
  bool granted;
  {
    std::lock_guard lock(mutex_);
    granted = waiter->granted;
    // An ungranted waiter is still queued; left there, release would hand it a permit nobody
    // takes.
    if (!granted) std::erase(waiters_, waiter);
  }
  if (!woken) {
    // Cancelled. A permit granted in the meantime goes on to the next waiter.
    if (granted) release();
    throw boost::system::system_error(boost::asio::error::operation_aborted);
  }
  co_return Permit(this);
}

std::optional<AsyncSemaphore::Permit> AsyncSemaphore::try_acquire() {
  std::lock_guard lock(mutex_);
  if (permits_ == 0 || !waiters_.empty()) return std::nullopt;
  --permits_;
  return Permit(this);
}

size_t AsyncSemaphore::available() const {
  std::lock_guard lock(mutex_);
  return permits_;
}

void AsyncSemaphore::release() {
  std::shared_ptr<Waiter> next;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      ++permits_;
      return;
    }
    next = waiters_.front();
    waiters_.pop_front();
    next->granted = true;
  }
  next->notify.notify();
}

}  // namespace zorvik
