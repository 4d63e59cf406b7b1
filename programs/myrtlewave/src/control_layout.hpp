// A window's children as data: what each control is, where it sits, its text, font and enabled
// state. Every window of the program lays itself out into a list of these from the state it
// shows, and one routine turns the list into child windows; tests compare the lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mw::app {

// STATIC (text, centred text or SS_BITMAP), owner-drawn BUTTON, plain push BUTTON, single-line
// EDIT, LISTBOX.
enum class ControlKind : std::uint8_t { Static, CentredStatic, Bitmap, Button, PushButton, Edit, ListBox };

// The palette entry a window paints a control's text with.
enum class Tone : std::uint8_t { background, text, text_secondary, text_faint, accent, on_accent, border, good, attention };

struct FontSpec {
  int size = 0;
  int weight = 0;
  friend bool operator==(const FontSpec&, const FontSpec&) = default;
};

// Client pixels of the parent: left, top, right, bottom.
struct ControlRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  friend bool operator==(const ControlRect&, const ControlRect&) = default;
};

struct ControlSpec {
  int id = 0;
  ControlKind kind = ControlKind::Static;
  ControlRect rect;
  std::string text;
  std::optional<FontSpec> font;  // none: the control keeps its default font
  bool enabled = true;
  std::vector<std::string> items;  // list boxes, in order
  friend bool operator==(const ControlSpec&, const ControlSpec&) = default;
};

inline constexpr FontSpec kTitleFont{20, 600};
inline constexpr FontSpec kHeadingFont{15, 600};
inline constexpr FontSpec kBodyFont{14, 400};
inline constexpr FontSpec kStrongFont{14, 500};
inline constexpr FontSpec kSmallFont{12, 400};

// Rectangle from a position and a size.
inline ControlRect at(int x, int y, int width, int height) { return {x, y, x + width, y + height}; }

std::string_view control_class_name(ControlKind kind);

// The one of a Chinese and an English text that the interface shows.
inline std::string_view choose(bool chinese, std::string_view zh, std::string_view en) { return chinese ? zh : en; }

}  // namespace mw::app
