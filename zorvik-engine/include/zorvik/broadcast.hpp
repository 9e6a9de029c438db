#pragma once
// Broadcast<T>: a bounded multi-receiver channel.
//
// Every receiver sees every message sent after it subscribed. The channel keeps at most
// `capacity` messages; a receiver that falls further behind loses the oldest ones and its
// next receive reports how many it lost (Lagged), then continues with the oldest kept one.
// A message is freed as soon as every receiver has passed it (read it, lost it or gone
// away), so an idle channel whose receivers are caught up holds nothing.
// A message sent while nobody is subscribed is dropped. The channel keeps no receiver of
// its own. send() never blocks and may be called from any thread; each Receiver belongs to
// one reader at a time. When the Broadcast is destroyed, receivers drain what is left and
// then see Closed.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "zorvik/notify.hpp"

namespace zorvik {

template <class T>
struct Received {
  enum class Kind { value, lagged, closed, empty };
  Kind kind = Kind::empty;
  std::optional<T> value;  // set for Kind::value
  uint64_t lagged = 0;     // messages lost, for Kind::lagged

  bool has_value() const { return kind == Kind::value; }
};

template <class T>
class Broadcast {
  struct Shared {
    explicit Shared(size_t cap) : capacity(cap) {}
    std::mutex mutex;
    const size_t capacity;
    std::deque<T> buffer;  // messages numbered head .. head + buffer.size() - 1
    uint64_t head = 0;
    std::multiset<uint64_t> positions;  // the next message of each receiver
    bool closed = false;
    std::vector<std::weak_ptr<Notify>> waiters;

    uint64_t end() const { return head + buffer.size(); }
    // Frees the messages every receiver has passed. Caller holds the mutex.
    void drop_passed() {
      const uint64_t oldest_wanted = positions.empty() ? end() : *positions.begin();
      while (head < oldest_wanted && !buffer.empty()) {
        buffer.pop_front();
        ++head;
      }
    }
    // Moves one receiver from `from` to `to`. Caller holds the mutex.
    void move_position(uint64_t from, uint64_t to) {
      positions.erase(positions.find(from));
      positions.insert(to);
      drop_passed();
    }
  };

 public:
  class Receiver {
   public:
    Receiver() = default;
    Receiver(Receiver&& o) noexcept { *this = std::move(o); }
    Receiver& operator=(Receiver&& o) noexcept {
      if (this != &o) {
        release();
        shared_ = std::move(o.shared_);
        next_ = o.next_;
        notify_ = std::move(o.notify_);
      }
      return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    // The next message, a lag report, Closed, or Empty when nothing is waiting. Never blocks.
    Received<T> try_recv() {
      Received<T> r;
      if (!shared_) {
        r.kind = Received<T>::Kind::closed;
        return r;
      }
      std::lock_guard lock(shared_->mutex);
      Shared& s = *shared_;
      const uint64_t at = next_;
      if (at < s.head) {
        r.kind = Received<T>::Kind::lagged;
        r.lagged = s.head - at;
        next_ = s.head;
        s.move_position(at, next_);
        return r;
      }
      if (at < s.end()) {
        r.kind = Received<T>::Kind::value;
        // The last receiver to pass the oldest message takes it instead of a copy; a
        // receiver still behind the oldest (one that lagged) will read it after its report.
        if (at == s.head && s.positions.count(at) == 1 && *s.positions.begin() == at)
          r.value = std::move(s.buffer.front());
        else
          r.value = s.buffer[at - s.head];
        ++next_;
        s.move_position(at, next_);
        return r;
      }
      r.kind = s.closed ? Received<T>::Kind::closed : Received<T>::Kind::empty;
      return r;
    }

    // What try_recv_some took besides its messages.
    struct Taken {
      uint64_t lagged = 0;  // messages lost before the ones taken
      bool closed = false;  // nothing left, and the channel is closed
    };

    // Appends up to `max` waiting messages to `out`, exactly as that many calls of try_recv
    // would give them (a lag report first), under one lock. Never blocks.
    Taken try_recv_some(std::vector<T>& out, size_t max) {
      return try_recv_some(out, max, [](const T&) { return true; });
    }

    // The same, stopping before the first message that `fits` refuses (it stays for the next
    // call). `fits` is called under the channel's lock, once per message, in order.
    template <class Fits>
    Taken try_recv_some(std::vector<T>& out, size_t max, Fits&& fits) {
      Taken t;
      if (!shared_) {
        t.closed = true;
        return t;
      }
      std::lock_guard lock(shared_->mutex);
      Shared& s = *shared_;
      uint64_t at = next_;
      s.positions.erase(s.positions.find(at));
      if (at < s.head) {
        t.lagged = s.head - at;
        at = s.head;
      }
      // A message no other receiver still needs is taken instead of copied.
      const uint64_t others = s.positions.empty() ? s.end() : *s.positions.begin();
      for (; at < s.end() && max > 0; ++at, --max) {
        auto& m = s.buffer[at - s.head];
        if (!fits(std::as_const(m))) break;
        if (at < others) out.push_back(std::move(m));
        else out.push_back(m);
      }
      t.closed = at == s.end() && s.closed;
      next_ = at;
      s.positions.insert(next_);
      s.drop_passed();
      return t;
    }

    // Waits until try_recv would give something other than Empty, without taking it.
    // Returns false when the wait is cancelled. Lets one task wait on several channels at
    // once and then drain each of them.
    boost::asio::awaitable<bool> ready() {
      for (;;) {
        if (!shared_) co_return true;
        {
          std::lock_guard lock(shared_->mutex);
          if (next_ != shared_->end() || shared_->closed) co_return true;
        }
        if (!notify_) {
          notify_ = std::make_shared<Notify>(co_await boost::asio::this_coro::executor);
          std::lock_guard lock(shared_->mutex);
          shared_->waiters.push_back(notify_);
          continue;  // re-check: a message may have come before we registered
        }
        if (!co_await notify_->wait()) co_return false;
      }
    }

    // Waits for the next message, lag report or Closed. Honours cancellation (the wait
    // then ends with Closed for this call only).
    boost::asio::awaitable<Received<T>> recv() {
      for (;;) {
        auto r = try_recv();
        if (r.kind != Received<T>::Kind::empty) co_return r;
        if (!co_await ready()) {
          Received<T> closed;
          closed.kind = Received<T>::Kind::closed;
          co_return closed;
        }
      }
    }

   private:
    friend class Broadcast;
    Receiver(std::shared_ptr<Shared> s, uint64_t next) : shared_(std::move(s)), next_(next) {}
    void release() {
      if (!shared_) return;
      std::lock_guard lock(shared_->mutex);
      shared_->positions.erase(shared_->positions.find(next_));
      shared_->drop_passed();
      std::erase_if(shared_->waiters, [&](auto& w) {
        auto p = w.lock();
        return !p || p == notify_;
      });
      shared_.reset();
    }

    std::shared_ptr<Shared> shared_;
    uint64_t next_ = 0;
    std::shared_ptr<Notify> notify_;
  };

