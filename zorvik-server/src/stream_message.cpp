#include "zorvik/api/stream_message.hpp"

#include "zorvik/api/envelope.hpp"
#include "zorvik/api/json_forms.hpp"

namespace zorvik::api {

std::string stream_message(std::string_view type, nlohmann::json payload) {
  nlohmann::json j = nlohmann::json::object();
  j["payload"] = std::move(payload);
  j["type"] = type;
  return dump_json(j);
}

std::string snapshot_message(const std::vector<ProjectView>& views) {
  return stream_message("snapshot", project_views_json(views));
}

std::string snapshot_message_text(std::string_view views) {
  // The members in the order dump_json writes them: "payload", then "type".
  std::string out;
  out.reserve(views.size() + 32);
  out += "{\"payload\":";
  out += views;
  out += ",\"type\":\"snapshot\"}";
  return out;
}

std::string service_event_message(const ServiceEvent& e) {
  nlohmann::json payload = {{"project_id", e.project_id}};
  state_member_json(payload, e.state);
  return stream_message("service-event", std::move(payload));
}

std::string log_event_message(const LogEvent& e) {
  return stream_message("service-log", {{"line", log_line_json(e.line)}, {"project_id", e.project_id}});
}

std::string config_event_message(const ConfigEvent& e) {
  nlohmann::json url = e.url ? nlohmann::json(*e.url) : nlohmann::json(nullptr);
  return stream_message("service-config", {{"project_id", e.project_id}, {"url", std::move(url)}});
}

std::string cli_event_message(const CliEvent& e) { return stream_message("cli-event", {{"seq", e.seq}}); }

}  // namespace zorvik::api
