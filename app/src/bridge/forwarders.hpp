#pragma once
// The event bridge: six forwarder tasks, one per engine or catalog channel, that turn every
// message into a web-view event for the pages of both windows.
//
//   service_events     → "service-event"   {project_id, state}
//   config_events      → "service-config"  {project_id, url (null when none)}
//   log_events         → "service-log"     {project_id, line}
//   projects_changed   → "projects-changed" null
//   cli_events         → "cli-event"       {seq}
//   action_log_events  → "cli-action-log"  {key, kind, text, running, ok (null while running)}
//
// The output lines go over in batches (every line waiting at once), at most one batch a
// second while the lines keep coming; after a burst of them, once the output has been quiet
// for a second, the program gives its free heap memory back.
// A forwarder that fell behind writes its backlog line to standard error and, for the
// project channels, emits "projects-changed" so that the pages reload the list. Each task
// owns its receiver and ends when the channel closes. Any thread of the run time.

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "shell/shell.hpp"
#include "zorvik/broadcast.hpp"
#include "zorvik/cli/state.hpp"
#include "zorvik/service_status.hpp"

namespace zorvik_app {

boost::asio::awaitable<void> forward_service_events(Shell& shell, zorvik::Broadcast<zorvik::ServiceEvent>::Receiver rx);
boost::asio::awaitable<void> forward_service_config(Shell& shell, zorvik::Broadcast<zorvik::ConfigEvent>::Receiver rx);
boost::asio::awaitable<void> forward_service_logs(Shell& shell, zorvik::Broadcast<zorvik::LogEvent>::Receiver rx);
boost::asio::awaitable<void> forward_projects_changed(Shell& shell,
                                                      zorvik::Broadcast<zorvik::ProjectsChanged>::Receiver rx);
boost::asio::awaitable<void> forward_cli_events(Shell& shell, zorvik::Broadcast<zorvik::CliEvent>::Receiver rx);
boost::asio::awaitable<void> forward_cli_action_log(Shell& shell,
                                                    zorvik::Broadcast<zorvik::ActionLogEvent>::Receiver rx);

// Payload writers (keys in the order above).
nlohmann::ordered_json service_event_payload(const zorvik::ServiceEvent& e);
nlohmann::ordered_json service_config_payload(const zorvik::ConfigEvent& e);
nlohmann::ordered_json service_log_payload(const zorvik::LogEvent& e);
nlohmann::ordered_json cli_event_payload(const zorvik::CliEvent& e);
nlohmann::ordered_json cli_action_log_payload(const zorvik::ActionLogEvent& e);

// One JSON text for a payload; invalid UTF-8 becomes U+FFFD.
std::string payload_text(const nlohmann::ordered_json& payload);
// payload_text(service_log_payload(e)), written directly.
std::string service_log_text(const zorvik::LogEvent& e);

}  // namespace zorvik_app
