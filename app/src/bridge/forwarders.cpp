#include "bridge/forwarders.hpp"

#include <cstdio>

namespace zorvik_app {

using nlohmann::ordered_json;

namespace {

constexpr const char* kProjectsChanged = "projects-changed";

// What a forwarder does when it lost messages.
struct LagRule {
  const char* line;     // backlog line with "{}" for the count; null: no line
  bool reload_projects;  // emit "projects-changed" after the line
};

void report_lag(Shell& shell, const LagRule& rule, uint64_t lost) {
  if (rule.line) {
    std::string text = rule.line;
    text.replace(text.find("{}"), 2, std::to_string(lost));
    std::fprintf(stderr, "%s\n", text.c_str());
  }
  if (rule.reload_projects) shell.emit(kProjectsChanged, "null");
}

template <class T, class Payload>
boost::asio::awaitable<void> forward(Shell& shell, typename zorvik::Broadcast<T>::Receiver rx, const char* event,
                                     Payload payload, LagRule lag) {
  for (;;) {
    auto r = co_await rx.recv();
    switch (r.kind) {
      case zorvik::Received<T>::Kind::value:
        shell.emit(event, payload_text(payload(*r.value)));
        break;
      case zorvik::Received<T>::Kind::lagged:
        report_lag(shell, lag, r.lagged);
        break;
      case zorvik::Received<T>::Kind::closed:
        co_return;
      case zorvik::Received<T>::Kind::empty:
        break;
    }
  }
}

}  // namespace

std::string payload_text(const ordered_json& payload) {
  return payload.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

ordered_json service_event_payload(const zorvik::ServiceEvent& e) {
  ordered_json j;
  j["project_id"] = e.project_id;
  j["state"] = zorvik::status_to_json(e.state);
  return j;
}

ordered_json service_config_payload(const zorvik::ConfigEvent& e) {
  ordered_json j;
  j["project_id"] = e.project_id;
  j["url"] = e.url ? ordered_json(*e.url) : ordered_json(nullptr);
  return j;
}

ordered_json service_log_payload(const zorvik::LogEvent& e) {
  ordered_json j;
  j["project_id"] = e.project_id;
  j["line"] = zorvik::log_line_to_json(e.line);
  return j;
}

ordered_json cli_event_payload(const zorvik::CliEvent& e) {
  ordered_json j;
  j["seq"] = e.seq;
  return j;
}

ordered_json cli_action_log_payload(const zorvik::ActionLogEvent& e) {
  ordered_json j;
  j["key"] = e.key;
  j["kind"] = e.kind;
  j["text"] = e.text;
  j["running"] = e.running;
  j["ok"] = e.ok ? ordered_json(*e.ok) : ordered_json(nullptr);
  return j;
}

boost::asio::awaitable<void> forward_service_events(Shell& shell,
                                                    zorvik::Broadcast<zorvik::ServiceEvent>::Receiver rx) {
  return forward<zorvik::ServiceEvent>(
      shell, std::move(rx), "service-event", service_event_payload,
      {"event broadcast backlog, dropped {}; the frontend self-heals via list_projects", true});
}

boost::asio::awaitable<void> forward_service_config(Shell& shell,
                                                    zorvik::Broadcast<zorvik::ConfigEvent>::Receiver rx) {
  return forward<zorvik::ConfigEvent>(shell, std::move(rx), "service-config", service_config_payload,
                                      {"config event backlog, dropped {}", true});
}

boost::asio::awaitable<void> forward_service_logs(Shell& shell, zorvik::Broadcast<zorvik::LogEvent>::Receiver rx) {
  return forward<zorvik::LogEvent>(shell, std::move(rx), "service-log", service_log_payload,
                                   {"log broadcast backlog, dropped {} lines", false});
}

boost::asio::awaitable<void> forward_projects_changed(Shell& shell,
                                                      zorvik::Broadcast<zorvik::ProjectsChanged>::Receiver rx) {
  return forward<zorvik::ProjectsChanged>(
      shell, std::move(rx), kProjectsChanged, [](const zorvik::ProjectsChanged&) { return ordered_json(nullptr); },
      {nullptr, true});
}

boost::asio::awaitable<void> forward_cli_events(Shell& shell, zorvik::Broadcast<zorvik::CliEvent>::Receiver rx) {
  return forward<zorvik::CliEvent>(shell, std::move(rx), "cli-event", cli_event_payload,
                                   {"CLI event backlog, dropped {}; the frontend will refetch in full", false});
}

boost::asio::awaitable<void> forward_cli_action_log(Shell& shell,
                                                    zorvik::Broadcast<zorvik::ActionLogEvent>::Receiver rx) {
  return forward<zorvik::ActionLogEvent>(
      shell, std::move(rx), "cli-action-log", cli_action_log_payload,
      {"CLI action output backlog, dropped {} chunks; the persisted log still covers it", false});
}

}  // namespace zorvik_app
