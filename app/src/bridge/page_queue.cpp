/*
 * A bounded event queue between emitting threads and the main thread. Producers push under the
 * mutex, and take() moves everything out at once. events_script then turns the batch into one
 * script per page. Only "service-log" events are evicted; each eviction records its project key,
 * so take() can append a single "service-log-dropped" notice naming them. narrow() sets which keys
 * push_many keeps, and lines_lost() marks drops that happened before the queue.
 */
#include "bridge/page_queue.hpp"

#include <nlohmann/json.hpp>

namespace zorvik_app {
namespace {

constexpr std::string_view kLogEvent = "service-log";
constexpr const char* kDroppedEvent = "service-log-dropped";

}  // namespace

std::string event_script(const std::string& event, const std::string& payload_json) {
  // The event name goes through JSON encoding, so quotes in it stay inside a string literal;
  // payload_json is inserted verbatim and must already be JSON.
  return "window.__ZORVIK_EVENT__&&window.__ZORVIK_EVENT__(" + nlohmann::json(event).dump() + "," + payload_json + ");";
}

bool PageQueue::push(std::string event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  const bool was_empty = items_.empty();
  bytes_ += payload_json.size();
  items_.push_back(Event{std::move(event), std::move(payload_json), {}});
  if (items_.size() > max_events_ || bytes_ > max_bytes_) drop_oldest_lines();
  return was_empty;
}

PageQueue::Pushed PageQueue::push_many(const std::string& event, size_t count,
                                       const std::function<std::string_view(size_t)>& key,
                                       const std::function<std::string(size_t)>& payload_json) {
  if (count == 0) return {};
  std::vector<size_t> taken;
  taken.reserve(count);
  {
    std::lock_guard lock(mutex_);
    auto narrowed = narrowed_.find(event);
    for (size_t i = 0; i < count; ++i)
      if (!key || narrowed == narrowed_.end() || narrowed->second.contains(key(i))) taken.push_back(i);
  }
  if (taken.empty()) return {};
  // The payloads are made outside the lock.
  const size_t skip = event == kLogEvent && taken.size() > max_events_ ? taken.size() - max_events_ : 0;
  std::vector<Event> fresh;
  fresh.reserve(taken.size() - skip);
  size_t fresh_bytes = 0;
  for (size_t n = skip; n < taken.size(); ++n) {
    const size_t i = taken[n];
    fresh.push_back(Event{event, payload_json(i), key ? std::string(key(i)) : std::string()});
    fresh_bytes += fresh.back().payload.size();
  }
  // The lock is taken again after the payloads are built; other pushes may have come in meanwhile,
  // so the bound is checked again below.
  std::lock_guard lock(mutex_);
  const bool was_empty = items_.empty();
  dropped_ += skip;
  for (size_t n = 0; n < skip; ++n)
    if (n == 0 || !key || key(taken[n]) != key(taken[n - 1])) note_dropped(key ? key(taken[n]) : std::string_view());
  bytes_ += fresh_bytes;
  for (auto& e : fresh) items_.push_back(std::move(e));
  if (items_.size() > max_events_ || bytes_ > max_bytes_) drop_oldest_lines();
  return {true, was_empty};
}

bool PageQueue::lines_lost() {
  std::lock_guard lock(mutex_);
  // was_idle is read before marking, so only the first loss into an idle queue asks the caller for
  // a hand-over.
  const bool was_idle = items_.empty() && !notice_due();
  auto narrowed = narrowed_.find(kLogEvent);
  // Without narrowing, any project may have lost lines, so the notice will carry null; otherwise
  // every narrowed key is named.
  if (narrowed == narrowed_.end())
    dropped_unknown_ = true;
  else
    dropped_keys_.insert(narrowed->second.begin(), narrowed->second.end());
  return was_idle && notice_due();
}

void PageQueue::note_dropped(std::string_view key) {
  if (key.empty())
    dropped_unknown_ = true;
  else if (!dropped_keys_.contains(key))
    dropped_keys_.emplace(key);
}

bool PageQueue::notice_due() const { return dropped_unknown_ || !dropped_keys_.empty(); }

void PageQueue::narrow(const std::string& event, std::optional<EventKeys> keys) {
  std::lock_guard lock(mutex_);
  if (keys)
    narrowed_.insert_or_assign(event, std::move(*keys));
  else
    narrowed_.erase(event);
}

void PageQueue::drop_oldest_lines() {
  // Output lines pile up at the front of a flood, so the walk is short.
  for (auto it = items_.begin(); it != items_.end() && (items_.size() > max_events_ || bytes_ > max_bytes_);) {
    if (it->name != kLogEvent) {
      ++it;
      continue;
    }
    bytes_ -= it->payload.size();
    note_dropped(it->key);
    it = items_.erase(it);
    ++dropped_;
  }
}

PageQueue::Batch PageQueue::take() {
  Batch batch;
  std::lock_guard lock(mutex_);
  // The swap leaves items_ empty and hands the whole deque to the batch.
  batch.events.swap(items_);
  bytes_ = 0;
  batch.dropped_lines = dropped_;
  dropped_ = 0;
  if (notice_due()) {
    nlohmann::json ids = nullptr;
    // A single drop of unknown project turns the list into null, even when some keys are known.
    if (!dropped_unknown_) ids = dropped_keys_;
    nlohmann::json payload{{"project_ids", std::move(ids)}};
    batch.events.push_back(
        Event{kDroppedEvent, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), {}});
    dropped_keys_.clear();
    dropped_unknown_ = false;
  }
  return batch;
}

std::string events_script(const std::deque<PageQueue::Event>& events,
                          const std::function<bool(const PageQueue::Event&)>& wanted) {
  // The reserve is 64 for the wrapper plus, per wanted event, its name, its payload and 8 for the
  // call syntax and quotes.
  size_t size = 64;
  bool any = false;
  for (const auto& e : events)
    if (wanted(e)) {
      size += e.name.size() + e.payload.size() + 8;
      any = true;
    }
  // wanted is called twice per event, here and below, so it must give the same answer both times.
  if (!any) return {};
  // One call of the bridge per event, in order, inside one script.
  std::string script;
  script.reserve(size);
  // The bridge function is looked up once; a page without it yet skips the whole batch.
  script += "(()=>{const e=window.__ZORVIK_EVENT__;if(!e)return;";
  for (const auto& e : events) {
    if (!wanted(e)) continue;
    script += "e(";
    script += nlohmann::json(e.name).dump();
    script += ',';
    script += e.payload;
    script += ");";
  }
  script += "})();";
  return script;
}

}  // namespace zorvik_app
