/*
 * Reads capped data files into one of three outcomes and moves files out of the way without
 * replacing any. read_data_file tells a missing file from one that exists but could not be read.
 * set_aside_unread uses that result, or a size check, to decide whether a file may stay.
 * keep_aside moves the file to the first free backup name.
 */
#include "zorvik/data_file.hpp"

#include <string>

#include "platform/move_file.hpp"
#include "platform/small_file.hpp"

namespace zorvik {

DataFile read_data_file(const std::filesystem::path& path, size_t limit) {
  if (auto bytes = platform::read_small_file(path, limit)) return {FileRead::ok, std::move(*bytes)};
  // A link to nothing is not nothing: it is the user's, and may lead somewhere again.
  std::error_code ec;
  // symlink_status looks at the link itself, so only a path with nothing at all there counts as
  // missing; any other failure is unreadable.
  bool missing = std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found;
  return {missing ? FileRead::missing : FileRead::unreadable, {}};
}

Result<std::filesystem::path> keep_aside(const std::filesystem::path& path, const std::filesystem::path& aside) {
  for (int n = 0; n < kAsideNames; ++n) {
    std::filesystem::path name = aside;
    // Names are tried in turn: aside, then aside.1, aside.2 up to kAsideNames - 1.
    if (n > 0) name += "." + std::to_string(n);
    auto moved = platform::move_no_replace(path, name);
    if (moved) return name;
    // Only a taken name moves on to the next; any other failure ends the search.
    if (moved.error().code != "exists") return Error{"io", "set aside " + moved.error().detail, std::nullopt};
  }
  // Said so that the user can act on it: the settings and the project list show this text.
  const std::string last = aside.filename().string() + "." + std::to_string(kAsideNames - 1);
  return Error{"io",
               "every name to keep " + path.string() + " aside is taken (" + aside.string() + " and " +
                   aside.filename().string() + ".1 to " + last + "): move those kept copies elsewhere, then try again",
               std::nullopt};
}

Result<void> set_aside_unread(const std::filesystem::path& path, size_t limit, const std::filesystem::path& aside,
                              const AcceptsFile& accepts) {
  if (!accepts) {
    std::error_code ec;
    if (std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found) return {};
    if (platform::is_small_file(path, limit)) return {};
  } else {
    auto file = read_data_file(path, limit);
    if (file.outcome == FileRead::missing) return {};
    // An empty file, or one that accepts agrees to, stays; an unreadable or rejected one is set
    // aside.
    if (file.outcome == FileRead::ok && (file.bytes.empty() || accepts(file.bytes))) return {};
  }
  auto kept = keep_aside(path, aside);
  if (!kept) return kept.error();
  return {};
}

}  // namespace zorvik
