#include "zorvik/data_file.hpp"

#include "platform/small_file.hpp"

namespace zorvik {

DataFile read_data_file(const std::filesystem::path& path, size_t limit) {
  if (auto bytes = platform::read_small_file(path, limit)) return {FileRead::ok, std::move(*bytes)};
  // A link to nothing is not nothing: it is the user's, and may lead somewhere again.
  std::error_code ec;
  bool missing = std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found;
  return {missing ? FileRead::missing : FileRead::unreadable, {}};
}

Result<void> set_aside_unread(const std::filesystem::path& path, size_t limit, const std::filesystem::path& aside) {
  std::error_code ec;
  if (std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found) return {};
  if (platform::is_small_file(path, limit)) return {};
  std::filesystem::rename(path, aside, ec);
  if (ec) return Error{"io", "set aside " + path.string() + ": " + ec.message(), std::nullopt};
  return {};
}

}  // namespace zorvik
