#include "render.hpp"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>

#include "utf16.hpp"

namespace mw::win::detail {
namespace {

// The faces Windows and the program's windows name (the system UI face and
// "Segoe UI Variable Text") do not exist here. This rule maps them to one face that holds Latin
// and CJK alike, so Chinese rows draw in the same face as English ones and never as boxes.
constexpr const char* kFontRule = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <alias binding="same"><family>Segoe UI</family><prefer><family>Noto Sans CJK SC</family></prefer></alias>
  <alias binding="same"><family>Segoe UI Variable Text</family><prefer><family>Noto Sans CJK SC</family></prefer></alias>
</fontconfig>
)";

// The system's font configuration with the rule added, made once and shared.
FcConfig* config_with_rule() {
  static FcConfig* const config = [] {
    FcConfig* c = FcInitLoadConfigAndFonts();
    if (c != nullptr)
      (void)FcConfigParseAndLoadFromMemory(c, reinterpret_cast<const FcChar8*>(kFontRule), FcTrue);
    return c;
  }();
  return config;
}

PangoFontMap* font_map_with_rule() {
  // A font map is not to be shared between threads; each rendering thread gets its own (as
  // Pango's default map is per thread), all reading the one configuration.
  thread_local PangoFontMap* const map = [] {
    PangoFontMap* m = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    if (FcConfig* config = config_with_rule(); config != nullptr && PANGO_IS_FC_FONT_MAP(m))
      pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(m), config);
    return m;
  }();
  return map;
}

}  // namespace

std::string font_family_for(const std::string& face) {
  PangoContext* context = pango_font_map_create_context(font_map_with_rule());
  PangoFontDescription* desc = pango_font_description_from_string(face.c_str());
  PangoFont* font = pango_context_load_font(context, desc);
  std::string family;
  if (font != nullptr) {
    PangoFontDescription* loaded = pango_font_describe(font);
    if (const char* f = pango_font_description_get_family(loaded)) family = f;
    pango_font_description_free(loaded);
    g_object_unref(font);
  }
  pango_font_description_free(desc);
  g_object_unref(context);
  return family;
}

namespace {

// Menus, boxes and balloons are drawn in the system's UI face, as Windows draws them.
constexpr const char* kFont = "Segoe UI 10";

PangoLayout* layout_for(cairo_t* cr, const std::string& text) {
  PangoContext* context = pango_font_map_create_context(font_map_with_rule());
  pango_cairo_update_context(cr, context);
  PangoLayout* layout = pango_layout_new(context);
  g_object_unref(context);
  PangoFontDescription* desc = pango_font_description_from_string(kFont);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
  return layout;
}

int text_width(const std::string& text) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(s);
  PangoLayout* layout = layout_for(cr, text);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  return w;
}

void text_at(cairo_t* cr, const std::string& text, double x, double y, double grey) {
  cairo_set_source_rgb(cr, grey, grey, grey);
  PangoLayout* layout = layout_for(cr, text);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
}

bool finish(cairo_surface_t* surface, cairo_t* cr, const std::string& path) {
  cairo_destroy(cr);
  const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

constexpr int kRow = 24;
constexpr int kSeparator = 9;

}  // namespace

bool render_menu_png(const std::vector<WindowingState::MenuItem>& items, const std::string& path) {
  int width = 200, height = 8;
  for (const auto& item : items) {
    height += item.flags & mf_separator ? kSeparator : kRow;
    width = std::max(width, text_width(utf16_to_utf8_lossy(item.text)) + 72);
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0.98, 0.98, 0.98);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0.75, 0.75, 0.75);
  cairo_rectangle(cr, 0.5, 0.5, width - 1, height - 1);
  cairo_stroke(cr);
  int y = 4;
  for (const auto& item : items) {
    if (item.flags & mf_separator) {
      cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
      cairo_move_to(cr, 8, y + 4.5);
      cairo_line_to(cr, width - 8, y + 4.5);
      cairo_stroke(cr);
      y += kSeparator;
      continue;
    }
    const double grey = item.flags & mf_grayed ? 0.55 : 0.1;
    if (item.flags & mf_checked) text_at(cr, "✓", 10, y + 3, grey);
    text_at(cr, utf16_to_utf8_lossy(item.text), 32, y + 3, grey);
    if (item.submenu) text_at(cr, "›", width - 20, y + 3, grey);
    y += kRow;
  }
  return finish(surface, cr, path);
}

bool render_box_png(const std::u16string& caption, const std::u16string& text, const std::string& path) {
  const std::string body = utf16_to_utf8_lossy(text);
  cairo_surface_t* probe = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* pc = cairo_create(probe);
  PangoLayout* measure = layout_for(pc, body);
  pango_layout_set_width(measure, 420 * PANGO_SCALE);
  pango_layout_set_wrap(measure, PANGO_WRAP_WORD_CHAR);
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(measure, &tw, &th);
  g_object_unref(measure);
  cairo_destroy(pc);
  cairo_surface_destroy(probe);
  const int width = 480, height = std::min(th, 1200) + 120;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0.93, 0.93, 0.95);
  cairo_rectangle(cr, 0, 0, width, 32);
  cairo_fill(cr);
  text_at(cr, utf16_to_utf8_lossy(caption), 12, 7, 0.1);
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  PangoLayout* layout = layout_for(cr, body);
  pango_layout_set_width(layout, 420 * PANGO_SCALE);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  cairo_move_to(cr, 30, 48);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  cairo_set_source_rgb(cr, 0.04, 0.52, 1.0);
  cairo_rectangle(cr, width - 100, height - 44, 80, 28);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  text_at(cr, "OK", width - 70, height - 40, 1.0);
  return finish(surface, cr, path);
}

bool render_tray_png(const std::u16string& tip, const std::vector<std::pair<std::u16string, std::u16string>>& balloons,
                     const std::string& path) {
  const int width = 420;
  const int height = 48 + 72 * static_cast<int>(std::min<std::size_t>(balloons.size(), 3)) + 40;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0.16, 0.18, 0.22);
  cairo_paint(cr);
  int y = 8;
  const std::size_t first = balloons.size() > 3 ? balloons.size() - 3 : 0;
  for (std::size_t i = first; i < balloons.size(); ++i, y += 72) {
    cairo_set_source_rgb(cr, 0.96, 0.96, 0.97);
    cairo_rectangle(cr, 8, y, width - 16, 64);
    cairo_fill(cr);
    text_at(cr, utf16_to_utf8_lossy(balloons[i].first), 20, y + 8, 0.05);
    text_at(cr, utf16_to_utf8_lossy(balloons[i].second), 20, y + 34, 0.35);
  }
  cairo_set_source_rgb(cr, 1, 1, 0.88);
  cairo_rectangle(cr, 8, y, width - 16, 28);
  cairo_fill(cr);
  text_at(cr, utf16_to_utf8_lossy(tip), 14, y + 5, 0.1);
  return finish(surface, cr, path);
}

}  // namespace mw::win::detail
