#pragma once
// Notify: a wake-up signal for one waiting coroutine, safe to raise from any thread.
//
// `notify()` stores at most one pending wake-up, so a notify that comes before the wait is
// not lost and many notifies before one wait wake it once. `wait()` completes with an error
// when the Notify is closed or the wait is cancelled (for example by racing a timer with `||`).
// The channels, the watch value and the async locks are built on it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>

namespace zorvik {

class Notify {
 public:
  explicit Notify(boost::asio::any_io_executor ex) : ch_(std::move(ex), 1) {}

  // Wakes the waiter (or the next one to wait). Never blocks.
  void notify() { ch_.try_send(boost::system::error_code{}); }

  // Ends every current and future wait with an error.
  void close() { ch_.close(); }

  // Completes at the next notify. Returns false when closed or cancelled.
  boost::asio::awaitable<bool> wait();

 private:
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> ch_;
};

}  // namespace zorvik
