/*
 * Locked accessors for the shared AppState and its store; each returns a copy, so the lock is
 * released before the caller uses the value.
 */
#include "app_state.hpp"

namespace zorvik_app {

std::shared_ptr<zorvik::Engine> engine_handle(const AppState& state) {
  std::lock_guard lock(state.mutex);
  return state.engine;
}

std::string current_locale(const AppState& state) {
  std::lock_guard lock(state.mutex);
  return state.locale;
}

bool AppStateStore::set(std::shared_ptr<AppState> state) {
  std::lock_guard lock(mutex_);
  // A later registration is refused and the first state is kept.
  if (state_) return false;
  state_ = std::move(state);
  return true;
}

std::shared_ptr<AppState> AppStateStore::get() const {
  std::lock_guard lock(mutex_);
  return state_;
}

}  // namespace zorvik_app
