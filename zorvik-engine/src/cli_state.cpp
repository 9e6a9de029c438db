/*
 * Builds a CliState that only records its optional cache and user file paths; load itself opens
 * neither.
 */
#include "zorvik/cli_state.hpp"

namespace zorvik {

std::unique_ptr<CliState> CliState::load(std::optional<std::filesystem::path> cache_path,
                                         std::optional<std::filesystem::path> user_path) {
  auto state = std::make_unique<CliState>();
  state->cache_path_ = std::move(cache_path);
  state->user_path_ = std::move(user_path);
  return state;
}

}  // namespace zorvik
