#pragma once
// The status of a service as every consumer sees it, the events of the engine's channels,
// and one line of service output.
//
// ServiceStatus.seq counts the statuses of one project: 1 for its first published status,
// one more for each later one; of two statuses of a project the greater seq is the newer.
// LogLine.seq comes from one engine-wide counter of output lines instead.
// JSON writers put keys in field order (the desktop order); absent optionals are left out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zorvik {

enum class ServiceState { starting, running, stopped, error };
std::string_view to_string(ServiceState s);

struct FailReason {
  enum class Kind {
    port_in_use,
    missing_dependency,
    command_not_found,
    path_not_found,
    permission_denied,
    unexpected_exit,
    spawn_failed,
    crash_loop,
    repeated_exit
  };
  Kind kind = Kind::unexpected_exit;
  uint32_t attempts = 0;  // crash_loop only

  static FailReason crash_loop(uint32_t attempts) { return {Kind::crash_loop, attempts}; }
  friend bool operator==(const FailReason&, const FailReason&) = default;
};
std::string_view to_string(FailReason::Kind k);
// "port_in_use", ... ; crash_loop is {"crash_loop":{"attempts":n}}.
nlohmann::ordered_json fail_reason_to_json(const FailReason& r);

struct ServiceStatus {
  ServiceState status = ServiceState::stopped;
  std::optional<uint32_t> pid;
  std::optional<int32_t> exit_code;
  std::optional<std::string> message;
  std::optional<FailReason> fail_reason;
  std::optional<uint64_t> started_at_ms;
  uint64_t seq = 0;
  friend bool operator==(const ServiceStatus&, const ServiceStatus&) = default;
};
nlohmann::ordered_json status_to_json(const ServiceStatus& s);

enum class LogStream { out, err };
std::string_view to_string(LogStream s);

struct LogLine {
  uint64_t ts_ms = 0;
  uint64_t seq = 0;
  LogStream stream = LogStream::out;
  std::string text;
  friend bool operator==(const LogLine&, const LogLine&) = default;
};
nlohmann::ordered_json log_line_to_json(const LogLine& l);

struct ServiceEvent {
  std::string project_id;
  ServiceStatus state;
};

struct ConfigEvent {
  std::string project_id;
  std::optional<std::string> url;
};

struct LogEvent {
  std::string project_id;
  LogLine line;
};

// The message of the projects-changed channel carries nothing.
struct ProjectsChanged {};

}  // namespace zorvik
