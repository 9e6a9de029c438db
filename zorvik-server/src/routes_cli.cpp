// The tool routes: the inventory, scans and update checks, and agents' install reports.
#include <boost/asio/this_coro.hpp>

#include "zorvik/api/cli_bodies.hpp"
#include "zorvik/api/cli_json.hpp"
#include "zorvik/api/envelope.hpp"
#include "zorvik/api/request_body.hpp"
#include "zorvik/api/routes.hpp"
#include "zorvik/cli/attribution.hpp"
#include "zorvik/cli/records.hpp"
#include "zorvik/engine.hpp"
#include "zorvik/registry/update_check.hpp"
#include "zorvik/runtime.hpp"
#include "zorvik/text.hpp"

namespace zorvik::api {
namespace {

inline constexpr size_t kMaxReportChars = 256;

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which gives the code points
// of valid text. "é" is two bytes but counts as 1, so the 256 limit is on characters.
size_t char_count(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The server's own status for a body that read_json_body refused, by its text.
unsigned body_rejection_status(const std::string& text) {
  // Maps read_json_body's error texts by prefix: a wrong content type gives 415, a body that could
  // not be buffered gives 413, and anything else gives 400.
  if (text.starts_with("Expected request")) return 415;
  if (text.starts_with("Failed to buffer")) return 413;
  return 400;
}

// A report member after trimming: absent when empty; an error when too long.
Result<std::optional<std::string>, std::string> trimmed_member(const std::optional<std::string>& v) {
  // Absent and whitespace-only values both become an absent member, so a blank package never takes
  // part in matching.
  if (!v) return std::optional<std::string>();
  std::string_view t = trim_space(*v);
  if (t.empty()) return std::optional<std::string>();
  if (char_count(t) > kMaxReportChars) return fail(std::string("field too long (max 256 characters)"));
  return std::optional<std::string>(std::string(t));
}

// The tool a report is for: a package match ranks before a name match, then the smaller
// key (the map is walked in key order, so the first of a rank wins). Empty when none.
std::string report_target(const ToolMap& tools, const std::string& name, const std::optional<std::string>& package) {
  std::string best;
  // Rank 2 is worse than either real rank, so any candidate replaces it. The strict `<` keeps the
  // first key of the best rank.
  int best_rank = 2;
  for (const auto& [key, tool] : tools) {
    // A package match needs the report to carry a package equal to the tool's.
    bool by_package = package && tool.package == package;
    if (!by_package && tool.name != name) continue;
    int rank = by_package ? 0 : 1;
    if (rank < best_rank) {
      best_rank = rank;
      best = key;
    }
  }
  return best;
}

CliTool placeholder_tool(const std::string& key, const std::string& name, const std::optional<std::string>& package) {
  CliTool t;
  t.key = key;
  t.name = name;
  t.source = ToolSource::unknown;
  t.package = package;
  return t;
}

}  // namespace

awaitable<ApiResponse> api_cli_snapshot(ApiState state, const ApiRequest&, std::string) {
  co_return ok_response(cli_snapshot_json(cli_snapshot(state.engine->cli())));
}

awaitable<ApiResponse> api_cli_scan(ApiState state, const ApiRequest&, std::string) {
  // An already running scan is reported with started false instead of being started a second time.
  if (state.engine->cli().scanning.load()) co_return ok_response({{"reason", "scanning"}, {"started", false}});
  // This is a captureless lambda with parameters, so the coroutine copies the engine pointer and
  // the pool into its own frame. That keeps the engine alive after this handler has answered.
  auto scan = [](std::shared_ptr<Engine> engine, boost::asio::thread_pool* blocking) -> awaitable<void> {
    co_await engine->scan_cli_tools(*blocking);
  };
  auto ex = co_await boost::asio::this_coro::executor;
  spawn_logged(ex, scan(state.engine, state.blocking), "cli scan");
  co_return ok_response({{"started", true}});
}

awaitable<ApiResponse> api_cli_check_updates(ApiState state, const ApiRequest& request, std::string) {
  CliCheckBody body;
  // Without any Content-Type there is no body, whatever bytes came.
  if (request.header("content-type")) {
    auto doc = read_json_body(request);
    // Content-type and size problems keep their own statuses. A body that is JSON but not of the
    // expected shape gets 422 below.
    if (!doc) co_return plain_text_response(body_rejection_status(doc.error()), doc.error());
    auto read = cli_check_body_from_json(*doc);
    if (!read) co_return plain_text_response(422, "Failed to deserialize the JSON body into the target type: " + read.error());
    body = std::move(*read);
  }
  // Without a Content-Type, the keys of the default-constructed body are passed.
  auto job = check_updates(state.engine, state.registry, std::move(body.keys), false);
  auto ex = co_await boost::asio::this_coro::executor;
  // The check runs detached, so the answer only says that it started.
  spawn_logged(ex, std::move(job), "cli update check");
  co_return ok_response({{"started", true}});
}

awaitable<ApiResponse> api_cli_report_install(ApiState state, const ApiRequest& request, std::string) {
  auto doc = read_json_body(request);
  // Every failure of this route answers 400, told apart by the code: invalid_body for unreadable
  // JSON and invalid_input for bad members.
  if (!doc) co_return error_response(400, "invalid_body", doc.error());
  auto report = cli_install_report_from_json(*doc);
  if (!report)
    co_return error_response(400, "invalid_body",
                             "Failed to deserialize the JSON body into the target type: " + report.error());

  std::string name(trim_space(report->name));
  if (name.empty()) co_return error_response(400, "invalid_input", "name must not be empty");
  if (char_count(name) > kMaxReportChars)
    co_return error_response(400, "invalid_input", "field too long (max 256 characters)");
  auto package = trimmed_member(report->package);
  auto version = trimmed_member(report->version);
  auto agent = trimmed_member(report->agent);
  // Members are checked in the order package, version, agent, and the first failing one is
  // reported.
  for (const auto* member : {&package, &version, &agent})
    if (!*member) co_return error_response(400, "invalid_input", member->error());

  const uint64_t now = now_ms();
  CliState& cli = state.engine->cli();
  // The attribution is copied out as the lambda's result, so the response is built from it after
  // cli.tools.with returns.
  Attribution stored = cli.tools.with([&](ToolMap& tools) {
    std::string key = report_target(tools, name, *package);
    // When no tool matches, a pending key is built from name and package. For example, name "rg"
    // with no package gives "pending:rg:", so repeated reports of the same pair reach the same
    // entry.
    if (key.empty()) key = "pending:" + name + ":" + package->value_or("");
    CliTool* tool = tools_get(tools, key);
    if (!tool) {
      tools_insert(tools, key, placeholder_tool(key, name, *package));
      tool = tools_get(tools, key);
    }
    // A reported version fills only a tool that has none. An existing version is never
    // overwritten.
    if (*version && !tool->version) {
      tool->version = *version;
      drop_control_character_versions(*tool);
    }
    // The first report's time stays as the install time.
    if (!tool->installed_at_ms) tool->installed_at_ms = now;
    // The agent defaults to "api" when the report names none.
    tool->attribution = merge_attribution(tool->attribution, AgentReport{agent->value_or("api"), now});
    return tool->attribution;
  });
  // Saving writes a file: off the run time's threads when a blocking pool is given.
  if (state.blocking) co_await run_blocking(*state.blocking, [&cli] { cli.save_cache(); });
  else cli.save_cache();
  // Listeners are told only after the cache save has finished.
  cli.publish_change();

  // The source is echoed back as a hint, or null when absent.
  nlohmann::json source = report->source ? nlohmann::json(*report->source) : nlohmann::json(nullptr);
  co_return ok_response({{"attribution", attribution_json(stored)}, {"recorded", true}, {"source_hint", std::move(source)}});
}

}  // namespace zorvik::api
