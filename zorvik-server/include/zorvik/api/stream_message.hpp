#pragma once
// The messages of the WebSocket event stream: one JSON object {"payload":…,"type":…} per
// text message, compact, every object's keys in byte order. Built from the event in hand;
// building cannot fail. Pure; any thread.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zorvik/engine.hpp"

namespace zorvik::api {

std::string stream_message(std::string_view type, nlohmann::json payload);

// "snapshot": the whole project list.
std::string snapshot_message(const std::vector<ProjectView>& views);
// The same message around the views' JSON array already written (ProjectViewsText).
std::string snapshot_message_text(std::string_view views);
// "service-event": {"project_id","state"}.
std::string service_event_message(const ServiceEvent& e);
// "service-log": {"line","project_id"}.
std::string log_event_message(const LogEvent& e);
// Appends the same text as log_event_message to `out`, written straight, for the stream's
// hot path.
void append_log_event_message(std::string& out, const LogEvent& e);
// "service-config": {"project_id","url"}; url is null when the event has none.
std::string config_event_message(const ConfigEvent& e);
// {"payload":{"seq":n},"type":"cli-event"}
std::string cli_event_message(const CliEvent& e);

}  // namespace zorvik::api
