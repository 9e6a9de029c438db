/*
 * Reads the local API port from an optional text and falls back to the default on any malformed
 * value.
 */
#include "api_port.hpp"

#include <cstdlib>

namespace zorvik_app {

uint16_t parse_api_port(const std::optional<std::string>& value) {
  if (!value) return kDefaultApiPort;
  std::string_view s = *value;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return kDefaultApiPort;
  uint32_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return kDefaultApiPort;
    n = n * 10 + static_cast<uint32_t>(c - '0');
    // Checking after each digit keeps n far below the uint32_t limit, so "99999" stops at its
    // fifth digit.
    if (n > 65535) return kDefaultApiPort;
  }
  return static_cast<uint16_t>(n);
}

uint16_t api_port_from_env() {
  const char* v = std::getenv("ZORVIK_API_PORT");
  return parse_api_port(v ? std::optional<std::string>(v) : std::nullopt);
}

}  // namespace zorvik_app
