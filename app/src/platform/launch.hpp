#pragma once
// Finding a desktop program to launch (a terminal emulator). Starting it is the engine's
// one way of starting children (zorvik::spawn_detached).

#include <filesystem>
#include <optional>
#include <string_view>

namespace zorvik_app::platform {

// The first regular, executable file named `name` in the folders of the PATH variable.
std::optional<std::filesystem::path> find_program(std::string_view name);

}  // namespace zorvik_app::platform
