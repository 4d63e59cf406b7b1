// Internal: PNG pictures of this process's menus, message boxes and notification area, drawn
// with Cairo and Pango for the desktop-control socket's "render" request.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "machine.hpp"

namespace mw::win::detail {

// The family that `face` (a Pango font description such as "Segoe UI 10") resolves to in the
// renders: the system's fonts with the layer's rule for the Windows faces.
std::string font_family_for(const std::string& face);

bool render_menu_png(const std::vector<WindowingState::MenuItem>& items, const std::string& path);
bool render_box_png(const std::u16string& caption, const std::u16string& text, const std::string& path);
bool render_tray_png(const std::u16string& tip, const std::vector<std::pair<std::u16string, std::u16string>>& balloons,
                     const std::string& path);

}  // namespace mw::win::detail
