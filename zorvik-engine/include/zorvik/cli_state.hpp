#pragma once
// CliState: the tool catalog that the engine holds (tools, user entries, action logs and
// their files cli-cache.json, cli-user.json and cli-action-logs.json).
//
// For now the engine only keeps where the catalog's files live; loading, saving, events and
// the snapshot are filled in by the catalog itself. load() never fails and touches no file.

#include <filesystem>
#include <memory>
#include <optional>

namespace zorvik {

class CliState {
 public:
  static std::unique_ptr<CliState> load(std::optional<std::filesystem::path> cache_path,
                                        std::optional<std::filesystem::path> user_path);

  const std::optional<std::filesystem::path>& cache_path() const { return cache_path_; }
  const std::optional<std::filesystem::path>& user_path() const { return user_path_; }

 private:
  std::optional<std::filesystem::path> cache_path_;
  std::optional<std::filesystem::path> user_path_;
};

}  // namespace zorvik
