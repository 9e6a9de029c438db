#pragma once
// The local API's port from ZORVIK_API_PORT.
#include <cstdint>
#include <optional>
#include <string>

namespace zorvik_app {

inline constexpr uint16_t kDefaultApiPort = 19858;

// An optional "+", then one or more ASCII digits (leading zeros allowed), value 0..65535;
// anything else (unset, empty, "-", white space, letters, too large) gives 19858.
uint16_t parse_api_port(const std::optional<std::string>& value);

// parse_api_port of the environment variable ZORVIK_API_PORT.
uint16_t api_port_from_env();

}  // namespace zorvik_app
