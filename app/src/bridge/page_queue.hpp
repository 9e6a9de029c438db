#pragma once
// PageQueue: the events on their way to the pages, between the threads that emit them and
// the main thread that hands them over.
//
// Events are kept in order and handed over together, as one script that delivers them one
// after another (at most once per frame: the shell takes the queue on a timer). The queue is
// bounded: past kMaxEvents events or kMaxBytes of payload, the oldest output lines
// ("service-log") go first; other events (status, configuration, list changes) are never
// dropped. The lines dropped since the last hand-over are counted for the backlog line.
// Thread-safe.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace zorvik_app {

class PageQueue {
 public:
  static constexpr size_t kMaxEvents = 5000;
  static constexpr size_t kMaxBytes = 16 * 1024 * 1024;

  PageQueue(size_t max_events = kMaxEvents, size_t max_bytes = kMaxBytes)
      : max_events_(max_events), max_bytes_(max_bytes) {}

  // Queues one event; true when the queue was empty, so the caller schedules a hand-over.
  bool push(std::string event, std::string payload_json);

  struct Batch {
    std::string script;      // "" when nothing was queued
    size_t events = 0;       // delivered by the script
    uint64_t dropped_lines = 0;  // output lines dropped since the last batch
  };
  // Takes everything queued.
  Batch take();

 private:
  struct Item {
    std::string event;
    std::string payload;
  };
  void drop_oldest_lines();  // caller holds mutex_

  const size_t max_events_;
  const size_t max_bytes_;
  std::mutex mutex_;
  std::deque<Item> items_;  // under mutex_
  size_t bytes_ = 0;        // under mutex_: payload bytes queued
  uint64_t dropped_ = 0;    // under mutex_
};

// The script that hands one event to a page's bridge.
std::string event_script(const std::string& event, const std::string& payload_json);

}  // namespace zorvik_app
