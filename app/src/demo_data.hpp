#pragma once
// Demo data: a demo project and eight demo tools for demonstrations, seeded at start-up when
// ZORVIK_SEED_DEMO is set (to any valid UTF-8 value, the empty one included), and purged
// from the tool catalog otherwise.
//
// The demo project "demo-http" serves a folder of the program's own ("demo-site" in the
// data folder, created with a small page when missing) on 127.0.0.1:8123 only. It is added
// once; a later seeded start finds it and leaves it alone. Demo tools carry keys beginning
// "demo:" and are replaced with fresh ones at every seeded start.
//
// Both run on the main thread during start-up; seeding blocks it until the demo project's
// add and start have ended. Nothing is reported: failures leave the start-up going on.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "zorvik/cli/state.hpp"
#include "zorvik/engine.hpp"
#include "zorvik/project.hpp"
#include "zorvik/runtime.hpp"

namespace zorvik_app {

inline constexpr const char* kDemoProjectId = "demo-http";
// A made-up user's home folder and the names of the two standalone demo tools (the second
// is a known coding agent).
inline constexpr const char* kDemoHome = "/home/demo";
inline constexpr const char* kDemoStandaloneTool = "fzf";
inline constexpr const char* kDemoStandaloneAgent = "amp";

// True when ZORVIK_SEED_DEMO is set to valid UTF-8.
bool demo_seeding_requested();

// The folder the demo project serves: "demo-site" in the data folder.
std::filesystem::path demo_site_folder(const std::filesystem::path& data_folder);

// The demo project's definition for the given served folder.
zorvik::ProjectConfig demo_project(const std::filesystem::path& site_folder);

// The eight demo tools, built from one reading of the clock (`now_ms`).
zorvik::ToolMap demo_tools(uint64_t now_ms);

// The start-up step: creates the served folder, adds and starts the demo project (blocking
// until both ended), then merges the demo tools into the catalog.
void seed_demo_data(zorvik::Runtime& runtime, const std::shared_ptr<zorvik::Engine>& engine,
                    const std::filesystem::path& data_folder);

// Removes every "demo:" tool (and, when one went, their action logs from memory) and every
// "demo:" user entry; when anything went, saves both catalog files and announces one change.
void purge_demo_data(zorvik::CliState& cli);

}  // namespace zorvik_app
