#pragma once
// The terminal applications the program knows by id; "Terminal" is the fallback id.
#include <array>
#include <string>
#include <string_view>

namespace zorvik_app {

struct TerminalApp {
  std::string_view id;
  std::string_view name;  // display name
};

inline constexpr std::array<TerminalApp, 8> kTerminalApps{{
    {"Terminal", "Terminal"},
    {"iTerm", "iTerm2"},
    {"Warp", "Warp"},
    {"Ghostty", "Ghostty"},
    {"WezTerm", "WezTerm"},
    {"Alacritty", "Alacritty"},
    {"Kitty", "Kitty"},
    {"Hyper", "Hyper"},
}};

inline bool is_known_terminal(std::string_view id) {
  for (const auto& t : kTerminalApps) {
    if (t.id == id) return true;
  }
  return false;
}

// `id` when it is a known id (byte for byte), else "Terminal".
inline std::string parse_terminal_id(std::string_view id) {
  return is_known_terminal(id) ? std::string(id) : std::string("Terminal");
}

}  // namespace zorvik_app
