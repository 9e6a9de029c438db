#pragma once
// CommandError: the error reply of every invoke command, {code, detail, hint?}, and its
// mapping from EngineError.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "zorvik/engine_error.hpp"
#include "zorvik/result.hpp"

namespace zorvik_app {

struct CommandError {
  std::string code;    // snake_case: "project_not_found", "internal", ...
  std::string detail;  // an id, a message, or empty
  std::optional<std::string> hint;

  friend bool operator==(const CommandError&, const CommandError&) = default;
};

CommandError command_error(std::string code, std::string detail);

// not_found → "project_not_found" (detail: the id), id_exists → "project_exists" (the id),
// already_running, not_running, starting (detail: the display text), spawn_failed (the bare
// message), io → "io_error" and config_parse → "config_error" (the bare text: the pages
// say the kind themselves).
CommandError command_error_from_engine(const zorvik::EngineError& e);

// The general error of the engine's other operations, code, detail and hint as they are.
CommandError command_error_from(const zorvik::Error& e);

// {"code", "detail", "hint"?} in this order.
nlohmann::ordered_json command_error_json(const CommandError& e);

}  // namespace zorvik_app
