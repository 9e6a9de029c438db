#pragma once
// Watch<T>: one current value that readers can copy at any time and wait to change.
//
// set() stores a new value and wakes every waiting receiver; a receiver that was slow sees
// only the newest value (intermediate ones are not queued). All calls are thread-safe.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "zorvik/notify.hpp"

namespace zorvik {

template <class T>
class Watch {
  struct Shared {
    explicit Shared(T v) : value(std::move(v)) {}
    mutable std::mutex mutex;
    T value;
    uint64_t version = 0;
    std::vector<std::weak_ptr<Notify>> waiters;
  };

 public:
  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<Shared> s) : shared_(std::move(s)) {
      std::lock_guard lock(shared_->mutex);
      seen_ = shared_->version;
    }
    // The current value; marks it as seen.
    T borrow_and_update() {
      std::lock_guard lock(shared_->mutex);
      seen_ = shared_->version;
      return shared_->value;
    }
    // Completes when a value newer than the last seen one was set. False when cancelled.
    boost::asio::awaitable<bool> changed() {
      auto ex = co_await boost::asio::this_coro::executor;
      for (;;) {
        {
          std::lock_guard lock(shared_->mutex);
          if (shared_->version != seen_) {
            seen_ = shared_->version;
            co_return true;
          }
          if (!notify_) {
            notify_ = std::make_shared<Notify>(ex);
            shared_->waiters.push_back(notify_);
            continue;
          }
        }
        if (!co_await notify_->wait()) co_return false;
      }
    }

   private:
    std::shared_ptr<Shared> shared_;
    uint64_t seen_ = 0;
    std::shared_ptr<Notify> notify_;
  };

  explicit Watch(T initial) : shared_(std::make_shared<Shared>(std::move(initial))) {}

  T get() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->value;
  }

  void set(T value) {
    std::vector<std::shared_ptr<Notify>> wake;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->value = std::move(value);
      ++shared_->version;
      std::erase_if(shared_->waiters, [&](auto& w) {
        auto p = w.lock();
        if (p) wake.push_back(std::move(p));
        return !p;
      });
    }
    for (auto& n : wake) n->notify();
  }

  Receiver subscribe() const { return Receiver(shared_); }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace zorvik
