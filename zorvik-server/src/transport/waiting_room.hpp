#pragma once
// The connections of the local API that have not yet sent a request that passed the guard,
// oldest first, and the count of every open connection. Clients without the token may open
// as many connections as they like; the room keeps the number they hold bounded, so that
// a client with the token still gets in and the engine keeps descriptors for its own work.
//
// The accept loop admits each new connection; a connection leaves the room when a request
// of it passes the guard or when it ends. Closing a connection that is made to leave runs
// on that connection's strand. Any thread; the lock is held only to change the lists.
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace zorvik::api::transport {

// One connection's place. The stream pointer is set and cleared by the connection itself,
// on its strand, and read there only.
struct Seat {
  boost::asio::any_io_executor strand;
  boost::beast::tcp_stream* stream = nullptr;
  bool evicted = false;  // on the strand: made to leave before it passed the guard
  bool waiting = false;  // under the room's lock
  std::list<std::shared_ptr<Seat>>::iterator place;
};

class WaitingRoom {
 public:
  // max_waiting: the cap of connections that have not passed the guard.
  explicit WaitingRoom(size_t max_waiting) : max_waiting_(max_waiting) {}

  // Admits a connection that runs on `strand` and returns its place. At the cap, or when
  // `make_room` (the program is short of descriptors), the oldest waiting connection is
  // made to leave: closed on its strand.
  std::shared_ptr<Seat> admit(const boost::asio::any_io_executor& strand, bool make_room);

  // Makes the oldest waiting connection leave; false when none waits.
  bool evict_oldest();

  // The connection's first request passed the guard: it no longer counts as waiting. False
  // when it was made to leave meanwhile (its close is on the way).
  bool pass(Seat& seat);

  // The connection ends (whether it waited or not).
  void leave(Seat& seat);

  size_t open() const;

 private:
  // Takes the oldest waiting connection out of the list; its close runs on its strand.
  void evict_oldest_locked();

  const size_t max_waiting_;
  mutable std::mutex mutex_;
  std::list<std::shared_ptr<Seat>> waiting_;  // oldest first
  size_t open_ = 0;                           // connections admitted and not yet ended
};

}  // namespace zorvik::api::transport
