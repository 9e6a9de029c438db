#include "transport/waiting_room.hpp"

#include <boost/asio/post.hpp>

namespace zorvik::api::transport {

std::shared_ptr<Seat> WaitingRoom::admit(const boost::asio::any_io_executor& strand, bool make_room) {
  std::lock_guard lock(mutex_);
  if ((make_room || waiting_.size() >= max_waiting_) && !waiting_.empty()) evict_oldest_locked();
  auto seat = std::make_shared<Seat>();
  seat->strand = strand;
  seat->waiting = true;
  seat->place = waiting_.insert(waiting_.end(), seat);
  ++open_;
  return seat;
}

bool WaitingRoom::evict_oldest() {
  std::lock_guard lock(mutex_);
  if (waiting_.empty()) return false;
  evict_oldest_locked();
  return true;
}

void WaitingRoom::evict_oldest_locked() {
  std::shared_ptr<Seat> oldest = std::move(waiting_.front());
  waiting_.pop_front();
  oldest->waiting = false;
  // The seat's stream lives on its strand; the connection clears the pointer there when it
  // ends, so the close below finds either the stream or nothing.
  boost::asio::post(oldest->strand, [oldest] {
    oldest->evicted = true;
    if (oldest->stream) {
      boost::system::error_code ec;
      oldest->stream->socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
      oldest->stream->cancel();
    }
  });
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
  }
  --open_;
}

size_t WaitingRoom::open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

}  // namespace zorvik::api::transport
