#pragma once
// await_own_task: runs a piece of work as a detached task of its own and waits for the one
// value it hands back through a one-shot slot.
//
// The work is never cancelled by the waiter: when the waiter goes away, the work still runs
// to its end and its value is dropped. When the work ends without a value (it threw or was
// cancelled), the slot closes and the waiter gets nothing.
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "zorvik/notify.hpp"
#include "zorvik/runtime.hpp"

namespace zorvik_app::commands {

namespace own_task_detail {

template <class T>
struct Slot {
  explicit Slot(boost::asio::any_io_executor ex) : ready(std::move(ex)) {}
  std::mutex mutex;
  std::optional<T> value;  // under mutex
  zorvik::Notify ready;
};

// The sending end: closes the slot when destroyed without having sent.
template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<Slot<T>> slot) : slot_(std::move(slot)) {}
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() {
    if (!sent_) slot_->ready.close();
  }
  void send(T value) {
    {
      std::lock_guard lock(slot_->mutex);
      slot_->value = std::move(value);
    }
    sent_ = true;
    slot_->ready.notify();
  }

 private:
  std::shared_ptr<Slot<T>> slot_;
  bool sent_ = false;
};

template <class T, class Work>
boost::asio::awaitable<void> run_and_send(std::shared_ptr<Slot<T>> slot, Work work) {
  Sender<T> sender(std::move(slot));
  sender.send(co_await work());
}

}  // namespace own_task_detail

// `work` is a callable that gives an awaitable<T>; it is moved into the task, so whatever
// it captures lives until the work ends.
template <class T, class Work>
boost::asio::awaitable<std::optional<T>> await_own_task(boost::asio::any_io_executor ex, Work work) {
  auto slot = std::make_shared<own_task_detail::Slot<T>>(ex);
  zorvik::spawn_logged(ex, own_task_detail::run_and_send<T>(slot, std::move(work)), "tool command");
  co_await slot->ready.wait();
  std::lock_guard lock(slot->mutex);
  co_return std::move(slot->value);
}

}  // namespace zorvik_app::commands
