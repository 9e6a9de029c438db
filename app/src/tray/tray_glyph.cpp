/*
 * Rasterises the glyph by testing each pixel centre against the arrow polygon (even-odd ray
 * crossing) and against its distance to each stroke segment. Covered pixels get alpha 255; all
 * others stay all zero.
 */
#include "tray/tray_glyph.hpp"

#include <algorithm>
#include <cmath>

namespace zorvik_app {

namespace {

struct Point {
  double x, y;
};

// The arrow's outline, tip first, clockwise.
constexpr Point kArrow[] = {{18, 18}, {18, 58}, {28, 48}, {36, 62}, {43, 58}, {35, 45}, {49, 45}};

// Short strokes that radiate from the tip: up, left, up-left, and the two in between.
constexpr Point kStrokes[][2] = {{{15, 4}, {15, 11}}, {{4, 15}, {11, 15}}, {{5, 5}, {10, 10}},
                                 {{24, 5}, {21, 11}}, {{5, 24}, {11, 21}}};
constexpr double kStrokeHalfWidth = 1.6;

bool inside_arrow(double x, double y) {
  bool in = false;
  constexpr size_t n = std::size(kArrow);
  // j trails i by one and starts at the last vertex, so the loop covers every edge, the closing
  // edge included.
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    const Point& a = kArrow[i];
    const Point& b = kArrow[j];
    // The first test requires the edge to span y, so b.y - a.y is never zero in the division.
    if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) in = !in;
  }
  return in;
}

double distance_to_segment(double x, double y, Point a, Point b) {
  double dx = b.x - a.x, dy = b.y - a.y;
  // t is the point's projection onto the segment, clamped to 0..1, so beyond either end the
  // nearest point is that endpoint.
  double t = std::clamp(((x - a.x) * dx + (y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(x - (a.x + t * dx), y - (a.y + t * dy));
}

}  // namespace

std::vector<uint8_t> tray_glyph_rgba() {
  std::vector<uint8_t> pixels(kTrayGlyphSize * kTrayGlyphSize * 4, 0);
  for (int row = 0; row < kTrayGlyphSize; ++row) {
    for (int col = 0; col < kTrayGlyphSize; ++col) {
      // Samples at the pixel centre; for example, column 0 becomes x 0.5.
      double x = col + 0.5, y = row + 0.5;
      bool on = inside_arrow(x, y);
      for (const auto& s : kStrokes) on = on || distance_to_segment(x, y, s[0], s[1]) <= kStrokeHalfWidth;
      if (on) pixels[(row * kTrayGlyphSize + col) * 4 + 3] = 255;  // black, opaque
    }
  }
  return pixels;
}

}  // namespace zorvik_app
