/*
 * Defines the project tools, each pairing a parameter record with a handler. The handler turns the
 * decoded Params into one or two ApiClient calls and renders the Outcome as the reply text.
 * Handlers dereference p.text for id and the other kText fields without a check; they rely on
 * decode_params refusing to leave a kText field absent. Create and update trim optional text with
 * trim_unicode before sending it.
 */
#include "tools.hpp"
#include "request_target.hpp"
#include "text.hpp"

namespace zorvik_mcp {
namespace {

using nlohmann::json;

constexpr const char* kEmptyNameText = "project name must not be empty";
constexpr const char* kNoUrlText =
    "This project has no access URL configured: fill it in once via Edit Config on the Zorvik detail page";
// zorvik_logs asks for this many lines when n is absent or null, and never for more than
// kMaxLogLines.
constexpr std::uint32_t kDefaultLogLines = 200;
constexpr std::uint32_t kMaxLogLines = 2000;

const RecordSpec kIdParams{"IdParams", {{"id", FieldKind::kText, "Project id (query zorvik_list first to obtain it)"}}};

const RecordSpec kLogsParams{
    "LogsParams",
    {{"id", FieldKind::kText, "Project id"},
     {"n", FieldKind::kOptionalCount, "How many recent lines to return (default 200, max 2000)"}}};

const RecordSpec kCreateParams{
    "CreateParams",
    {{"name", FieldKind::kText, "Project name (e.g. \"docs frontend\"; must not be empty)"},
     {"path", FieldKind::kText, "Project working directory (absolute path)"},
     {"command", FieldKind::kText, "Start command (run in shell mode, e.g. `npm run dev`)"},
     {"env", FieldKind::kOptionalMap, "Environment variables (optional)"},
     {"url", FieldKind::kOptionalText,
      "Access URL (optional; the engine auto-detects it from startup logs\nwhen omitted)"},
     {"note", FieldKind::kOptionalText, "Note (optional; shown on card and list secondary lines)"},
     {"tags", FieldKind::kOptionalList, "Group tags (optional; used for sidebar filtering)"}}};

// Only id is required here; every other field is optional, so leaving one out keeps its stored
// value.
const RecordSpec kUpdateParams{
    "UpdateParams",
    {{"id", FieldKind::kText, "Project id (query zorvik_list first to obtain it)"},
     {"name", FieldKind::kOptionalText, "New project name (omit to keep unchanged)"},
     {"path", FieldKind::kOptionalText, "New working directory (omit to keep unchanged)"},
     {"command", FieldKind::kOptionalText, "New start command (omit to keep unchanged)"},
     {"env", FieldKind::kOptionalMap, "Environment variables replaced as a whole (omit to keep unchanged)"},
     {"url", FieldKind::kOptionalText, "Access URL; pass an empty string to clear it (omit to keep\nunchanged)"}}};

// The id is one path segment, whatever an assistant puts into it.
std::string project_path(const Params& p) { return "/api/projects/" + path_segment(*p.text("id")); }

// The list handler ignores its parameters; its tool is registered with no record.
std::string run_list(ApiClient& api, const Params&) { return render_reply(api.get("/api/projects")); }
std::string run_status(ApiClient& api, const Params& p) { return render_reply(api.get(project_path(p))); }
std::string run_start(ApiClient& api, const Params& p) { return render_reply(api.post(project_path(p) + "/start")); }
std::string run_stop(ApiClient& api, const Params& p) { return render_reply(api.post(project_path(p) + "/stop")); }
std::string run_restart(ApiClient& api, const Params& p) {
  return render_reply(api.post(project_path(p) + "/restart"));
}

std::string run_logs(ApiClient& api, const Params& p) {
  // For example, a missing n sends n=200, n=5000 is cut to 2000, and n=0 is sent as 0.
  std::uint32_t n = p.count("n").value_or(kDefaultLogLines);
  if (n > kMaxLogLines) n = kMaxLogLines;
  return render_reply(api.request("GET", project_path(p) + "/logs", {{"n", std::to_string(n)}}, std::nullopt));
}

// Unlike the other handlers, this one returns the bare url string on success rather than a
// rendered reply; a missing or non-string config.url falls back to the guidance text.
std::string run_url(ApiClient& api, const Params& p) {
  Outcome got = api.get(project_path(p));
  if (!got.ok) return render_reply(got);
  const json& d = got.value;
  if (d.is_object()) {
    auto config = d.find("config");
    if (config != d.end() && config->is_object()) {
      auto url = config->find("url");
      if (url != config->end() && url->is_string()) return url->get<std::string>();
    }
  }
  return kNoUrlText;
}

std::string run_create(ApiClient& api, const Params& p) {
  // The name is checked after trimming but sent as given; e.g. "  " fails here before any request
  // is made.
  if (trim_unicode(*p.text("name")).empty()) return render_reply(Outcome::failure(kEmptyNameText));
  json body = {{"id", ""}, {"name", *p.text("name")}, {"path", *p.text("path")}, {"command", *p.text("command")}};
  // env is always sent, as {} when it was not given.
  body["env"] = json::object();
  if (const auto* env = p.map("env")) body["env"] = *env;
  if (const auto* url = p.text("url")) {
    std::string trimmed = trim_unicode(*url);
    // A blank url is left out of the body, so the service keeps detecting it; a non-blank one
    // turns url_auto off.
    if (!trimmed.empty()) {
      body["url"] = trimmed;
      body["url_auto"] = false;
    }
  }
  if (const auto* note = p.text("note")) {
    std::string trimmed = trim_unicode(*note);
    if (!trimmed.empty()) body["note"] = trimmed;
  }
  // Tags are trimmed and blank ones dropped, e.g. [" web ", " "] sends ["web"]; when none remain,
  // the field is omitted.
  if (const auto* tags = p.list("tags")) {
    json kept = json::array();
    for (const auto& tag : *tags) {
      std::string trimmed = trim_unicode(tag);
      if (!trimmed.empty()) kept.push_back(trimmed);
    }
    if (!kept.empty()) body["tags"] = kept;
  }
  return render_reply(api.post_json("/api/projects", body));
}

std::string run_update(ApiClient& api, const Params& p) {
  const std::string* name = p.text("name");
  // A blank new name is refused before the project is fetched, so it costs no request.
  if (name && trim_unicode(*name).empty()) return render_reply(Outcome::failure(kEmptyNameText));
  Outcome got = api.get(project_path(p));
  if (!got.ok) return render_reply(got);

  // The update is read-modify-write: it fetches the current config, sets the given fields on it
  // and sends the whole object back with PUT.
  json base = nullptr;
  if (got.value.is_object() && got.value.contains("config")) base = got.value["config"];
  // The local API always writes config as an object; anything else is not a definition we
  // may build on, so nothing is written back.
  if (!base.is_object() && !base.is_null()) {
    return render_reply(Outcome::failure("unexpected project definition from the local service"));
  }
  if (name) base["name"] = *name;
  if (const auto* path = p.text("path")) base["path"] = *path;
  if (const auto* command = p.text("command")) base["command"] = *command;
  // env replaces the stored map as a whole; keys are not merged.
  if (const auto* env = p.map("env")) base["env"] = *env;
  // Any given url turns url_auto off; a blank one erases the stored url, while " a " stores "a".
  if (const auto* url = p.text("url")) {
    base["url_auto"] = false;
    std::string trimmed = trim_unicode(*url);
    if (!trimmed.empty()) base["url"] = trimmed;
    else base.erase("url");
  }
  return render_reply(api.put_json(project_path(p), base));
}

}  // namespace

// A fresh list is built on each call; only zorvik_list carries no parameter record.
std::vector<ToolSpec> project_tools() {
  return {
      {"zorvik_list", "List all local service projects managed by Zorvik with live status", nullptr, run_list},
      {"zorvik_status", "Get one project's details: status / pid / port / path / start command / access URL",
       &kIdParams, run_status},
      {"zorvik_start", "Start the specified local service project", &kIdParams, run_start},
      {"zorvik_stop", "Stop the specified local service project (graceful quit first, force-kill on timeout)",
       &kIdParams, run_stop},
      {"zorvik_restart", "Restart the specified local service project (equivalent to start when not running)",
       &kIdParams, run_restart},
      {"zorvik_logs", "Fetch the project's recent log output", &kLogsParams, run_logs},
      {"zorvik_url", "Get the project's access URL (returns manual-setup guidance when unconfigured)", &kIdParams,
       run_url},
      {"zorvik_create", "Create (register) a new local service project; returns the new project id", &kCreateParams,
       run_create},
      {"zorvik_update",
       "Update a project config: pass only the fields to change, others keep their current values; a running "
       "service picks them up on next start",
       &kUpdateParams, run_update},
  };
}

}  // namespace zorvik_mcp
