// The library window's start-up splash as the window itself draws it (its background, painted by the X server as
// the window is mapped and by GDK under every frame GTK draws) until the page has painted. The window is shown with
// it as the shell starts, some 0.4 s before its page could draw its first frame (the web process's start, the entry
// script's fetch and its first render), instead of being shown blank when the page asks.
// It copies the entry page's splash (web/index.html: the gradient, the green tile with its open book, the caption
// and the motto, as React shows them before the progress bar's delay), so the page's own frame replaces it in place.
#pragma once

#include <cairo.h>

namespace brelm {

void draw_native_splash(cairo_t* cr, int width, int height);

}  // namespace brelm
