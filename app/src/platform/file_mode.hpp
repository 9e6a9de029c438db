#pragma once
// Sets a file's permission bits; an interrupted call is repeated. False on failure.
#include <filesystem>

namespace zorvik_app::platform {

bool set_file_mode(const std::filesystem::path& file, unsigned mode);

}  // namespace zorvik_app::platform

namespace zorvik_app::platform {

// Closes a file descriptor; an error is ignored (the descriptor is gone either way).
void close_file(int fd);

}  // namespace zorvik_app::platform
