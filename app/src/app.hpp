#pragma once
// App: what the running desktop program's parts share besides the engine: the run time, the
// window shell, the configuration and the AppState store. Built once by the program entry;
// lives until the process ends. Members are safe from any thread as their own headers say.

#include "app_state.hpp"
#include "config/app_config.hpp"
#include "shell/shell.hpp"
#include "zorvik/runtime.hpp"

namespace zorvik_app {

struct App {
  zorvik::Runtime& runtime;
  Shell& shell;
  const AppConfig& config;
  AppStateStore states;
};

}  // namespace zorvik_app
