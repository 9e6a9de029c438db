#pragma once
// What the tray menu's entries do. "open" brings the main window forward, "quit" asks the
// shell to exit with code 0 (the exit road stops every service first), and the per-project
// entries start or stop a project, reveal its folder, copy its path or open its URL.
//
// The per-project actions run as tasks on the run time, so the menu handler returns at once.
// They are best effort: nothing is reported, shown or printed; the tray menu shows the
// outcome once the project's state changes. System facilities (clipboard, opener) are used
// on the main thread through Shell::post.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app.hpp"
#include "zorvik/engine.hpp"

namespace zorvik_app {

// The tray's menu handler; ids of other menus are ignored. Main thread.
void on_tray_menu_event(App& app, const std::string& id);

// Stops a starting or running project, starts a stopped or failed one, with the actor gui.
// An unknown project or a refusal of the engine changes nothing.
boost::asio::awaitable<void> tray_toggle_task(std::string project_id, std::shared_ptr<zorvik::Engine> engine);

// Reveals the project's folder (resolved to its real path) in the file manager; nothing when
// the project or the folder is gone.
boost::asio::awaitable<void> tray_reveal_task(App& app, std::string project_id, std::shared_ptr<zorvik::Engine> engine);

// Puts the project's path, as stored (not resolved), on the clipboard.
boost::asio::awaitable<void> tray_copy_path_task(App& app, std::string project_id,
                                                 std::shared_ptr<zorvik::Engine> engine);

// Opens the project's URL when the project is running and the URL is an http or https URL.
boost::asio::awaitable<void> tray_open_url_task(App& app, std::string project_id,
                                                std::shared_ptr<zorvik::Engine> engine);

}  // namespace zorvik_app
