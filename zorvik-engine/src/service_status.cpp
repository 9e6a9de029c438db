/*
 * Converts service states, failure reasons, statuses and log lines to strings and to ordered JSON,
 * so keys come out in the order they are set.
 */
#include "zorvik/service_status.hpp"

namespace zorvik {
using nlohmann::ordered_json;

std::string_view to_string(ServiceState s) {
  switch (s) {
    case ServiceState::starting: return "starting";
    case ServiceState::running: return "running";
    case ServiceState::stopped: return "stopped";
    case ServiceState::error: return "error";
  }
  // Reached only for a value outside the enumerators.
  return "stopped";
}

std::string_view to_string(FailReason::Kind k) {
  using K = FailReason::Kind;
  switch (k) {
    case K::port_in_use: return "port_in_use";
    case K::missing_dependency: return "missing_dependency";
    case K::command_not_found: return "command_not_found";
    case K::path_not_found: return "path_not_found";
    case K::permission_denied: return "permission_denied";
    case K::unexpected_exit: return "unexpected_exit";
    case K::spawn_failed: return "spawn_failed";
    case K::crash_loop: return "crash_loop";
    case K::repeated_exit: return "repeated_exit";
  }
  return "unexpected_exit";
}

ordered_json fail_reason_to_json(const FailReason& r) {
  // crash_loop is the one kind written as an object, {"crash_loop":{"attempts":n}}; every other
  // kind is a bare string such as "port_in_use".
  if (r.kind == FailReason::Kind::crash_loop) {
    ordered_json inner = ordered_json::object();
    inner["attempts"] = r.attempts;
    ordered_json j = ordered_json::object();
    j["crash_loop"] = std::move(inner);
    return j;
  }
  return std::string(to_string(r.kind));
}

ordered_json status_to_json(const ServiceStatus& s) {
  ordered_json j = ordered_json::object();
  j["status"] = std::string(to_string(s.status));
  // Unset optional fields are left out; status and seq are always present.
  if (s.pid) j["pid"] = *s.pid;
  if (s.exit_code) j["exit_code"] = *s.exit_code;
  if (s.message) j["message"] = *s.message;
  if (s.fail_reason) j["fail_reason"] = fail_reason_to_json(*s.fail_reason);
  if (s.started_at_ms) j["started_at_ms"] = *s.started_at_ms;
  j["seq"] = s.seq;
  return j;
}

// Any stream other than out is written as "err".
std::string_view to_string(LogStream s) { return s == LogStream::out ? "out" : "err"; }

ordered_json log_line_to_json(const LogLine& l) {
  ordered_json j = ordered_json::object();
  j["ts_ms"] = l.ts_ms;
  j["seq"] = l.seq;
  j["stream"] = std::string(to_string(l.stream));
  j["text"] = l.text;
  return j;
}

}  // namespace zorvik
