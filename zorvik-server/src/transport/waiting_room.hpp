#pragma once
// The connections of the local API that have not yet sent a request that passed the guard,
// oldest first, and the count of every open connection. Clients without the token may open
// as many connections as they like; the room keeps the number they hold bounded, so that
// a client with the token still gets in and the engine keeps descriptors for its own work.
//
// A full room makes room only by closing a connection that has shown it is not a client
// with the token about to send its request: one whose request was refused, else the oldest
// whose headers have not all come (nothing sent yet, or part) a short grace after it
// connected. Nothing else tells a silent flood from a client about to write: a client
// writes its request at once, or a moment after it connects, and the grace covers that
// moment however fast others come and go. The grace counts from the connect, the time in
// the kernel's queue included, so that a flood of connections that send nothing turns over
// as fast as it is taken, and a client queued behind it gets in quickly. When nobody may
// be closed, new connections wait in the kernel's queue, holding none of our descriptors,
// until a place frees.
//
// The accept loop admits each new connection; a connection leaves the room when a request
// of it passes the guard or when it ends. Closing a connection that is made to leave runs
// on that connection's strand. Any thread; the lock is held only to change or look
// through the lists.
#include <chrono>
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
  // Under the room's lock:
  bool waiting = false;
  bool closing = false;  // made to leave, and not yet ended
  bool refused = false;  // a request of it was refused
  std::chrono::steady_clock::time_point connected;  // when the client connected
  std::list<std::shared_ptr<Seat>>::iterator place;
};

class WaitingRoom {
 public:
  // max_waiting: the cap of connections that have not passed the guard. header_grace: how
  // long after it connected a connection keeps its place while its headers have not all come.
  WaitingRoom(size_t max_waiting, std::chrono::milliseconds header_grace)
      : max_waiting_(max_waiting), header_grace_(header_grace) {}

  // Admits a connection that runs on `strand`, connected at `connected`, and returns its
  // place. The caller has made sure there is room (full(), make_room()).
  std::shared_ptr<Seat> admit(const boost::asio::any_io_executor& strand,
                              std::chrono::steady_clock::time_point connected);

  // True when max_waiting connections wait or are being closed after they were made to
  // leave (each holds a descriptor until its close has run).
  bool full() const;

  // Makes one waiting connection leave, closed on its strand: the oldest whose request was
  // refused, else the oldest that connected header_grace or longer ago. False when no
  // waiting connection may be closed.
  bool make_room();

  // True when no connection waits.
  bool empty() const;

  // A request of the connection was refused; its next request has not begun.
  void refused(Seat& seat);

  // The connection's first request passed the guard: it no longer counts as waiting. False
  // when it was made to leave meanwhile (its close is on the way).
  bool pass(Seat& seat);

  // The connection ends (whether it waited or not).
  void leave(Seat& seat);

  size_t open() const;

 private:
  const size_t max_waiting_;
  const std::chrono::milliseconds header_grace_;
  mutable std::mutex mutex_;
  std::list<std::shared_ptr<Seat>> waiting_;  // oldest first
  size_t closing_ = 0;                        // made to leave and not yet ended
  size_t open_ = 0;                           // connections admitted and not yet ended
};

}  // namespace zorvik::api::transport
