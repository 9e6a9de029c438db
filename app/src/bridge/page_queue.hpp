#pragma once
// PageQueue: the events on their way to the pages, between the threads that emit them and
// the main thread that hands them over.
//
// Events are kept in order and handed over together (at most once per frame: the shell
// takes the queue on a timer), to each window as one script that delivers, one after
// another, the events its page listens to. The queue is bounded: past kMaxEvents events or
// kMaxBytes of payload, the oldest output lines ("service-log") go first; other events
// (status, configuration, list changes) are never dropped. The lines dropped since the last
// hand-over are counted for the backlog line. Thread-safe.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zorvik_app {

class PageQueue {
 public:
  // A page keeps at most 500 lines of a project, so a frame needs no more than that; more only
  // cost the page time and memory under a flood.
  static constexpr size_t kMaxEvents = 500;
  static constexpr size_t kMaxBytes = 4 * 1024 * 1024;

  PageQueue(size_t max_events = kMaxEvents, size_t max_bytes = kMaxBytes)
      : max_events_(max_events), max_bytes_(max_bytes) {}

  // Queues one event; true when the queue was empty, so the caller schedules a hand-over.
  bool push(std::string event, std::string payload_json);
  // push(event, payload_json(i)) for i = 0 .. count - 1 under one lock. Output lines that the
  // bound would drop at once (all but the newest kMaxEvents) are counted as dropped without
  // their payload being made.
  bool push_many(const std::string& event, size_t count, const std::function<std::string(size_t)>& payload_json);

  struct Event {
    std::string name;
    std::string payload;
  };
  struct Batch {
    std::deque<Event> events;    // oldest first
    uint64_t dropped_lines = 0;  // output lines dropped since the last batch
  };
  // Takes everything queued.
  Batch take();

 private:
  void drop_oldest_lines();  // caller holds mutex_

  const size_t max_events_;
  const size_t max_bytes_;
  std::mutex mutex_;
  std::deque<Event> items_;  // under mutex_
  size_t bytes_ = 0;        // under mutex_: payload bytes queued
  uint64_t dropped_ = 0;    // under mutex_
};

// The script that hands one event to a page's bridge.
std::string event_script(const std::string& event, const std::string& payload_json);

// One script that hands the events for which `wanted` is true to a page's bridge, in order;
// "" when there are none.
std::string events_script(const std::deque<PageQueue::Event>& events,
                          const std::function<bool(const std::string& name)>& wanted);

}  // namespace zorvik_app
