#include "transport/waiting_room.hpp"

#include <algorithm>

#include <boost/asio/post.hpp>

namespace zorvik::api::transport {

std::shared_ptr<Seat> WaitingRoom::admit(const boost::asio::any_io_executor& strand,
                                         std::chrono::steady_clock::time_point connected) {
  std::lock_guard lock(mutex_);
  auto seat = std::make_shared<Seat>();
  seat->strand = strand;
  seat->connected = connected;
  seat->waiting = true;
  seat->place = waiting_.insert(waiting_.end(), seat);
  ++open_;
  return seat;
}

bool WaitingRoom::full() const {
  std::lock_guard lock(mutex_);
  return waiting_.size() + closing_ >= max_waiting_;
}

bool WaitingRoom::make_room() {
  std::lock_guard lock(mutex_);
  auto chosen = std::find_if(waiting_.begin(), waiting_.end(), [](const auto& seat) { return seat->refused; });
  if (chosen == waiting_.end()) {
    // Oldest first: the list is in the order of admission, which is nearly that of connects
    // (the kernel's queue is first in, first out).
    const auto due = std::chrono::steady_clock::now() - header_grace_;
    chosen = std::find_if(waiting_.begin(), waiting_.end(), [&](const auto& seat) { return seat->connected <= due; });
  }
  if (chosen == waiting_.end()) return false;
  std::shared_ptr<Seat> seat = std::move(*chosen);
  waiting_.erase(chosen);
  seat->waiting = false;
  seat->closing = true;
  ++closing_;
  // The seat's stream lives on its strand; the connection clears the pointer there when it
  // ends, so the close below finds either the stream or nothing.
  boost::asio::post(seat->strand, [seat] {
    seat->evicted = true;
    if (seat->stream) {
      boost::system::error_code ec;
      seat->stream->socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
      seat->stream->cancel();
    }
  });
  return true;
}

bool WaitingRoom::empty() const {
  std::lock_guard lock(mutex_);
  return waiting_.empty();
}

void WaitingRoom::refused(Seat& seat) {
  std::lock_guard lock(mutex_);
  seat.refused = true;
}

bool WaitingRoom::pass(Seat& seat) {
  std::lock_guard lock(mutex_);
  if (!seat.waiting) return false;
  waiting_.erase(seat.place);
  seat.waiting = false;
  return true;
}

void WaitingRoom::leave(Seat& seat) {
  std::lock_guard lock(mutex_);
  if (seat.waiting) {
    seat.waiting = false;
    waiting_.erase(seat.place);  // drops the list's reference; the caller holds its own
  } else if (seat.closing) {
    seat.closing = false;
    --closing_;
  }
  --open_;
}

size_t WaitingRoom::open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

}  // namespace zorvik::api::transport
