#pragma once
// The JSON forms of the engine's records as the local API writes them: service status, log
// line and project view. Every object comes out with its keys in byte order; absent optional
// members are left out (never null). The field lists themselves are the engine's writers
// (status_to_json, log_line_to_json, project_to_json); these only give them the API's order.

#include <vector>

#include <nlohmann/json.hpp>

#include "zorvik/engine.hpp"
#include "zorvik/service_status.hpp"

namespace zorvik::api {

nlohmann::json service_status_json(const ServiceStatus& s);
nlohmann::json log_line_json(const LogLine& l);
// Adds "state" = service_status_json(s) to an object being built.
void state_member_json(nlohmann::json& object, const ServiceStatus& s);

// {"config": …, "state": …}
nlohmann::json project_view_json(const ProjectView& v);
nlohmann::json project_views_json(const std::vector<ProjectView>& views);

}  // namespace zorvik::api
