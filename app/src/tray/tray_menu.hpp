#pragma once
// The tray icon's menu: a header that counts the active projects, "Open Zorvik", one element
// per project with its state (active ones first, then by lower-cased name), and "Quit Zorvik".
// The menu is never edited in place: build_tray_menu builds it whole from a fresh snapshot of
// the project list and installs it; tray_refresh_task calls it again after every change of a
// service's state or of the project list.
//
// The model functions are pure and run on any thread. Installing happens on the main thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app.hpp"
#include "menu/menu_model.hpp"
#include "zorvik/broadcast.hpp"
#include "zorvik/engine.hpp"

namespace zorvik_app {

inline constexpr const char* kTrayId = "zorvik-tray";

// Entry ids of the tray menu; per-project ids are the prefix followed by the project id.
inline constexpr const char* kTrayHeader = "noop";
inline constexpr const char* kTrayEmpty = "noop-empty";
inline constexpr const char* kTrayOpen = "open";
inline constexpr const char* kTrayQuit = "quit";
inline constexpr std::string_view kTrayToggle = "toggle.";
inline constexpr std::string_view kTrayReveal = "reveal.";
inline constexpr std::string_view kTrayCopy = "copy.";
inline constexpr std::string_view kTrayOpenUrl = "openurl.";

// What the menu needs of one project.
struct TrayEntry {
  std::string id;
  std::string name;
  bool open_url_enabled = false;  // running (not starting) with a web URL (is_web_url)
  zorvik::ServiceState state = zorvik::ServiceState::stopped;
  friend bool operator==(const TrayEntry&, const TrayEntry&) = default;
};

TrayEntry tray_entry(const zorvik::ProjectView& view);

// Starting and running projects are active.
bool is_active(zorvik::ServiceState state);

// True for an http or https URL with a host part and no white space or control character:
// the only URLs "Open URL" hands to the system.
bool is_web_url(std::string_view url);

// One language's texts: English when the locale is exactly "en", Chinese otherwise.
struct TrayTexts {
  const char* running;  // header word after the counts
  const char* error;    // suffix of a project in the error state
  const char* open;
  const char* quit;
  const char* open_url;
  const char* stop;
  const char* reveal;
  const char* copy_path;
  const char* empty;
};
const TrayTexts& tray_texts(std::string_view locale);

// "Zorvik · {active}/{total} {running}", or "Zorvik" alone when there is no project.
std::string tray_title(size_t active, size_t total, const TrayTexts& texts);

// Whether a sorts before b: an active entry before an inactive one, then the names fully
// lower-cased (Unicode) and compared as UTF-8 bytes. Equal lower-cased names compare equal.
bool tray_entry_order(const TrayEntry& a, const TrayEntry& b);

// The whole tray menu for a project list (in the engine's order) and a locale.
TrayMenu tray_menu_model(const std::vector<zorvik::ProjectView>& projects, std::string_view locale);

// The menu for the current project list and locale of AppState; nothing before AppState is
// registered. The AppState lock is held while the list is read. Any thread.
std::optional<TrayMenu> current_tray_menu(App& app);

// Builds the current menu and installs it on the tray icon. Success without a change when
// AppState is not registered or there is no icon; the shell's error otherwise. Main thread.
zorvik::Result<void> build_tray_menu(App& app);

// Start-up, after AppState is registered: creates the tray icon with on_tray_menu_event as
// its handler and builds its first menu. Either failure is returned (the start fails). Main
// thread.
zorvik::Result<void> setup_tray(App& app);

// Start-up, after setup_tray: subscribes to the engine's service events and project-list
// changes and spawns tray_refresh_task with both receivers.
void spawn_tray_refresh(App& app, zorvik::Engine& engine);

// Waits for either channel, prints one line for lost messages, drains both, then rebuilds
// the menu (installed on the main thread through Shell::post; a failure is ignored). Two
// rebuilds are at least 200 ms apart; changes meanwhile wait for the next. Ends when either
// channel closes.
boost::asio::awaitable<void> tray_refresh_task(App& app, zorvik::Broadcast<zorvik::ServiceEvent>::Receiver status_rx,
                                               zorvik::Broadcast<zorvik::ProjectsChanged>::Receiver list_rx);

}  // namespace zorvik_app
