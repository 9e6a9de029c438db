#pragma once
// The program's icon as GTK shows it: the tray's glyph (tray/tray_glyph.hpp), so that the
// tray, the window list and the About box show the same picture.
//
// Main thread only (GTK). The pixbuf is made on the first call and kept for the program's
// life; callers do not release it.

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace zorvik_app {

GdkPixbuf* program_icon();

}  // namespace zorvik_app