  explicit Broadcast(size_t capacity) : shared_(std::make_shared<Shared>(capacity == 0 ? 1 : capacity)) {}
  Broadcast(const Broadcast&) = delete;
  Broadcast& operator=(const Broadcast&) = delete;
  ~Broadcast() {
    std::vector<std::shared_ptr<Notify>> wake;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->closed = true;
      wake = live_waiters();
    }
    for (auto& n : wake) n->notify();
  }

  // Sends to every current receiver; returns how many there are (0: the message is dropped).
  size_t send(T message) {
    std::vector<std::shared_ptr<Notify>> wake;
    size_t receivers;
    {
      std::lock_guard lock(shared_->mutex);
      receivers = shared_->positions.size();
      if (receivers == 0) return 0;
      shared_->buffer.push_back(std::move(message));
      if (shared_->buffer.size() > shared_->capacity) {
        shared_->buffer.pop_front();
        ++shared_->head;
      }
      wake = live_waiters();
    }
    for (auto& n : wake) n->notify();  // outside the lock
    return receivers;
  }

  // Sends `messages` in order as if one by one, with one wake-up of the receivers for all.
  size_t send_all(std::vector<T> messages) {
    std::vector<std::shared_ptr<Notify>> wake;
    size_t receivers;
    {
      std::lock_guard lock(shared_->mutex);
      receivers = shared_->positions.size();
      if (receivers == 0 || messages.empty()) return receivers;
      for (auto& m : messages) {
        shared_->buffer.push_back(std::move(m));
        if (shared_->buffer.size() > shared_->capacity) {
          shared_->buffer.pop_front();
          ++shared_->head;
        }
      }
      wake = live_waiters();
    }
    for (auto& n : wake) n->notify();
    return receivers;
  }

  Receiver subscribe() {
    std::lock_guard lock(shared_->mutex);
    const uint64_t next = shared_->end();
    shared_->positions.insert(next);
    return Receiver(shared_, next);
  }

  size_t receiver_count() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->positions.size();
  }

 private:
  // Caller holds the mutex.
  std::vector<std::shared_ptr<Notify>> live_waiters() {
    std::vector<std::shared_ptr<Notify>> out;
    out.reserve(shared_->waiters.size());
    for (auto& w : shared_->waiters)
      if (auto p = w.lock()) out.push_back(std::move(p));
    return out;
  }

  std::shared_ptr<Shared> shared_;
};

}  // namespace zorvik
