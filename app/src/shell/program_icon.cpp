#include "shell/program_icon.hpp"

#include <cstdint>
#include <vector>

#include "tray/tray_glyph.hpp"

namespace zorvik_app {

GdkPixbuf* program_icon() {
  // The pixels outlive the pixbuf that reads them: both live as long as the program.
  static const std::vector<uint8_t> pixels = tray_glyph_rgba();
  static GdkPixbuf* const icon = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, kTrayGlyphSize,
                                                          kTrayGlyphSize, kTrayGlyphSize * 4, nullptr, nullptr);
  return icon;
}

}  // namespace zorvik_app
