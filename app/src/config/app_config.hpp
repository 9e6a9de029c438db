#pragma once
// AppConfig: the desktop program's built-in configuration, assembled from constants at start
// and handed to the window shell: identity, the two windows, the content security policy of
// the pages, the development-server address, the shipped MCP program and the page assets.
// The capability (which shell command each window may call) is in config/capability.hpp.
//
// generated_config() has no side effect and no input besides the asset table; the result is
// immutable and read from the main thread only after the build thread handed it over.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "assets/asset_table.hpp"

namespace zorvik_app {

inline constexpr const char* kProductName = "Zorvik";
inline constexpr const char* kVersion = "0.9.5";
inline constexpr const char* kPackageName = "zorvik-app";
// The bundle identifier names the data folder and is the notification identity; the legacy
// one names the folder that start-up moves data from (zorvik-mcp uses the same two).
inline constexpr const char* kBundleId = "dev.zorvik.app";
inline constexpr const char* kLegacyBundleId = "com.zorvik.app";
inline constexpr const char* kDevServerUrl = "http://localhost:1420/";
inline constexpr const char* kMcpProgramName = "zorvik-mcp";

// The content security policy of the pages, exactly as served.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost ws://127.0.0.1:* ws://localhost:* "
    "http://127.0.0.1:*; img-src 'self' data: asset: http://asset.localhost; style-src 'self' 'unsafe-inline'; "
    "font-src 'self' data:";

struct SemVer {
  int major = 0, minor = 0, patch = 0;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Parses "MAJOR.MINOR.PATCH" (digits only, no pre-release or build part).
std::optional<SemVer> parse_semver(const std::string& text);

struct Size {
  double width = 0, height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// One window the shell creates at start. Sizes are logical pixels.
struct WindowSpec {
  std::string label;          // "main" or "settings"
  std::string page;           // "index.html" or "settings.html"
  std::string title;          // "Zorvik"
  Size size;
  std::optional<Size> min_size;
  bool overlay_title_bar = true;    // page under a transparent title bar
  int traffic_light_x = 0, traffic_light_y = 0;
  bool hidden_title = true;
  bool transparent = false;         // transparent window and web view
  bool visible = true;              // shown when created
  bool accept_first_mouse = false;  // a click on the inactive window acts on the page
};

struct AppConfig {
  std::string product_name;
  SemVer version;
  std::string identifier;
  std::string package_name;
  std::string description;
  std::vector<WindowSpec> windows;  // "main", then "settings"
  std::string csp;
  std::string dev_url;
  std::vector<std::string> icons;
  std::vector<std::string> external_bins;  // programs shipped beside the executable
  AssetTable assets;

  const WindowSpec* window(const std::string& label) const;
};

// Assembles the configuration; fails (nothing) only when a constant does not parse.
std::optional<AppConfig> generated_config(std::span<const EmbeddedAsset> assets);

}  // namespace zorvik_app
