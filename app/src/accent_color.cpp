/*
 * Turns the numeric accent and aqua-variant settings into a colour text, and desktop accent names
 * back into those numbers. It does this through two seven-entry tables whose positions must stay
 * in step.
 */
#include "accent_color.hpp"

#include <array>

namespace zorvik_app {

namespace {
constexpr std::array<const char*, 7> kAccentColors{"#FF3B30", "#FF9500", "#FFCC00", "#34C759",
                                                   "#007AFF", "#BF5AF2", "#FF2D55"};
constexpr std::array<std::string_view, 7> kDesktopNames{"red", "orange", "yellow", "green", "blue", "purple", "pink"};
constexpr int32_t kGraphiteVariant = 6;
}  // namespace

std::optional<std::string> accent_color_for(std::optional<int32_t> accent, std::optional<int32_t> aqua_variant) {
  // A negative or too-large accent, such as 7, is not used as an index and falls through to the
  // graphite check.
  if (accent && *accent >= 0 && *accent < static_cast<int32_t>(kAccentColors.size())) return kAccentColors[*accent];
  if (aqua_variant == kGraphiteVariant) return "#8E8E93";
  return std::nullopt;
}

AccentValues accent_values_for_desktop(std::string_view name) {
  for (size_t i = 0; i < kDesktopNames.size(); ++i) {
    // The name's position is the accent value, so "blue" gives 4, which accent_color_for turns
    // back into kAccentColors[4].
    if (kDesktopNames[i] == name) return {static_cast<int32_t>(i), std::nullopt};
  }
  if (name == "slate") return {std::nullopt, kGraphiteVariant};
  // Unknown names leave both members empty, so accent_color_for gives nothing for them.
  return {};
}

}  // namespace zorvik_app
