#pragma once
// setup: the window shell's setup hook. Runs once on the main thread when the main loop is
// ready and both windows exist; turns the empty process into the running program: legacy
// data, MCP staging, engine, stored settings, background tasks, local API, event bridge,
// exit signals, AppState.
//
// Blocks the main thread while the engine is built (re-adoption checks). Every task it starts
// runs on app.runtime and is not waited for. Fails only when the data folder cannot be
// resolved (the program then ends with status 101).

#include "app.hpp"
#include "zorvik/result.hpp"

namespace zorvik_app {

zorvik::Result<void> setup(App& app);

}  // namespace zorvik_app
