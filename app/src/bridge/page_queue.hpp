#pragma once
// PageQueue: the events on their way to the pages, between the threads that emit them and
// the main thread that hands them over.
//
// Events are kept in order and handed over together (at most once per frame: the shell
// takes the queue on a timer), to each window as one script that delivers, one after
// another, the events its page listens to. The queue is bounded: past kMaxEvents events or
// kMaxBytes of payload, the oldest output lines ("service-log") go first; other events
// (status, configuration, list changes) are never dropped. The lines dropped since the last
// hand-over are counted for the backlog line, and the pages are told whose lines they were: a
// batch after a drop ends with the event "service-log-dropped" {"project_ids": [ids]} (null
// in place of the list when some lines' projects are not known), so that a page showing one of
// them fetches its newest lines. Thread-safe.
//
// Output lines carry their project's id as their key. A page that shows the lines of a few
// projects only narrows what it is handed (narrow()); lines no page takes are not queued at
// all, so the output of a project nobody looks at costs the pages nothing.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zorvik_app {

// The keys (project ids) of the events a page takes.
using EventKeys = std::set<std::string, std::less<>>;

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
  // push(event, payload_json(i)) for i = 0 .. count - 1 under one lock, each with the key
  // key(i) (none when `key` is empty). Events whose key no page takes are left out, and output
  // lines that the bound would drop at once (all but the newest kMaxEvents of the rest) are
  // counted as dropped; neither has its payload made.
  struct Pushed {
    bool queued = false;     // some of them were kept for the pages
    bool was_empty = false;  // and the queue was empty before: the caller schedules a hand-over
  };
  Pushed push_many(const std::string& event, size_t count, const std::function<std::string_view(size_t)>& key,
                   const std::function<std::string(size_t)>& payload_json);

  // Output lines were lost before they reached the queue (the output channel's receiver lagged):
  // counts as a drop of every key the pages take, told in the next batch. True when the queue
  // was empty and holds no notice yet, so the caller schedules a hand-over.
  bool lines_lost();

  // The keys of `event` that some page takes from now on; none (the start): every key.
  void narrow(const std::string& event, std::optional<EventKeys> keys);

  struct Event {
    std::string name;
    std::string payload;
    std::string key;  // the project of an output line; empty for events without one
  };
  struct Batch {
    std::deque<Event> events;    // oldest first
    uint64_t dropped_lines = 0;  // output lines dropped since the last batch
  };
  // Takes everything queued, with the drop notice last when lines were dropped or lost since the
  // last batch.
  Batch take();

 private:
  void drop_oldest_lines();                      // caller holds mutex_
  void note_dropped(std::string_view key);        // caller holds mutex_; "": project not known
  bool notice_due() const;                       // caller holds mutex_

  const size_t max_events_;
  const size_t max_bytes_;
  std::mutex mutex_;
  std::deque<Event> items_;  // under mutex_
  size_t bytes_ = 0;        // under mutex_: payload bytes queued
  uint64_t dropped_ = 0;    // under mutex_
  // Under mutex_: the projects whose lines were dropped since the last batch, and whether
  // lines of unknown projects were.
  EventKeys dropped_keys_;
  bool dropped_unknown_ = false;
  std::map<std::string, EventKeys, std::less<>> narrowed_;  // under mutex_: event -> keys taken
};

// The script that hands one event to a page's bridge.
std::string event_script(const std::string& event, const std::string& payload_json);

// One script that hands the events for which `wanted` is true to a page's bridge, in order;
// "" when there are none.
std::string events_script(const std::deque<PageQueue::Event>& events,
                          const std::function<bool(const PageQueue::Event&)>& wanted);

}  // namespace zorvik_app
