#pragma once
// The tray icon's glyph: 64 by 64 RGBA pixels (16,384 bytes, rows top to bottom), black on
// transparent: a pointer arrow with its tip at the upper left and a few short strokes
// radiating from the tip.

#include <cstdint>
#include <vector>

namespace zorvik_app {

inline constexpr int kTrayGlyphSize = 64;

std::vector<uint8_t> tray_glyph_rgba();

}  // namespace zorvik_app
