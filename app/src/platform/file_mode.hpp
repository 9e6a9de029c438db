#pragma once
// Sets a file's permission bits; an interrupted call is repeated. False on failure.
#include <filesystem>

namespace zorvik_app::platform {

bool set_file_mode(const std::filesystem::path& file, unsigned mode);

}  // namespace zorvik_app::platform
