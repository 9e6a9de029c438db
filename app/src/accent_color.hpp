#pragma once
// The accent colour the pages follow, as the colour text they apply ("#007AFF") or nothing.
//
// accent_color_for is the system-wide table of accent values: 0 red, 1 orange, 2 yellow,
// 3 green, 4 blue, 5 purple, 6 pink; any other value or none gives grey when the aqua
// variant is 6 (the graphite appearance) and nothing otherwise.
// accent_values_for_desktop maps a desktop accent name onto that table: "slate" is the
// graphite look; "teal" and unknown names have no counterpart. Pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvik_app {

std::optional<std::string> accent_color_for(std::optional<int32_t> accent, std::optional<int32_t> aqua_variant);

struct AccentValues {
  std::optional<int32_t> accent;
  std::optional<int32_t> aqua_variant;
};
AccentValues accent_values_for_desktop(std::string_view name);

}  // namespace zorvik_app
