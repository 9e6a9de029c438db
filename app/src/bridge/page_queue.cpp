#include "bridge/page_queue.hpp"

#include <nlohmann/json.hpp>

namespace zorvik_app {
namespace {

constexpr std::string_view kLogEvent = "service-log";

}  // namespace

std::string event_script(const std::string& event, const std::string& payload_json) {
  return "window.__ZORVIK_EVENT__&&window.__ZORVIK_EVENT__(" + nlohmann::json(event).dump() + "," + payload_json + ");";
}

bool PageQueue::push(std::string event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  const bool was_empty = items_.empty();
  bytes_ += payload_json.size();
  items_.push_back(Item{std::move(event), std::move(payload_json)});
  if (items_.size() > max_events_ || bytes_ > max_bytes_) drop_oldest_lines();
  return was_empty;
}

void PageQueue::drop_oldest_lines() {
  // Output lines pile up at the front of a flood, so the walk is short.
  for (auto it = items_.begin(); it != items_.end() && (items_.size() > max_events_ || bytes_ > max_bytes_);) {
    if (it->event != kLogEvent) {
      ++it;
      continue;
    }
    bytes_ -= it->payload.size();
    it = items_.erase(it);
    ++dropped_;
  }
}

PageQueue::Batch PageQueue::take() {
  std::deque<Item> items;
  Batch batch;
  {
    std::lock_guard lock(mutex_);
    items.swap(items_);
    bytes_ = 0;
    batch.dropped_lines = dropped_;
    dropped_ = 0;
  }
  if (items.empty()) return batch;
  size_t size = 64;
  for (const auto& item : items) size += item.event.size() + item.payload.size() + 8;
  // One call of the bridge per event, in order, inside one script.
  batch.script.reserve(size);
  batch.script += "(()=>{const e=window.__ZORVIK_EVENT__;if(!e)return;";
  for (const auto& item : items) {
    batch.script += "e(";
    batch.script += nlohmann::json(item.event).dump();
    batch.script += ',';
    batch.script += item.payload;
    batch.script += ");";
  }
  batch.script += "})();";
  batch.events = items.size();
  return batch;
}

}  // namespace zorvik_app
