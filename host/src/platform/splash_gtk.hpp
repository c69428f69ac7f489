// The library window's start-up splash as the window itself draws it (its X background, painted by the X server as
// the window is mapped) until the page has painted: the view draws nothing until its web process has sent the first
// frame after the map (some 50 ms on two busy cores), and without this the window would be blank that long.
// It copies the entry page's splash (web/index.html: the gradient, the green tile with its open book, the caption
// and the motto, as React shows them before the progress bar's delay), so the page's own frame replaces it in place.
#pragma once

#include <cairo.h>

namespace brelm {

void draw_native_splash(cairo_t* cr, int width, int height);

}  // namespace brelm
