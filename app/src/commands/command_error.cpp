#include "commands/command_error.hpp"

namespace zorvik_app {

CommandError command_error(std::string code, std::string detail) {
  return CommandError{std::move(code), std::move(detail), std::nullopt};
}

CommandError command_error_from_engine(const zorvik::EngineError& e) {
  using K = zorvik::EngineError::Kind;
  switch (e.kind()) {
    case K::not_found: return command_error("project_not_found", e.payload());
    case K::id_exists: return command_error("project_exists", e.payload());
    case K::already_running: return command_error("already_running", e.message());
    case K::not_running: return command_error("not_running", e.message());
    case K::starting: return command_error("starting", e.message());
    case K::spawn_failed: return command_error("spawn_failed", e.payload());
    // The pages put the kind's own words before the detail ("IO error: {detail}" in the
    // user's language): the detail is the bare text, or the words would come twice.
    case K::io: return command_error("io_error", e.payload());
    case K::config_parse: return command_error("config_error", e.payload());
  }
  return command_error("internal", e.message());
}

CommandError command_error_from(const zorvik::Error& e) { return CommandError{e.code, e.detail, e.hint}; }

nlohmann::ordered_json command_error_json(const CommandError& e) {
  nlohmann::ordered_json j;
  j["code"] = e.code;
  j["detail"] = e.detail;
  if (e.hint) j["hint"] = *e.hint;
  return j;
}

}  // namespace zorvik_app
