#include "zorvik/data_file.hpp"

#include "platform/small_file.hpp"

namespace zorvik {

DataFile read_data_file(const std::filesystem::path& path, size_t limit) {
  if (auto bytes = platform::read_small_file(path, limit)) return {FileRead::ok, std::move(*bytes)};
  std::error_code ec;
  bool missing = std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found;
  return {missing ? FileRead::missing : FileRead::unreadable, {}};
}

}  // namespace zorvik
