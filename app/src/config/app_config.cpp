/*
 * Builds the application's configuration from compile-time constants: a visible main window, a
 * hidden settings window, identity, icons, the bundled MCP program and the embedded assets.
 * generated_config gives nothing when the version or the dev server URL is malformed.
 */
#include "config/app_config.hpp"

#include <charconv>

namespace zorvik_app {

// Accepts exactly three dot-separated decimal numbers with nothing before, between or after them.
// "1.2.3" gives {1,2,3}, while "1.2", "v1.2.3" and "1.2.3-beta" give nothing.
std::optional<SemVer> parse_semver(const std::string& text) {
  SemVer v;
  int* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (p == end || *p < '0' || *p > '9') return std::nullopt;
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    // from_chars fails on a number too large for an int, so such a version is refused.
    if (ec != std::errc()) return std::nullopt;
    p = next;
    if (i < 2) {
      if (p == end || *p != '.') return std::nullopt;
      ++p;
    }
  }
  if (p != end) return std::nullopt;
  return v;
}

// A linear search by label: the first match wins, and null means there is no such window. The
// returned pointer points into windows.
const WindowSpec* AppConfig::window(const std::string& label) const {
  for (const auto& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

std::optional<AppConfig> generated_config(std::span<const EmbeddedAsset> assets) {
  auto version = parse_semver(kVersion);
  if (!version) return std::nullopt;
  std::string dev_url = kDevServerUrl;
  if (dev_url.rfind("http://", 0) != 0) return std::nullopt;

  WindowSpec main{.label = "main",
                  .page = "index.html",
                  .title = kProductName,
                  .size = {1100, 720},
                  .min_size = Size{960, 600},
                  .traffic_light_x = 16,
                  .traffic_light_y = 28,
                  .transparent = true,
                  .visible = true,
                  .accept_first_mouse = true};
  WindowSpec settings{.label = "settings",
                      .page = "settings.html",
                      .title = kProductName,
                      .size = {720, 560},
                      .min_size = Size{560, 480},
                      .traffic_light_x = 16,
                      .traffic_light_y = 24,
                      .transparent = false,
                      .visible = false,
                      .accept_first_mouse = false};
  return AppConfig{
      .product_name = kProductName,
      .version = *version,
      .identifier = kBundleId,
      .package_name = kPackageName,
      .description = "Zorvik desktop app running in its window shell",
      .windows = {main, settings},
      .csp = kContentSecurityPolicy,
      .dev_url = dev_url,
      .icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"},
      .external_bins = {std::string("binaries/") + kMcpProgramName},
      .assets = AssetTable(assets),
  };
}

}  // namespace zorvik_app
