#pragma once
// The audit log: who started, stopped and restarted which project, and what the engine saw
// happen to running services (adoptions, unexpected exits, crashes, learned URLs).
//
// Every event goes to the engine's ring of the last kAuditRingSize events
// (Engine::record_event, Engine::audit_events) and is appended to "events.jsonl", one
// compact JSON object per line, keys in field order, "detail" left out when absent. The
// file is rotated past kEventsFileLimit by keeping the newer half of its lines; at start-up
// the ring is filled from the file's newest part, however large the file has grown. This
// header holds the record and its one JSON form.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zorvik/actor.hpp"

namespace zorvik {

inline constexpr size_t kAuditRingSize = 200;
// events.jsonl larger than this (strictly) is halved before the next append.
inline constexpr uint64_t kEventsFileLimit = 256 * 1024;
// Details that carry an error or status message keep this many characters.
inline constexpr size_t kDetailChars = 160;

struct AuditEvent {
  uint64_t ts_ms = 0;  // recording time, ms since the Unix epoch
  std::string project_id;
  Actor actor = Actor::system;
  std::string action;  // "start", "stop", "restart", "adopt", "crash", "exit", "learn_url"
  std::optional<std::string> detail;
  friend bool operator==(const AuditEvent&, const AuditEvent&) = default;
};

// {"ts_ms":..,"project_id":..,"actor":..,"action":..[,"detail":..]}
nlohmann::ordered_json audit_event_to_json(const AuditEvent& e);
// The line of events.jsonl (compact, UTF-8, no line end).
std::string audit_event_line(const AuditEvent& e);
// Reads one line of events.jsonl: one object with white space allowed around it. ts_ms a
// non-negative integer, project_id, actor (one of the four names) and action required,
// detail a string, null or absent; other keys are ignored. Nothing for anything else.
std::optional<AuditEvent> parse_audit_event(std::string_view line);

// The first kDetailChars characters (not bytes) of `text`; a shorter text whole.
std::string truncate_detail(std::string_view text);

}  // namespace zorvik
