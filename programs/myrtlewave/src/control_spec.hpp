// A child control of one of the program's windows, as data: the window code creates exactly
// these, and tests compare them with the layouts the windows promise.
#pragma once

#include <cstdint>
#include <string>

namespace mw::app {

enum class ControlClass : std::uint8_t { Static, StaticCentred, StaticBitmap, OwnerDrawButton, PushButton, ListBox };
// Which palette entry colours a control's text; Default leaves the system's colour.
enum class ColourRole : std::uint8_t { Default, Text, SecondaryText };

struct ControlRect {
  int left = 0, top = 0, width = 0, height = 0;
  friend bool operator==(const ControlRect&, const ControlRect&) = default;
};

struct ControlSpec {
  int id = 0;
  ControlClass kind = ControlClass::Static;
  ControlRect rect;
  std::string text;
  int font_size = 0;  // 0: the system font
  int font_weight = 0;
  ColourRole colour = ColourRole::Default;
  friend bool operator==(const ControlSpec&, const ControlSpec&) = default;
};

}  // namespace mw::app
