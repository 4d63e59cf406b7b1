// Turning a window's layout (control_layout.hpp) into child windows, and the few routines every
// program window shares: the tone's colour, the client size, the usual WM_CTLCOLORSTATIC
// answer, raising a window already open and opening a captioned top-level window.
//
// All of it runs on the tray thread, which owns the program's windows.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "control_layout.hpp"
#include "mw/win/controls.hpp"
#include "mw/win/paint.hpp"
#include "mw/win/windowing.hpp"

namespace mw::app {

// A child of `parent` for one spec, with its font set (WM_SETFONT, redraw) and its list lines;
// null when the window could not be made.
win::HWND create_control(win::HWND parent, const ControlSpec& control);
// Every control of a layout, in order; whether all of them were made.
bool create_controls(win::HWND parent, const std::vector<ControlSpec>& controls);
// Destroys the children with ids `first` to `last` that exist.
void destroy_children(win::HWND parent, int first, int last);
// A static control does not own the picture it shows: this takes the bitmap back from the
// SS_BITMAP child `id` and deletes it, for the window to call before the control goes.
void delete_static_bitmap(win::HWND parent, int id);

win::COLORREF tone_colour(Tone tone);
// Width and height of the window's client area.
std::pair<int, int> client_size(win::HWND window);
// WM_CTLCOLORSTATIC's usual answer: the tone's text colour, a transparent background and the
// null brush, so the window's own background shows through.
win::LRESULT answer_static_colour(win::WPARAM dc, Tone tone);

// Restores and raises the top-level window of `class_name` when one exists; whether it did.
bool raise_existing(const char16_t* class_name);
// Registers a program window class (registering it again fails harmlessly) and creates the
// captioned top-level window of that class (each window themes itself on WM_CREATE), shown and brought forward; null on failure.
win::HWND open_program_window(const char16_t* class_name, win::WNDPROC procedure, win::HBRUSH background,
                              std::string_view title, int width, int height);

}  // namespace mw::app
