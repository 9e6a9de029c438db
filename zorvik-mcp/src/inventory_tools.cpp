/*
 * Defines the two CLI-inventory tools: one lists installed CLIs, the other checks and posts an
 * install report. kCliReportParams lists the report's fields, which decode_params turns into the
 * Params the run function reads by name. Both run functions pass the API's Outcome through
 * render_reply, so failures come back as JSON error text.
 */
#include "text.hpp"
#include "tools.hpp"

namespace zorvik_mcp {
namespace {

using nlohmann::json;

const RecordSpec kCliReportParams{
    "CliReportParams",
    {{"name", FieldKind::kText, "Installed CLI executable name (e.g. gh / claude; must not be empty)"},
     {"package", FieldKind::kOptionalText,
      "Package-manager package name (optional; especially useful when a\nscoped package differs from the bin name, "
      "e.g.\n@anthropic-ai/claude-code)"},
     {"version", FieldKind::kOptionalText, "Installed version (optional)"},
     {"source", FieldKind::kOptionalText,
      "Source hint (optional: \"npm\" / \"homebrew\" / \"cargo\" / \"pipx\" /\n\"go\" / \"standalone\")"},
     {"agent", FieldKind::kOptionalText,
      "Name of the Agent that performed the install (optional, defaults\nto \"MCP\")"}}};

std::string run_cli_list(ApiClient& api, const Params&) { return render_reply(api.get("/api/cli")); }

std::string run_cli_report_install(ApiClient& api, const Params& p) {
  // Trimming makes a whitespace-only name such as "  " empty, so it is refused before any request
  // is sent.
  std::string name = trim_unicode(*p.text("name"));
  if (name.empty()) return render_reply(Outcome::failure("name must not be empty"));
  const std::string* agent = p.text("agent");
  // agent is not trimmed: when absent it becomes "MCP", but a present empty string is sent as it
  // is.
  json body = {{"name", name}, {"agent", agent ? *agent : std::string("MCP")}};
  for (const char* field : {"package", "version", "source"}) {
    if (const auto* value = p.text(field)) {
      std::string trimmed = trim_unicode(*value);
      // Optional fields are trimmed and left out when absent or empty, so version " 2.1 " is sent
      // as "2.1" and version "" is omitted.
      if (!trimmed.empty()) body[field] = trimmed;
    }
  }
  return render_reply(api.post_json("/api/cli/installations", body));
}

}  // namespace

// This order is the table order; list_tools sorts by name again.
std::vector<ToolSpec> inventory_tools() {
  return {
      {"zorvik_cli_list",
       "List installed CLI tools on this machine (name/source/version/latest/attribution). Call this before "
       "installing any new CLI to avoid duplicates",
       nullptr, run_cli_list},
      {"zorvik_cli_report_install",
       "Report an install record after installing a CLI tool (so the user can see who installed it in Zorvik). "
       "Report only the tool name and version \xE2\x80\x94 never the raw command or environment info",
       &kCliReportParams, run_cli_report_install},
  };
}

}  // namespace zorvik_mcp
