// Action logs: the output of the latest action per tool, announced chunk by chunk and
// saved whole when a run ends.
#include "zorvik/cli/state.hpp"
#include "zorvik/engine.hpp"

namespace zorvik {
namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Keeps the last `max` bytes of text, moving the cut forward to a character boundary.
void keep_tail(std::string& text, size_t max) {
  if (text.size() <= max) return;
  size_t cut = text.size() - max;
  while (cut < text.size() && is_continuation(text[cut])) ++cut;
  text.erase(0, cut);
}

}  // namespace

void CliState::start_action_log(const std::string& key, const std::string& kind) {
  uint64_t now = now_ms();
  action_logs.with([&](ActionLogMap& logs) { logs.insert_or_assign(key, CliActionLog{kind, true, std::nullopt, "", now}); });
  action_log_events.send(ActionLogEvent{key, kind, "", true, std::nullopt});
}

void CliState::append_action_log(const std::string& key, std::string_view chunk) {
  uint64_t now = now_ms();
  auto event = action_logs.with([&](ActionLogMap& logs) -> std::optional<ActionLogEvent> {
    auto it = logs.find(key);
    if (it == logs.end()) return std::nullopt;
    auto& log = it->second;
    log.text.append(chunk);
    keep_tail(log.text, kActionLogMaxBytes);
    log.updated_at_ms = now;
    return ActionLogEvent{key, log.kind, std::string(chunk), true, std::nullopt};
  });
  if (event) action_log_events.send(std::move(*event));
}

void CliState::finish_action_log(const std::string& key, bool ok) {
  uint64_t now = now_ms();
  auto event = action_logs.with([&](ActionLogMap& logs) -> std::optional<ActionLogEvent> {
    auto it = logs.find(key);
    if (it == logs.end()) return std::nullopt;
    auto& log = it->second;
    log.running = false;
    log.ok = ok;
    log.updated_at_ms = now;
    return ActionLogEvent{key, log.kind, "", false, ok};
  });
  if (!event) return;
  save_action_logs();
  action_log_events.send(std::move(*event));
}

}  // namespace zorvik
