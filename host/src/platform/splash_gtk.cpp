// The library window's own drawing of the start-up splash (see splash_gtk.hpp). Sizes and colours are the entry
// page's CSS ones in logical pixels; a change to the splash in web/index.html belongs here too.
#include "platform/splash_gtk.hpp"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

namespace brelm {
namespace {

constexpr double TILE = 68, TILE_RADIUS = 21, BRAND_GAP = 18, COPY_GAP = 5;
constexpr const char* SANS = "Noto Sans CJK SC, Microsoft YaHei UI, PingFang SC, WenQuanYi Micro Hei, sans-serif";
constexpr const char* MOTTO_FONTS = "Georgia, Noto Sans CJK SC, Microsoft YaHei UI, sans-serif";

void rgb(cairo_t* cr, unsigned hex, double alpha = 1.0) {
  cairo_set_source_rgba(cr, ((hex >> 16) & 0xFF) / 255.0, ((hex >> 8) & 0xFF) / 255.0, (hex & 0xFF) / 255.0, alpha);
}

void stop(cairo_pattern_t* p, double at, unsigned hex, double alpha = 1.0) {
  cairo_pattern_add_color_stop_rgba(p, at, ((hex >> 16) & 0xFF) / 255.0, ((hex >> 8) & 0xFF) / 255.0,
                                    (hex & 0xFF) / 255.0, alpha);
}

void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// One text line of the splash: the layout is the caller's to free.
PangoLayout* text_line(cairo_t* cr, const char* text, const char* families, int px, PangoWeight weight,
                       double spacing_em) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, families);
  pango_font_description_set_absolute_size(font, px * PANGO_SCALE);
  pango_font_description_set_weight(font, weight);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  PangoAttrList* attrs = pango_attr_list_new();
  pango_attr_list_insert(attrs, pango_attr_letter_spacing_new(static_cast<int>(spacing_em * px * PANGO_SCALE)));
  pango_layout_set_attributes(layout, attrs);
  pango_attr_list_unref(attrs);
  pango_layout_set_text(layout, text, -1);
  return layout;
}

// A quadratic segment of the logo's path (SVG "Q"), as cairo's cubic one.
void quad_to(cairo_t* cr, double qx, double qy, double x, double y) {
  double x0 = 0, y0 = 0;
  cairo_get_current_point(cr, &x0, &y0);
  cairo_curve_to(cr, x0 + 2.0 / 3 * (qx - x0), y0 + 2.0 / 3 * (qy - y0), x + 2.0 / 3 * (qx - x), y + 2.0 / 3 * (qy - y),
                 x, y);
}

// The open book of the tile, in its SVG's 256-unit box.
void book(cairo_t* cr) {
  rgb(cr, 0xFFFDF0);
  cairo_move_to(cr, 54, 61);
  quad_to(cr, 89, 54, 120, 77);
  cairo_line_to(cr, 120, 193);
  quad_to(cr, 89, 172, 54, 179);
  quad_to(cr, 46, 181, 46, 172);
  cairo_line_to(cr, 46, 70);
  quad_to(cr, 46, 63, 54, 61);
  cairo_close_path(cr);
  cairo_move_to(cr, 136, 77);
  quad_to(cr, 164, 53, 201, 60);
  quad_to(cr, 209, 62, 209, 70);
  cairo_line_to(cr, 209, 173);
  quad_to(cr, 209, 181, 201, 180);
  quad_to(cr, 166, 175, 136, 193);
  cairo_close_path(cr);
  cairo_fill(cr);
  rgb(cr, 0xDCEEE8);
  cairo_move_to(cr, 178, 59);
  quad_to(cr, 189, 58, 201, 60);
  quad_to(cr, 209, 62, 209, 70);
  cairo_line_to(cr, 209, 101);
  quad_to(cr, 195, 78, 178, 77);
  cairo_close_path(cr);
  cairo_fill(cr);
}

