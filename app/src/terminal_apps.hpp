#pragma once
// The terminal applications the program knows by id; "Terminal" is the fallback id.
//
// On Linux each id maps to launcher programs looked up on the PATH, in order; "Terminal" is
// the system's default terminal emulator and is always listed. An id without a launcher
// (iTerm2 exists only on macOS) is never listed but may still be chosen.
#include <array>
#include <string>
#include <string_view>

namespace zorvik_app {

struct TerminalApp {
  std::string_view id;
  std::string_view name;  // display name
  std::array<std::string_view, 5> launchers;  // program names, empty ones unused
};

inline constexpr std::array<TerminalApp, 8> kTerminalApps{{
    {"Terminal", "Terminal", {"x-terminal-emulator", "gnome-terminal", "konsole", "xfce4-terminal", "xterm"}},
    {"iTerm", "iTerm2", {}},
    {"Warp", "Warp", {"warp-terminal"}},
    {"Ghostty", "Ghostty", {"ghostty"}},
    {"WezTerm", "WezTerm", {"wezterm"}},
    {"Alacritty", "Alacritty", {"alacritty"}},
    {"Kitty", "Kitty", {"kitty"}},
    {"Hyper", "Hyper", {"hyper"}},
}};

inline const TerminalApp* find_terminal(std::string_view id) {
  for (const auto& t : kTerminalApps) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

inline bool is_known_terminal(std::string_view id) { return find_terminal(id) != nullptr; }

// `id` when it is a known id (byte for byte), else "Terminal".
inline std::string parse_terminal_id(std::string_view id) {
  return is_known_terminal(id) ? std::string(id) : std::string("Terminal");
}

}  // namespace zorvik_app
