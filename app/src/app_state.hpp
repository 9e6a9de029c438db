#pragma once
// AppState: the few facts the desktop program's commands, menus, tray and tasks share,
// behind one lock, and the store that holds it once start-up registered it.
//
// Readers lock, copy what they need and unlock; nobody holds the lock across a wait.
// token_path, engine, api_port and api_token never change after registration; locale and
// terminal are replaced only by their commands, rebuild_menus only by whoever builds the
// tray and the menu bar. Safe from any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "zorvik/engine.hpp"
#include "zorvik/result.hpp"

namespace zorvik_app {

struct AppState {
  AppState(std::filesystem::path token, std::string loc, std::string term, std::shared_ptr<zorvik::Engine> eng,
           uint16_t port)
      : token_path(std::move(token)), locale(std::move(loc)), terminal(std::move(term)), engine(std::move(eng)),
        api_port(port) {}

  mutable std::mutex mutex;  // guards every field below
  std::filesystem::path token_path;
  std::string locale;    // "zh" or "en"
  std::string terminal;  // a known terminal id
  std::shared_ptr<zorvik::Engine> engine;
  uint16_t api_port;
  // The token the running local API accepts, read once at start-up; absent when the API is
  // disabled, and then api_disabled_reason says why.
  std::optional<std::string> api_token;
  std::string api_disabled_reason;
  // Rebuilds the tray menu and the menu bar in `locale`; called by set_locale on the main
  // thread, without the lock held. Empty until the tray and menus are built; an error is
  // the failed build's text.
  std::function<zorvik::Result<void>(const std::string& locale)> rebuild_menus;
};

// A new copy of the shared engine handle (lock held only for the copy).
std::shared_ptr<zorvik::Engine> engine_handle(const AppState& state);
std::string current_locale(const AppState& state);

// Holds the one AppState of the process. Registering a second one keeps the first.
class AppStateStore {
 public:
  // True when `state` was stored, false when one was there already.
  bool set(std::shared_ptr<AppState> state);
  // The stored state, or null before registration.
  std::shared_ptr<AppState> get() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<AppState> state_;  // under mutex_; set once
};

}  // namespace zorvik_app
