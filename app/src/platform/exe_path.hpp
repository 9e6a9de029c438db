#pragma once
// The path of the running program's own executable, as the operating system reports it;
// nothing when the system cannot tell.
#include <filesystem>
#include <optional>

namespace zorvik_app::platform {

std::optional<std::filesystem::path> current_exe_path();

}  // namespace zorvik_app::platform
