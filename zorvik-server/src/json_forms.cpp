#include "zorvik/api/json_forms.hpp"

#include "zorvik/api/envelope.hpp"
#include "zorvik/engine.hpp"

namespace zorvik::api {

// Converting an ordered_json into json re-sorts every object by its keys' bytes.
nlohmann::json service_status_json(const ServiceStatus& s) { return nlohmann::json(status_to_json(s)); }

nlohmann::json log_line_json(const LogLine& l) { return nlohmann::json(log_line_to_json(l)); }

void state_member_json(nlohmann::json& object, const ServiceStatus& s) { object["state"] = service_status_json(s); }

nlohmann::json project_view_json(const ProjectView& v) {
  nlohmann::json j = nlohmann::json::object();
  j["config"] = nlohmann::json(project_to_json(v.config));
  state_member_json(j, v.state);
  return j;
}

nlohmann::json project_views_json(const std::vector<ProjectView>& views) {
  nlohmann::json a = nlohmann::json::array();
  for (auto& v : views) a.push_back(project_view_json(v));
  return a;
}

std::shared_ptr<const std::string> ProjectViewsText::get(const Engine& engine) {
  // The version is read before the list: a change counted later writes the text again.
  const uint64_t version = engine.views_version();
  {
    std::lock_guard lock(mutex_);
    if (text_ && version_ == version) return text_;
  }
  auto text = std::make_shared<const std::string>(dump_json(project_views_json(engine.list_projects())));
  std::lock_guard lock(mutex_);
  if (!text_ || version_ <= version) {
    text_ = text;
    version_ = version;
  }
  return text;
}

}  // namespace zorvik::api
