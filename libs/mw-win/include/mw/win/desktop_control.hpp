// The desktop-control socket: when MW_WIN_DESKTOP_SOCKET names a path, the first window this
// process creates also starts a server on that Unix socket (mode 0600) that plays the user on
// this process's windows, one JSON object per line each way, for process tests and the demo
// (tools/desktop-ctl is its client). Requests, by "op":
//   "icons"                       the notification icons: [{"id", "tip"}]
//   "balloons"                    every balloon shown: [{"title", "text"}]
//   "click" with "mouse"          "left", "right", "double" or "right-down" on the first icon
//   "menu" with "wait_ms"         the open popup menu's rows ([{"id","flags","text","items"}]) or null
//   "choose" with "id"            answers the open menu (0: dismissed)
//   "box" with "wait_ms"          the open message box {"text","caption","type"} or null
//   "answer" with "button"        answers the open message box
//   "render" with "what", "path"  a PNG of the open "menu", the open "box" or the "tray"
//                                 (tooltip and the last balloons) written to path; "window"
//                                 with "class": that window painted with its caption
// The program's own windows, each named by its window class ("class"):
//   "windows"                     the top-level windows [{"class","title","visible"}]
//   "counts"                      what the process holds, as a task manager counts it:
//                                 {"windows": every own window, "gdi_objects"}
//   "controls" with "class", "wait_ms"  the window's controls [{"id","class","text","enabled",
//                                 "visible","rect":[l,t,r,b],"items","selection"}] or null
//   "click" with "class", "id"    clicks a button (refused when disabled or hidden)
//   "type" with "class", "id", "text"   replaces an edit box's text
//   "select" with "class", "id", "line" selects a list line (from 0)
//   "dialog" with "wait_ms"       the open folder dialog {"kind","title","options"} or null
//   "pick" with "folders"         answers it with those paths; without folders (or empty): cancel
//   "press" with "class", "key"   a key pressed in the window: "escape", "return", "tab" or a
//                                 virtual-key number
// Every answer is {"ok": true, "result": …} or {"ok": false, "error": text}. While the server
// runs, message boxes stay open until a request answers them.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace mw::win {

struct DesktopRequest {
  enum class Op { Icons, Balloons, Click, Menu, Choose, Box, Answer, Render, Windows, Controls, Dialog, Pick, ClickControl, Type, Select, Press, Counts } op = Op::Icons;
  std::uint32_t mouse = 0;  // Click: the mouse message
  std::int64_t number = 0;  // Choose: id; Answer: button; Menu, Box: milliseconds to wait (0..60000)
  std::string what;         // Render: "menu", "box" or "tray"
  std::string path;         // Render
  std::string window_class;  // the own window a request names (Render "window" and the control ops)
  int id = 0;                // the control
  std::string text;          // Type
  std::uint32_t key = 0;     // Press: the virtual key
  std::vector<std::string> folders;  // Pick: the chosen folders (none: cancelled)
};

// Reads one request line; the error says what is wrong with it.
std::expected<DesktopRequest, std::string> parse_desktop_request(std::string_view line);

// Carries one request out on the current machine and returns the answer line (no line end).
std::string answer_desktop_request(std::string_view line);

}  // namespace mw::win
