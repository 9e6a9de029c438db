#pragma once
// The system's appearance settings as the pages and the main window follow them.
//
// Linux has no setting to reduce transparency: reduce_transparency_setting() answers false.
// The accent colour is the desktop's accent setting where one exists (GNOME's
// org.gnome.desktop.interface accent-color), read through gsettings under kAccentLimit.

#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace zorvik_app::platform {

inline constexpr std::chrono::milliseconds kAccentLimit{2000};

// Whether the system asks applications to reduce transparency. Any thread; never blocks.
bool reduce_transparency_setting();

// The desktop's accent colour name ("blue", "slate", ...), or nothing when the desktop has
// no accent setting, the query fails or runs past kAccentLimit.
boost::asio::awaitable<std::optional<std::string>> read_desktop_accent();

}  // namespace zorvik_app::platform