void tile(cairo_t* cr, double x, double y) {
  // The tile's shadow (0 18px 44px, rgba(32, 132, 108, 0.25)): stacked rings in place of the blur, from 22 pixels
  // inside the tile's outline to 22 outside, so that the outline itself has half the strength, as a blur gives it.
  constexpr int RINGS = 16;
  for (int i = 0; i < RINGS; ++i) {
    const double grow = -22.0 + 44.0 * (i + 0.5) / RINGS;
    rounded_rect(cr, x - grow, y + 18 - grow, TILE + 2 * grow, TILE + 2 * grow, std::max(0.0, TILE_RADIUS + grow));
    rgb(cr, 0x20846C, 0.25 / RINGS);
    cairo_fill(cr);
  }
  // linear-gradient(145deg, #45b596, #238c74): CSS angles turn clockwise from "up".
  const double angle = 145 * M_PI / 180, dx = std::sin(angle), dy = -std::cos(angle);
  const double half = (std::abs(dx) + std::abs(dy)) * TILE / 2, cx = x + TILE / 2, cy = y + TILE / 2;
  cairo_pattern_t* fill = cairo_pattern_create_linear(cx - dx * half, cy - dy * half, cx + dx * half, cy + dy * half);
  stop(fill, 0, 0x45B596);
  stop(fill, 1, 0x238C74);
  rounded_rect(cr, x, y, TILE, TILE, TILE_RADIUS);
  cairo_set_source(cr, fill);
  cairo_fill(cr);
  cairo_pattern_destroy(fill);
  // The 64-pixel picture, centred in the tile.
  cairo_save(cr);
  cairo_translate(cr, x + (TILE - 64) / 2, y + (TILE - 64) / 2);
  cairo_scale(cr, 64.0 / 256, 64.0 / 256);
  book(cr);
  cairo_restore(cr);
}

}  // namespace

void draw_native_splash(cairo_t* cr, int width, int height) {
  cairo_save(cr);
  // The page's canvas, then radial-gradient(circle at 50% 42%, ...) sized to the farthest corner.
  rgb(cr, 0xEEF6F2);
  cairo_paint(cr);
  const double gx = width * 0.5, gy = height * 0.42;
  const double reach = std::hypot(std::max(gx, width - gx), std::max(gy, height - gy));
  cairo_pattern_t* glow = cairo_pattern_create_radial(gx, gy, 0, gx, gy, reach);
  stop(glow, 0, 0xFFFFFF, 0.96);
  stop(glow, 0.42, 0xEEF6F2, 0.96);
  stop(glow, 1, 0xDCECE6);
  cairo_set_source(cr, glow);
  cairo_paint(cr);
  cairo_pattern_destroy(glow);

  PangoLayout* caption = text_line(cr, "BRELM READER", SANS, 11, PangoWeight(800), 0.23);
  PangoLayout* motto = text_line(cr, "把阅读，留在本地", MOTTO_FONTS, 25, PANGO_WEIGHT_NORMAL, 0.04);
  PangoRectangle cap{}, mot{};
  pango_layout_get_pixel_extents(caption, nullptr, &cap);
  pango_layout_get_pixel_extents(motto, nullptr, &mot);
  // The brand row (tile, gap, the two lines) centred in the window; the lines centred on the tile's height.
  const double copy_w = std::max(cap.width, mot.width), copy_h = cap.height + COPY_GAP + mot.height;
  const double left = std::round((width - (TILE + BRAND_GAP + copy_w)) / 2), top = std::round((height - TILE) / 2);
  tile(cr, left, top);
  const double text_x = left + TILE + BRAND_GAP, text_y = std::round(top + (TILE - copy_h) / 2);
  rgb(cr, 0x238C74);
  cairo_move_to(cr, text_x, text_y);
  pango_cairo_show_layout(cr, caption);
  rgb(cr, 0x183B32);
  cairo_move_to(cr, text_x, text_y + cap.height + COPY_GAP);
  pango_cairo_show_layout(cr, motto);
  g_object_unref(caption);
  g_object_unref(motto);
  cairo_restore(cr);
}

}  // namespace brelm
